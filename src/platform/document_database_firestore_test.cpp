// The cloud client against a scripted gRPC service on loopback: the listen stream's recovery
// (a dropped stream, a stream that stays silent) and the ID token refreshed after a refusal,
// which the emulator cannot be made to show on demand.
#include "platform/document_database_firestore.h"

#include "test_environment.h"

#include <google/firestore/v1/firestore.grpc.pb.h>
#include <grpcpp/grpcpp.h>

#include <gtest/gtest.h>

#include <QDateTime>
#include <QElapsedTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

namespace velumbra {
namespace firestore_client_test {

namespace v1 = google::firestore::v1;
using Code = DocumentDatabaseErrorCode;
using Kind = DocumentChangeKind;

// Document names in the listen protocol are absolute, so the scripted services put this prefix
// before each path. Its project part has to match the `projectId` the tests give the client,
// "demo-velumbra"; "d1" then travels as kRoot + "/fixtures/d1".
constexpr const char* kRoot = "projects/demo-velumbra/databases/(default)/documents";

// Returns the whole header value, scheme included ("Bearer fresh"), or an empty string when the
// call carries none.
std::string bearerOf(const grpc::ServerContext& context) {
    const auto& metadata = context.client_metadata();
    const auto found = metadata.find("authorization");
    // gRPC hands metadata out as a pointer and a length without a closing zero, so the string is
    // built from both.
    return found == metadata.end() ? std::string() : std::string(found->second.data(), found->second.size());
}

// Answers listen streams by a script: each brings "d1" and, once asked, "d2". With `dropFirst`,
// stream 1 fails after "d1" as if the service went away and stream 2 (resumed from stream 1's
// token) stays silent. A stale token is refused.
class ScriptedFirestore final : public v1::Firestore::Service {
public:
    // Runs on a gRPC server thread, one per open stream, beside the test's own thread; shared
    // fields are therefore touched under `mutex` only. The handler first waits for a target, then
    // plays the part that belongs to this stream's number, and returning ends the stream with the
    // returned status.
    grpc::Status Listen(grpc::ServerContext* context,
                        grpc::ServerReaderWriter<v1::ListenResponse, v1::ListenRequest>* stream) override {
        v1::ListenRequest request;
        int number = 0;
        int target = 0;
        while (stream->Read(&request)) {
            // Requests that add no target, such as a removal, are read past; the script starts at
            // the first target the client adds.
            if (!request.has_add_target())
                continue;
            target = request.add_target().target_id();
            std::lock_guard lock(mutex);
            bearers.push_back(bearerOf(*context));
            // A refused stream leaves its token in `bearers` but takes no number and no entry in
            // `resumeTokens`, so the script counts accepted streams only.
            if (bearers.back() == "Bearer stale")
                return grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "token expired");
            // Numbers start at 1, which leaves 0 to mean that the client ended the stream before
            // it added a target.
            number = ++streams;
            resumeTokens.push_back(request.add_target().resume_token());
            break;
        }
        if (number == 0)
            return grpc::Status::OK;
        if (dropFirst && number == 2) {
            // Reading without answering keeps the call open and silent until the client gives it
            // up, which is what its stall watchdog has to notice.
            while (stream->Read(&request)) {
            }
            return grpc::Status::OK;
        }
        // The order is that of the protocol: the target is confirmed, its documents follow,
        // CURRENT says the result is complete and carries the resume token, and a NO_CHANGE with a
        // read time and no target marks a consistent state the client can report.
        stream->Write(targetChange(v1::TargetChange::ADD, target));
        stream->Write(document("d1", target));
        // The token names its stream, so stream 1 hands out "t1" and the test can tell from
        // `resumeTokens` where a later stream resumed.
        stream->Write(targetChange(v1::TargetChange::CURRENT, target, "t" + std::to_string(number)));
        stream->Write(targetChange(v1::TargetChange::NO_CHANGE, 0));
        // The failure comes after a complete state, so the listener already has its first snapshot
        // with "d1" when the stream breaks.
        if (dropFirst && number == 1)
            return grpc::Status(grpc::StatusCode::UNAVAILABLE, "Socket closed");
        {
            std::unique_lock lock(mutex);
            // Cancelling the call does not signal `wake`; a cancelled stream is noticed when
            // askForSecond() wakes the wait or the 30 seconds run out. The lock lives in a block
            // of its own so that it is not held while the stream is written.
            wake.wait_for(lock, std::chrono::seconds(30), [&] { return sendSecond || context->IsCancelled(); });
        }
        if (context->IsCancelled())
            return grpc::Status::OK;
        stream->Write(document("d2", target));
        // Without this second consistent point "d2" would be a change in transit, not yet part of
        // a state to report.
        stream->Write(targetChange(v1::TargetChange::NO_CHANGE, 0));
        // Holds the stream open until the client ends it; returning here at once would look to the
        // client like another dropped stream.
        while (stream->Read(&request)) {
        }
        return grpc::Status::OK;
    }

    // Notes the token before judging it, so refused and accepted calls both show in `bearers`. A
    // call without the header is refused as well, since only "Bearer fresh" passes.
    grpc::Status GetDocument(grpc::ServerContext* context, const v1::GetDocumentRequest* request,
                             v1::Document* response) override {
        {
            std::lock_guard lock(mutex);
            bearers.push_back(bearerOf(*context));
        }
        if (bearerOf(*context) != "Bearer fresh")
            return grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "token expired");
        // Echoes the requested name, so the answer belongs to whatever document the client asked
        // for.
        response->set_name(request->name());
        (*response->mutable_fields())["name"].set_string_value("read");
        return grpc::Status::OK;
    }

    // Sets the flag under the lock, so a stream between its check and its wait cannot miss the
    // signal. The flag stays set: a stream that gets to the wait later sends "d2" without pausing.
    void askForSecond() {
        std::lock_guard lock(mutex);
        sendSecond = true;
        wake.notify_all();
    }

    // Guards `streams`, `sendSecond`, `resumeTokens` and `bearers`, which server threads and the
    // test share. `dropFirst` is read without it and so has to be set before a client connects.
    std::mutex mutex;
    std::condition_variable wake;
    int streams = 0;
    bool sendSecond = false;
    bool dropFirst = true;
    // One entry per accepted stream in order of arrival; an empty string means the client listened
    // from scratch.
    std::vector<std::string> resumeTokens;
    // One entry per document read and per listen stream that added a target, refused ones
    // included, in order of arrival.
    std::vector<std::string> bearers;

private:
    // A `target` of 0 leaves the list of targets empty, which in the listen protocol addresses all
    // of them. Only NO_CHANGE gets a read time, as it is the message that marks a consistent state
    // here.
    static v1::ListenResponse targetChange(v1::TargetChange::TargetChangeType type, int target,
                                           const std::string& token = {}) {
        v1::ListenResponse response;
        auto* change = response.mutable_target_change();
        change->set_target_change_type(type);
        if (target)
            change->add_target_ids(target);
        if (!token.empty())
            change->set_resume_token(token);
        if (type == v1::TargetChange::NO_CHANGE)
            change->mutable_read_time()->set_seconds(QDateTime::currentSecsSinceEpoch());
        return response;
    }
    // The document's one field repeats its id, and the target id ties the change to the query the
    // client is listening to.
    static v1::ListenResponse document(const std::string& id, int target) {
        v1::ListenResponse response;
        auto* change = response.mutable_document_change();
        change->mutable_document()->set_name(std::string(kRoot) + "/fixtures/" + id);
        (*change->mutable_document()->mutable_fields())["name"].set_string_value(id);
        change->add_target_ids(target);
        return response;
    }
};

// Starts the scripted service before each test and stops it afterwards. A test creates its client
// in its own body, so the client is gone before the server shuts down.
class FirestoreScriptedService : public ::testing::Test {
protected:
    FirestoreScriptedService() {
        grpc::ServerBuilder builder;
        // Port 0 lets the system pick a free port, so parallel runs do not collide;
        // BuildAndStart() writes the chosen number to `port`.
        builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
        builder.RegisterService(&service);
        server = builder.BuildAndStart();
    }
    ~FirestoreScriptedService() override {
        // Has to come before the shutdown: a stream waiting for "d2" would otherwise sit out its
        // 30 seconds, since the cancellation at the shutdown's deadline does not wake it.
        service.askForSecond();
        server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(2));
    }

    // Reads `port`, which is known once the constructor has run. The stall timeout of 400 ms makes
    // the watchdog act quickly, far inside the 30 seconds the tests wait.
    FirestoreDocumentDatabaseOptions options() const {
        FirestoreDocumentDatabaseOptions options;
        options.target = "127.0.0.1:" + std::to_string(port);
        options.projectId = "demo-velumbra";
        options.emulator = true;
        options.listenStallTimeout = std::chrono::milliseconds(400);
        return options;
    }

    // Declared before `server`, so it is destroyed after it: the server keeps a plain pointer to
    // the registered service.
    ScriptedFirestore service;
    int port = 0;
    std::unique_ptr<grpc::Server> server;
};

// The stream drops: the listener hears "unavailable" once and stays. The resumed stream stays
// silent: the watchdog opens it again, listening from scratch. The listener's next snapshot
// says it is live again although nothing changed; nothing is reported twice or skipped.
TEST_F(FirestoreScriptedService, ADroppedThenSilentListenStreamRecoversWithoutDuplicates) {
    ASSERT_TRUE(server);
    auto database = std::make_unique<FirestoreDocumentDatabase>(options());
    std::vector<std::vector<std::pair<Kind, std::string>>> changes;
    std::vector<std::size_t> sizes;
    std::vector<DocumentDatabaseError> errors;
    auto registration = database->addQueryListener(
        Query(CollectionPath::fromString("fixtures")), [&](const QuerySnapshot* snapshot, const DocumentDatabaseError* error) {
            // Returns before the snapshot is touched, as an error delivery has none to read.
            if (error)
                return errors.push_back(*error);
            changes.emplace_back();
            for (const auto& change : snapshot->changes)
                changes.back().emplace_back(change.kind, change.document.documentId());
            sizes.push_back(snapshot->documents.size());
        });
    // The first snapshot comes from stream 1, the second from stream 3, after the drop and the
    // silence of stream 2 are both over.
    ASSERT_TRUE(testing::waitUntil([&] { return changes.size() == 2; }, std::chrono::seconds(30)));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, Code::unavailable);
    EXPECT_TRUE(registration.isActive());
    service.askForSecond();
    ASSERT_TRUE(testing::waitUntil([&] { return changes.size() == 3; }, std::chrono::seconds(30)));

    using Changes = std::vector<std::pair<Kind, std::string>>;
    // Stream 1 brings "d1" as added. Stream 3 sends "d1" again, which the client already knows, so
    // the second snapshot lists no change but still holds one document. "d2" then arrives alone,
    // giving the sizes 1, 1 and 2.
    EXPECT_EQ(changes[0], (Changes{{Kind::added, "d1"}}));
    EXPECT_EQ(changes[1], Changes{});
    EXPECT_EQ(changes[2], (Changes{{Kind::added, "d2"}}));
    EXPECT_EQ(sizes, (std::vector<std::size_t>{1, 1, 2}));
    EXPECT_EQ(errors.size(), 1u);
    {
        std::lock_guard lock(service.mutex);
        // Stream 1 starts from nothing, stream 2 resumes with stream 1's token, and stream 3
        // starts from nothing again because the resumed stream never answered.
        EXPECT_EQ(service.resumeTokens, (std::vector<std::string>{"", "t1", ""}));
    }
    // The callback writes to vectors that are destroyed before `database`, so the listener is
    // taken off first.
    registration.remove();
}

// A refused token ("unauthenticated") is refreshed once, forced, and the call or stream made
// again with the new one.
TEST_F(FirestoreScriptedService, AnUnauthenticatedCallOrStreamIsRetriedWithAForcedToken) {
    ASSERT_TRUE(server);
    auto settings = options();
    // Guards `forced` and `expired`, which the token callback and the test body both use. All
    // three are declared before the database and so outlive the callback it holds.
    std::mutex mutex;
    std::vector<bool> forced;
    bool expired = true;
    // Stands in for a session whose token has run out. An unforced request leaves `expired` true
    // and gets "stale"; a forced one clears it and gets "fresh", and so does each request after
    // that until the test sets `expired` again.
    settings.idToken = [&](bool force) {
        std::lock_guard lock(mutex);
        forced.push_back(force);
        expired = expired && !force;
        return std::string(expired ? "stale" : "fresh");
    };
    // Set before the client exists; stream 1 then stays open after "d1" instead of failing.
    service.dropFirst = false;
    FirestoreDocumentDatabase database(settings);
    std::optional<DocumentResult<DocumentSnapshot>> read;
    database.getDocument(DocumentPath::fromString("fixtures/d1"), [&](DocumentResult<DocumentSnapshot> result) {
        read.emplace(std::move(result));
    });
    ASSERT_TRUE(testing::waitUntil([&] { return read.has_value(); }, std::chrono::seconds(30)));
    ASSERT_TRUE(read->ok()) << read->error().message;
    EXPECT_EQ(read->value().data["name"], "read");
    {
        std::lock_guard lock(mutex);
        // The first attempt asked politely and was refused with "stale"; the second forced a new
        // token and passed.
        EXPECT_EQ(forced, (std::vector<bool>{false, true}));
        forced.clear();
        // Puts the session back to its expired state, so the listen stream has to go through the
        // same refusal as the read did.
        expired = true;
    }

    std::vector<DocumentDatabaseError> errors;
    std::size_t snapshots = 0;
    auto registration = database.addQueryListener(
        Query(CollectionPath::fromString("fixtures")), [&](const QuerySnapshot* snapshot, const DocumentDatabaseError* error) {
            if (error)
                errors.push_back(*error);
            if (snapshot)
                ++snapshots;
        });
    // The count stays at 1 because the service holds "d2" back until it is asked for.
    ASSERT_TRUE(testing::waitUntil([&] { return snapshots == 1; }, std::chrono::seconds(30)));
    EXPECT_TRUE(errors.empty());
    {
        // One forced renewal; the listeners' watchdog also asks for the session, unforced.
        std::lock_guard lock(mutex);
        ASSERT_FALSE(forced.empty());
        EXPECT_FALSE(forced.front());
        EXPECT_EQ(std::count(forced.begin(), forced.end(), true), 1);
    }
    std::lock_guard lock(service.mutex);
    // The first pair comes from the document read, the second from the listen stream: each was
    // refused once and then accepted.
    EXPECT_EQ(service.bearers, (std::vector<std::string>{"Bearer stale", "Bearer fresh", "Bearer stale", "Bearer fresh"}));
    registration.remove();
}

// Keeps the documents written to it. Its first listen stream brings the target current and
// then goes deaf: it answers nothing more, not even the writes of the listening client, as a
// service can stop serving one stream. Later streams bring every document and then wait.
class DeafFirestore final : public v1::Firestore::Service {
public:
    // Plays the same part for every stream: confirm the target, send the documents written so far,
    // declare the state current and consistent, then fall silent. What sets a later stream apart
    // is only that `written` has grown.
    grpc::Status Listen(grpc::ServerContext* context,
                        grpc::ServerReaderWriter<v1::ListenResponse, v1::ListenRequest>* stream) override {
        v1::ListenRequest request;
        while (stream->Read(&request) && !request.has_add_target()) {
        }
        // The loop above also ends when the client closes the stream, in which case there may be
        // no target to serve.
        if (!request.has_add_target())
            return grpc::Status::OK;
        const int target = request.add_target().target_id();
        std::vector<std::string> names;
        int number = 0;
        {
            std::lock_guard lock(mutex);
            number = ++streams;
            resumeTokens.push_back(request.add_target().resume_token());
            // Copied under the same lock that numbers the stream, so the stream shows exactly the
            // writes committed before that moment and the lock is free while it sends.
            names = written;
        }
        v1::ListenResponse added;
        added.mutable_target_change()->set_target_change_type(v1::TargetChange::ADD);
        added.mutable_target_change()->add_target_ids(target);
        stream->Write(added);
        for (const auto& name : names) {
            v1::ListenResponse change;
            change.mutable_document_change()->mutable_document()->set_name(name);
            change.mutable_document_change()->add_target_ids(target);
            stream->Write(change);
        }
        v1::ListenResponse current;
        current.mutable_target_change()->set_target_change_type(v1::TargetChange::CURRENT);
        current.mutable_target_change()->add_target_ids(target);
        current.mutable_target_change()->set_resume_token("t" + std::to_string(number));
        stream->Write(current);
        v1::ListenResponse consistent;
        consistent.mutable_target_change()->set_target_change_type(v1::TargetChange::NO_CHANGE);
        *consistent.mutable_target_change()->mutable_read_time() = now();
        stream->Write(consistent);
        // Reads and drops whatever the client sends. A commit made now reaches `written` but no
        // open stream, which is the deafness the test needs.
        while (stream->Read(&request) && !context->IsCancelled()) {
        }
        return grpc::Status::OK;
    }

    // Keeps the name of each written document and drops its fields; the names are all a later
    // stream sends.
    grpc::Status Commit(grpc::ServerContext*, const v1::CommitRequest* request, v1::CommitResponse* response) override {
        std::lock_guard lock(mutex);
        for (const auto& write : request->writes())
            written.push_back(write.update().name());
        *response->mutable_commit_time() = now();
        return grpc::Status::OK;
    }

    std::mutex mutex;
    int streams = 0;
    std::vector<std::string> resumeTokens;
    // Starts with "d1", so the first snapshot has a document in it before the client writes
    // anything.
    std::vector<std::string> written{std::string(kRoot) + "/fixtures/d1"};

private:
    // Splits milliseconds into the two parts of a protobuf time stamp: 1700000000123 ms become
    // 1700000000 s and 123000000 ns. Commit times and read times both come from here, so the
    // client can compare them.
    static google::protobuf::Timestamp now() {
        const qint64 ms = QDateTime::currentMSecsSinceEpoch();
        google::protobuf::Timestamp time;
        time.set_seconds(ms / 1000);
        time.set_nanos(int(ms % 1000) * 1000000);
        return time;
    }
};

// The client's own write on a watched collection that a deaf stream never shows: the stream is
// opened again from the target's resume point within the echo bound (the stall watchdog, for
// targets short of current, would never fire), the write completes, and the listener hears it.
TEST(FirestoreDeafStream, AStreamThatStopsShowingOurWritesIsOpenedAgain) {
    DeafFirestore service;
    int port = 0;
    grpc::ServerBuilder builder;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    builder.RegisterService(&service);
    auto server = builder.BuildAndStart();
    ASSERT_TRUE(server);
    FirestoreDocumentDatabaseOptions options;
    options.target = "127.0.0.1:" + std::to_string(port);
    options.projectId = "demo-velumbra";
    options.emulator = true;
    options.listenStallTimeout = std::chrono::milliseconds(400);
    // Stream 1 did bring its target current, so it is this bound, counted for the client's own
    // write, that has to open the stream again.
    options.listenEchoTimeout = std::chrono::milliseconds(500);
    {
        // The client has a block of its own, so it is destroyed before the server is shut down.
        FirestoreDocumentDatabase database(options);
        std::vector<std::vector<std::string>> seen;
        auto registration = database.addQueryListener(
            Query(CollectionPath::fromString("fixtures")), [&](const QuerySnapshot* snapshot, const DocumentDatabaseError*) {
                if (!snapshot)
                    return;
                seen.emplace_back();
                for (const auto& document : snapshot->documents)
                    seen.back().push_back(document.path.documentId());
            });
        ASSERT_TRUE(testing::waitUntil([&] { return seen.size() == 1; }, std::chrono::seconds(30)));
        EXPECT_EQ(seen[0], std::vector<std::string>{"d1"});

        QElapsedTimer clock;
        clock.start();
        // The outer optional tells whether the completion has run, the inner one carries its
        // error; success is a filled outer with an empty inner.
        std::optional<std::optional<DocumentDatabaseError>> done;
        database.setData(DocumentPath::fromString("fixtures/d2"), Json{{"name", "d2"}},
                         [&](const std::optional<DocumentDatabaseError>& error) { done.emplace(error); });
        ASSERT_TRUE(testing::waitUntil([&] { return seen.size() == 2; }, std::chrono::seconds(30)));
        // The echo bound is 500 ms; the rest is margin for a slow machine.
        EXPECT_LT(clock.elapsed(), 4000) << "the deaf stream was not opened again within its bound";
        EXPECT_EQ(seen[1], (std::vector<std::string>{"d1", "d2"}));
        ASSERT_TRUE(testing::waitUntil([&] { return done.has_value(); }, std::chrono::seconds(30)));
        EXPECT_FALSE(done->has_value());
        {
            std::lock_guard lock(service.mutex);
            // Unlike a stream that stayed silent from its start, this one had reached a resume
            // point, so the second stream continues from "t1".
            EXPECT_EQ(service.resumeTokens, (std::vector<std::string>{"", "t1"}));
        }
        registration.remove();
    }
    server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(2));
}

// A service whose packets are dropped (here: a port that takes the connection and never
// answers) is out of reach within the reach bound, not after gRPC's connect timeout: a call
// fails as unavailable, the next one at once, and a listener hears it is offline.
TEST(FirestoreUnreachableService, ACallAndAListenerHearItIsOutOfReachWithinTheBound) {
    // The socket listens but accept() is never called. The kernel completes the TCP handshake by
    // itself, so connecting succeeds while no byte of HTTP/2 ever comes back.
    const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(silent, 0);
    // Zeroed, so the port is 0 and bind() picks a free one; getsockname() then reads it back in
    // network byte order, hence the ntohs() below.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::listen(silent, 64), 0);
    ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
    FirestoreDocumentDatabaseOptions options;
    options.target = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    options.projectId = "demo-velumbra";
    options.emulator = true;
    options.reachTimeout = std::chrono::milliseconds(1000);
    FirestoreDocumentDatabase database(options);

    // Uses EXPECT because ASSERT cannot leave a function that returns a value. After a timeout it
    // returns an empty optional, which is why callers test the result itself before ok().
    const auto read = [&] {
        std::optional<DocumentResult<DocumentSnapshot>> result;
        database.getDocument(DocumentPath::fromString("fixtures/d1"),
                             [&](DocumentResult<DocumentSnapshot> r) { result.emplace(std::move(r)); });
        EXPECT_TRUE(testing::waitUntil([&] { return result.has_value(); }, std::chrono::seconds(30)));
        return result;
    };
    QElapsedTimer elapsed;
    elapsed.start();
    const auto first = read();
    ASSERT_TRUE(first && !first->ok());
    EXPECT_EQ(first->error().code, Code::unavailable);
    // The bound and a generous margin for a loaded machine, well short of gRPC's 20 s.
    EXPECT_LT(elapsed.elapsed(), 8000);
    elapsed.restart();
    const auto second = read();
    ASSERT_TRUE(second && !second->ok());
    EXPECT_EQ(second->error().code, Code::unavailable);
    // The first call used up the reach bound of one second; the second has to profit from what
    // that one found out.
    EXPECT_LT(elapsed.elapsed(), 3000) << "a second call waited for the connection again";

    std::vector<DocumentDatabaseError> errors;
    elapsed.restart();
    auto registration = database.addQueryListener(
        Query(CollectionPath::fromString("fixtures")), [&](const QuerySnapshot*, const DocumentDatabaseError* error) {
            if (error)
                errors.push_back(*error);
        });
    ASSERT_TRUE(testing::waitUntil([&] { return !errors.empty(); }, std::chrono::seconds(30)));
    EXPECT_EQ(errors.front().code, Code::unavailable);
    EXPECT_LT(elapsed.elapsed(), 8000);
    // Being offline does not end the registration, in contrast to errors that stop a listener for
    // good.
    EXPECT_TRUE(registration.isActive());
    registration.remove();
    ::close(silent);
}

}  // namespace firestore_client_test
}  // namespace velumbra

/*
 * Checks the document database interface against the embedded SQLite store, both on a file and in
 * memory. Helpers turn its callbacks into straight-line code: they start an operation, wait for
 * the completion and hand back what it brought, while a recorder keeps what a listener is told.
 * Two connections on one file show how writes, merges and transactions of one side reach the
 * other, and two child processes started from this same executable, paced by signal files, show
 * that concurrent increments all count. The in-memory tests cover the rules for paths, queries,
 * nesting depth and time stamps, and the injected errors and clock.
 */
#include "platform/document_database.h"
#include "platform/document_database_embedded.h"
#include "platform/document_database_in_memory.h"
#include "platform/environment.h"

#include "test_environment.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <future>

namespace velumbra {
namespace document_database_test {

using Code = DocumentDatabaseErrorCode;
using testing::waitUntil;

// Generous: a loaded machine may be slow, and a healthy run returns as soon as it is done.
bool waitFor(const std::function<bool()>& done) {
    return waitUntil(done, std::chrono::seconds(10));
}

// A malformed path does not fail here: it gives a DocumentPath whose isValid() is false and whose
// error() says why, and the database refuses it later.
DocumentPath doc(std::string_view path) {
    return DocumentPath::fromString(path);
}

CollectionPath coll(std::string_view path) {
    return CollectionPath::fromString(path);
}

// Waits for a write's completion and hands back its error.
std::optional<DocumentDatabaseError> awaitWrite(const std::function<void(WriteCompletion)>& start) {
    // An empty return value means the write succeeded, so tests read ASSERT_FALSE(set(...)) as
    // "written without an error".
    bool done = false;
    std::optional<DocumentDatabaseError> error;
    start([&](const std::optional<DocumentDatabaseError>& e) {
        error = e;
        done = true;
    });
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value; a
    // timeout is recorded as a failure here.
    EXPECT_TRUE(waitFor([&] { return done; }));
    return error;
}

// Replaces the whole document unless `merge` is true. `data` can be moved inside the lambda
// because awaitWrite() calls it exactly once.
std::optional<DocumentDatabaseError> set(DocumentDatabase& db, std::string_view path, Json data, bool merge = false) {
    return awaitWrite([&](WriteCompletion c) { db.setData(doc(path), std::move(data), SetOptions{merge}, c); });
}

// Keys of `fields` may be dotted paths to nested fields; the document has to exist, otherwise the
// result is notFound.
std::optional<DocumentDatabaseError> update(DocumentDatabase& db, std::string_view path, Json fields) {
    return awaitWrite([&](WriteCompletion c) { db.updateData(doc(path), std::move(fields), c); });
}

DocumentResult<DocumentSnapshot> get(DocumentDatabase& db, const DocumentPath& path) {
    // Empty until the callback has run, which is what the wait below looks at.
    std::optional<DocumentResult<DocumentSnapshot>> result;
    db.getDocument(path, [&](DocumentResult<DocumentSnapshot> r) { result.emplace(std::move(r)); });
    EXPECT_TRUE(waitFor([&] { return result.has_value(); }));
    return *result;
}

// Gives a null Json for a document that does not exist, and also for a failed read, which is
// recorded as a test failure as well.
Json fields(DocumentDatabase& db, std::string_view path) {
    auto result = get(db, doc(path));
    EXPECT_TRUE(result.ok());
    return result.ok() && result.value().exists ? result.value().data : Json();
}

DocumentResult<QuerySnapshot> query(DocumentDatabase& db, const Query& q) {
    std::optional<DocumentResult<QuerySnapshot>> result;
    db.getDocuments(q, [&](DocumentResult<QuerySnapshot> r) { result.emplace(std::move(r)); });
    EXPECT_TRUE(waitFor([&] { return result.has_value(); }));
    return *result;
}

// Keeps the order of the result. An error gives an empty list too, so a test that expects no
// documents has to look at ok() or value() itself.
std::vector<std::string> ids(const DocumentResult<QuerySnapshot>& result) {
    std::vector<std::string> out;
    if (result.ok())
        for (const auto& d : result.value().documents)
            out.push_back(d.documentId());
    return out;
}

// Collects every delivery of a query listener.
struct QueryRecorder {
    // Snapshots and errors are copied out of the callback's pointers, so a test can look at them
    // long after the delivery.
    std::vector<QuerySnapshot> snapshots;
    std::vector<DocumentDatabaseError> errors;
    // The callback holds `this`: the recorder must stay where it is for as long as the listener is
    // registered.
    QueryListener callback() {
        return [this](const QuerySnapshot* s, const DocumentDatabaseError* e) {
            if (s)
                snapshots.push_back(*s);
            if (e)
                errors.push_back(*e);
        };
    }
};

using ChangeList = std::vector<std::pair<DocumentChangeKind, std::string>>;

// Reduces a snapshot to kind and identifier in the order reported, so a test can compare the
// sequence of changes at one go.
ChangeList changesOf(const QuerySnapshot& snapshot) {
    ChangeList out;
    for (const auto& change : snapshot.changes)
        out.emplace_back(change.kind, change.document.documentId());
    return out;
}

// Two connections on one database file, as two Velumbra processes would have.
class SharedFileTest : public ::testing::Test {
protected:
    // Declared first because the initializers of `a` and `b` call open(), which needs the
    // directory. Destruction runs the other way round, so both stores are gone before the
    // directory is removed.
    QTemporaryDir dir;
    std::unique_ptr<EmbeddedDocumentDatabase> a = open();
    std::unique_ptr<EmbeddedDocumentDatabase> b = open();

    std::unique_ptr<EmbeddedDocumentDatabase> open() {
        EmbeddedDocumentDatabaseOptions options;
        options.filePath = dir.filePath("CloudDocuments.sqlite");
        // Polling is how a connection notices writes made through the other one; a short interval
        // keeps the waits of these tests short.
        options.pollIntervalMs = 20;
        // A fixed clock lets a test compare a resolved server time stamp exactly.
        options.serverClock = [] { return Timestamp{1'700'000'000, 500}; };
        return std::make_unique<EmbeddedDocumentDatabase>(options);
    }
};

TEST_F(SharedFileTest, ListenerSeesTheOtherConnectionsWritesAsAddedModifiedRemovedInOrder) {
    // Written before the listener exists, so it arrives in the listener's first snapshot, as
    // added.
    ASSERT_FALSE(set(*b, "shows/s1/fixtures/f1", {{"name", "Wash"}, {"order", 2}}));

    QueryRecorder recorder;
    auto registration = a->addQueryListener(Query(coll("shows/s1/fixtures")).orderBy("order"), recorder.callback());
    ASSERT_TRUE(waitFor([&] { return recorder.snapshots.size() == 1; }));
    EXPECT_EQ(changesOf(recorder.snapshots[0]), (ChangeList{{DocumentChangeKind::added, "f1"}}));

    ASSERT_FALSE(set(*b, "shows/s1/fixtures/f2", {{"name", "Spot"}, {"order", 1}}));
    ASSERT_TRUE(waitFor([&] { return recorder.snapshots.size() == 2; }));
    EXPECT_EQ(changesOf(recorder.snapshots[1]), (ChangeList{{DocumentChangeKind::added, "f2"}}));
    // "f2" has order 1 and sorts before "f1" with order 2, so it enters at index 0 and pushes "f1"
    // to the second place.
    EXPECT_EQ(recorder.snapshots[1].changes[0].newIndex, 0);
    ASSERT_EQ(recorder.snapshots[1].documents.size(), 2u);
    EXPECT_EQ(recorder.snapshots[1].documents[0].documentId(), "f2");

    // The update leaves `order` alone, so the document keeps its place and is reported as modified
    // only.
    ASSERT_FALSE(update(*b, "shows/s1/fixtures/f1", {{"name", "Wash 2"}}));
    ASSERT_TRUE(waitFor([&] { return recorder.snapshots.size() == 3; }));
    EXPECT_EQ(changesOf(recorder.snapshots[2]), (ChangeList{{DocumentChangeKind::modified, "f1"}}));
    EXPECT_EQ(recorder.snapshots[2].changes[0].document.data["name"], "Wash 2");

    // One write that removes f2 and adds f3 lands as one snapshot: removal first.
    bool committed = false;
    // Both writes are committed together, so the listener must never see a state with "f2" gone
    // and "f3" not yet there.
    b->runTransaction(
        [](Transaction& t) -> DocumentResult<Json> {
            t.deleteDocument(DocumentPath::fromString("shows/s1/fixtures/f2"));
            t.setData(DocumentPath::fromString("shows/s1/fixtures/f3"), {{"name", "Bar"}, {"order", 3}});
            return Json();
        },
        [&](DocumentResult<Json> r) { committed = r.ok(); });
    ASSERT_TRUE(waitFor([&] { return committed; }));
    ASSERT_TRUE(waitFor([&] { return recorder.snapshots.size() == 4; }));
    EXPECT_EQ(changesOf(recorder.snapshots[3]),
              (ChangeList{{DocumentChangeKind::removed, "f2"}, {DocumentChangeKind::added, "f3"}}));
    // The index is that of the previous snapshot, where "f2" came first.
    EXPECT_EQ(recorder.snapshots[3].changes[0].oldIndex, 0);

    // A write elsewhere in the file says nothing to this listener.
    ASSERT_FALSE(set(*b, "shows/s2/fixtures/f1", {{"order", 1}}));
    registration.remove();
    // This write does match the query; it would make a fifth snapshot if the removed listener were
    // still served.
    ASSERT_FALSE(set(*b, "shows/s1/fixtures/f4", {{"order", 4}}));
    a->pollNow();
    a->waitForPendingWork();
    // The condition is never true, so this simply gives a late delivery 100 ms to show up. There
    // is no event to wait for when the point is that nothing comes.
    waitUntil([] { return false; }, std::chrono::milliseconds(100));
    // Four covers both silent writes: the one in another show, made while listening, and "f4",
    // made after the removal.
    EXPECT_EQ(recorder.snapshots.size(), 4u);
    EXPECT_TRUE(recorder.errors.empty());
}

TEST_F(SharedFileTest, LocalWriteReachesLocalListenersBeforeItsCompletion) {
    std::vector<std::string> events;
    auto registration = a->addDocumentListener(doc("shows/s1/state/current"),
                                               [&](const DocumentSnapshot* s, const DocumentDatabaseError*) {
                                                   // A listener on a document that does not exist is
                                                   // told so in a first snapshot, which is recorded as
                                                   // "missing".
                                                   events.push_back(s && s->exists ? "exists" : "missing");
                                               });
    ASSERT_TRUE(waitFor([&] { return events.size() == 1; }));
    // The completion writes to the same list as the listener, so the order of the two deliveries
    // can be read from it.
    a->setData(doc("shows/s1/state/current"), {{"blackout", true}}, [&](const auto&) { events.push_back("done"); });
    ASSERT_TRUE(waitFor([&] { return events.size() == 3; }));
    EXPECT_EQ(events, (std::vector<std::string>{"missing", "exists", "done"}));
    registration.remove();
}

TEST_F(SharedFileTest, MergeDottedUpdateDeletionMarkerAndServerTimestamps) {
    // One field for each case of the merge: "name" is not mentioned, "collaborators" is a map to
    // be merged, and "note" is to be deleted.
    const Json original = {{"name", "Show"}, {"collaborators", {{"u1", {{"role", "owner"}}}}}, {"note", "x"}};
    ASSERT_FALSE(set(*a, "shows/s1", original));

    // A merge keeps what it does not name and merges maps deeply.
    ASSERT_FALSE(set(*a, "shows/s1",
                     {{"collaborators", {{"u2", {{"role", "editor"}}}}},
                      {"note", FieldValue::deleteField()},
                      {"updatedAt", FieldValue::serverTimestamp()}},
                     true));
    // Read through the other connection, which proves that the merge reached the file and not just
    // the writer's own view.
    const Json merged = fields(*b, "shows/s1");
    EXPECT_EQ(merged["name"], "Show");
    EXPECT_EQ(merged["collaborators"]["u1"]["role"], "owner");
    EXPECT_EQ(merged["collaborators"]["u2"]["role"], "editor");
    EXPECT_FALSE(merged.contains("note"));
    // The marker was replaced by the fixture's fixed clock when the write was made.
    EXPECT_EQ(merged["updatedAt"].get<Timestamp>(), (Timestamp{1'700'000'000, 500}));

    // A dotted update sets one nested field and leaves its siblings.
    ASSERT_FALSE(update(*b, "shows/s1",
                        {{"collaborators.u2.status", "accepted"}, {"collaborators.u1", FieldValue::deleteField()}}));
    const Json updated = fields(*a, "shows/s1");
    // The dotted key added "status" beside "role" in u2, and the deletion marker under a dotted
    // key took out u1 alone.
    EXPECT_EQ(updated["collaborators"], (Json{{"u2", {{"role", "editor"}, {"status", "accepted"}}}}));

    // A whole set replaces everything.
    ASSERT_FALSE(set(*a, "shows/s1", {{"name", "Only"}}));
    EXPECT_EQ(fields(*b, "shows/s1"), (Json{{"name", "Only"}}));

    // Updates need the document; the deletion marker needs a merge or an update.
    auto missing = update(*a, "shows/none", {{"name", "x"}});
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->code, Code::notFound);
    // A whole set has no earlier field the marker could delete, so it is refused and the document
    // stays as it was.
    auto wholeWithMarker = set(*a, "shows/s1", {{"name", FieldValue::deleteField()}});
    ASSERT_TRUE(wholeWithMarker);
    EXPECT_EQ(wholeWithMarker->code, Code::invalidArgument);
    EXPECT_EQ(fields(*a, "shows/s1"), (Json{{"name", "Only"}}));
}

// The body runs twice. The first run reads 1, then the other connection sets 10, so the commit of
// 2 is rejected; the second run reads 10 and commits 11. A final value of 2 would mean that the
// other write had been lost.
TEST_F(SharedFileTest, TransactionRunsAgainWhenTheOtherSideWroteInBetween) {
    ASSERT_FALSE(set(*a, "invitations/ABC123", {{"uses", 1}}));
    std::atomic<int> attempts{0};
    EmbeddedDocumentDatabase* other = b.get();
    std::optional<DocumentResult<Json>> result;
    a->runTransaction(
        [&attempts, other](Transaction& t) -> DocumentResult<Json> {
            auto snapshot = t.getDocument(DocumentPath::fromString("invitations/ABC123"));
            if (!snapshot.ok())
                return snapshot.error();
            const int uses = snapshot.value().data["uses"].get<int>();
            // Compares the count from before the increment, so only the first run interferes;
            // otherwise each new attempt would be overtaken again.
            if (attempts++ == 0) {
                // The other connection writes after this read and before the commit.
                std::promise<void> written;
                other->setData(DocumentPath::fromString("invitations/ABC123"), {{"uses", 10}},
                               [&written](const auto&) { written.set_value(); });
                // Blocks until the other connection's write is complete, so the conflict is
                // certain and not a matter of timing. This works only because the body does not
                // run on the thread that delivers that completion.
                written.get_future().wait();
            }
            t.updateData(DocumentPath::fromString("invitations/ABC123"), {{"uses", uses + 1}});
            return Json(uses + 1);
        },
        [&](DocumentResult<Json> r) { result.emplace(std::move(r)); });
    ASSERT_TRUE(waitFor([&] { return result.has_value(); }));
    ASSERT_TRUE(result->ok());
    EXPECT_EQ(result->value(), 11);
    EXPECT_EQ(attempts.load(), 2);
    EXPECT_EQ(fields(*b, "invitations/ABC123")["uses"], 11);
}

TEST_F(SharedFileTest, WritesQueuedTogetherKeepTheirOwnResults) {
    // One slot per write, filled by index, so a result given to the wrong completion would show.
    std::vector<std::optional<DocumentDatabaseError>> results(3);
    int done = 0;
    // Makes a completion for slot `i`. The index is copied because the parameter is gone by the
    // time the completion runs; the results and the counter are shared by reference.
    auto record = [&](int i) {
        return [&, i](const std::optional<DocumentDatabaseError>& e) {
            results[size_t(i)] = e;
            ++done;
        };
    };
    a->setData(doc("shows/s1/scenes/a"), {{"n", 1}}, record(0));
    // Fails in the middle of the queue, with nothing awaited in between: the write before it must
    // not be undone and the one after it must still be made.
    a->updateData(doc("shows/s1/scenes/missing"), {{"n", 2}}, record(1));
    a->setData(doc("shows/s1/scenes/c"), {{"n", 3}}, record(2));
    ASSERT_TRUE(waitFor([&] { return done == 3; }));
    EXPECT_FALSE(results[0]);
    ASSERT_TRUE(results[1]);
    EXPECT_EQ(results[1]->code, Code::notFound);
    EXPECT_EQ(results[1]->message, "No document to update: shows/s1/scenes/missing");
    EXPECT_FALSE(results[2]);
    EXPECT_EQ(ids(query(*b, Query(coll("shows/s1/scenes")))), (std::vector<std::string>{"a", "c"}));
}

// The body queues a write and then returns an error. Its error has to come back unchanged, with
// domain and code, and the queued write must be dropped.
TEST_F(SharedFileTest, TransactionBodyErrorWritesNothing) {
    ASSERT_FALSE(set(*a, "invitations/X", {{"usedBy", "u9"}}));
    std::optional<DocumentResult<Json>> result;
    a->runTransaction(
        [](Transaction& t) -> DocumentResult<Json> {
            t.getDocument(DocumentPath::fromString("invitations/X"));
            t.setData(DocumentPath::fromString("shows/s1"), {{"joined", true}});
            return DocumentDatabaseError::custom("ShowManager", 409, "This invitation has already been used.");
        },
        [&](DocumentResult<Json> r) { result.emplace(std::move(r)); });
    ASSERT_TRUE(waitFor([&] { return result.has_value(); }));
    ASSERT_FALSE(result->ok());
    EXPECT_EQ(result->error().domain, "ShowManager");
    EXPECT_EQ(result->error().numericCode, 409);
    // Looked up through the other connection: the document set in the body never reached the file.
    EXPECT_FALSE(get(*b, doc("shows/s1")).value().exists);
}

// Two processes on one store file, each making read-then-increment transactions until 150 of
// them reported success (a failure, aborted or busy, is retried as a caller would). The first
// to open the file closes its store and ends while the second still writes; the second ends
// without closing, as a killed process does. Every success must count: the counter ends at
// exactly 300 for whoever opens the file next.
constexpr const char* incrementFileVariable = "VELUMBRA_INCREMENT_STORE_FILE";
// The parent passes its instructions to the child through these variables. In an ordinary run they
// are not set, and the child's test skips itself.
constexpr const char* incrementRoleVariable = "VELUMBRA_INCREMENT_ROLE";
constexpr const char* incrementSignalVariable = "VELUMBRA_INCREMENT_SIGNAL_FILE";
// Per process, so the counter ends at 300. The "lasting" child makes 75 before its signal and 75
// after it.
constexpr int kIncrements = 150;

// Runs `count` increments one after another; returns how many transactions reported success.
int incrementCounter(DocumentDatabase& db, int count) {
    // Counts only transactions that reported success; a failed one is tried again by the loop. If
    // the store reports a success that it then loses, the counter in the file ends below the sum
    // of these returns.
    const DocumentPath counter = doc("counters/shared");
    int succeeded = 0;
    std::optional<DocumentResult<Json>> result;
    while (succeeded < count) {
        // Has to be emptied before each attempt, or the wait below would be satisfied by the
        // previous result.
        result.reset();
        db.runTransaction(
            [counter](Transaction& t) -> DocumentResult<Json> {
                auto snapshot = t.getDocument(counter);
                if (!snapshot.ok())
                    return snapshot.error();
                // A missing document counts as 0, so whichever process comes first creates the
                // counter with 1.
                const int value = snapshot.value().exists ? snapshot.value().data.value("value", 0) : 0;
                t.setData(counter, {{"value", value + 1}});
                return Json(value + 1);
            },
            [&](DocumentResult<Json> r) { result.emplace(std::move(r)); });
        // Without any result for 60 seconds the loop gives up, and the short count makes the
        // caller's comparison fail.
        if (!waitUntil([&] { return result.has_value(); }, std::chrono::seconds(60)))
            break;
        if (result->ok())
            ++succeeded;
    }
    return succeeded;
}

// Runs this test executable again as a child, limited to the one test that does the increments.
// The output gathered here serves twice: it tells when the child has its store open, and it is
// printed when something fails.
struct IncrementingProcess {
    QProcess process;
    QString output;

    // `signalFile`: the file whose creation lets the process go on (see IncrementingChildProcess).
    void start(const QString& storeFile, const char* role, const QString& signalFile) {
        // Starts from the parent's environment, so the child finds its libraries and settings as
        // the parent did.
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(incrementFileVariable, storeFile);
        environment.insert(incrementRoleVariable, QString::fromLatin1(role));
        environment.insert(incrementSignalVariable, signalFile);
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        // The connection refers to this object, so it must not be moved or copied while the
        // process runs.
        QObject::connect(&process, &QProcess::readyRead, [this] { output += QString::fromUtf8(process.readAll()); });
        // The filter spells out the child test's suite and name; renaming that test without
        // changing this string would start a child that runs nothing.
        process.start(QCoreApplication::applicationFilePath(),
                      {"--gtest_filter=EmbeddedStoreProcesses.IncrementingChildProcess"});
    }
    bool storeOpen() {
        // Waits for the line the child prints once its database is constructed.
        return waitUntil([&] { return output.contains("STORE OPEN"); }, std::chrono::seconds(60));
    }
    bool finished() {
        if (!waitUntil([&] { return process.state() == QProcess::NotRunning; }, std::chrono::seconds(180)))
            return false;
        // Collects what arrived after the last notification, so the final lines of a failure are
        // not lost.
        output += QString::fromUtf8(process.readAll());
        return true;
    }
};

// Only the existence of the file carries meaning. Opening it for writing creates it, and it is
// closed again on return.
bool createSignal(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly);
}

TEST(EmbeddedStoreProcesses, ReadThenIncrementTransactionsOfTwoProcessesLoseNoUpdate) {
    QTemporaryDir dir;
    const QString file = dir.filePath("CloudDocuments.sqlite");
    // Neither signal file exists at first; each is created when the step it is named after has
    // been reached.
    const QString bothOpen = dir.filePath("both-open");
    const QString firstEnded = dir.filePath("first-ended");
    IncrementingProcess first;
    IncrementingProcess second;
    first.start(file, "closing", bothOpen);
    ASSERT_TRUE(first.storeOpen()) << first.output.toStdString();
    // Started only when the first child has the file open, so the first is certainly the one that
    // opened it. The second begins its first half at once, without waiting for a signal.
    second.start(file, "lasting", firstEnded);
    ASSERT_TRUE(second.storeOpen()) << second.output.toStdString();
    // Lets the first child go, now that both have the store open.
    ASSERT_TRUE(createSignal(bothOpen));

    ASSERT_TRUE(first.finished()) << first.output.toStdString();
    EXPECT_EQ(first.process.exitCode(), 0) << first.output.toStdString();
    // Given after the first child has closed its store and ended, so the second half of the other
    // child's increments runs on a file that another process has just let go.
    ASSERT_TRUE(createSignal(firstEnded));
    ASSERT_TRUE(second.finished()) << second.output.toStdString();
    EXPECT_EQ(second.process.exitCode(), 0) << second.output.toStdString();

    // A third store, opened after one child closed properly and the other just ended, has to find
    // 150 + 150 = 300.
    EmbeddedDocumentDatabaseOptions options;
    options.filePath = file;
    EmbeddedDocumentDatabase next(options);
    EXPECT_EQ(fields(next, "counters/shared")["value"], 2 * kIncrements);
}

// "closing": waits for the signal, makes its increments, closes its store and ends.
// "lasting": makes half its increments, waits for the signal, makes the rest and ends
// without closing its store.
TEST(EmbeddedStoreProcesses, IncrementingChildProcess) {
    const QString file = qEnvironmentVariable(incrementFileVariable);
    // An empty variable means that nobody started this as a child, so an ordinary run of all tests
    // passes over it.
    if (file.isEmpty())
        GTEST_SKIP() << "runs as a process of ReadThenIncrementTransactionsOfTwoProcessesLoseNoUpdate";
    const QString signal = qEnvironmentVariable(incrementSignalVariable);
    const bool closing = qEnvironmentVariable(incrementRoleVariable) == QLatin1String("closing");
    auto signalled = [&] { return waitUntil([&] { return QFileInfo::exists(signal); }, std::chrono::seconds(180)); };
    EmbeddedDocumentDatabaseOptions options;
    options.filePath = file;
    EmbeddedDocumentDatabase db(options);
    std::printf("STORE OPEN\n");
    // Output into a pipe is buffered, so without the flush the parent would not see the line it is
    // waiting for.
    std::fflush(stdout);
    if (closing) {
        ASSERT_TRUE(signalled());
        EXPECT_EQ(incrementCounter(db, kIncrements), kIncrements);
        // A normal return destroys `db`, which is how this role closes its store.
        return;
    }
    const int half = kIncrements / 2;
    EXPECT_EQ(incrementCounter(db, half), half);
    ASSERT_TRUE(signalled());
    // The remainder is computed rather than assumed equal to the first half, so an odd count would
    // still add up.
    EXPECT_EQ(incrementCounter(db, kIncrements - half), kIncrements - half);
    std::fflush(stdout);
    // _Exit() runs no destructors, so the store is left unclosed. It also skips the flush of
    // stdout, done just above, and the test runner's own exit code, which is therefore worked out
    // here from the recorded failures.
    std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
}

TEST(DocumentPaths, MalformedPathsAndIdentifiersAreRefused) {
    struct Case {
        std::string description;
        DocumentPath path;
    };
    // A document path alternates collection and document, so "shows/s1/fixtures" with its three
    // segments names a collection and is refused. The last entries build paths step by step, which
    // has to apply the same rules as parsing a string.
    const std::vector<Case> cases = {
        {"empty", DocumentPath::fromString("")},
        {"empty segment", DocumentPath::fromString("shows//fixtures/f1")},
        {"trailing slash", DocumentPath::fromString("shows/s1/")},
        {"dot", DocumentPath::fromString("shows/./fixtures/f1")},
        {"dot dot", DocumentPath::fromString("shows/../users")},
        {"odd segments", DocumentPath::fromString("shows/s1/fixtures")},
        {"slash in identifier", coll("shows").document("a/b")},
        {"dot dot identifier", coll("shows").document("..")},
        {"reserved identifier", coll("shows").document("__name__")},
        {"bad collection identifier", doc("shows/s1").collection("").document("x")},
    };
    InMemoryDocumentDatabase db;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        EXPECT_FALSE(c.path.isValid());
        EXPECT_FALSE(c.path.error().empty());
        // The write has to come back with the path's own explanation, not merely fail.
        auto error = awaitWrite([&](WriteCompletion done) { db.setData(c.path, {{"x", 1}}, done); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, Code::invalidArgument);
        EXPECT_EQ(error->message, c.path.error());
    }
    EXPECT_EQ(coll("shows").document("a/b").error(),
              "Invalid document identifier in \"shows\": the identifier \"a/b\" contains \"/\".");
    // Nothing reached the store.
    EXPECT_TRUE(query(db, Query(coll("shows"))).value().documents.empty());
    // The case "shows/../users" must not have been resolved into a path under "users".
    EXPECT_TRUE(query(db, Query(coll("users"))).value().documents.empty());
    EXPECT_TRUE(doc("shows/s1/fixtures/f1").isValid());
    // The parent of a document is its collection, and the parent of that is the document above it,
    // here "s1".
    EXPECT_EQ(doc("shows/s1/fixtures/f1").parent().parent()->documentId(), "s1");

    // The empty name between the dots is refused as an invalid argument, although "shows/s1" does
    // not exist either and an update would otherwise report notFound.
    auto badField = awaitWrite([&](WriteCompletion done) { db.updateData(doc("shows/s1"), {{"a..b", 1}}, done); });
    ASSERT_TRUE(badField);
    EXPECT_EQ(badField->code, Code::invalidArgument);
}

TEST(DocumentQueries, EachOperatorSelectsTheRightDocuments) {
    InMemoryDocumentDatabase db;
    // Uneven on purpose: c3 has no "meta", c5 has no "age", the age of c4 is a string, and c2 and
    // c5 hold a null, so each filter meets missing fields, nulls and other types.
    const std::vector<std::pair<std::string, Json>> documents = {
        {"c1", {{"status", "pending"}, {"age", 5}, {"meta", {{"role", "owner"}}}}},
        {"c2", {{"status", "processing"}, {"age", 50}, {"meta", {{"role", nullptr}}}}},
        {"c3", {{"status", "processing"}, {"age", 500.5}}},
        {"c4", {{"status", "completed"}, {"age", "old"}, {"meta", {{"role", "viewer"}}}}},
        {"c5", {{"status", nullptr}}},
    };
    for (const auto& [id, data] : documents)
        ASSERT_FALSE(set(db, "shows/s/commands/" + id, data));

    // Each where, orderBy and limit call returns a new query, so all cases can start from this one
    // unchanged.
    const Query base(coll("shows/s/commands"));
    struct Case {
        std::string description;
        Query query;
        std::vector<std::string> expected;
    };
    // A null counts as a value, so c5 differs from "processing", while a missing field matches
    // nothing: c3 and c5 drop out of the "meta.role" case. Less than 100 passes over c4, whose age
    // is text. In descending order text comes before numbers, giving "old", 500.5, 50, 5. The list
    // of identifiers is answered in the order of identifiers, and "zz" finds nothing.
    const std::vector<Case> cases = {
        {"equal", base.whereEqualTo("status", "processing"), {"c2", "c3"}},
        {"equal integer matches double", base.whereEqualTo("age", 5.0), {"c1"}},
        {"not equal skips missing fields", base.whereNotEqualTo("status", "processing"), {"c1", "c4", "c5"}},
        {"not equal null on a nested path", base.whereNotEqualTo("meta.role", nullptr), {"c1", "c4"}},
        {"less than compares numbers only", base.whereLessThan("age", 100), {"c1", "c2"}},
        {"equal and less than together", base.whereEqualTo("status", "processing").whereLessThan("age", 100), {"c2"}},
        {"document identifier in a list", base.whereDocumentIdIn({"c4", "c1", "zz"}), {"c1", "c4"}},
        {"order by descending leaves out missing fields", base.orderBy("age", true), {"c4", "c3", "c2", "c1"}},
        {"limit after ordering", base.orderBy("age").limit(2), {"c1", "c2"}},
        {"whole collection by identifier", base, {"c1", "c2", "c3", "c4", "c5"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        // Compares the order as well as the selection.
        EXPECT_EQ(ids(query(db, c.query)), c.expected);
    }

    // A list of 31 entries is refused, even though they all name the same document.
    auto tooMany = query(db, base.whereDocumentIdIn(std::vector<std::string>(31, "x")));
    ASSERT_FALSE(tooMany.ok());
    EXPECT_EQ(tooMany.error().code, Code::invalidArgument);
}

// With the newest two wanted, the first result is b (2) and a (1). Adding c (3) makes it c and b,
// so "a" is reported as removed although the document still exists, ahead of the added "c".
TEST(DocumentQueries, LimitedListenerReportsDocumentsEnteringAndLeaving) {
    InMemoryDocumentDatabase db;
    ASSERT_FALSE(set(db, "rooms/r1/scans/a", {{"scanDate", 1}}));
    ASSERT_FALSE(set(db, "rooms/r1/scans/b", {{"scanDate", 2}}));
    QueryRecorder recorder;
    auto registration =
        db.addQueryListener(Query(coll("rooms/r1/scans")).orderBy("scanDate", true).limit(2), recorder.callback());
    ASSERT_TRUE(waitFor([&] { return recorder.snapshots.size() == 1; }));
    EXPECT_EQ(changesOf(recorder.snapshots[0]),
              (ChangeList{{DocumentChangeKind::added, "b"}, {DocumentChangeKind::added, "a"}}));
    ASSERT_FALSE(set(db, "rooms/r1/scans/c", {{"scanDate", 3}}));
    ASSERT_TRUE(waitFor([&] { return recorder.snapshots.size() == 2; }));
    EXPECT_EQ(changesOf(recorder.snapshots[1]),
              (ChangeList{{DocumentChangeKind::removed, "a"}, {DocumentChangeKind::added, "c"}}));
    registration.remove();
}

TEST(InMemoryDocumentDatabase, InjectedErrorsReachCompletionsAndListeners) {
    InMemoryDocumentDatabase db;
    QueryRecorder recorder;
    auto registration = db.addQueryListener(Query(coll("fixtureProfiles")), recorder.callback());
    // Waits for the first snapshot before any error is injected, so the listener is known to be
    // running when the error comes.
    ASSERT_TRUE(waitFor([&] { return recorder.snapshots.size() == 1; }));

    db.injectError(DocumentDatabaseError::make(Code::permissionDenied, "Missing or insufficient permissions."));
    auto denied = set(db, "errorLogs/E1", {{"message", "x"}});
    ASSERT_TRUE(denied);
    EXPECT_EQ(denied->code, Code::permissionDenied);
    // The numeric code is the one gRPC uses for a denied permission.
    EXPECT_EQ(denied->numericCode, 7);
    ASSERT_TRUE(waitFor([&] { return recorder.errors.size() == 1; }));
    EXPECT_EQ(recorder.errors[0].code, Code::permissionDenied);

    // Takes the place of the previous error and applies to reads alone, so the write that follows
    // succeeds.
    db.injectError(DocumentDatabaseError::make(Code::unavailable, "offline"), InMemoryDocumentDatabase::reads);
    EXPECT_FALSE(set(db, "errorLogs/E1", {{"message", "x"}}));
    auto offline = get(db, doc("errorLogs/E1"));
    ASSERT_FALSE(offline.ok());
    EXPECT_EQ(offline.error().code, Code::unavailable);

    db.injectError(std::nullopt);
    // Shows the document written while reads were failing; the earlier write, denied, left nothing
    // behind.
    EXPECT_EQ(fields(db, "errorLogs/E1"), (Json{{"message", "x"}}));
    EXPECT_EQ(recorder.snapshots.size(), 1u);  // the listener stopped at its error
    registration.remove();
}

TEST(InMemoryDocumentDatabase, InjectedClockResolvesServerTimestamps) {
    // Held by reference in the clock, so the test moves the server's time by changing this
    // variable. It is declared before the database, which uses it.
    Timestamp now{1000, 0};
    InMemoryDocumentDatabase db([&now] { return now; });
    ASSERT_FALSE(set(db, "shows/s1/fixtures/f1", {{"updatedAt", FieldValue::serverTimestamp()}}));
    // Changed after the first write has completed: that document keeps 1000, and the next one gets
    // 2000.
    now.seconds = 2000;
    std::optional<DocumentResult<DocumentPath>> added;
    db.addDocument(coll("shows/s1/commands"), {{"at", FieldValue::serverTimestamp()}},
                   [&](DocumentResult<DocumentPath> r) { added.emplace(std::move(r)); });
    ASSERT_TRUE(waitFor([&] { return added.has_value(); }));
    ASSERT_TRUE(added->ok());
    // addDocument() makes up the identifier itself, 20 characters long.
    EXPECT_EQ(added->value().documentId().size(), 20u);
    EXPECT_EQ(fields(db, "shows/s1/fixtures/f1")["updatedAt"].get<Timestamp>().seconds, 1000);
    EXPECT_EQ(fields(db, added->value().toString())["at"].get<Timestamp>().seconds, 2000);
}

struct SampleRecord {
    // Filled from the document's identifier on decoding and left out of the stored fields by
    // encodeDocument().
    std::optional<std::string> id;
    std::string name;
    Timestamp createdAt;
    std::optional<QByteArray> settingsData;
};

// Found by the JSON library through the argument's namespace. It does write "id" when one is set;
// leaving it out of a document is the work of encodeDocument(), not of this function.
void to_json(Json& j, const SampleRecord& r) {
    j = Json{{"name", r.name}, {"createdAt", r.createdAt}};
    putOptional(j, "id", r.id);
    if (r.settingsData)
        j["settingsData"] = bytesValue(*r.settingsData);
}

// "name" and "createdAt" have to be present, while "id" and "settingsData" may be missing and then
// stay empty.
void from_json(const Json& j, SampleRecord& r) {
    r.id = optionalField<std::string>(j, "id");
    r.name = requireField<std::string>(j, "name");
    r.createdAt = requireField<Timestamp>(j, "createdAt");
    if (j.contains("settingsData"))
        r.settingsData = bytesFromValue(j.at("settingsData"));
}

TEST(InMemoryDocumentDatabase, RecordsRoundTripWithoutStoringTheirIdentifier) {
    InMemoryDocumentDatabase db;
    // The explicit length matters, since the bytes begin with a zero that would otherwise end the
    // string. 10.25 has an exact binary form, so it can be compared after the round trip.
    const SampleRecord record{"ignored", "Par", Timestamp::fromSecondsSinceReferenceDate(10.25), QByteArray("\0{}", 3)};
    const Json data = encodeDocument(record);
    EXPECT_FALSE(data.contains("id"));
    ASSERT_FALSE(set(db, "shows/s1/fixtures/F1", data));
    auto snapshot = get(db, doc("shows/s1/fixtures/F1"));
    ASSERT_TRUE(snapshot.ok());
    const auto decoded = snapshot.value().decode<SampleRecord>();
    // The identifier comes from the path and not from the record, whose "ignored" was never
    // stored.
    EXPECT_EQ(decoded.id, "F1");
    EXPECT_EQ(decoded.name, "Par");
    EXPECT_DOUBLE_EQ(decoded.createdAt.secondsSinceReferenceDate(), 10.25);
    EXPECT_EQ(decoded.settingsData, QByteArray("\0{}", 3));
    // An empty snapshot has no fields to decode, and this is reported by an exception rather than
    // by a record with default values.
    EXPECT_THROW(DocumentSnapshot{}.decode<SampleRecord>(), DecodeError);
}

// {"f": {"f": ... 1}} with `levels` levels of fields; `array` nests the innermost level in an
// array instead of a map. Built in place: the test itself must not recurse per level.
Json nestedFields(std::size_t levels, bool array = false) {
    Json root = Json::object();
    // Walks down to the innermost container. It stays valid because new values are only ever added
    // below the one it points to.
    Json* at = &root;
    // One turn fewer than there are levels, as the root is the first: with 3 levels two maps are
    // added and the last "f" below makes {"f": {"f": {"f": 1}}}.
    for (std::size_t level = 1; level < levels; ++level) {
        const bool last = level + 1 == levels;
        at = &((*at)["f"] = (last && array) ? Json::array() : Json::object());
    }
    if (at->is_array())
        at->push_back(1);
    else
        (*at)["f"] = 1;
    return root;
}

TEST(DocumentDepth, FieldsDeeperThanTwentyLevelsAreRefusedAndNothingIsWritten) {
    InMemoryDocumentDatabase db;
    // Exactly 20 levels are accepted, and an array in the innermost place counts like a map.
    ASSERT_FALSE(set(db, "shows/deep", nestedFields(20)));
    ASSERT_FALSE(set(db, "shows/deepArray", nestedFields(20, true)));
    // A time stamp and the write markers are values, not maps.
    Json withStamp = nestedFields(20);
    // Goes down 19 fields to the innermost of 20 maps. The explicit return type is needed to
    // return a reference instead of a copy.
    const auto stampAt = [](Json& data, std::size_t levels) -> Json& {
        Json* at = &data;
        for (std::size_t level = 1; level < levels; ++level)
            at = &(*at)["f"];
        return *at;
    };
    // In JSON a time stamp is itself a map within a map, so it would exceed the limit here if its
    // inner maps were counted.
    stampAt(withStamp, 20)["f"] = Timestamp{5, 0};
    stampAt(withStamp, 20)["g"] = FieldValue::serverTimestamp();
    ASSERT_FALSE(set(db, "shows/stamped", withStamp));

    struct Case {
        std::string description;
        std::function<void(WriteCompletion)> write;
    };
    // The levels of a dotted path count too: "a.b.c" adds 3 to the 18 below it and reaches 21, as
    // does the path of 21 names with a plain number at its end. The case with twenty thousand
    // levels has to be refused like the others and not exhaust the stack. Some cases aim at
    // "shows/deep", which exists, so that a partial write would show.
    const std::vector<Case> cases = {
        {"set", [&](WriteCompletion done) { db.setData(doc("shows/s1"), nestedFields(21), done); }},
        {"array innermost", [&](WriteCompletion done) { db.setData(doc("shows/s1"), nestedFields(21, true), done); }},
        {"merge", [&](WriteCompletion done) { db.setData(doc("shows/deep"), nestedFields(21), SetOptions{true}, done); }},
        {"twenty thousand levels", [&](WriteCompletion done) { db.setData(doc("shows/s1"), nestedFields(20'000), done); }},
        {"update below a dotted path",
         [&](WriteCompletion done) { db.updateData(doc("shows/deep"), {{"a.b.c", nestedFields(18)}}, done); }},
        {"update path alone",
         [&](WriteCompletion done) {
             std::string path = "p";
             // Adds 20 names to the first, which makes 21.
             for (int i = 1; i < 21; ++i)
                 path += ".p";
             db.updateData(doc("shows/deep"), {{path, 1}}, done);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        auto error = awaitWrite(c.write);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, Code::invalidArgument);
        EXPECT_NE(error->message.find("20 levels"), std::string::npos) << error->message;
    }
    auto added = std::optional<DocumentResult<DocumentPath>>();
    // Reports its result as a path or an error, unlike the other writes, and so cannot stand in
    // the table above.
    db.addDocument(coll("shows"), nestedFields(21), [&](DocumentResult<DocumentPath> r) { added.emplace(std::move(r)); });
    ASSERT_TRUE(waitFor([&] { return added.has_value(); }));
    ASSERT_FALSE(added->ok());
    EXPECT_EQ(added->error().code, Code::invalidArgument);

    // Nothing was written: the only documents are the accepted ones, unchanged.
    EXPECT_EQ(ids(query(db, Query(coll("shows")))), (std::vector<std::string>{"deep", "deepArray", "stamped"}));
    // Neither the refused merge nor the refused updates changed the existing document.
    EXPECT_EQ(fields(db, "shows/deep"), nestedFields(20));
    // At the limit, a dotted update still lands.
    ASSERT_FALSE(update(db, "shows/deep", {{"a.b.c", nestedFields(17)}}));
}

TEST(DocumentValues, TimestampsOutsideTheYearsOneTo9999AreRefused) {
    // Writes the stored form of a time stamp by hand, so a test can use seconds of any type and
    // size, including ones no Timestamp would hold.
    const auto stamp = [](Json seconds) { return Json{{"__timestamp__", {{"seconds", seconds}, {"nanoseconds", 0}}}}; };
    // The first and the last second allowed; the list of refused values holds their direct
    // neighbours.
    EXPECT_EQ(stamp(-62'135'596'800).get<Timestamp>().toDateTime().toString(Qt::ISODate), "0001-01-01T00:00:00Z");
    EXPECT_EQ(stamp(253'402'300'799).get<Timestamp>().toDateTime().toString(Qt::ISODate), "9999-12-31T23:59:59Z");
    EXPECT_DOUBLE_EQ(stamp(978'307'200).get<Timestamp>().secondsSinceReferenceDate(), 0.0);
    // Besides the two neighbours, the ends of the signed and unsigned 64-bit ranges. The unsigned
    // values do not fit a signed integer and would turn negative if they were simply converted.
    const std::vector<Json> outside = {
        std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(),
        std::numeric_limits<std::uint64_t>::max(), Json(std::uint64_t(1) << 63), 253'402'300'800, -62'135'596'801,
    };
    InMemoryDocumentDatabase db;
    for (const auto& seconds : outside) {
        SCOPED_TRACE(seconds.dump());
        EXPECT_FALSE(isTimestampValue(stamp(seconds)));
        EXPECT_THROW(stamp(seconds).get<Timestamp>(), DecodeError);
        // The document check refuses what the comparison could not read.
        auto error = set(db, "shows/s1", {{"at", stamp(seconds)}});
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, Code::invalidArgument);
        // The value in a filter is checked like the value in a document, so the query is refused
        // instead of comparing with something unreadable.
        auto filtered = query(db, Query(coll("shows")).whereLessThan("at", stamp(seconds)));
        ASSERT_FALSE(filtered.ok());
        EXPECT_EQ(filtered.error().code, Code::invalidArgument);
        // The comparison itself never throws, whatever it is handed.
        EXPECT_NO_THROW(compareValues(stamp(seconds), stamp(5)));
        // A value is equal to itself even when it is no valid time stamp, as a sort order
        // requires.
        EXPECT_EQ(compareValues(stamp(seconds), stamp(seconds)), std::strong_ordering::equal);
    }
    // The nanoseconds have a limit as well: a full second of them is refused.
    EXPECT_THROW(Json({{"__timestamp__", {{"seconds", 0}, {"nanoseconds", 1'000'000'000}}}}).get<Timestamp>(),
                 DecodeError);

    // Time stamps at both ends order and filter as time stamps.
    ASSERT_FALSE(set(db, "shows/late", {{"at", stamp(253'402'300'799)}}));
    ASSERT_FALSE(set(db, "shows/early", {{"at", stamp(-62'135'596'800)}}));
    ASSERT_FALSE(set(db, "shows/now", {{"at", Timestamp{1'700'000'000, 0}}}));
    // The early stamp has negative seconds, so this also shows that the order goes by time and not
    // by the digits as text.
    EXPECT_EQ(ids(query(db, Query(coll("shows")).orderBy("at"))), (std::vector<std::string>{"early", "now", "late"}));
    // Less than is strict: "now" has exactly the time asked for and stays out.
    EXPECT_EQ(ids(query(db, Query(coll("shows")).whereLessThan("at", Timestamp{1'700'000'000, 0}))),
              std::vector<std::string>{"early"});
}

TEST(EmbeddedDocumentDatabase, SecondaryTestInstanceKeepsDocumentsInMemory) {
    testing::ScopedAppSupportFolder folder;
    // The switch has to be set while makeDefault() runs, and it is cleared straight afterwards so
    // that the second instance below is an ordinary one.
    EnvironmentSwitches::setOverride("VELUMBRA_TEST_INSTANCE", QStringLiteral("auto"));
    auto db = EmbeddedDocumentDatabase::makeDefault();
    EnvironmentSwitches::setOverride("VELUMBRA_TEST_INSTANCE", std::nullopt);
    ASSERT_FALSE(set(*db, "users/u1", {{"name", "x"}}));
    // Checked after a successful write, so the missing file means that the documents are kept
    // elsewhere and not that nothing was stored yet.
    EXPECT_FALSE(QFileInfo::exists(EmbeddedDocumentDatabase::defaultFilePath()));

    // The counterpart without the switch: the same call and the same write now do create the file.
    auto onDisk = EmbeddedDocumentDatabase::makeDefault();
    ASSERT_FALSE(set(*onDisk, "users/u1", {{"name", "y"}}));
    EXPECT_TRUE(QFileInfo::exists(EmbeddedDocumentDatabase::defaultFilePath()));
}

}  // namespace
}  // namespace velumbra

/*
 * Serves the DocumentDatabase interface from a Firestore service over gRPC. Single reads and
 * writes are checked on the calling thread, then run, like transactions, one after another on a
 * serial queue as blocking calls. Listeners share one Listen stream: one thread opens, reads and
 * reopens it, and a watchdog thread cancels it when it stalls or the session changes. Their state
 * is guarded by listenMutex, taken before writeMutex where both are held. Results go out through
 * runOnMainThread; a successful write's completion first waits, within a bound, for the listeners
 * concerned. Destruction stops both threads and drains the queue before the delivery context goes.
 */
#include "platform/document_database_firestore.h"
#include "platform/query_changes.h"

#include "platform/auth_client.h"
#include "platform/document_access_policy.h"
#include "platform/cloud_configuration.h"
#include "platform/log.h"
#include "platform/main_thread.h"
#include "platform/serial_queue.h"

#include <google/firestore/v1/firestore.grpc.pb.h>
#include <grpcpp/grpcpp.h>

#include <QDateTime>
#include <QObject>
#include <QRandomGenerator>
#include <QTimer>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <fstream>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <utility>

namespace velumbra {

namespace v1 = google::firestore::v1;
using Error = DocumentDatabaseError;
using Code = DocumentDatabaseErrorCode;

namespace {

// Built on first use. A function-local static is initialised once even when the queue, listen and
// watchdog threads log at the same moment.
const Logger& firestoreLog() {
    static const Logger instance("com.velumbra", "Firestore");
    return instance;
}

// Counts the first try too: runTransaction runs attempts 0 to 4 and then reports aborted.
constexpr int kTransactionAttempts = 5;

// For input turned down on this side, before any call is made; the message reaches the caller as
// it stands.
Error invalidArgumentError(std::string message) {
    return Error::make(Code::invalidArgument, std::move(message));
}

// gRPC's status codes are the interface's numbers; the two that mean "the service cannot be
// reached now" both read as unavailable, so callers keep their writes for later.
// The service's own texts (its rules' evaluation, gRPC's connection report) go to the log only:
// the user is told plainly what happened.
Error errorFromStatus(const grpc::Status& status) {
    const int number = static_cast<int>(status.error_code());
    // Tested before the range check because DEADLINE_EXCEEDED (4) is itself in range and would
    // otherwise be cast to its own code instead of unavailable.
    if (status.error_code() == grpc::StatusCode::DEADLINE_EXCEEDED)
        return Error::make(Code::unavailable, "The document service did not answer in time.");
    // The cast below needs a number from 1 to 16. Zero means OK and is no error code, so it ends
    // up as unknown, like a number beyond the range.
    if (number < 1 || number > 16)
        return Error::make(Code::unknown, status.error_message());
    const auto code = static_cast<Code>(number);
    const char* plain = nullptr;
    switch (code) {
        case Code::permissionDenied:
            plain = permissionDeniedMessage;
            break;
        case Code::unavailable:
            plain = "The cloud service cannot be reached right now.";
            break;
        case Code::unauthenticated:
            plain = "The cloud service did not accept this sign-in; sign in again.";
            break;
        default:
            // Codes without a plain text keep the service's message and return before the log line
            // below.
            return Error::make(code, status.error_message());
    }
    firestoreLog().info(fmt::format("The service answered {}: {}", number, status.error_message()));
    return Error::make(code, plain);
}

// The user an ID token names (its "user_id" or "sub" claim), or the token itself when it is not
// a JWT (an emulator's "owner"); empty for no token. Only compared, never trusted: the service
// checks the token.
std::string tokenUser(const std::string& token) {
    if (token.empty())
        return {};
    // A JWT is three parts joined by dots, so two dots are required; "owner" has none and comes
    // back whole. In "h.p.s" the dots are at 1 and 3, which makes the payload the single character
    // at index 2.
    const auto first = token.find('.');
    const auto second = first == std::string::npos ? std::string::npos : token.find('.', first + 1);
    if (second == std::string::npos)
        return token;
    const QByteArray payload = QByteArray::fromBase64(
        QByteArray::fromStdString(token.substr(first + 1, second - first - 1)),
        QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    // The last argument turns parse exceptions off. A payload that is not JSON gives a discarded
    // value, which is not an object, so the function falls through to returning the whole token.
    const Json claims = Json::parse(payload.toStdString(), nullptr, false);
    if (claims.is_object())
        for (const char* key : {"user_id", "sub"})
            if (auto it = claims.find(key); it != claims.end() && it->is_string())
                return it->get<std::string>();
    return token;
}

// Strips the port before comparing. "[::1]:8080" gives "::1" through the brackets and
// "localhost:8080" gives "localhost". A bare "::1" has several colons, so its first and last colon
// differ and it is left whole instead of being cut at the last one.
bool isLoopbackHost(const std::string& target) {
    std::string host = target;
    if (host.starts_with('[')) {
        host = host.substr(1, host.find(']') - 1);
    } else if (const auto colon = host.rfind(':'); colon != std::string::npos && host.find(':') == colon) {
        host = host.substr(0, colon);
    }
    return host == "localhost" || host == "::1" || host.starts_with("127.");
}

// -- values ------------------------------------------------------------------------------------

bool isPlainMap(const Json& value) {
    // Time stamps and the two field markers are JSON objects as well, so the type alone does not
    // tell a nested map. Code that descends into maps must ask this first, or it would store a
    // marker's inner fields as data.
    return value.is_object() && !isTimestampValue(value) && !FieldValue::isServerTimestamp(value)
           && !FieldValue::isDeleteField(value);
}

// A leading digit needs quoting in a field path, so "2024" is not simple while "y2024" is. The
// casts matter: passing a negative char to the ctype functions is undefined, and bytes of UTF-8
// text can be negative.
bool isSimpleSegment(const std::string& segment) {
    if (segment.empty() || std::isdigit(static_cast<unsigned char>(segment[0])))
        return false;
    for (char c : segment)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_'))
            return false;
    return true;
}

// The service's field path: dotted, with segments other than plain identifiers in backticks.
std::string encodeFieldPath(const std::vector<std::string>& segments) {
    // Takes segments rather than dotted text, so a dot inside a key stays part of that key: the
    // segments "a" and "b.c" give two path parts, the second one quoted because of its dot.
    std::string out;
    for (const auto& segment : segments) {
        if (!out.empty())
            out += '.';
        if (isSimpleSegment(segment)) {
            out += segment;
            continue;
        }
        out += '`';
        for (char c : segment) {
            // Inside the quotes a backtick would end the segment early and a backslash would start
            // an escape, so both get a backslash in front.
            if (c == '`' || c == '\\')
                out += '\\';
            out += c;
        }
        out += '`';
    }
    return out;
}

// Converts recursively and does not look for field markers, so callers take those out first
// (collectFields at each map level, updateWrite at the top). A discarded value, as a failed parse
// leaves it, is stored as null.
void toValue(const Json& json, v1::Value* value) {
    switch (json.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
            value->set_null_value(google::protobuf::NULL_VALUE);
            return;
        case Json::value_t::boolean:
            value->set_boolean_value(json.get<bool>());
            return;
        case Json::value_t::number_integer:
            value->set_integer_value(json.get<std::int64_t>());
            return;
        case Json::value_t::number_unsigned: {
            const auto n = json.get<std::uint64_t>();
            // The service's integers are signed 64-bit. 9223372036854775807 still goes out as an
            // integer; 9223372036854775808 would wrap to a negative number and is sent as a
            // double, at a double's precision.
            if (n <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
                value->set_integer_value(std::int64_t(n));
            else
                value->set_double_value(double(n));
            return;
        }
        case Json::value_t::number_float:
            value->set_double_value(json.get<double>());
            return;
        case Json::value_t::string:
            value->set_string_value(json.get_ref<const std::string&>());
            return;
        case Json::value_t::binary: {
            const auto& bytes = json.get_binary();
            value->set_bytes_value(std::string(bytes.begin(), bytes.end()));
            return;
        }
        case Json::value_t::array: {
            // Asking for the mutable array also selects the value's type, so an empty array
            // arrives as an array and not as a value without a type. The same holds for the map
            // below.
            auto* array = value->mutable_array_value();
            for (const auto& item : json)
                toValue(item, array->add_values());
            return;
        }
        case Json::value_t::object: {
            // Must come before the map branch: a time stamp is held as a JSON object and would
            // otherwise be stored as an ordinary map.
            if (auto timestamp = timestampFromValue(json)) {
                value->mutable_timestamp_value()->set_seconds(timestamp->seconds);
                value->mutable_timestamp_value()->set_nanos(timestamp->nanoseconds);
                return;
            }
            auto* fields = value->mutable_map_value()->mutable_fields();
            for (const auto& [key, item] : json.items())
                toValue(item, &(*fields)[key]);
            return;
        }
    }
}

// Declared ahead because fromValue and fromFields call each other for nested maps.
Json fromFields(const google::protobuf::Map<std::string, v1::Value>& fields);

// The way back from toValue, though not for each type: references and geo points have no JSON form
// of their own. A reference becomes its name as a string and a geo point a two-field object, so
// writing such a value back stores a string or a map.
Json fromValue(const v1::Value& value) {
    switch (value.value_type_case()) {
        case v1::Value::kBooleanValue:
            return value.boolean_value();
        case v1::Value::kIntegerValue:
            return value.integer_value();
        case v1::Value::kDoubleValue:
            return value.double_value();
        case v1::Value::kTimestampValue:
            return Json(Timestamp{value.timestamp_value().seconds(), value.timestamp_value().nanos()});
        case v1::Value::kStringValue:
            return value.string_value();
        case v1::Value::kBytesValue:
            return Json::binary(Json::binary_t::container_type(value.bytes_value().begin(), value.bytes_value().end()));
        case v1::Value::kReferenceValue:
            return value.reference_value();
        case v1::Value::kGeoPointValue:
            return Json{{"latitude", value.geo_point_value().latitude()},
                        {"longitude", value.geo_point_value().longitude()}};
        case v1::Value::kArrayValue: {
            Json array = Json::array();
            for (const auto& item : value.array_value().values())
                array.push_back(fromValue(item));
            return array;
        }
        case v1::Value::kMapValue:
            return fromFields(value.map_value().fields());
        default:
            // Covers null values as well as a value whose type is not set.
            return nullptr;
    }
}

Json fromFields(const google::protobuf::Map<std::string, v1::Value>& fields) {
    Json object = Json::object();
    for (const auto& [key, item] : fields)
        object[key] = fromValue(item);
    return object;
}

// Puts `json` into `fields` under its key, leaving out the server time-stamp markers (which
// become transforms at their paths). With `mask`, collects the leaf paths a merge sets.
void collectFields(const Json& object, std::vector<std::string>& prefix,
                   google::protobuf::Map<std::string, v1::Value>* fields, std::vector<std::string>* mask,
                   std::vector<std::string>& serverTimes) {
    // With a mask, {"a": {"b": 1, "c": server time}} puts a.b = 1 into the fields, "a.b" into the
    // mask and "a.c" into the server times. Listing leaves rather than "a" is what lets a merge
    // keep the other fields stored under "a".
    for (const auto& [key, value] : object.items()) {
        prefix.push_back(key);
        if (FieldValue::isServerTimestamp(value)) {
            // Goes into neither the fields nor the mask: the service fills it in through the
            // transform that addServerTimes makes from this path.
            serverTimes.push_back(encodeFieldPath(prefix));
        } else if (FieldValue::isDeleteField(value)) {
            // A path in the mask without a value in the fields tells the service to delete that
            // field. Without a mask the whole map is replaced, so leaving the field out is enough.
            if (mask)
                mask->push_back(encodeFieldPath(prefix));
        } else if (isPlainMap(value) && !(mask && value.empty())) {
            // An empty map in a merge does not come here. The recursion would find no leaf and add
            // no mask path, and the service would ignore the map; the branch below stores it as a
            // value of its own.
            auto* nested = (*fields)[key].mutable_map_value()->mutable_fields();
            collectFields(value, prefix, nested, mask, serverTimes);
        } else {
            toValue(value, &(*fields)[key]);
            if (mask)
                mask->push_back(encodeFieldPath(prefix));
        }
        // Undoes this round's push, so on return the prefix is what the caller passed in.
        // updateWrite hands over its own segments and counts on that.
        prefix.pop_back();
    }
}

// The service sets these fields to the time it handles the request. The transforms belong to the
// same write as the other fields, so both take effect together or not at all.
void addServerTimes(v1::Write& write, const std::vector<std::string>& serverTimes) {
    for (const auto& path : serverTimes) {
        auto* transform = write.add_update_transforms();
        transform->set_field_path(path);
        transform->set_set_to_server_value(v1::DocumentTransform::FieldTransform::REQUEST_TIME);
    }
}

// Returns the first problem found, or nothing when the fields can be sent. updateWrite splits the
// same paths again and dereferences the result unchecked, so a call to it has to be preceded by
// this test.
std::optional<std::string> updateFieldsError(const Json& fields) {
    if (!fields.is_object() || fields.empty())
        return std::string("An update needs at least one field.");
    for (const auto& [fieldPath, value] : fields.items()) {
        const auto segments = splitFieldPath(fieldPath);
        if (!segments)
            return fmt::format("Invalid field path \"{}\".", fieldPath);
        if (auto error = fieldValueError(value, fieldPath, segments->size(), true))
            return error;
    }
    return std::nullopt;
}

// -- queries -------------------------------------------------------------------------------------

v1::StructuredQuery::FieldReference fieldReference(const std::string& dotted) {
    v1::StructuredQuery::FieldReference reference;
    // Dereferences the split path without a test, so the path must be a valid one. getDocuments
    // and addQueryListener ask query.error() before a query gets this far.
    reference.set_field_path(encodeFieldPath(*splitFieldPath(dotted)));
    return reference;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

struct FirestoreDocumentDatabase::Impl {
    using ListenStream = grpc::ClientReaderWriter<v1::ListenRequest, v1::ListenResponse>;

    // One listener's place on the shared stream. The view (documents, resume point, current)
    // follows what the service sends, while the last... members hold what the listener was last
    // told. Keeping the two apart lets the view be thrown away and rebuilt without the listener
    // hearing of documents that did not change.
    struct ListenTarget {
        std::shared_ptr<ListenerRegistration::Token> token;
        bool isQuery = false;
        DocumentPath documentPath;
        Query query;
        DocumentListener documentCallback;
        QueryListener queryCallback;
        std::string parentName;  // the collection (queries) or the document (documents)
        // Where listening resumes after a reconnect. The service then sends just the changes
        // since, which is why the documents are normally kept from one stream to the next.
        std::string resumeToken;
        // The newest token the service sent. It becomes the resume point at a consistent point and
        // is dropped if the stream ends before one comes.
        std::string pendingResumeToken;
        // The service has sent the target's whole state on this stream; no snapshot is raised
        // before that.
        bool current = false;
        // When the target was last sent on a stream (or reset by it): the watchdog's clock.
        std::chrono::steady_clock::time_point sentAt;
        // Told the stream is down; its next snapshot comes even when nothing changed.
        bool offline = false;
        // Removed by the service with this refusal under the session `refusedUser`: final once
        // that is still the session, added again once another session is there.
        std::optional<Error> refusal;
        std::string refusedUser;
        // False until the first snapshot, so that one is sent even when the document is missing or
        // the query finds nothing.
        bool delivered = false;
        std::map<std::string, Json> documents;  // full name → fields
        bool lastExists = false;
        Json lastData;
        // The result in query order as last delivered; the next snapshot's changes are computed
        // against it.
        std::vector<DocumentSnapshot> lastDocuments;
    };

    // A successful write whose caller is not told yet, because listeners that watch the written
    // documents should show it first. `since` lets the watchdog tell how long the stream has owed
    // this write.
    struct PendingCompletion {
        Timestamp commitTime;
        std::vector<std::string> names;
        std::function<void()> release;
        std::chrono::steady_clock::time_point since;
    };

    FirestoreDocumentDatabaseOptions options;
    std::string databaseName;   // projects/P/databases/D
    std::string documentsRoot;  // .../documents
    std::string routingDatabase;  // databaseName, percent-encoded for the routing header
    std::shared_ptr<grpc::Channel> channel;
    std::unique_ptr<v1::Firestore::Stub> stub;
    // The receiver that posted work is bound to. The destructor deletes it after the threads are
    // joined, so no later delivery can be posted to it.
    std::unique_ptr<QObject> context;
    SerialQueue queue{"com.velumbra.firestore"};
    // Set once in shutDown and not cleared again. It is atomic because waiting loops and queued
    // work read it without a lock.
    std::atomic<bool> stopping{false};

    std::mutex callMutex;
    // The unary call in flight, or null. One pointer is enough because unary calls run one at a
    // time on the serial queue; it refers to an object on that call's stack and must be cleared
    // before the call returns.
    grpc::ClientContext* activeCall = nullptr;

    // The Listen stream and what it carries, under listenMutex.
    std::mutex listenMutex;
    // Wakes both threads: for a new target, for a refusal the watchdog has to judge, and at
    // shutdown.
    std::condition_variable listenWake;
    std::map<int, ListenTarget> targets;
    // Identifiers grow and are not reused, so a late answer for a removed target finds no entry
    // and is ignored.
    int nextTargetId = 1;
    // Null while no stream is usable. stream and streamContext are set together once the stream is
    // open and cleared together once it has finished.
    std::shared_ptr<ListenStream> stream;
    grpc::ClientContext* streamContext = nullptr;
    std::mutex writeMutex;  // one stream write at a time
    // The read time of the last consistent point; writes committed up to then have been passed on
    // to the listeners.
    std::optional<Timestamp> consistentTime;
    std::vector<PendingCompletion> pendingCompletions;
    std::thread listenThread;
    std::thread watchdogThread;
    bool streamStalled = false;  // the watchdog cancelled the stream
    // When the open stream was opened, and whether the service answered on it since.
    std::chrono::steady_clock::time_point streamOpenedAt;
    bool streamHeard = false;
    // When the open stream last brought anything (or was opened).
    std::chrono::steady_clock::time_point streamHeardAt;
    bool streamOpening = false;  // from opening the stream until it finished
    // The user of the token the open stream carries; the watchdog reopens the stream when the
    // session names another (or none).
    std::string streamUser;
    bool sessionChanged = false;  // the watchdog cancelled the stream for that
    // The watchdog's bound: doubled after each cancel (a slow service is not cut off for
    // good), back to the option once every target is current.
    std::chrono::milliseconds stallBound{0};
    // The same for a deaf stream: doubled after each cancel, back to the option once a write
    // of ours has been shown in time.
    std::chrono::milliseconds echoBound{0};

    // -- names -----------------------------------------------------------------------------------

    std::string nameOf(const DocumentPath& path) const { return documentsRoot + "/" + path.toString(); }

    std::string nameOf(const CollectionPath& path) const { return documentsRoot + "/" + path.toString(); }

    // Gives no path for a name outside this database's documents or one that does not parse, and
    // callers leave such documents out. The extra 1 skips the slash after the root.
    std::optional<DocumentPath> pathOf(const std::string& name) const {
        if (!name.starts_with(documentsRoot + "/"))
            return std::nullopt;
        auto path = DocumentPath::fromString(std::string_view(name).substr(documentsRoot.size() + 1));
        if (!path.isValid())
            return std::nullopt;
        return path;
    }

    // Cuts off the last segment, so ".../documents/notes/n1" gives ".../documents/notes". This is
    // the collection name that a query target is compared with.
    static std::string parentName(const std::string& documentName) {
        return documentName.substr(0, documentName.rfind('/'));
    }

    // -- calls -----------------------------------------------------------------------------------

    // The token calls carry now: the provider's, or an emulator's owner without one. Once a
    // token could not be had, calls do not wait out the provider's bound each in turn: they
    // fail at once until the listen stream (`probe`), which keeps asking, has one again, or
    // for a pause at most (without listeners nobody else asks).
    std::string currentToken(bool forceRefresh, bool probe = false) const {
        if (options.idToken) {
            const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
            // During the pause an ordinary call fails here without asking. If a token could not be
            // had at second 0, calls up to second 10 throw at once, while the listen thread passes
            // `probe` and still asks.
            if (!probe && now < tokenUnavailableUntil.load())
                throw IdTokenUnavailable("The sign-in service cannot be reached right now.");
            try {
                std::string token = options.idToken(forceRefresh);
                // One success, from a call or from the listen thread, ends the pause for all
                // callers.
                tokenUnavailableUntil = 0;
                return token;
            } catch (const IdTokenUnavailable&) {
                tokenUnavailableUntil = (std::chrono::steady_clock::now() + tokenRetryPause).time_since_epoch().count();
                throw;
            }
        }
        // Without a provider an emulator is addressed as its owner; the real service gets an empty
        // token, for which prepareWith sends no authorization header.
        return options.emulator ? std::string("owner") : std::string();
    }
    static constexpr std::chrono::milliseconds tokenRetryPause{10000};
    mutable std::atomic<std::chrono::steady_clock::rep> tokenUnavailableUntil{0};

    // Whether the channel is connected, or connects within the reach bound. Once it did not,
    // the service is out of reach and calls fail at once until it is connected again; a
    // refused connection is out of reach at once, as gRPC itself would fail the call.
    bool reachable() {
        // Passing true also asks an idle channel to start connecting, so even a call that fails
        // below helps to bring the connection back.
        const auto state = channel->GetState(true);
        if (state == GRPC_CHANNEL_READY) {
            unreachable = false;
            return true;
        }
        // Once the flag is set, a channel that is still connecting counts as out of reach as well.
        // Otherwise each queued call would wait out the whole reach bound in turn.
        if (unreachable || state == GRPC_CHANNEL_TRANSIENT_FAILURE || state == GRPC_CHANNEL_SHUTDOWN) {
            unreachable = true;
            return false;
        }
        // Connecting: until connected, refused, or the bound.
        const auto deadline = std::chrono::system_clock::now() + options.reachTimeout;
        // WaitForStateChange returns false at the deadline, which ends the loop with the state
        // last seen. Asking again with true restarts a channel that fell back to idle in between.
        auto now = channel->GetState(false);
        while (now != GRPC_CHANNEL_READY && now != GRPC_CHANNEL_TRANSIENT_FAILURE && now != GRPC_CHANNEL_SHUTDOWN
               && !stopping && channel->WaitForStateChange(now, deadline))
            now = channel->GetState(true);
        if (now == GRPC_CHANNEL_READY) {
            unreachable = false;
            return true;
        }
        // The exchange gives the old value, so this line is logged when the flag turns on here and
        // not again while it stays on.
        if (!unreachable.exchange(true))
            firestoreLog().info(fmt::format("No connection to the document service within {} ms; it counts as out of reach",
                                            options.reachTimeout.count()));
        return false;
    }
    std::atomic<bool> unreachable{false};

    void prepare(grpc::ClientContext& call, bool withDeadline, bool forceRefresh = false) const {
        prepareWith(call, withDeadline, currentToken(forceRefresh));
    }

    // Takes the token as an argument so that the listen loop can fetch it first and decide what to
    // do without one. The two database headers name and route the request; the routing one needs
    // the encoded form because its value is a parameter string.
    void prepareWith(grpc::ClientContext& call, bool withDeadline, const std::string& token) const {
        // The listen stream is opened without a deadline, since it is meant to stay open; the
        // watchdog bounds it instead.
        if (withDeadline)
            call.set_deadline(std::chrono::system_clock::now() + options.callTimeout);
        call.AddMetadata("google-cloud-resource-prefix", databaseName);
        call.AddMetadata("x-goog-request-params", "database=" + routingDatabase);
        if (!token.empty())
            call.AddMetadata("authorization", "Bearer " + token);
    }

    // Runs one unary call on the queue's thread, cancellable by the destructor; a refused
    // token is refreshed and the call made once more.
    template <typename Call>
    grpc::Status unary(Call&& call) {
        // Blocks the queue's thread until the call is done. The callable may run twice, so
        // anything it fills must be reset inside it, as getDocuments does with its list.
        grpc::Status status;
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (stopping)
                return grpc::Status(grpc::StatusCode::CANCELLED, "The document database is closing.");
            // Checked on each attempt before a token is asked for, so an unreachable service costs
            // no wait for the sign-in.
            if (!reachable())
                return grpc::Status(grpc::StatusCode::UNAVAILABLE, "No connection to the document service.");
            grpc::ClientContext callContext;
            try {
                prepare(callContext, true, attempt > 0);
            } catch (const IdTokenUnavailable& e) {
                return grpc::Status(grpc::StatusCode::UNAVAILABLE, e.what());
            }
            {
                // Published under the lock so that shutDown can cancel the call from another
                // thread. It is withdrawn below before callContext goes out of scope, which keeps
                // shutDown from touching a dead object.
                std::lock_guard lock(callMutex);
                activeCall = &callContext;
            }
            status = call(&callContext);
            {
                std::lock_guard lock(callMutex);
                activeCall = nullptr;
            }
            // Only a refused token is worth a second try, and only with a provider that can renew
            // it: the second round asks for a forced refresh. Other failures go to the caller
            // after one attempt.
            if (status.error_code() != grpc::StatusCode::UNAUTHENTICATED || !options.idToken)
                break;
        }
        return status;
    }

    // The way results and listener calls leave the worker threads. Callbacks are not called
    // directly, because several callers hold listenMutex at that moment.
    void post(std::function<void()> work) { runOnMainThread(context.get(), std::move(work)); }

    // Sends all writes in one commit, so they apply together or not at all. An empty transaction
    // means a plain commit. `aborted` is set on failure alone and tells runTransaction that
    // another try makes sense.
    std::optional<Error> commitWrites(const std::vector<v1::Write>& writes, const std::string& transaction,
                                      bool* aborted = nullptr) {
        v1::CommitRequest request;
        request.set_database(databaseName);
        for (const auto& write : writes)
            *request.add_writes() = write;
        if (!transaction.empty())
            request.set_transaction(transaction);
        v1::CommitResponse response;
        const auto status = unary([&](grpc::ClientContext* c) { return stub->Commit(c, request, &response); });
        if (!status.ok()) {
            if (aborted)
                *aborted = status.error_code() == grpc::StatusCode::ABORTED;
            return errorFromStatus(status);
        }
        // Handed over in a member rather than returned. That works because commits run on the
        // queue's thread and the same piece of work reads the value right after its own commit.
        lastCommitTime = Timestamp{response.commit_time().seconds(), response.commit_time().nanos()};
        return std::nullopt;
    }

    Timestamp lastCommitTime;

    // An update carries its name inside the document, a delete carries the name itself; the writes
    // built here are of these two kinds.
    static std::vector<std::string> namesOf(const std::vector<v1::Write>& writes) {
        std::vector<std::string> names;
        for (const auto& write : writes)
            names.push_back(write.has_update() ? write.update().name() : write.delete_());
        return names;
    }

    // Hands `done` to the main thread once the listeners that watch `names` have seen the
    // state as of `commitTime` (or at once when none does, or after a few seconds at most).
    void completeAfterListeners(const std::vector<std::string>& names, Timestamp commitTime,
                                std::function<void()> done) {
        // Both the stream and the timer may release the same completion. The shared flag lets the
        // first one through and makes the other do nothing, so the caller hears once.
        auto fired = std::make_shared<std::atomic<bool>>(false);
        auto release = [this, fired, done = std::move(done)] {
            if (!fired->exchange(true))
                post(done);
        };
        {
            std::lock_guard lock(listenMutex);
            bool watched = false;
            // Without an open stream there is nothing to wait for. A query matches on the
            // collection alone: a write to ".../notes/n1" waits for a query on ".../notes" even if
            // the document does not fit its filters, since the stream's read time moves past the
            // commit either way.
            if (stream)
                for (const auto& [id, target] : targets)
                    for (const auto& name : names)
                        if (target.parentName == (target.isQuery ? parentName(name) : name))
                            watched = true;
            // If the listeners are already at or past the commit time, the snapshot has been
            // posted before, and posting the completion now keeps that order.
            if (watched && !(consistentTime && *consistentTime >= commitTime)) {
                // The entry stays in the list even after the timer has released the caller. The
                // watchdog still needs it to notice that the stream never showed this write.
                pendingCompletions.push_back(PendingCompletion{commitTime, names, release, std::chrono::steady_clock::now()});
                QObject* ctx = context.get();
                const int wait = int(options.listenEchoTimeout.count());
                // The timer is started on the main thread because it needs an event loop, which
                // the queue's thread may not have. With ctx as its receiver it does not fire once
                // ctx is deleted.
                runOnMainThread(ctx, [ctx, release, wait] { QTimer::singleShot(wait, ctx, release); });
                return;
            }
        }
        // Reached with the lock already given back, when no listener is concerned or the state was
        // shown before.
        release();
    }

    // -- listening -------------------------------------------------------------------------------

    v1::Target targetRequest(int id, const ListenTarget& target) const {
        // Used both for a new target and to send the known ones again on a new stream. It reads
        // the target's resume point, so callers that want a fresh start clear that first.
        v1::Target request;
        request.set_target_id(id);
        if (target.isQuery) {
            auto* query = request.mutable_query();
            // A top-level collection has no parent document and hangs directly under the documents
            // root; a nested one is addressed through the document that holds it.
            query->set_parent(target.query.collection().parent() ? nameOf(*target.query.collection().parent())
                                                                 : documentsRoot);
            *query->mutable_structured_query() = structuredQuery(target.query);
        } else {
            request.mutable_documents()->add_documents(nameOf(target.documentPath));
        }
        if (!target.resumeToken.empty())
            request.set_resume_token(target.resumeToken);
        return request;
    }

    // What the service is asked for may be wider than the query. Both users of the result,
    // getDocuments and raiseSnapshots, therefore run Query::apply over the documents that come
    // back.
    v1::StructuredQuery structuredQuery(const Query& query) const {
        v1::StructuredQuery out;
        out.add_from()->set_collection_id(query.collection().collectionId());
        std::vector<v1::StructuredQuery::Filter> filters;
        // The service's "!=" also leaves out null values, which this interface keeps: such a
        // filter (and the limit after it) is applied here, by `Query::apply`, on the rest.
        bool filteredHere = false;
        for (const auto& filter : query.filters()) {
            if (filter.op == QueryOperator::notEqual && !filter.value.is_null()) {
                filteredHere = true;
                continue;
            }
            v1::StructuredQuery::Filter f;
            // Comparing with null needs the service's own unary operators: equal becomes IS_NULL
            // and not-equal IS_NOT_NULL.
            if (filter.value.is_null() && filter.op != QueryOperator::lessThan) {
                auto* unary = f.mutable_unary_filter();
                *unary->mutable_field() = fieldReference(filter.fieldPath);
                unary->set_op(filter.op == QueryOperator::equal ? v1::StructuredQuery::UnaryFilter::IS_NULL
                                                                : v1::StructuredQuery::UnaryFilter::IS_NOT_NULL);
            } else {
                auto* field = f.mutable_field_filter();
                *field->mutable_field() = fieldReference(filter.fieldPath);
                switch (filter.op) {
                    case QueryOperator::equal:
                        field->set_op(v1::StructuredQuery::FieldFilter::EQUAL);
                        break;
                    case QueryOperator::notEqual:
                        field->set_op(v1::StructuredQuery::FieldFilter::NOT_EQUAL);
                        break;
                    case QueryOperator::lessThan:
                        field->set_op(v1::StructuredQuery::FieldFilter::LESS_THAN);
                        break;
                }
                toValue(filter.value, field->mutable_value());
            }
            filters.push_back(std::move(f));
        }
        // A restriction to certain documents is sent as an IN filter on the document name, which
        // the service wants as full references and not as bare identifiers.
        if (const auto& ids = query.documentIds()) {
            v1::StructuredQuery::Filter f;
            auto* field = f.mutable_field_filter();
            field->mutable_field()->set_field_path("__name__");
            field->set_op(v1::StructuredQuery::FieldFilter::IN);
            auto* array = field->mutable_value()->mutable_array_value();
            for (const auto& id : *ids)
                array->add_values()->set_reference_value(nameOf(query.collection().document(id)));
            filters.push_back(std::move(f));
        }
        // A single filter stands alone and several are joined with AND. With none the where clause
        // is left out, which asks for the whole collection.
        if (filters.size() == 1) {
            *out.mutable_where() = std::move(filters.front());
        } else if (filters.size() > 1) {
            auto* composite = out.mutable_where()->mutable_composite_filter();
            composite->set_op(v1::StructuredQuery::CompositeFilter::AND);
            for (auto& f : filters)
                *composite->add_filters() = std::move(f);
        }
        if (const auto& field = query.orderField()) {
            auto* order = out.add_order_by();
            *order->mutable_field() = fieldReference(*field);
            order->set_direction(query.descending() ? v1::StructuredQuery::DESCENDING
                                                    : v1::StructuredQuery::ASCENDING);
        }
        // The limit has to wait when a filter is applied here. With limit 2 and documents a, b, c
        // of which a fails that filter, the service would send a and b and just b would be left,
        // though c fits too.
        if (const auto& limit = query.limitCount(); limit && !filteredHere)
            out.mutable_limit()->set_value(*limit);
        return out;
    }

    // Callers hold listenMutex, which keeps `stream` from being replaced. The second lock also
    // keeps a write apart from the listen loop's WritesDone. A failed write needs no handling: the
    // reading side sees the stream end and sends the targets again.
    bool writeToStream(const v1::ListenRequest& request) {
        std::lock_guard lock(writeMutex);
        return stream && stream->Write(request);
    }

    v1::ListenRequest listenRequest() const {
        v1::ListenRequest request;
        request.set_database(databaseName);
        return request;
    }

    // Registers the target first and sends it second. Without an open stream it just stays in the
    // map, and the listen loop sends it with the others once a stream is there.
    int addTarget(ListenTarget target) {
        std::lock_guard lock(listenMutex);
        const int id = nextTargetId++;
        auto& stored = targets.emplace(id, std::move(target)).first->second;
        stored.sentAt = std::chrono::steady_clock::now();
        if (stream) {
            auto request = listenRequest();
            *request.mutable_add_target() = targetRequest(id, stored);
            writeToStream(request);
        }
        // The two threads start with the first listener, so a database used for single reads and
        // writes has none. Holding listenMutex here means that two first listeners cannot both
        // start them.
        if (!listenThread.joinable()) {
            listenThread = std::thread([this] { listenLoop(); });
            watchdogThread = std::thread([this] { watchdogLoop(); });
        }
        listenWake.notify_all();
        return id;
    }

    // Does nothing for an identifier that is already gone, so a registration may be removed after
    // the service or an error ended its target.
    void removeTarget(int id) {
        std::lock_guard lock(listenMutex);
        const auto found = targets.find(id);
        if (found == targets.end())
            return;
        // The service already dropped a refused target.
        const bool onStream = !found->second.refusal;
        targets.erase(found);
        if (stream && onStream) {
            auto request = listenRequest();
            request.set_remove_target(id);
            writeToStream(request);
        }
    }

    // Ends a listener. The exchange on the main thread makes the error its last call: snapshots
    // posted afterwards find the token inactive, and a listener removed in the meantime hears
    // nothing.
    void deliverError(const ListenTarget& target, const Error& error) {
        auto token = target.token;
        if (target.isQuery)
            post([token, callback = target.queryCallback, error] {
                if (token->active.exchange(false))
                    callback(nullptr, &error);
            });
        else
            post([token, callback = target.documentCallback, error] {
                if (token->active.exchange(false))
                    callback(nullptr, &error);
            });
    }

    // Tells each listener once per outage that the service cannot be reached; the listener
    // stays and hears again once the stream is back.
    void deliverOffline(const Error& error) {
        for (auto& [id, target] : targets) {
            // Needs listenMutex. The flag stays set until the next snapshot, so repeated failed
            // attempts to connect during one outage do not repeat the message.
            if (std::exchange(target.offline, true))
                continue;
            auto token = target.token;
            if (target.isQuery)
                post([token, callback = target.queryCallback, error] {
                    if (token->active)
                        callback(nullptr, &error);
                });
            else
                post([token, callback = target.documentCallback, error] {
                    if (token->active)
                        callback(nullptr, &error);
                });
        }
    }

    // Sends each listener whose view changed its snapshot; called at a consistent point.
    void raiseSnapshots(Timestamp readTime) {
        for (auto& [id, target] : targets) {
            // A target still catching up is skipped: its documents may be incomplete, and a
            // snapshot now would show the missing ones as removed.
            if (!target.current)
                continue;
            if (!target.pendingResumeToken.empty())
                target.resumeToken = std::move(target.pendingResumeToken);
            // The moved-from string has no specified content, so it is cleared to make the next
            // emptiness test reliable.
            target.pendingResumeToken.clear();
            if (!target.isQuery) {
                auto found = target.documents.find(target.parentName);
                const bool exists = found != target.documents.end();
                const Json data = exists ? found->second : Json::object();
                // Nothing is sent when the listener already has this state. The exchange comes
                // last, so for an unchanged view it both tests and clears the offline mark: a
                // listener that was told of an outage gets its unchanged data once more.
                if (target.delivered && exists == target.lastExists && data == target.lastData
                    && !std::exchange(target.offline, false))
                    continue;
                target.offline = false;
                target.delivered = true;
                target.lastExists = exists;
                target.lastData = data;
                auto snapshot = std::make_shared<DocumentSnapshot>(DocumentSnapshot{target.documentPath, exists, data});
                post([token = target.token, callback = target.documentCallback, snapshot] {
                    if (token->active)
                        callback(snapshot.get(), nullptr);
                });
                continue;
            }
            std::vector<DocumentSnapshot> candidates;
            // The map holds documents by full name; names that are not valid paths of this
            // database are left out.
            for (const auto& [name, fields] : target.documents)
                if (auto path = pathOf(name))
                    candidates.push_back(DocumentSnapshot{*path, true, fields});
            std::vector<DocumentSnapshot> next = target.query.apply(std::move(candidates));
            auto snapshot = std::make_shared<QuerySnapshot>();
            // An old result a, b and a new one b, c differ by a and c, so a change to another
            // document raises nothing for this listener. The order and limit were applied just
            // before, so a document pushed out by the limit counts as removed.
            snapshot->changes = queryChanges(target.lastDocuments, next);
            if (target.delivered && snapshot->changes.empty() && !std::exchange(target.offline, false))
                continue;
            target.offline = false;
            target.delivered = true;
            target.lastDocuments = next;
            snapshot->documents = std::move(next);
            post([token = target.token, callback = target.queryCallback, snapshot] {
                if (token->active)
                    callback(snapshot.get(), nullptr);
            });
        }
        consistentTime = readTime;
        // Refused targets count as settled. They will not become current, and without this
        // exception one of them would keep the raised bound in force for all others.
        if (std::all_of(targets.begin(), targets.end(),
                        [](const auto& entry) { return entry.second.current || entry.second.refusal; }))
            stallBound = options.listenStallTimeout;
        for (auto it = pendingCompletions.begin(); it != pendingCompletions.end();) {
            // The snapshots were posted above, so a completion released here is posted after them
            // and its caller finds the write already shown.
            if (it->commitTime <= readTime) {
                // echoBound starts at zero, where this is never true, and the watchdog uses the
                // option then. After a cancel has raised it, one write shown within the raised
                // bound brings it back.
                if (std::chrono::steady_clock::now() - it->since < echoBound)
                    echoBound = options.listenEchoTimeout;
                it->release();
                it = pendingCompletions.erase(it);
            } else {
                ++it;
            }
        }
    }

    template <typename Ids>
    void forTargets(const Ids& ids, const std::function<void(int, ListenTarget&)>& apply) {
        // In this protocol an empty list of identifiers means all targets. Identifiers no longer
        // in the map are skipped, as their listener may have left while the message was on its
        // way.
        if (ids.empty()) {
            for (auto& [id, target] : targets)
                apply(id, target);
            return;
        }
        for (int id : ids)
            if (auto found = targets.find(id); found != targets.end())
                apply(id, found->second);
    }

    // Applies one message from the stream to the targets. Document messages change the views
    // silently; listeners hear of them at the next consistent point, so they do not see half of a
    // change that touched several documents.
    void handle(const v1::ListenResponse& response) {
        std::lock_guard lock(listenMutex);
        streamHeard = true;
        streamHeardAt = std::chrono::steady_clock::now();
        // Any message proves that the service can be reached, so unary calls may try again at
        // once.
        unreachable = false;
        switch (response.response_type_case()) {
            case v1::ListenResponse::kTargetChange: {
                const auto& change = response.target_change();
                const auto& ids = change.target_ids();
                switch (change.target_change_type()) {
                    case v1::TargetChange::NO_CHANGE:
                        forTargets(ids, [&](int, ListenTarget& t) {
                            if (!change.resume_token().empty())
                                t.pendingResumeToken = change.resume_token();
                        });
                        // A NO_CHANGE with a read time and no identifiers is the consistent point:
                        // the views now match the database as of that time.
                        if (ids.empty() && change.has_read_time())
                            raiseSnapshots(Timestamp{change.read_time().seconds(), change.read_time().nanos()});
                        break;
                    case v1::TargetChange::ADD:
                        break;
                    case v1::TargetChange::REMOVE: {
                        std::vector<int> removed(ids.begin(), ids.end());
                        for (int id : removed) {
                            auto found = targets.find(id);
                            if (found == targets.end())
                                continue;
                            if (change.has_cause()) {
                                const Error error = errorFromStatus(grpc::Status(
                                    static_cast<grpc::StatusCode>(change.cause().code()), change.cause().message()));
                                // A refusal may come from a session that is changing (a token of
                                // the user before, or none yet): the watchdog decides once it
                                // has asked for the session.
                                if (error.code == Code::permissionDenied || error.code == Code::unauthenticated) {
                                    // Kept instead of delivered, with the user it was made under.
                                    // The notification lets the watchdog look at it without
                                    // waiting for its next tick.
                                    found->second.refusal = error;
                                    found->second.refusedUser = streamUser;
                                    found->second.current = false;
                                    listenWake.notify_all();
                                    continue;
                                }
                                deliverError(found->second, error);
                            }
                            // Also reached for a removal without a cause, which ends the target
                            // without a word to the listener.
                            targets.erase(found);
                        }
                        break;
                    }
                    case v1::TargetChange::CURRENT: {
                        forTargets(ids, [&](int, ListenTarget& t) {
                            t.current = true;
                            if (!change.resume_token().empty())
                                t.pendingResumeToken = change.resume_token();
                        });
                        // Once every target is current, a read time here is a consistent point
                        // too: the emulator does not always follow it with one of its own.
                        bool allCurrent = true;
                        for (const auto& [id, target] : targets)
                            allCurrent = allCurrent && (target.current || target.refusal);
                        if (allCurrent && change.has_read_time())
                            raiseSnapshots(Timestamp{change.read_time().seconds(), change.read_time().nanos()});
                        break;
                    }
                    case v1::TargetChange::RESET:
                        forTargets(ids, [&](int, ListenTarget& t) {
                            // The service sends this target's documents again from the start. What
                            // the listener was last told is kept, so it will hear the difference
                            // alone, and the stall clock starts anew because a full reload takes
                            // time.
                            t.documents.clear();
                            t.current = false;
                            t.sentAt = std::chrono::steady_clock::now();
                        });
                        break;
                    default:
                        break;
                }
                break;
            }
            case v1::ListenResponse::kDocumentChange: {
                const auto& change = response.document_change();
                // Carries the whole document, not a difference, so it replaces the stored one. The
                // same message can add it to some targets and take it from others, for instance
                // when a changed field no longer fits a query.
                const Json fields = fromFields(change.document().fields());
                for (int id : change.target_ids())
                    if (auto found = targets.find(id); found != targets.end())
                        found->second.documents[change.document().name()] = fields;
                for (int id : change.removed_target_ids())
                    if (auto found = targets.find(id); found != targets.end())
                        found->second.documents.erase(change.document().name());
                break;
            }
            case v1::ListenResponse::kDocumentDelete: {
                const auto& change = response.document_delete();
                for (int id : change.removed_target_ids())
                    if (auto found = targets.find(id); found != targets.end())
                        found->second.documents.erase(change.document());
                break;
            }
            case v1::ListenResponse::kDocumentRemove: {
                const auto& change = response.document_remove();
                for (int id : change.removed_target_ids())
                    if (auto found = targets.find(id); found != targets.end())
                        found->second.documents.erase(change.document());
                break;
            }
            case v1::ListenResponse::kFilter: {
                // The service counts a different number of documents: this view missed a
                // removal. Listen again from scratch under a new identifier.
                const auto& filter = response.filter();
                auto found = targets.find(filter.target_id());
                // A matching count needs no action. Holding 3 documents where the service counts 2
                // means that one of them should be gone, and the filter does not say which.
                if (found == targets.end() || int(found->second.documents.size()) == filter.count())
                    break;
                // Moved out of the map, the target keeps its token, its callbacks and what was
                // last delivered; only the view and the resume points are cleared. With the old
                // resume point the service would send changes alone and not the full state.
                ListenTarget target = std::move(found->second);
                targets.erase(found);
                target.documents.clear();
                target.resumeToken.clear();
                target.pendingResumeToken.clear();
                target.current = false;
                target.sentAt = std::chrono::steady_clock::now();
                const int id = nextTargetId++;
                auto removal = listenRequest();
                removal.set_remove_target(filter.target_id());
                writeToStream(removal);
                auto addition = listenRequest();
                *addition.mutable_add_target() = targetRequest(id, target);
                writeToStream(addition);
                const auto token = target.token;
                targets.emplace(id, std::move(target));
                // The registration still carries the old identifier; without this step, removing
                // the listener would find nothing and the new target would live on.
                rebindRemoval(token, id);
                break;
            }
            default:
                break;
        }
    }

    // Points a registration's removal at a new identifier. The constructor sets it, and it runs
    // with listenMutex held.
    std::function<void(const std::shared_ptr<ListenerRegistration::Token>&, int)> rebindRemoval;

    // Waits out the listen stream's back-off, or less: once a channel that had lost the service
    // connects again, the stream opens at once. Watching the channel also drives its
    // reconnection: with no call in flight, a synchronous client otherwise moves a new
    // connection along only every five seconds (gRPC's backup poller), step by step.
    void waitOutBackoff(std::chrono::milliseconds backoff) {
        const auto until = std::chrono::steady_clock::now() + backoff;
        // A channel that is already connected has no state change to wait for, so the case below
        // simply sleeps. There the stream was closed by the service and not by a lost connection.
        if (channel->GetState(false) != GRPC_CHANNEL_READY) {
            while (!stopping && std::chrono::steady_clock::now() < until) {
                // The wait is cut into pieces of at most 250 ms so that shutdown is noticed soon:
                // setting `stopping` does not wake a wait on the channel.
                const auto slice = std::min(std::chrono::steady_clock::duration(std::chrono::milliseconds(250)),
                                            until - std::chrono::steady_clock::now());
                if (channel->WaitForConnected(std::chrono::system_clock::now() + slice))
                    return;
            }
            return;
        }
        std::unique_lock lock(listenMutex);
        listenWake.wait_until(lock, until, [&] { return stopping.load(); });
    }

    // Each round waits for a target and a token, opens a stream, sends the known targets, reads
    // until the stream ends and then settles what was left open. Unless the stream was cancelled
    // on purpose it backs off before the next round.
    void listenLoop() {
        auto backoff = std::chrono::milliseconds(250);
        bool refreshToken = false;
        while (!stopping) {
            {
                std::unique_lock lock(listenMutex);
                listenWake.wait(lock, [&] { return stopping || !targets.empty(); });
                if (stopping)
                    return;
            }
            // Listeners attach only with a session: without a token every target would be
            // refused, so the stream waits until the provider has one. A session whose token
            // cannot be had (the sign-in service is out of reach) is offline: the listeners
            // hear so, as when the database cannot be reached, and the stream tries again.
            std::string token;
            bool tokenUnavailable = false;
            try {
                // The exchange uses up the request for a refresh, so a refused token is forced to
                // renew once and the following rounds ask normally.
                token = currentToken(std::exchange(refreshToken, false), /*probe*/ true);
            } catch (const IdTokenUnavailable& e) {
                tokenUnavailable = true;
                std::lock_guard lock(listenMutex);
                if (!stopping)
                    deliverOffline(Error::make(DocumentDatabaseErrorCode::unavailable, e.what()));
            }
            if (tokenUnavailable || (options.idToken && token.empty())) {
                std::unique_lock lock(listenMutex);
                // The condition is `stopping` alone, so a new listener does not cut this pause
                // short; it is picked up when the provider has a token.
                listenWake.wait_for(lock, std::chrono::milliseconds(500), [&] { return stopping.load(); });
                continue;
            }
            grpc::ClientContext streamCall;
            prepareWith(streamCall, false, token);
            {
                // Opening blocks until the channel connects: the watchdog's reach bound runs
                // from here.
                std::lock_guard lock(listenMutex);
                streamOpenedAt = std::chrono::steady_clock::now();
                streamHeardAt = streamOpenedAt;
                streamHeard = false;
                streamOpening = true;
            }
            std::shared_ptr<ListenStream> opened(stub->Listen(&streamCall));
            {
                std::lock_guard lock(listenMutex);
                // shutDown sets the flag before it takes the lock. Either it finds streamContext
                // and cancels the stream, or it came earlier and the flag is seen here, so the
                // stream is cancelled in both orders.
                if (stopping) {
                    streamCall.TryCancel();
                } else {
                    streamContext = &streamCall;
                    stream = opened;
                    streamUser = tokenUser(token);
                    for (auto& [id, target] : targets) {
                        // A new stream offers the refused targets again too, since the session may
                        // be another one now. The flag must be cleared, or the watchdog would act
                        // on the old refusal.
                        target.refusal.reset();
                        target.sentAt = std::chrono::steady_clock::now();
                        auto request = listenRequest();
                        *request.mutable_add_target() = targetRequest(id, target);
                        writeToStream(request);
                    }
                }
            }
            v1::ListenResponse response;
            bool heard = false;
            // Blocks until a message comes or the stream ends; a cancel from the watchdog or from
            // shutDown ends it too. The back-off is reset by a message and not by opening, so a
            // service that accepts streams and drops them at once is still given longer pauses.
            while (opened->Read(&response)) {
                if (!heard) {
                    heard = true;
                    backoff = std::chrono::milliseconds(250);
                }
                handle(response);
            }
            {
                // gRPC allows one write at a time on a stream, and a listener being added or
                // removed on another thread may be writing just now.
                std::lock_guard writeLock(writeMutex);
                opened->WritesDone();
            }
            const grpc::Status status = opened->Finish();
            {
                std::lock_guard lock(listenMutex);
                streamOpening = false;
            }
            refreshToken = status.error_code() == grpc::StatusCode::UNAUTHENTICATED;
            std::vector<PendingCompletion> released;
            bool stalled = false;
            bool renewed = false;
            {
                std::lock_guard lock(listenMutex);
                stream.reset();
                // The pointer refers to streamCall, which dies at the end of this round, so it is
                // cleared under the lock that the watchdog and shutDown hold when they use it.
                streamContext = nullptr;
                stalled = std::exchange(streamStalled, false);
                renewed = std::exchange(sessionChanged, false);
                for (auto& [id, target] : targets) {
                    // A stalled target listens again from scratch, in case its resume point is
                    // what holds it up; so does every target under a new session. The view is
                    // rebuilt and compared with what the listener last saw, so nothing is
                    // reported twice or skipped.
                    if ((stalled && !target.current) || renewed) {
                        // The two are cleared together. Documents without the resume point would
                        // keep entries deleted meanwhile, and a resume point without the documents
                        // would bring just the latest changes.
                        target.resumeToken.clear();
                        target.documents.clear();
                    }
                    target.current = false;
                    target.pendingResumeToken.clear();
                }
                // No further consistent point comes from this stream, so the waiting writers are
                // let go rather than left to their timers. They are released below, after the lock
                // is given back.
                released.swap(pendingCompletions);
                // Refusals that another try cannot mend end the listeners.
                const auto code = status.error_code();
                // Comes first because the cancel was deliberate: the listeners should simply go on
                // under the new session, so its status is neither reported nor held against them.
                if (renewed) {
                } else if (!stopping
                    && (code == grpc::StatusCode::PERMISSION_DENIED || code == grpc::StatusCode::INVALID_ARGUMENT
                        || code == grpc::StatusCode::NOT_FOUND || code == grpc::StatusCode::FAILED_PRECONDITION)) {
                    for (auto& [id, target] : targets)
                        deliverError(target, errorFromStatus(status));
                    targets.clear();
                } else if (!stopping && !stalled
                           && (code == grpc::StatusCode::UNAVAILABLE || code == grpc::StatusCode::DEADLINE_EXCEEDED)) {
                    deliverOffline(errorFromStatus(status));
                }
            }
            for (auto& pending : released)
                pending.release();
            if (stopping)
                return;
            // A stream cancelled by the watchdog is reopened without a pause, as the service
            // itself has not turned it away.
            if (stalled || renewed) {
                backoff = std::chrono::milliseconds(250);
                continue;
            }
            firestoreLog().info(fmt::format("The listen stream closed ({}: {}); opening it again in {} ms",
                                            int(status.error_code()), status.error_message(), backoff.count()));
            waitOutBackoff(backoff);
            // Pauses grow as 250, 500, 1000, 2000, 4000 and then 8000 ms, where they stay until a
            // stream brings a message.
            backoff = std::min(backoff * 2, std::chrono::milliseconds(8000));
        }
    }

    // Cancels a stream on which a target stays short of current for longer than the bound:
    // an open stream that has gone silent would otherwise hold its listeners forever.
    void watchdogLoop() {
        // Looks four times per stall bound, within limits: a bound of 40 ms would give 10 and is
        // raised to 20 ms, one of 10 s would give 2.5 s and is cut to 1 s.
        const auto tick = std::clamp(options.listenStallTimeout / 4, std::chrono::milliseconds(20),
                                     std::chrono::milliseconds(1000));
        std::unique_lock lock(listenMutex);
        while (!stopping) {
            // Has no condition, so a notification also leads to a full check, which is how a
            // refusal gets judged promptly. An early wake-up does no harm, since the checks below
            // compare times.
            listenWake.wait_for(lock, tick);
            // A stream still without a connection after the reach bound: its listeners are
            // offline now (the stream goes on trying), not when gRPC gives up connecting.
            if (streamOpening && !streamHeard && std::chrono::steady_clock::now() - streamOpenedAt >= options.reachTimeout
                && channel->GetState(false) != GRPC_CHANNEL_READY) {
                unreachable = true;
                deliverOffline(Error::make(Code::unavailable, "The cloud service cannot be reached right now."));
            }
            // After a cancel there is nothing to judge until the listen loop has cleared the flags
            // and opened the next stream; a second look would cancel the same stream twice.
            if (stopping || !streamContext || streamStalled || sessionChanged)
                continue;
            if (options.idToken && !targets.empty()) {
                // The session is asked for without the lock: the provider waits for the main
                // thread, which may be waiting for the lock.
                lock.unlock();
                // Stays empty when no token could be had, which differs from an empty user: that
                // one means signed out and does count as a change of session.
                std::optional<std::string> asked;
                try {
                    asked = tokenUser(options.idToken(false));
                } catch (const IdTokenUnavailable&) {
                    // No token now: the stream keeps the session it has.
                }
                lock.lock();
                if (!asked)
                    continue;
                const std::string& user = *asked;
                // The lock was released while asking, so the stream may have ended or the database
                // may be closing; the earlier test no longer holds.
                if (stopping || !streamContext || streamStalled || sessionChanged)
                    continue;
                // Signing out counts too: the user is then empty, the stream is cancelled, and the
                // listen loop waits until there is a token again.
                if (user != streamUser) {
                    sessionChanged = true;
                    firestoreLog().info("The session changed; opening the listen stream again with its token");
                    streamContext->TryCancel();
                    continue;
                }
                // Refused under the session that is still there: that refusal stands.
                for (auto it = targets.begin(); it != targets.end();) {
                    // A refusal made under another user is left alone here and offered again with
                    // the next stream.
                    if (it->second.refusal && it->second.refusedUser == user) {
                        deliverError(it->second, *it->second.refusal);
                        it = targets.erase(it);
                    } else {
                        ++it;
                    }
                }
            } else {
                // Without a provider, or with no targets to look at, there is no session that
                // could change, so a refusal is final at once.
                for (auto it = targets.begin(); it != targets.end();) {
                    if (it->second.refusal) {
                        deliverError(it->second, *it->second.refusal);
                        it = targets.erase(it);
                    } else {
                        ++it;
                    }
                }
            }
            const auto now = std::chrono::steady_clock::now();
            // stallBound starts at zero, so the option is the least bound. With an option of T,
            // successive cancels come after T, 2T, 4T and 8T, and stay at 8T.
            const auto bound = std::max(stallBound, options.listenStallTimeout);
            for (const auto& [id, target] : targets) {
                if (target.current || target.refusal || now - target.sentAt < bound)
                    continue;
                streamStalled = true;
                stallBound = std::min(bound * 2, options.listenStallTimeout * 8);
                firestoreLog().info(fmt::format("The listen stream did not bring target {} up to date in {} ms; "
                                                "opening it again",
                                                id, bound.count()));
                streamContext->TryCancel();
                break;
            }
            if (streamStalled)
                continue;
            // A write of ours on a watched document that the stream has not shown while the
            // stream has brought nothing at all: the service stopped serving this stream.
            const auto echo = std::max(echoBound, options.listenEchoTimeout);
            // A stream that still brings something is alive, even if it has not yet reached our
            // write; only silence for the whole bound is taken further.
            if (now - streamHeardAt < echo)
                continue;
            for (const auto& pending : pendingCompletions) {
                // Both clocks must have run out, the stream's and the write's. A quiet stream is
                // normal while nothing changes, and a write made a moment ago has not had its time
                // yet.
                if (now - pending.since < echo)
                    continue;
                streamStalled = true;
                // Grows like the stall bound, up to eight times the option, and is brought back in
                // raiseSnapshots.
                echoBound = std::min(echo * 2, options.listenEchoTimeout * 8);
                firestoreLog().info(fmt::format("The listen stream brought nothing for {} ms while a write of ours "
                                                "waited to be shown; opening it again",
                                                echo.count()));
                streamContext->TryCancel();
                break;
            }
        }
    }

    // The order matters: the flag first, so loops do not start another round; then the cancels,
    // which end blocked reads and calls; then the joins. Joining before cancelling could wait on a
    // stream that stays open for good.
    void shutDown() {
        stopping = true;
        {
            std::lock_guard lock(listenMutex);
            if (streamContext)
                streamContext->TryCancel();
            listenWake.notify_all();
        }
        {
            std::lock_guard lock(callMutex);
            if (activeCall)
                activeCall->TryCancel();
        }
        if (listenThread.joinable())
            listenThread.join();
        if (watchdogThread.joinable())
            watchdogThread.join();
        // Work still queued runs now but returns early on `stopping`, without calling its
        // completion. Queued work holds a plain Impl pointer, so the queue has to be empty before
        // Impl is destroyed.
        queue.drain();
    }
};

namespace {

using Impl = FirestoreDocumentDatabase::Impl;

// An empty completion is allowed and means that the caller does not want the result. Refusals go
// this way too, so a caller gets them through the same route as answers from the service.
template <typename Completion, typename Value>
void deliverSoon(QObject* context, Completion completion, Value value) {
    if (!completion)
        return;
    runOnMainThread(context, [completion = std::move(completion), value = std::move(value)] { completion(value); });
}

// Made on this side, so the path is known before the write is sent. The alphabet has 26 + 26 + 10
// = 62 characters and bounded(62) gives 0 to 61, which leaves out the string's closing zero.
std::string generatedDocumentId() {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string id(20, 'A');
    for (auto& c : id)
        c = alphabet[QRandomGenerator::system()->bounded(62)];
    return id;
}

// The write of a whole-document set or a merge; `error` says why it cannot be built.
v1::Write setWrite(const Impl& impl, const DocumentPath& path, const Json& data, bool merge) {
    // Without a merge no mask is set and the service replaces the whole document. With one, the
    // fields the mask names are the ones touched.
    v1::Write write;
    write.mutable_update()->set_name(impl.nameOf(path));
    std::vector<std::string> prefix;
    std::vector<std::string> mask;
    std::vector<std::string> serverTimes;
    collectFields(data, prefix, write.mutable_update()->mutable_fields(), merge ? &mask : nullptr, serverTimes);
    if (merge) {
        // Creates the mask message even when no path follows. A merge holding nothing but server
        // times has an empty mask, and without the message it would replace the whole document.
        auto* updateMask = write.mutable_update_mask();
        for (const auto& field : mask)
            updateMask->add_field_paths(field);
    }
    addServerTimes(write, serverTimes);
    return write;
}

// {"a.b": {"c": 1}} becomes the nested fields a, b, c with "a.b" in the mask. Unlike a merge, the
// mask names the given path and not its leaves, so the map stored at a.b is replaced as a whole
// and a.x stays.
v1::Write updateWrite(const Impl& impl, const DocumentPath& path, const Json& fields) {
    v1::Write write;
    write.mutable_update()->set_name(impl.nameOf(path));
    // An update of a missing document must fail; without this precondition the service would
    // create it.
    write.mutable_current_document()->set_exists(true);
    auto* updateMask = write.mutable_update_mask();
    std::vector<std::string> serverTimes;
    for (const auto& [dotted, value] : fields.items()) {
        auto segments = *splitFieldPath(dotted);
        if (FieldValue::isServerTimestamp(value)) {
            serverTimes.push_back(encodeFieldPath(segments));
            continue;
        }
        // Added before the delete test on purpose: a path in the mask without a value is what
        // removes the field.
        updateMask->add_field_paths(encodeFieldPath(segments));
        if (FieldValue::isDeleteField(value))
            continue;
        auto* map = write.mutable_update()->mutable_fields();
        // Walks down to the map that holds the last segment, creating levels as needed. Existing
        // levels are reused, so "a.b" and "a.c" in one update end up in the same map.
        for (size_t i = 0; i + 1 < segments.size(); ++i)
            map = (*map)[segments[i]].mutable_map_value()->mutable_fields();
        // Refers into `segments`, which collectFields below extends as its prefix and may
        // reallocate, so it must not be used after that call.
        const std::string& last = segments.back();
        if (isPlainMap(value)) {
            auto* nested = (*map)[last].mutable_map_value()->mutable_fields();
            collectFields(value, segments, nested, nullptr, serverTimes);
        } else {
            toValue(value, &(*map)[last]);
        }
    }
    addServerTimes(write, serverTimes);
    return write;
}

v1::Write deleteWrite(const Impl& impl, const DocumentPath& path) {
    v1::Write write;
    // Has no precondition, so deleting a document that does not exist succeeds.
    write.set_delete_(impl.nameOf(path));
    return write;
}

// Handed to a transaction body on the queue's thread. Reads go to the service at once under the
// transaction's identifier; writes are only collected and sent with the commit. Each attempt gets
// a new object, so nothing carries over from a failed one.
class FirestoreTransaction final : public Transaction {
public:
    FirestoreTransaction(Impl& impl, std::string id) : impl_(impl), id_(std::move(id)) {}

    DocumentResult<DocumentSnapshot> getDocument(const DocumentPath& path) override {
        // The service takes its writes at commit, so a read after a write would not see it.
        if (!writes.empty())
            return fail(invalidArgumentError("A transaction must do all its reads before its writes."));
        if (!path.isValid())
            return fail(invalidArgumentError(path.error()));
        v1::GetDocumentRequest request;
        request.set_name(impl_.nameOf(path));
        request.set_transaction(id_);
        v1::Document document;
        const auto status = impl_.unary([&](grpc::ClientContext* c) { return impl_.stub->GetDocument(c, request, &document); });
        // A missing document is an answer and not an error, so a body can check for it and create
        // the document.
        if (status.error_code() == grpc::StatusCode::NOT_FOUND)
            return DocumentSnapshot{path, false, Json::object()};
        if (!status.ok()) {
            // The service gave up this transaction because of another one. The mark makes
            // runTransaction try again whatever the body makes of the error.
            if (status.error_code() == grpc::StatusCode::ABORTED)
                contended = true;
            return fail(errorFromStatus(status));
        }
        return DocumentSnapshot{path, true, fromFields(document.fields())};
    }

    void setData(const DocumentPath& path, Json data, SetOptions options) override {
        if (!path.isValid())
            return record(invalidArgumentError(path.error()));
        if (auto e = documentDataError(data, options.merge))
            return record(invalidArgumentError(*e));
        if (auto e = documentSizeError(path.segments(), data))
            return record(invalidArgumentError(*e));
        writes.push_back(setWrite(impl_, path, data, options.merge));
    }

    void updateData(const DocumentPath& path, Json fields) override {
        if (!path.isValid())
            return record(invalidArgumentError(path.error()));
        if (auto e = updateFieldsError(fields))
            return record(invalidArgumentError(*e));
        writes.push_back(updateWrite(impl_, path, fields));
    }

    void deleteDocument(const DocumentPath& path) override {
        if (!path.isValid())
            return record(invalidArgumentError(path.error()));
        writes.push_back(deleteWrite(impl_, path));
    }

    // Read by runTransaction after the body returns. The order is the one the body wrote in, and
    // the commit keeps it.
    std::vector<v1::Write> writes;
    std::optional<Error> error;
    bool contended = false;

private:
    DocumentResult<DocumentSnapshot> fail(Error e) {
        // Recorded as well as returned, so the transaction fails even if the body ignores the
        // result. The write methods return nothing and have this as their one way to report.
        record(e);
        return e;
    }
    void record(Error e) {
        // The first error stays, since later ones may just follow from it.
        if (!error)
            error = std::move(e);
    }

    Impl& impl_;
    std::string id_;
};

}  // namespace

FirestoreDocumentDatabase::FirestoreDocumentDatabase(FirestoreDocumentDatabaseOptions options)
    : impl_(std::make_shared<Impl>()) {
    // Both checks come before anything is created, so a throwing constructor leaves no channel
    // behind.
    if (options.projectId.empty())
        throw std::invalid_argument("The cloud document database needs a project.");
    // An emulator is reached without encryption, with the token in the request, so targets outside
    // this machine are refused.
    if (options.emulator && !isLoopbackHost(options.target))
        throw std::invalid_argument("An emulator must be on this machine (a loopback address): " + options.target);
    // From here on `options` is moved from; the code below reads impl_->options.
    impl_->options = std::move(options);
    impl_->databaseName = fmt::format("projects/{}/databases/{}", impl_->options.projectId, impl_->options.databaseId);
    impl_->documentsRoot = impl_->databaseName + "/documents";
    // A slash in the name would not survive in the routing header's parameter, so "projects/p"
    // becomes "projects%2Fp". Other characters are copied as they are.
    for (char c : impl_->databaseName)
        impl_->routingDatabase += c == '/' ? std::string("%2F") : std::string(1, c);
    impl_->context = std::make_unique<QObject>();
    std::shared_ptr<grpc::ChannelCredentials> credentials;
    if (impl_->options.emulator) {
        credentials = grpc::InsecureChannelCredentials();
    } else {
        grpc::SslCredentialsOptions ssl;
        // Uses the system's bundle of root certificates when it can be read. Otherwise
        // pem_root_certs stays empty and gRPC falls back to its own default roots.
        std::ifstream roots("/etc/ssl/certs/ca-certificates.crt");
        if (roots) {
            std::stringstream pem;
            pem << roots.rdbuf();
            ssl.pem_root_certs = pem.str();
        }
        credentials = grpc::SslCredentials(ssl);
    }
    grpc::ChannelArguments arguments;
    // A ping after 30 s without traffic and 10 s for its answer: a connection that died without a
    // sign is noticed after about 40 s.
    arguments.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, 30000);
    arguments.SetInt(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, 10000);
    // Raises the limit for one message to 67108864 bytes, above gRPC's default of 4 MB.
    arguments.SetInt(GRPC_ARG_MAX_RECEIVE_MESSAGE_LENGTH, 64 * 1024 * 1024);
    // Back within seconds of the service's return, not gRPC's default two minutes.
    arguments.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, 250);
    arguments.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, 4000);
    impl_->channel = grpc::CreateCustomChannel(impl_->options.target, credentials, arguments);
    impl_->stub = v1::Firestore::NewStub(impl_->channel);
    // Weak, because the function is stored inside Impl itself and a strong pointer would keep Impl
    // alive forever. The removal it installs may also run after the database is gone and then does
    // nothing.
    std::weak_ptr<Impl> weak = impl_;
    impl_->rebindRemoval = [weak](const std::shared_ptr<ListenerRegistration::Token>& token, int id) {
        token->onRemove = [weak, id] {
            if (auto impl = weak.lock())
                impl->removeTarget(id);
        };
    };
}

FirestoreDocumentDatabase::~FirestoreDocumentDatabase() {
    // The context goes last: the threads and the queue post to it until shutDown returns.
    impl_->shutDown();
    impl_->context.reset();
}

std::optional<FirestoreDocumentDatabaseOptions> FirestoreDocumentDatabase::emulatorFromEnvironment(std::string projectId) {
    const char* host = std::getenv("FIRESTORE_EMULATOR_HOST");
    // An empty variable counts as not set.
    if (!host || !*host)
        return std::nullopt;
    FirestoreDocumentDatabaseOptions options;
    options.target = host;
    options.projectId = std::move(projectId);
    options.emulator = true;
    return options;
}

std::shared_ptr<DocumentDatabase> FirestoreDocumentDatabase::makeConfigured() {
    const CloudConfiguration configuration = CloudConfiguration::current();
    // The fallback name can reach an emulator alone, because without one an empty project leads to
    // the early return below.
    const std::string projectId =
        configuration.projectId.isEmpty() ? std::string("demo-velumbra") : configuration.projectId.toStdString();
    auto options = emulatorFromEnvironment(projectId);
    // The emulator named by the environment comes first; the real service is considered only when
    // there is none.
    if (!options) {
        // The documents go where the user signs in: not to the real service while the identity
        // calls go to an emulator or another (test) host.
        if (!configuration.isConfigured() || configuration.usesEmulator() || configuration.projectId.isEmpty()
            || configuration.identityToolkitEndpoint().host() != QStringLiteral("identitytoolkit.googleapis.com"))
            return nullptr;
        options.emplace();
        options->projectId = projectId;
    }
    {
        // The database's threads wait for the identity client, which answers on the main thread
        // and renews the token before it expires. Signed out, calls go without one. The client
        // is made here, on the main thread, whose event loop its answers need. Without an
        // identity service (the local guest at an emulator) the emulator is told the user by an
        // unsigned token, which it accepts and the real service never would.
        AuthClient::shared();
        const bool emulator = options->emulator;
        options->idToken = [emulator, projectId](bool forceRefresh) {
            // Shared, because the client's answer may come after the wait below has given up. The
            // promise then still exists for the late callback, and nobody reads it.
            auto promise = std::make_shared<std::promise<std::string>>();
            auto answer = promise->get_future();
            auto client = AuthClient::shared();
            client->getIdToken(forceRefresh, [promise, client, emulator, projectId](std::optional<std::string> token,
                                                                                     std::optional<AuthClientError> error) {
                // Tells "signed in, but no token to be had" from "signed out". The first becomes
                // an exception, which marks the service as unavailable for now; the second falls
                // through to an empty token.
                if (!token && error && error->code != AuthClientErrorCode::notSignedIn && client->currentUser()) {
                    promise->set_exception(std::make_exception_ptr(
                        IdTokenUnavailable("The sign-in service cannot be reached (" + error->message + ").")));
                    return;
                }
                if (token && emulator && !CloudConfiguration::current().isConfigured()) {
                    const auto user = client->currentUser();
                    promise->set_value(user ? FirestoreDocumentDatabase::emulatorIdToken(projectId, user->uid, user->isAnonymous)
                                            : std::string());
                    return;
                }
                promise->set_value(token.value_or(std::string()));
            });
            // Signed out, the client answers at once; no answer in time means a renewal that
            // is stuck on the way to the sign-in service: offline for now.
            if (answer.wait_for(idTokenWaitBound) != std::future_status::ready)
                throw IdTokenUnavailable("The sign-in service did not answer in time.");
            // Also rethrows the exception stored in the promise, now on the thread that asked for
            // the token.
            return answer.get();
        };
    }
    // The constructor throws for an emulator that is not on this machine, among others; the caller
    // then gets a null pointer, as for a missing configuration.
    try {
        firestoreLog().info(fmt::format("Documents are kept by the cloud database at {} (project {})",
                                        options->target, options->projectId));
        return std::make_shared<FirestoreDocumentDatabase>(*options);
    } catch (const std::exception& e) {
        firestoreLog().warning(fmt::format("The cloud database cannot be used: {}", e.what()));
        return nullptr;
    }
}

std::string FirestoreDocumentDatabase::emulatorIdToken(const std::string& projectId, const std::string& userId,
                                                      bool anonymous) {
    // Base64 in its URL form and without padding, as a JWT's parts are written.
    const auto part = [](const Json& json) {
        return QByteArray::fromStdString(json.dump())
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
            .toStdString();
    };
    const std::int64_t now = QDateTime::currentSecsSinceEpoch();
    // Names the user under both claims that tokenUser looks for, so a change of user at an
    // emulator is noticed in the same way. The token runs out 3600 seconds after it was made.
    const Json claims = {{"iss", "https://securetoken.google.com/" + projectId},
                         {"aud", projectId},
                         {"iat", now},
                         {"exp", now + 3600},
                         {"auth_time", now},
                         {"sub", userId},
                         {"user_id", userId},
                         {"firebase", {{"sign_in_provider", anonymous ? "anonymous" : "custom"}, {"identities", Json::object()}}}};
    // The closing dot stands before an empty signature, so the text still has the two dots of a
    // JWT.
    return part({{"alg", "none"}, {"typ", "JWT"}}) + "." + part(claims) + ".";
}

void FirestoreDocumentDatabase::waitForPendingWork() {
    // Covers the queue alone: results may still be on their way to the main thread, and the listen
    // stream is not waited for.
    impl_->queue.drain();
}

namespace {

// The common end of all single writes. The plain pointer is valid because the destructor drains
// the queue before Impl can go away.
void enqueueWrite(Impl* impl, v1::Write write, WriteCompletion completion) {
    impl->queue.async([impl, write = std::move(write), completion = std::move(completion)] {
        if (impl->stopping)
            return;
        const std::vector<v1::Write> writes{write};
        auto error = impl->commitWrites(writes, {});
        auto done = [completion, error] {
            if (completion)
                completion(error);
        };
        // A failed write changes nothing a listener could show, so its caller is told without
        // waiting.
        if (error)
            return impl->post(done);
        impl->completeAfterListeners(Impl::namesOf(writes), impl->lastCommitTime, done);
    });
}

}  // namespace

void FirestoreDocumentDatabase::setData(const DocumentPath& path, Json data, SetOptions options,
                                        WriteCompletion completion) {
    // The checks run on the calling thread, each one only when those before it passed, and the
    // first failure is reported. The size is therefore measured on data already known to be valid.
    std::optional<Error> refusal;
    if (!path.isValid())
        refusal = invalidArgumentError(path.error());
    if (!refusal)
        if (auto e = documentDataError(data, options.merge))
            refusal = invalidArgumentError(*e);
    if (!refusal)
        if (auto e = documentSizeError(path.segments(), data))
            refusal = invalidArgumentError(*e);
    if (refusal)
        return deliverSoon(impl_->context.get(), std::move(completion), refusal);
    // The write is built here and not on the queue, so later work there holds the finished message
    // and no longer needs the data.
    enqueueWrite(impl_.get(), setWrite(*impl_, path, data, options.merge), std::move(completion));
}

void FirestoreDocumentDatabase::updateData(const DocumentPath& path, Json fields, WriteCompletion completion) {
    std::optional<Error> refusal;
    if (!path.isValid())
        refusal = invalidArgumentError(path.error());
    if (!refusal)
        if (auto e = updateFieldsError(fields))
            refusal = invalidArgumentError(*e);
    if (!refusal)
        if (auto e = documentSizeError(path.segments(), fields))
            refusal = invalidArgumentError(*e);
    // Must stay ahead of updateWrite, which relies on paths that have passed updateFieldsError.
    if (refusal)
        return deliverSoon(impl_->context.get(), std::move(completion), refusal);
    enqueueWrite(impl_.get(), updateWrite(*impl_, path, fields), std::move(completion));
}

void FirestoreDocumentDatabase::deleteDocument(const DocumentPath& path, WriteCompletion completion) {
    if (!path.isValid())
        return deliverSoon(impl_->context.get(), std::move(completion),
                           std::optional<Error>(invalidArgumentError(path.error())));
    enqueueWrite(impl_.get(), deleteWrite(*impl_, path), std::move(completion));
}

void FirestoreDocumentDatabase::addDocument(const CollectionPath& collection, Json data,
                                            std::function<void(DocumentResult<DocumentPath>)> completion) {
    std::optional<Error> refusal;
    // For an invalid collection the path is a mere placeholder: the refusal set next returns
    // before it is used.
    const DocumentPath path = collection.isValid() ? collection.document(generatedDocumentId()) : DocumentPath();
    if (!collection.isValid())
        refusal = invalidArgumentError(collection.error());
    if (!refusal)
        if (auto e = documentDataError(data, false))
            refusal = invalidArgumentError(*e);
    if (!refusal)
        if (auto e = documentSizeError(path.segments(), data))
            refusal = invalidArgumentError(*e);
    if (refusal)
        return deliverSoon(impl_->context.get(), std::move(completion), DocumentResult<DocumentPath>(*refusal));
    // Turns a plain write's outcome into the new document's path. An ordinary set is sent, without
    // a condition that the document must be new.
    enqueueWrite(impl_.get(), setWrite(*impl_, path, data, false),
                 [completion = std::move(completion), path](const std::optional<Error>& error) {
                     if (completion)
                         completion(error ? DocumentResult<DocumentPath>(*error) : DocumentResult<DocumentPath>(path));
                 });
}

void FirestoreDocumentDatabase::getDocument(const DocumentPath& path,
                                            std::function<void(DocumentResult<DocumentSnapshot>)> completion) {
    if (!path.isValid())
        return deliverSoon(impl_->context.get(), std::move(completion),
                           DocumentResult<DocumentSnapshot>(invalidArgumentError(path.error())));
    Impl* impl = impl_.get();
    impl->queue.async([impl, path, completion = std::move(completion)] {
        if (impl->stopping)
            return;
        v1::GetDocumentRequest request;
        request.set_name(impl->nameOf(path));
        v1::Document document;
        const auto status = impl->unary([&](grpc::ClientContext* c) { return impl->stub->GetDocument(c, request, &document); });
        // An optional because the three cases below build the result in different ways; exactly
        // one of them fills it. A missing document counts as a successful read with exists set to
        // false.
        std::optional<DocumentResult<DocumentSnapshot>> result;
        if (status.ok())
            result.emplace(DocumentSnapshot{path, true, fromFields(document.fields())});
        else if (status.error_code() == grpc::StatusCode::NOT_FOUND)
            result.emplace(DocumentSnapshot{path, false, Json::object()});
        else
            result.emplace(errorFromStatus(status));
        deliverSoon(impl->context.get(), completion, std::move(*result));
    });
}

void FirestoreDocumentDatabase::getDocuments(const Query& query,
                                             std::function<void(DocumentResult<QuerySnapshot>)> completion) {
    if (auto e = query.error())
        return deliverSoon(impl_->context.get(), std::move(completion),
                           DocumentResult<QuerySnapshot>(invalidArgumentError(*e)));
    Impl* impl = impl_.get();
    impl->queue.async([impl, query, completion = std::move(completion)] {
        if (impl->stopping)
            return;
        v1::RunQueryRequest request;
        const auto parent = query.collection().parent();
        request.set_parent(parent ? impl->nameOf(*parent) : impl->documentsRoot);
        *request.mutable_structured_query() = impl->structuredQuery(query);
        std::vector<DocumentSnapshot> documents;
        const auto status = impl->unary([&](grpc::ClientContext* c) {
            // unary may run this a second time after a refused token; documents from the first run
            // would otherwise appear twice.
            documents.clear();
            auto reader = impl->stub->RunQuery(c, request);
            v1::RunQueryResponse response;
            while (reader->Read(&response))
                if (response.has_document())
                    if (auto path = impl->pathOf(response.document().name()))
                        documents.push_back(DocumentSnapshot{*path, true, fromFields(response.document().fields())});
            return reader->Finish();
        });
        if (!status.ok())
            return deliverSoon(impl->context.get(), completion, DocumentResult<QuerySnapshot>(errorFromStatus(status)));
        QuerySnapshot snapshot;
        // Applies what structuredQuery left out, such as a not-equal filter and the limit that
        // goes with it.
        snapshot.documents = query.apply(std::move(documents));
        // A one-time read has no earlier result, so each document counts as added: two documents
        // give the index pairs -1 to 0 and -1 to 1.
        for (size_t i = 0; i < snapshot.documents.size(); ++i)
            snapshot.changes.push_back(DocumentChange{DocumentChangeKind::added, snapshot.documents[i], -1, int(i)});
        deliverSoon(impl->context.get(), completion, DocumentResult<QuerySnapshot>(std::move(snapshot)));
    });
}

namespace {

// The registration exists before the target is sent, so it shares the token that each delivery
// checks. From addTarget on, the listen thread may already be changing the target.
ListenerRegistration startListening(const std::shared_ptr<Impl>& impl, Impl::ListenTarget target) {
    auto token = std::make_shared<ListenerRegistration::Token>();
    target.token = token;
    ListenerRegistration registration(token);
    const int id = impl->addTarget(std::move(target));
    std::weak_ptr<Impl> weak = impl;
    // The target keeps its identifier unless the service makes it listen again from scratch.
    std::lock_guard lock(impl->listenMutex);
    // Between addTarget and this lock the service may have ended the target or made it listen
    // again under a new identifier. In the second case rebindRemoval has already set the removal,
    // and overwriting it would point to an identifier that is gone.
    if (impl->targets.count(id))
        token->onRemove = [weak, id] {
            if (auto strong = weak.lock())
                strong->removeTarget(id);
        };
    return registration;
}

}  // namespace

ListenerRegistration FirestoreDocumentDatabase::addDocumentListener(const DocumentPath& path,
                                                                    DocumentListener listener) {
    if (!path.isValid())
        return refusedListener(impl_->context.get(), std::move(listener), invalidArgumentError(path.error()));
    Impl::ListenTarget target;
    target.documentPath = path;
    // For a single document this is the document's own name, which raiseSnapshots uses to look it
    // up and completeAfterListeners to match writes.
    target.parentName = impl_->nameOf(path);
    target.documentCallback = std::move(listener);
    return startListening(impl_, std::move(target));
}

ListenerRegistration FirestoreDocumentDatabase::addQueryListener(const Query& query, QueryListener listener) {
    if (auto e = query.error())
        return refusedListener(impl_->context.get(), std::move(listener), invalidArgumentError(*e));
    Impl::ListenTarget target;
    target.isQuery = true;
    target.query = query;
    target.parentName = impl_->nameOf(query.collection());
    target.queryCallback = std::move(listener);
    return startListening(impl_, std::move(target));
}

void FirestoreDocumentDatabase::runTransaction(TransactionBody body,
                                               std::function<void(DocumentResult<Json>)> completion) {
    // The whole transaction, with its retries and pauses, occupies the serial queue, and other
    // operations wait behind it. A body that waited for another read or write of this database
    // would therefore wait forever.
    Impl* impl = impl_.get();
    impl->queue.async([impl, body = std::move(body), completion = std::move(completion)] {
        if (impl->stopping)
            return;
        auto finish = [&](DocumentResult<Json> result) {
            impl->post([completion, result = std::move(result)] {
                if (completion)
                    completion(result);
            });
        };
        std::string previous;
        for (int attempt = 0; attempt < kTransactionAttempts; ++attempt) {
            if (attempt > 0) {
                // Backoff with jitter, so two contending clients stop meeting each other.
                const int base = 20 << attempt;
                std::this_thread::sleep_for(
                    std::chrono::milliseconds(base + QRandomGenerator::global()->bounded(base)));
                if (impl->stopping)
                    return;
            }
            v1::BeginTransactionRequest begin;
            begin.set_database(impl->databaseName);
            // Naming the failed transaction tells the service that this is a retry of it and not a
            // new competitor.
            if (!previous.empty())
                begin.mutable_options()->mutable_read_write()->set_retry_transaction(previous);
            v1::BeginTransactionResponse began;
            const auto status =
                impl->unary([&](grpc::ClientContext* c) { return impl->stub->BeginTransaction(c, begin, &began); });
            if (!status.ok())
                return finish(errorFromStatus(status));
            previous = began.transaction();
            FirestoreTransaction transaction(*impl, began.transaction());
            std::optional<DocumentResult<Json>> outcome;
            try {
                // The body runs once per attempt, so its effects outside the transaction must bear
                // repetition. An exception is turned into an error here and does not reach the
                // queue.
                outcome.emplace(body(transaction));
            } catch (const std::exception& e) {
                outcome.emplace(Error::make(Code::unknown, fmt::format("The transaction failed: {}", e.what())));
            }
            // Counts recorded errors too: a body may return a value although one of its reads or
            // writes was turned down.
            const bool failed = !outcome->ok() || transaction.error;
            if (failed) {
                v1::RollbackRequest rollback;
                rollback.set_database(impl->databaseName);
                rollback.set_transaction(began.transaction());
                google::protobuf::Empty empty;
                // Gives up what the transaction holds at the service. The status is ignored,
                // because the outcome is already decided.
                impl->unary([&](grpc::ClientContext* c) { return impl->stub->Rollback(c, rollback, &empty); });
                // Checked after the rollback, and before the body's own result: an error caused by
                // contention is not reported while attempts remain.
                if (transaction.contended)
                    continue;
                return finish(!outcome->ok() ? std::move(*outcome) : DocumentResult<Json>(*transaction.error));
            }
            bool aborted = false;
            // Also sent when the body wrote nothing, so the reads are confirmed as consistent. An
            // aborted commit leads to another round; other errors end the transaction.
            if (auto error = impl->commitWrites(transaction.writes, began.transaction(), &aborted)) {
                if (aborted)
                    continue;
                return finish(*error);
            }
            // Kept back until the commit has succeeded, then delivered like a plain write, after
            // the listeners concerned.
            auto result = std::make_shared<DocumentResult<Json>>(std::move(*outcome));
            impl->completeAfterListeners(Impl::namesOf(transaction.writes), impl->lastCommitTime, [completion, result] {
                if (completion)
                    completion(*result);
            });
            return;
        }
        // Reached when all attempts ended in contention; each other outcome has returned from
        // inside the loop.
        finish(Error::make(Code::aborted,
                           fmt::format("The transaction was given up after {} attempts: the documents it read kept "
                                       "changing.",
                                       kTransactionAttempts)));
    });
}

}  // namespace velumbra

// One suite, run unchanged against the embedded store (two connections on one file) and the
// cloud client (two clients on one Firestore emulator, started by scripts/firestore-emulator).
#include "platform/document_database.h"
#include "platform/document_database_embedded.h"
#include "platform/document_database_firestore.h"

#include "test_environment.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velumbra {
namespace document_database_contract_test {

using Code = DocumentDatabaseErrorCode;
using Kind = DocumentChangeKind;
using ChangeList = std::vector<std::pair<Kind, std::string>>;

// The parameter of the contract suite. It decides which kind of database the fixture opens, and
// the test bodies do not look at it.
enum class Backend { embedded, cloud };

// Supplies the last part of each parameterized test's name. GoogleTest accepts only letters,
// digits and underscores there, so the names carry no spaces or dashes.
std::string backendName(const ::testing::TestParamInfo<Backend>& info) {
    return info.param == Backend::embedded ? "Embedded" : "FirestoreEmulator";
}

// Returns as soon as the condition holds, so the 20 seconds are spent only when something fails to
// arrive.
bool settle(const std::function<bool()>& done) {
    return testing::waitUntil(done, std::chrono::seconds(20));
}

// Turns a call that answers through a callback into one that returns its answer. The starter
// receives a completion that stores the value, and the wait ends once something is stored. The
// optional lets it carry types without a default constructor, such as DocumentResult.
template <typename T>
T await(const std::function<void(std::function<void(T)>)>& start) {
    std::optional<T> result;
    start([&](T value) { result.emplace(std::move(value)); });
    EXPECT_TRUE(settle([&] { return result.has_value(); }));
    return std::move(*result);
}

// The awaited type is itself an optional, so two levels are at work: the outer one in await says
// that the completion ran, the inner one says whether it brought an error. Success is a filled
// outer optional around an empty inner one.
std::optional<DocumentDatabaseError> awaitWrite(const std::function<void(WriteCompletion)>& start) {
    return await<std::optional<DocumentDatabaseError>>(
        [&](auto done) { start([done](const std::optional<DocumentDatabaseError>& e) { done(e); }); });
}

// Keeps a copy of each delivery, because the pointers handed to a listener are not kept beyond the
// callback. Both kinds of listener share one error list. The callbacks capture this object's
// address, so it must stay in place and alive for as long as its registrations can still deliver.
struct Recorder {
    std::vector<QuerySnapshot> snapshots;
    std::vector<DocumentSnapshot> documents;
    std::vector<DocumentDatabaseError> errors;
    QueryListener query() {
        return [this](const QuerySnapshot* s, const DocumentDatabaseError* e) {
            if (s)
                snapshots.push_back(*s);
            if (e)
                errors.push_back(*e);
        };
    }
    DocumentListener document() {
        return [this](const DocumentSnapshot* s, const DocumentDatabaseError* e) {
            if (s)
                documents.push_back(*s);
            if (e)
                errors.push_back(*e);
        };
    }
};

// Reduces the changes to kind and identifier, in the order delivered, so a test can compare the
// sequence without spelling out fields and positions.
ChangeList changeList(const QuerySnapshot& snapshot) {
    ChangeList out;
    for (const auto& change : snapshot.changes)
        out.emplace_back(change.kind, change.document.documentId());
    return out;
}

// Gives each test two separate databases over the same data. Writing through one and reading
// through the other shows that a result went through the store and did not come from the writer's
// own memory.
class DocumentDatabaseContract : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        // The skip must come before open(), which dereferences the emulator address for the cloud
        // backend.
        if (GetParam() == Backend::cloud && !emulator())
            GTEST_SKIP() << "No Firestore emulator: VELUMBRA_TEST_FIRESTORE_EMULATOR is unset (scripts/firestore-emulator "
                            "starts one; it needs the google-cloud-cli-firestore-emulator package and Java)";
        a = open();
        b = open();
        // Every test writes under a collection of its own: the emulator is shared by the run.
        root = "runs/run" + std::to_string(QRandomGenerator::global()->generate64());
    }

    // An empty variable counts the same as an unset one, so clearing it in a script also skips the
    // cloud tests.
    static std::optional<std::string> emulator() {
        const char* host = std::getenv("VELUMBRA_TEST_FIRESTORE_EMULATOR");
        if (!host || !*host)
            return std::nullopt;
        return std::string(host);
    }

    std::unique_ptr<DocumentDatabase> open() {
        if (GetParam() == Backend::embedded) {
            EmbeddedDocumentDatabaseOptions options;
            options.filePath = dir.filePath("CloudDocuments.sqlite");
            // A short interval keeps the embedded runs quick, and it lies well below the 300
            // milliseconds for which the listener test watches for stray deliveries.
            options.pollIntervalMs = 20;
            return std::make_unique<EmbeddedDocumentDatabase>(options);
        }
        FirestoreDocumentDatabaseOptions options;
        // The address is present here, since SetUp has already skipped cloud tests that have none.
        options.target = *emulator();
        options.projectId = "demo-velumbra";
        options.emulator = true;
        return std::make_unique<FirestoreDocumentDatabase>(options);
    }

    // The root has two segments, a collection and a document, so relative paths keep their
    // meaning: "s/show" grows to four segments and names a document, while "s/show/cues" grows to
    // five and names a collection.
    DocumentPath doc(const std::string& relative) const { return DocumentPath::fromString(root + "/" + relative); }
    CollectionPath coll(const std::string& relative) const {
        return CollectionPath::fromString(root + "/" + relative);
    }

    // Writes and waits for the outcome. An empty result means success, which is why the tests wrap
    // calls that must succeed in ASSERT_FALSE.
    std::optional<DocumentDatabaseError> set(DocumentDatabase& db, const std::string& path, Json data,
                                             bool merge = false) {
        return awaitWrite([&](WriteCompletion c) { db.setData(doc(path), data, SetOptions{merge}, c); });
    }
    std::optional<DocumentDatabaseError> update(DocumentDatabase& db, const std::string& path, Json fields) {
        return awaitWrite([&](WriteCompletion c) { db.updateData(doc(path), fields, c); });
    }
    DocumentResult<DocumentSnapshot> get(DocumentDatabase& db, const DocumentPath& path) {
        return await<DocumentResult<DocumentSnapshot>>([&](auto done) { db.getDocument(path, done); });
    }
    // Gives a null value for a missing document, which differs from the empty object of a document
    // that exists without fields.
    Json fields(DocumentDatabase& db, const std::string& path) {
        auto result = get(db, doc(path));
        EXPECT_TRUE(result.ok());
        return result.ok() && result.value().exists ? result.value().data : Json();
    }
    // Returns the identifiers in result order, so comparing them checks the ordering along with
    // the selection. A failed query is reported with its message and yields an empty list.
    std::vector<std::string> ids(DocumentDatabase& db, const Query& q) {
        auto result = await<DocumentResult<QuerySnapshot>>([&](auto done) { db.getDocuments(q, done); });
        EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message);
        std::vector<std::string> out;
        if (result.ok())
            for (const auto& d : result.value().documents)
                out.push_back(d.documentId());
        return out;
    }

    // Declared before the databases because members are destroyed in reverse order: both
    // connections are closed before the directory with their file is removed.
    QTemporaryDir dir;
    std::unique_ptr<DocumentDatabase> a;
    std::unique_ptr<DocumentDatabase> b;
    std::string root;
};

TEST_P(DocumentDatabaseContract, SetMergeUpdateFieldDeletesAndServerTimestamps) {
    ASSERT_FALSE(set(*a, "s/show", {{"name", "Gala"}, {"meta", {{"a", 1}, {"b", {{"c", true}}}}}, {"tags", {"x", 2}}}));
    EXPECT_EQ(fields(*b, "s/show"),
              (Json{{"name", "Gala"}, {"meta", {{"a", 1}, {"b", {{"c", true}}}}}, {"tags", {"x", 2}}}));

    // A merge keeps what it does not name, deeply; the deletion marker removes one field.
    ASSERT_FALSE(set(*a, "s/show", {{"meta", {{"b", {{"d", "new"}}}}}, {"tags", FieldValue::deleteField()}}, true));
    EXPECT_EQ(fields(*b, "s/show"), (Json{{"name", "Gala"}, {"meta", {{"a", 1}, {"b", {{"c", true}, {"d", "new"}}}}}}));

    // An update replaces the value at each dotted path; a server time stamp becomes a time.
    ASSERT_FALSE(update(*b, "s/show",
                        {{"meta.b", {{"e", 2.5}}}, {"meta.a", FieldValue::deleteField()},
                         {"collaborators.u 1.role", "editor"}, {"updatedAt", FieldValue::serverTimestamp()}}));
    const Json after = fields(*a, "s/show");
    // Before the update "meta.b" held "c" and "d". Neither survives, because an update puts the
    // new map in place of the old one, whereas a merge would have added "e" beside them.
    EXPECT_EQ(after["meta"], (Json{{"b", {{"e", 2.5}}}}));
    // The dotted path creates the maps that were missing on the way, and a space inside a segment
    // is taken as part of the key.
    EXPECT_EQ(after["collaborators"], (Json{{"u 1", {{"role", "editor"}}}}));
    ASSERT_TRUE(timestampFromValue(after["updatedAt"]));
    // The bound is a plausible clock reading in seconds, so a time stamp left at zero or close to
    // it would fail.
    EXPECT_GT(timestampFromValue(after["updatedAt"])->seconds, 1'600'000'000);

    // Updating a missing document fails; deleting one succeeds; a whole set replaces.
    auto missing = update(*a, "s/none", {{"x", 1}});
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->code, Code::notFound);
    EXPECT_FALSE(awaitWrite([&](WriteCompletion c) { a->deleteDocument(doc("s/none"), c); }));
    // Writing without merge leaves just the named field, and the binary value has to come back as
    // binary when the other client reads it.
    ASSERT_FALSE(set(*a, "s/show", {{"only", Json::binary({1, 2, 3})}}));
    EXPECT_EQ(fields(*b, "s/show"), (Json{{"only", Json::binary({1, 2, 3})}}));
    EXPECT_FALSE(awaitWrite([&](WriteCompletion c) { b->deleteDocument(doc("s/show"), c); }));
    auto gone = get(*a, doc("s/show"));
    // Reading a document that is gone is a successful read with exists false. Only an update
    // treats its absence as notFound.
    ASSERT_TRUE(gone.ok());
    EXPECT_FALSE(gone.value().exists);

    // "s/show" was deleted just above, so this also shows that a document can be added below a
    // parent that does not exist.
    auto added = await<DocumentResult<DocumentPath>>([&](auto done) { a->addDocument(coll("s/show/cues"), {{"n", 1}}, done); });
    ASSERT_TRUE(added.ok());
    EXPECT_EQ(added.value().documentId().size(), 20u);
    EXPECT_EQ(get(*b, added.value()).value().data, (Json{{"n", 1}}));
}

TEST_P(DocumentDatabaseContract, QueriesSelectAndOrderTheSameDocuments) {
    // The records differ in ways that matter to filters: "age" is an integer, a fraction, a text
    // or absent, and "meta.role" is a text, an explicit null or absent.
    const std::vector<std::pair<std::string, Json>> documents = {
        {"c1", {{"status", "pending"}, {"age", 5}, {"meta", {{"role", "owner"}}}}},
        {"c2", {{"status", "processing"}, {"age", 50}, {"meta", {{"role", nullptr}}}}},
        {"c3", {{"status", "processing"}, {"age", 500.5}}},
        {"c4", {{"status", "completed"}, {"age", "old"}, {"meta", {{"role", "viewer"}}}}},
        {"c5", {{"status", nullptr}}},
    };
    for (const auto& [id, data] : documents)
        ASSERT_FALSE(set(*a, "s/show/commands/" + id, data));
    // Each case derives its query from this one, which works because the builder methods return
    // copies and leave the base as it was.
    const Query base(coll("s/show/commands"));
    struct Case {
        std::string description;
        Query query;
        std::vector<std::string> expected;
    };
    // Some results need tracing. For "age" below 100, 5 and 50 pass, 500.5 is too large, "old" is
    // another kind and c5 has no age. For "meta.role" not null, c2 holds null while c3 and c5 lack
    // the field. Text ranks above numbers, so descending order starts with c4. The identifier "zz"
    // does not exist and is simply not found, and the matches follow identifier order, not list
    // order.
    const std::vector<Case> cases = {
        {"equal", base.whereEqualTo("status", "processing"), {"c2", "c3"}},
        {"equal integer matches double", base.whereEqualTo("age", 5.0), {"c1"}},
        {"equal null", base.whereEqualTo("status", nullptr), {"c5"}},
        {"not equal skips missing fields", base.whereNotEqualTo("status", "processing"), {"c1", "c4", "c5"}},
        {"not equal null on a nested path", base.whereNotEqualTo("meta.role", nullptr), {"c1", "c4"}},
        {"less than compares numbers only", base.whereLessThan("age", 100), {"c1", "c2"}},
        {"document identifier in a list", base.whereDocumentIdIn({"c4", "c1", "zz"}), {"c1", "c4"}},
        {"order by descending leaves out missing fields", base.orderBy("age", true), {"c4", "c3", "c2", "c1"}},
        {"limit after ordering", base.orderBy("age").limit(2), {"c1", "c2"}},
        {"whole collection by identifier", base, {"c1", "c2", "c3", "c4", "c5"}},
    };
    for (const auto& c : cases) {
        // Names the case in a failure message, since the cases share the same assertion.
        SCOPED_TRACE(c.description);
        EXPECT_EQ(ids(*b, c.query), c.expected);
    }
}

TEST_P(DocumentDatabaseContract, ContendedIncrementsFromTwoClientsAreNeverLost) {
    ASSERT_FALSE(set(*a, "s/counter", {{"value", 0}}));
    const DocumentPath counter = doc("s/counter");
    // Two clients with 100 increments each make 200 transactions on a single document.
    constexpr int perClient = 100;
    int succeeded = 0;
    int finished = 0;
    std::vector<DocumentDatabaseError> failures;
    // Captures the path by value and touches no test state, because the database may run the body
    // on another thread and repeat it after a conflict. The counting is therefore left to the
    // completion, which reports one final outcome.
    auto increment = [counter](Transaction& t) -> DocumentResult<Json> {
        auto current = t.getDocument(counter);
        if (!current.ok())
            return current.error();
        // Reads the count afresh on each attempt, so a repeat after a conflict adds to the value
        // the other client has committed.
        const std::int64_t next = current.value().data.value("value", std::int64_t(0)) + 1;
        t.updateData(counter, {{"value", next}});
        return Json(next);
    };
    // The transactions are started without waiting for one another, alternating between the
    // clients, so that they compete for the counter.
    for (int i = 0; i < perClient; ++i)
        for (auto* db : {a.get(), b.get()})
            db->runTransaction(increment, [&](DocumentResult<Json> r) {
                // Completions arrive on the main thread, which is also the thread that waits, so
                // these counters need no lock.
                ++finished;
                if (r.ok())
                    ++succeeded;
                else
                    failures.push_back(r.error());
            });
    // Waits for the number finished, not the number that succeeded, since some may give up. The
    // longer limit leaves room for 200 contended commits with their repeats.
    ASSERT_TRUE(testing::waitUntil([&] { return finished == 2 * perClient; }, std::chrono::seconds(180)));
    // Every acknowledged increment is in the count; one that met a conflicting write five times
    // may give up, but only as aborted, and then it wrote nothing.
    EXPECT_EQ(fields(*a, "s/counter")["value"], succeeded);
    for (const auto& failure : failures)
        EXPECT_EQ(failure.code, Code::aborted) << failure.message;
    // At most 10 of the 200 may give up. Without this bound a backend that aborted nearly
    // everything would still pass the checks above.
    EXPECT_GE(succeeded, 2 * perClient - 10);
}

TEST_P(DocumentDatabaseContract, ListenersSeeAddedModifiedRemovedInOrder) {
    Recorder query;
    // Ordered by a field and not by identifier, so the positions in the changes can differ from
    // the order in which the documents were written.
    auto queryRegistration = a->addQueryListener(Query(coll("s/show/fixtures")).orderBy("order"), query.query());
    Recorder document;
    auto documentRegistration = a->addDocumentListener(doc("s/show/fixtures/f1"), document.document());
    // Both first snapshots must be in before anything is written. Otherwise a write could be
    // folded into the first snapshot and the counts that follow would be off.
    ASSERT_TRUE(settle([&] { return query.snapshots.size() == 1 && document.documents.size() == 1; }));
    EXPECT_TRUE(query.snapshots[0].documents.empty());
    EXPECT_FALSE(document.documents[0].exists);

    ASSERT_FALSE(set(*b, "s/show/fixtures/f1", {{"name", "Wash"}, {"order", 2}}));
    ASSERT_TRUE(settle([&] { return query.snapshots.size() == 2 && document.documents.size() == 2; }));
    EXPECT_EQ(changeList(query.snapshots[1]), (ChangeList{{Kind::added, "f1"}}));
    EXPECT_EQ(document.documents[1].data["name"], "Wash");

    ASSERT_FALSE(set(*b, "s/show/fixtures/f2", {{"name", "Spot"}, {"order", 1}}));
    // Only the query listener is awaited, since f2 does not concern the listener on f1.
    ASSERT_TRUE(settle([&] { return query.snapshots.size() == 3; }));
    EXPECT_EQ(changeList(query.snapshots[2]), (ChangeList{{Kind::added, "f2"}}));
    // f2 has order 1 and f1 has order 2, so the newcomer takes position 0 and pushes f1 to
    // position 1.
    EXPECT_EQ(query.snapshots[2].changes[0].newIndex, 0);

    ASSERT_FALSE(update(*b, "s/show/fixtures/f1", {{"name", "Wash 2"}}));
    ASSERT_TRUE(settle([&] { return query.snapshots.size() == 4 && document.documents.size() == 3; }));
    EXPECT_EQ(changeList(query.snapshots[3]), (ChangeList{{Kind::modified, "f1"}}));
    // f1 was behind f2 in the previous result, hence the old position 1.
    EXPECT_EQ(query.snapshots[3].changes[0].oldIndex, 1);

    // One transaction that removes one and adds another lands as one snapshot, removal first.
    auto committed = await<DocumentResult<Json>>([&](auto done) {
        b->runTransaction(
            [this](Transaction& t) -> DocumentResult<Json> {
                t.deleteDocument(doc("s/show/fixtures/f2"));
                t.setData(doc("s/show/fixtures/f3"), {{"name", "Bar"}, {"order", 3}});
                return Json();
            },
            done);
    });
    ASSERT_TRUE(committed.ok());
    ASSERT_TRUE(settle([&] { return query.snapshots.size() == 5; }));
    EXPECT_EQ(changeList(query.snapshots[4]), (ChangeList{{Kind::removed, "f2"}, {Kind::added, "f3"}}));

    ASSERT_FALSE(awaitWrite([&](WriteCompletion c) { b->deleteDocument(doc("s/show/fixtures/f1"), c); }));
    // Deleting f1 touches both listeners. The document listener reaches its fourth delivery here,
    // as f2 and f3 brought it none.
    ASSERT_TRUE(settle([&] { return query.snapshots.size() == 6 && document.documents.size() == 4; }));
    EXPECT_EQ(changeList(query.snapshots[5]), (ChangeList{{Kind::removed, "f1"}}));
    EXPECT_FALSE(document.documents[3].exists);

    // A listener added after the writes sees the result once, all as added, and nothing more.
    Recorder late;
    auto lateRegistration = b->addQueryListener(Query(coll("s/show/fixtures")), late.query());
    ASSERT_TRUE(settle([&] { return late.snapshots.size() == 1; }));
    EXPECT_EQ(changeList(late.snapshots[0]), (ChangeList{{Kind::added, "f3"}}));

    // The writer's own listener has the write before the write's completion.
    std::vector<std::string> events;
    // Logs deliveries and the completion into one list, so that their relative order can be
    // checked.
    auto own = b->addDocumentListener(doc("s/show/state/current"), [&](const DocumentSnapshot* s, const auto*) {
        events.push_back(s && s->exists ? "exists" : "missing");
    });
    // Waiting for the first "missing" keeps the initial state apart from the delivery that the
    // write causes.
    ASSERT_TRUE(settle([&] { return events.size() == 1; }));
    b->setData(doc("s/show/state/current"), {{"blackout", true}}, [&](const auto&) { events.push_back("done"); });
    ASSERT_TRUE(settle([&] { return events.size() == 3; }));
    EXPECT_EQ(events, (std::vector<std::string>{"missing", "exists", "done"}));

    queryRegistration.remove();
    documentRegistration.remove();
    ASSERT_FALSE(set(*b, "s/show/fixtures/f9", {{"order", 9}}));
    // The condition is false throughout, so this waits the full 300 milliseconds and gives a
    // delivery to the removed listeners time to show up.
    testing::waitUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(query.snapshots.size(), 6u);
    // The listener that was kept has received f9 as its second snapshot. The write was therefore
    // being delivered, and the unchanged count of the removed one means something.
    EXPECT_EQ(late.snapshots.size(), 2u);
    EXPECT_TRUE(query.errors.empty() && document.errors.empty() && late.errors.empty());
    lateRegistration.remove();
    own.remove();
}

TEST_P(DocumentDatabaseContract, LimitsAreRefusedWithTheSameCodesAndNothingIsWritten) {
    // 1,100,000 characters go past the cloud service's document limit of 1 MiB, which is 1,048,576
    // bytes.
    const std::string large(1'100'000, 'x');
    auto tooLarge = set(*a, "s/big", {{"blob", large}});
    ASSERT_TRUE(tooLarge);
    EXPECT_EQ(tooLarge->code, Code::invalidArgument);
    EXPECT_FALSE(get(*b, doc("s/big")).value().exists);

    // The slash separates path segments, so an identifier that contains one would be ambiguous and
    // has to be refused.
    auto slash = awaitWrite([&](WriteCompletion c) { a->setData(coll("s").document("a/b"), {{"x", 1}}, c); });
    ASSERT_TRUE(slash);
    EXPECT_EQ(slash->code, Code::invalidArgument);
    // A read through such a path must fail too. Reporting the document as missing would pass a
    // malformed path off as a valid one.
    auto slashRead = get(*a, coll("s").document("a/b"));
    ASSERT_FALSE(slashRead.ok());
    EXPECT_EQ(slashRead.error().code, Code::invalidArgument);
    // Looks at the whole collection, so a document that had landed there under some other
    // identifier would be noticed as well.
    EXPECT_TRUE(ids(*b, Query(coll("s"))).empty());
}

// The emulator takes unsigned ID tokens, so each test user is just a claim of its own.
std::string emulatorIdToken(const std::string& uid) {
    // Uses the URL-safe Base64 alphabet without padding, the form that the parts of a JSON Web
    // Token take.
    const auto encode = [](const Json& json) {
        return QByteArray::fromStdString(json.dump())
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
            .toStdString();
    };
    const std::int64_t now = QDateTime::currentSecsSinceEpoch();
    const Json claims = {{"iss", "https://securetoken.google.com/demo-velumbra"},
                         {"aud", "demo-velumbra"},
                         {"iat", now},
                         {"exp", now + 3600},
                         {"auth_time", now},
                         {"sub", uid},
                         {"user_id", uid},
                         {"firebase", {{"sign_in_provider", "password"}, {"identities", Json::object()}}}};
    // A token has three parts joined by dots. With the algorithm "none" the signature is left out,
    // but its dot has to stay.
    return encode({{"alg", "none"}, {"typ", "JWT"}}) + "." + encode(claims) + ".";
}

TEST(FirestoreEmulatorRules, EditorsWriteViewersAreRefusedStrangersReadNothingOwnerEntryStays) {
    const char* host = std::getenv("VELUMBRA_TEST_FIRESTORE_EMULATOR");
    if (!host || !*host)
        GTEST_SKIP() << "No Firestore emulator: VELUMBRA_TEST_FIRESTORE_EMULATOR is unset";
    // Makes a client that acts as the given user. The rules see the identity only through the
    // token, so several users can work side by side in one test.
    auto client = [&](const std::string& uid) {
        FirestoreDocumentDatabaseOptions options;
        options.target = host;
        options.projectId = "demo-velumbra";
        options.emulator = true;
        // The token is made once and captured by value, since the client calls the provider after
        // this function has returned. The flag is ignored and the same token is handed out each
        // time.
        options.idToken = [token = emulatorIdToken(uid)](bool) { return token; };
        return std::make_unique<FirestoreDocumentDatabase>(options);
    };
    auto owner = client("owner1");
    auto editor = client("editor1");
    auto viewer = client("viewer1");
    auto stranger = client("stranger1");
    // A random identifier keeps runs apart, because the emulator's data outlasts a single test and
    // a second creation of the same show would be an overwrite.
    const std::string showId = "show" + std::to_string(QRandomGenerator::global()->generate64());
    const DocumentPath show = DocumentPath::fromString("shows/" + showId);
    const DocumentPath fixture = DocumentPath::fromString("shows/" + showId + "/fixtures/f1");
    const auto write = [](DocumentDatabase& db, const DocumentPath& path, Json data, bool merge = false) {
        return awaitWrite([&](WriteCompletion c) { db.setData(path, data, SetOptions{merge}, c); });
    };
    // Zero stands for success. The error codes start at 1, so it cannot be mistaken for one of
    // them.
    const auto code = [](const std::optional<DocumentDatabaseError>& e) { return e ? int(e->code) : 0; };
    const int denied = int(Code::permissionDenied);

    // The owner creates the show with the one owner entry, then adds an editor and a viewer.
    ASSERT_EQ(code(write(*owner, show,
                         {{"name", "Gala"}, {"ownerId", "owner1"},
                          {"collaborators", {{"owner1", {{"role", "owner"}, {"status", "accepted"}}}}}})),
              0);
    // The merge adds the two collaborators next to the owner's entry. A plain set would drop the
    // name, the owner and that entry.
    ASSERT_EQ(code(write(*owner, show,
                         {{"collaborators", {{"editor1", {{"role", "editor"}, {"status", "accepted"}}},
                                             {"viewer1", {{"role", "viewer"}, {"status", "accepted"}}}}}},
                         true)),
              0);

    EXPECT_EQ(code(write(*editor, fixture, {{"name", "Wash"}})), 0);
    EXPECT_EQ(code(write(*viewer, fixture, {{"name", "Spot"}})), denied);
    auto viewerRead = await<DocumentResult<DocumentSnapshot>>([&](auto done) { viewer->getDocument(fixture, done); });
    ASSERT_TRUE(viewerRead.ok());
    // Still "Wash", so the viewer can read and the refused write of "Spot" changed nothing.
    EXPECT_EQ(viewerRead.value().data, (Json{{"name", "Wash"}}));

    // Tries the show and a document below it, since access to the one does not by itself settle
    // access to the other.
    for (const auto& path : {show, fixture}) {
        auto read = await<DocumentResult<DocumentSnapshot>>([&](auto done) { stranger->getDocument(path, done); });
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(read.error().code, Code::permissionDenied);
    }
    Recorder strangerListener;
    auto registration = stranger->addQueryListener(Query(show.collection("fixtures")), strangerListener.query());
    // A refused listener reports through its error argument. The test waits for that error and
    // then checks that no snapshot was delivered.
    ASSERT_TRUE(settle([&] { return !strangerListener.errors.empty(); }));
    EXPECT_TRUE(strangerListener.snapshots.empty());
    EXPECT_EQ(strangerListener.errors.front().code, Code::permissionDenied);
    registration.remove();

    // Nobody removes or rewrites the owner's own entry, the owner included.
    for (auto* db : {owner.get(), editor.get()}) {
        auto removal = awaitWrite([&](WriteCompletion c) {
            db->updateData(show, {{"collaborators.owner1", FieldValue::deleteField()}}, c);
        });
        EXPECT_EQ(code(removal), denied);
    }
    // Changing a field inside the entry must be refused like removing the entry, or the owner
    // could be demoted without being removed.
    EXPECT_EQ(code(awaitWrite([&](WriteCompletion c) {
                  owner->updateData(show, {{"collaborators.owner1.role", "viewer"}}, c);
              })),
              denied);
    auto after = await<DocumentResult<DocumentSnapshot>>([&](auto done) { owner->getDocument(show, done); });
    ASSERT_TRUE(after.ok());
    EXPECT_EQ(after.value().data["collaborators"]["owner1"]["role"], "owner");
}

// Presence at sign-out: a collaborator (a viewer too) marks their own entry offline while their
// session stands; the same write after the session ended is refused, which is why it must go
// first; nobody else writes it.
TEST(FirestoreEmulatorRules, PresenceGoesOfflineOnlyWhileTheSessionStands) {
    const char* host = std::getenv("VELUMBRA_TEST_FIRESTORE_EMULATOR");
    if (!host || !*host)
        GTEST_SKIP() << "No Firestore emulator: VELUMBRA_TEST_FIRESTORE_EMULATOR is unset";
    const std::string run = std::to_string(QRandomGenerator::global()->generate64());
    auto client = [&](std::optional<std::string> uid) {
        FirestoreDocumentDatabaseOptions options;
        options.target = host;
        options.projectId = "demo-velumbra";
        options.emulator = true;
        if (uid)
            options.idToken = [token = emulatorIdToken(*uid)](bool) { return token; };
        else
            options.idToken = [](bool) { return std::string(); };
        return std::make_unique<FirestoreDocumentDatabase>(options);
    };
    // The identifiers carry the run number here, so the presence entry, which is named after the
    // viewer, is new in each run.
    const std::string ownerId = "owner" + run, viewerId = "viewer" + run;
    auto owner = client(ownerId);
    auto viewer = client(viewerId);
    auto signedOut = client(std::nullopt);
    const DocumentPath show = DocumentPath::fromString("shows/show" + run);
    const DocumentPath presence = DocumentPath::fromString("shows/show" + run + "/presence/" + viewerId);
    const auto code = [](const std::optional<DocumentDatabaseError>& e) { return e ? int(e->code) : 0; };
    const int denied = int(Code::permissionDenied);
    ASSERT_EQ(code(awaitWrite([&](WriteCompletion c) {
                  owner->setData(show,
                                 {{"name", "Gala"}, {"ownerId", ownerId},
                                  {"collaborators", {{ownerId, {{"role", "owner"}, {"status", "accepted"}}}}}},
                                 c);
              })),
              0);
    // The dotted path adds one entry to the map and leaves the owner's entry beside it untouched.
    ASSERT_EQ(code(awaitWrite([&](WriteCompletion c) {
                  owner->updateData(show, {{"collaborators." + viewerId, {{"role", "viewer"}, {"status", "accepted"}}}}, c);
              })),
              0);
    // The viewer creates the entry, which has to exist because the writes tested below are updates
    // and would otherwise find no document.
    ASSERT_EQ(code(awaitWrite([&](WriteCompletion c) {
                  viewer->setData(presence, {{"isOnline", true}, {"lastSeen", FieldValue::serverTimestamp()}}, SetOptions{true}, c);
              })),
              0);

    const Json offline = {{"isOnline", false}, {"lastSeen", FieldValue::serverTimestamp()}};
    // The refused writers come before the allowed one, so they are tried while the entry still
    // says online, and all three send the same fields. Only the identity of the writer decides the
    // outcome.
    const struct {
        const char* name;
        DocumentDatabase* writer;
        bool allowed;
    } writes[] = {
        {"after the session ended", signedOut.get(), false},
        {"by another collaborator", owner.get(), false},
        {"by the user, session standing", viewer.get(), true},
    };
    for (const auto& write : writes)
        EXPECT_EQ(code(awaitWrite([&](WriteCompletion c) { write.writer->updateData(presence, offline, c); })),
                  write.allowed ? 0 : denied)
            << write.name;
    auto read = await<DocumentResult<DocumentSnapshot>>([&](auto done) { owner->getDocument(presence, done); });
    ASSERT_TRUE(read.ok());
    // The default is true, so a missing field fails the check just as an entry still online would.
    EXPECT_EQ(read.value().data.value("isOnline", true), false);
}

// A stranger joins only in a commit that marks the invitation named by their new entry used by
// them; a used code, a missing one or no code at all is refused, as are overwriting an
// invitation and listing invitations other than one's own show's.
TEST(FirestoreEmulatorRules, AStrangerJoinsOnlyWithAnInvitationTheSameCommitMarksUsed) {
    const char* host = std::getenv("VELUMBRA_TEST_FIRESTORE_EMULATOR");
    if (!host || !*host)
        GTEST_SKIP() << "No Firestore emulator: VELUMBRA_TEST_FIRESTORE_EMULATOR is unset";
    auto client = [&](const std::string& uid) {
        FirestoreDocumentDatabaseOptions options;
        options.target = host;
        options.projectId = "demo-velumbra";
        options.emulator = true;
        options.idToken = [token = emulatorIdToken(uid)](bool) { return token; };
        return std::make_unique<FirestoreDocumentDatabase>(options);
    };
    const std::string run = std::to_string(QRandomGenerator::global()->generate64());
    auto owner = client("owner" + run);
    auto joiner = client("joiner" + run);
    // This user tries the code after the joiner has used it up.
    auto late = client("late" + run);
    const std::string ownerId = "owner" + run, joinerId = "joiner" + run, lateId = "late" + run;
    const DocumentPath show = DocumentPath::fromString("shows/show" + run);
    const std::string code = "C" + run;
    const DocumentPath invitation = DocumentPath::fromString("invitations/" + code);
    const auto code_of = [](const std::optional<DocumentDatabaseError>& e) { return e ? int(e->code) : 0; };
    const int denied = int(Code::permissionDenied);
    // An hour ahead, so that expiry plays no part in the refusals below.
    const Json expires = Timestamp::fromSecondsSince1970(QDateTime::currentSecsSinceEpoch() + 3600);

    ASSERT_EQ(code_of(awaitWrite([&](WriteCompletion c) {
                  owner->setData(show,
                                 {{"name", "Gala"}, {"ownerId", ownerId},
                                  {"collaborators", {{ownerId, {{"role", "owner"}, {"status", "accepted"}}}}}},
                                 c);
              })),
              0);
    // The joiner and the owner send these same fields, so the different outcomes come down to who
    // is writing.
    const Json invitationFields{{"showId", "show" + run}, {"showName", "Gala"}, {"createdBy", ownerId},
                                {"role", "viewer"}, {"expiresAt", expires}};
    EXPECT_EQ(code_of(awaitWrite([&](WriteCompletion c) { joiner->setData(invitation, invitationFields, c); })), denied)
        << "only the show's owner makes codes";
    ASSERT_EQ(code_of(awaitWrite([&](WriteCompletion c) { owner->setData(invitation, invitationFields, c); })), 0);
    // The change would turn a viewer's invitation into an owner's. It is refused even for the
    // owner who made the code.
    Json overwrite = invitationFields;
    overwrite["role"] = "owner";
    EXPECT_EQ(code_of(awaitWrite([&](WriteCompletion c) { owner->setData(invitation, overwrite, c); })), denied);

    // Runs one attempt to join and returns its error code, or 0. The two switches break one
    // condition at a time: markUsed decides whether the invitation is updated, and named is the
    // code that the new entry claims.
    const auto join = [&](DocumentDatabase& db, const std::string& uid, bool markUsed, const std::string& named) {
        auto result = await<DocumentResult<Json>>([&](auto done) {
            db.runTransaction(
                [=](Transaction& t) -> DocumentResult<Json> {
                    // The invitation is read first, so that the commit depends on its not having
                    // changed, and the read has to precede the writes.
                    if (auto read = t.getDocument(invitation); !read)
                        return read.error();
                    if (markUsed)
                        t.updateData(invitation, {{"usedBy", uid}, {"usedAt", FieldValue::serverTimestamp()}});
                    // Writes through the dotted path, so the commit adds the user's own entry and
                    // leaves the other collaborators as they are.
                    t.updateData(show, {{"collaborators." + uid,
                                         {{"role", "viewer"}, {"status", "accepted"},
                                          {"addedAt", FieldValue::serverTimestamp()}, {"inviteCode", named}}},
                                        {"updatedAt", FieldValue::serverTimestamp()}});
                    return Json();
                },
                done);
        });
        return result.ok() ? 0 : int(result.error().code);
    };
    EXPECT_EQ(join(*joiner, joinerId, false, code), denied) << "the code must be marked used";
    EXPECT_EQ(join(*joiner, joinerId, true, "C0" + run), denied) << "the entry must name the code";
    // This succeeds after two refusals, which also shows that the refused commit that marked the
    // code did not use it up.
    EXPECT_EQ(join(*joiner, joinerId, true, code), 0);
    EXPECT_EQ(join(*late, lateId, true, code), denied) << "a used code";

    // The viewer who joined reads the show but changes none of it.
    auto read = await<DocumentResult<DocumentSnapshot>>([&](auto done) { joiner->getDocument(show, done); });
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.value().data["collaborators"][joinerId]["role"], "viewer");
    EXPECT_EQ(code_of(awaitWrite([&](WriteCompletion c) {
                  joiner->setData(DocumentPath::fromString(show.toString() + "/fixtures/f1"), {{"name", "Wash"}}, c);
              })),
              denied);

    // Folds both outcomes into one number: the count of documents on success, the negated error
    // code on refusal. One invitation gives 1, and permissionDenied gives -7.
    const auto list = [&](DocumentDatabase& db, const Query& query) {
        auto result = await<DocumentResult<QuerySnapshot>>([&](auto done) { db.getDocuments(query, done); });
        return result.ok() ? int(result.value().documents.size()) : -int(result.error().code);
    };
    const CollectionPath invitations = CollectionPath::fromString("invitations");
    // The next two checks run the same query, and only the owner of the show gets an answer.
    EXPECT_EQ(list(*owner, Query(invitations).whereEqualTo("showId", "show" + run)), 1);
    EXPECT_EQ(list(*joiner, Query(invitations).whereEqualTo("showId", "show" + run)), -denied);
    // The owner made this invitation, yet a query by "createdBy" is refused, because it is not
    // narrowed to a show of theirs.
    EXPECT_EQ(list(*owner, Query(invitations).whereEqualTo("createdBy", ownerId)), -denied);
}

// The published fixture profiles: every signed-in user lists them, nobody writes them from the
// application, and nobody signed in reads nothing.
TEST(FirestoreEmulatorRules, FixtureProfilesAreReadBySignedInUsersAndWrittenByNobody) {
    const char* host = std::getenv("VELUMBRA_TEST_FIRESTORE_EMULATOR");
    if (!host || !*host)
        GTEST_SKIP() << "No Firestore emulator: VELUMBRA_TEST_FIRESTORE_EMULATOR is unset";
    auto client = [&](std::optional<std::string> uid) {
        FirestoreDocumentDatabaseOptions options;
        options.target = host;
        options.projectId = "demo-velumbra";
        options.emulator = true;
        if (uid)
            options.idToken = [token = emulatorIdToken(*uid)](bool) { return token; };
        else
            options.idToken = [](bool) { return std::string(); };
        return std::make_unique<FirestoreDocumentDatabase>(options);
    };
    FirestoreDocumentDatabaseOptions ownerOptions;
    ownerOptions.target = host;
    ownerOptions.projectId = "demo-velumbra";
    ownerOptions.emulator = true;
    FirestoreDocumentDatabase publisher(ownerOptions);  // the emulator's owner, past the rules
    const std::string id = "profile" + std::to_string(QRandomGenerator::global()->generate64());
    const DocumentPath profile = DocumentPath::fromString("fixtureProfiles/" + id);
    ASSERT_FALSE(awaitWrite([&](WriteCompletion c) { publisher.setData(profile, {{"name", "Par"}}, c); }));

    // This user belongs to no show, so being signed in is what the listing rests on.
    auto user = client("profiles-reader");
    auto listed = await<DocumentResult<QuerySnapshot>>(
        [&](auto done) { user->getDocuments(Query(CollectionPath::fromString("fixtureProfiles")), done); });
    ASSERT_TRUE(listed.ok()) << listed.error().message;
    // Searches for the one profile instead of comparing the whole list, since earlier runs may
    // have left others in the shared collection.
    EXPECT_TRUE(std::any_of(listed.value().documents.begin(), listed.value().documents.end(),
                            [&](const DocumentSnapshot& d) { return d.documentId() == id; }));
    auto written = awaitWrite([&](WriteCompletion c) { user->setData(profile, {{"name", "Mine"}}, c); });
    ASSERT_TRUE(written);
    EXPECT_EQ(written->code, Code::permissionDenied);
    EXPECT_EQ(written->message, "Missing or insufficient permissions.") << "the rules' own text stays in the log";

    auto nobody = client(std::nullopt);
    auto read = await<DocumentResult<DocumentSnapshot>>([&](auto done) { nobody->getDocument(profile, done); });
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().code, Code::permissionDenied);
}

// Reports sent to the project under the shipped rules: each written by the user it names (an
// error report naming nobody by anyone, bounded) and read by nobody here; a feedback report then
// gains only its stored copy's address.
TEST(FirestoreEmulatorRules, ReportsAreWrittenByTheUserTheyNameAndReadByNobody) {
    const char* host = std::getenv("VELUMBRA_TEST_FIRESTORE_EMULATOR");
    if (!host || !*host)
        GTEST_SKIP() << "No Firestore emulator: VELUMBRA_TEST_FIRESTORE_EMULATOR is unset";
    const std::string run = std::to_string(QRandomGenerator::global()->generate64());
    const std::string me = "reporter" + run;
    FirestoreDocumentDatabaseOptions options;
    options.target = host;
    options.projectId = "demo-velumbra";
    options.emulator = true;
    options.idToken = [token = emulatorIdToken(me)](bool) { return token; };
    FirestoreDocumentDatabase db(options);
    const auto code = [](const std::optional<DocumentDatabaseError>& e) { return e ? int(e->code) : 0; };
    const int denied = int(Code::permissionDenied);
    // Writes as the signed-in reporter and returns the error code, with 0 for success.
    const auto set = [&](const std::string& path, const Json& data) {
        return code(awaitWrite([&](WriteCompletion c) { db.setData(DocumentPath::fromString(path), data, c); }));
    };
    const auto update = [&](const std::string& path, const Json& data) {
        return code(awaitWrite([&](WriteCompletion c) { db.updateData(DocumentPath::fromString(path), data, c); }));
    };

    EXPECT_EQ(set("errorLogs/E" + run, {{"userId", me}, {"message", "m"}}), 0);
    EXPECT_EQ(set("errorLogs/A" + run, {{"message", "m"}}), 0);
    EXPECT_EQ(set("errorLogs/O" + run, {{"userId", "someone-else"}}), denied);
    // The report exists and still names its author, so this refusal shows that a report cannot be
    // rewritten once it is in.
    EXPECT_EQ(set("errorLogs/E" + run, {{"userId", me}, {"message", "other"}}), denied);
    auto read = await<DocumentResult<DocumentSnapshot>>(
        [&](auto done) { db.getDocument(DocumentPath::fromString("errorLogs/E" + run), done); });
    // Even the user who wrote the report cannot read it back.
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().code, Code::permissionDenied);

    // Nobody signed in (a failed sign-in's report): a report naming nobody, of its own fields,
    // its texts bounded, goes in once and is read by nobody.
    FirestoreDocumentDatabaseOptions nobodyOptions = options;
    nobodyOptions.idToken = [](bool) { return std::string(); };
    FirestoreDocumentDatabase nobody(nobodyOptions);
    const auto anonymous = [&](const std::string& path, const Json& data) {
        return code(awaitWrite([&](WriteCompletion c) { nobody.setData(DocumentPath::fromString(path), data, c); }));
    };
    // Each row changes one thing about a report. The first two rows share an identifier and must
    // keep their order, since the second tests writing over the first. The pairs at 16,384 and
    // 16,385 and at 1,024 and 1,025 characters fix where the bounds lie. The text of 900,000
    // characters stays below the document limit of 1 MiB, so its refusal comes from the rules and
    // not from the size check.
    const struct {
        const char* name;
        std::string id;
        Json data;
        bool allowed;
    } reports[] = {
        {"naming nobody", "N" + run, {{"message", "Sign-in failed"}, {"category", "auth"}, {"severity", "error"}}, true},
        {"written again", "N" + run, {{"message", "other"}}, false},
        {"naming a user", "U" + run, {{"message", "m"}, {"userId", me}}, false},
        {"a field of its own", "X" + run, {{"message", "m"}, {"payload", "x"}}, false},
        {"a message at the bound", "B" + run, {{"message", std::string(16384, 'x')}}, true},
        {"a message past the bound", "L" + run, {{"message", std::string(16385, 'x')}}, false},
        {"a message that is no text", "T" + run, {{"message", 7}}, false},
        {"an app version at the bound", "V" + run, {{"message", "m"}, {"appVersion", std::string(1024, 'x')}}, true},
        {"an app version past the bound", "W" + run, {{"message", "m"}, {"appVersion", std::string(1025, 'x')}}, false},
        {"a system version past the bound", "S" + run, {{"osVersion", std::string(900000, 'x')}}, false},
        {"a status that is a list", "Q" + run, {{"status", Json::array({"a", "b"})}}, false},
        {"a code that is text", "C" + run, {{"code", "seven"}}, false},
        {"a time stamp that is text", "Z" + run, {{"timestamp", "today"}}, false},
    };
    for (const auto& report : reports)
        EXPECT_EQ(anonymous("errorLogs/" + report.id, report.data), report.allowed ? 0 : denied) << report.name;
    // The bound on long texts also holds for a signed-in user who names themselves, here on the
    // field "details".
    EXPECT_EQ(set("errorLogs/D" + run, {{"userId", me}, {"details", std::string(16385, 'x')}}), denied);
    auto unread = await<DocumentResult<DocumentSnapshot>>(
        [&](auto done) { nobody.getDocument(DocumentPath::fromString("errorLogs/N" + run), done); });
    ASSERT_FALSE(unread.ok());
    EXPECT_EQ(unread.error().code, Code::permissionDenied);

    // The next two updates reach the same report: adding the address of the stored copy passes,
    // while changing the comment does not.
    EXPECT_EQ(set("chatFeedback/F" + run, {{"userId", me}, {"userComment", "c"}}), 0);
    EXPECT_EQ(update("chatFeedback/F" + run, {{"storageURL", "gs://x"}}), 0);
    EXPECT_EQ(update("chatFeedback/F" + run, {{"userComment", "d"}}), denied);
    EXPECT_EQ(set("chatFeedback/G" + run, {{"userId", "someone-else"}}), denied);
}

// The process-wide database follows FIRESTORE_EMULATOR_HOST; nobody signed in, the rules
// let it read nothing.
TEST(FirestoreEmulatorWiring, SharedDatabaseIsTheEmulatorNamedByTheEnvironment) {
    const char* host = std::getenv("VELUMBRA_TEST_FIRESTORE_EMULATOR");
    if (!host || !*host)
        GTEST_SKIP() << "No Firestore emulator: VELUMBRA_TEST_FIRESTORE_EMULATOR is unset";
    // Set before shared() is called, because the choice of backend is made when the instance is
    // created.
    qputenv("FIRESTORE_EMULATOR_HOST", host);
    // Drops an instance that an earlier test may have left, which shared() would otherwise return
    // without looking at the environment.
    DocumentDatabase::setShared(nullptr);
    auto shared = DocumentDatabase::shared();
    qunsetenv("FIRESTORE_EMULATOR_HOST");
    // Cleared ahead of the assertions, which can leave the test early, so later tests do not
    // inherit the emulator. The local pointer keeps this database alive for the read below.
    DocumentDatabase::setShared(nullptr);
    // shared() falls back to the embedded store when no cloud database is configured, so the type
    // has to be checked.
    ASSERT_TRUE(dynamic_cast<FirestoreDocumentDatabase*>(shared.get()));
    auto read = await<DocumentResult<DocumentSnapshot>>(
        [&](auto done) { shared->getDocument(DocumentPath::fromString("shows/anyShow"), done); });
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().code, Code::permissionDenied);
}

// Runs each contract test once per backend. The cloud half skips itself in SetUp when no emulator
// is named.
INSTANTIATE_TEST_SUITE_P(Backends, DocumentDatabaseContract, ::testing::Values(Backend::embedded, Backend::cloud),
                         backendName);

}  // namespace document_database_contract_test
}  // namespace velumbra

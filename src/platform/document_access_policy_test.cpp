/*
 * Tests a database layer that asks a policy before it passes writes and listings to an inner
 * store. The rig puts that layer over an embedded store in a temporary directory, with a policy
 * that both refuses and records. Writes enter through the checked layer, while stored state is
 * read from the raw store beneath it, so a refused write can be shown to have left nothing behind.
 * Results arrive by callback, so the helpers wait for the completion before a test looks at
 * either. The later tests build further layers with an open policy and with an inner store
 * declared to enforce the rules itself.
 */
#include "platform/document_access_policy.h"

#include "platform/document_database_embedded.h"
#include "test_environment.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velumbra {
namespace {

using Code = DocumentDatabaseErrorCode;

// Refuses any commit that leaves a document under "locked/" with "open" not true, and every
// listing of "locked"; remembers what it was shown.
class LockedPolicy final : public DocumentAccessPolicy {
public:
    bool checksAccess() const override { return true; }
    std::optional<std::string> refuseCommit(const std::optional<std::string>& userId,
                                            const std::vector<DocumentEffect>& effects,
                                            const DocumentLookup&) const override {
        // Recorded before judging, so a refused commit is remembered too. The transaction test
        // relies on this when it counts the effects of a commit that was turned down.
        lastUser = userId;
        lastEffects = effects;
        // A deletion has no after state, and a document without "open" reads as false, so both are
        // refused under "locked". One such effect refuses the commit, whatever the others hold.
        for (const DocumentEffect& effect : effects)
            if (effect.path.segments()[0] == "locked" && !(effect.after && effect.after->value("open", false)))
                return std::string("locked");
        return std::nullopt;
    }
    std::optional<std::string> refuseListing(const std::optional<std::string>&, const Query& query,
                                             const DocumentLookup&) const override {
        return query.collection().toString() == "locked" ? std::optional<std::string>("locked") : std::nullopt;
    }
    // Mutable because the policy methods are const, yet the tests need to see what they were
    // given.
    mutable std::optional<std::string> lastUser;
    mutable std::vector<DocumentEffect> lastEffects;
};

// Keeps the raw store and the checked layer side by side over one file, so a test can write
// through one and verify through the other.
struct AccessRig {
    QTemporaryDir dir;
    std::shared_ptr<EmbeddedDocumentDatabase> raw;
    std::shared_ptr<LockedPolicy> policy = std::make_shared<LockedPolicy>();
    std::shared_ptr<AccessCheckedDocumentDatabase> db;

    AccessRig() {
        EmbeddedDocumentDatabaseOptions options;
        options.filePath = dir.filePath("documents.sqlite");
        // The store and the checking layer get the same fixed time, so a server time stamp has a
        // known value, 1000 seconds, wherever it is resolved.
        options.serverClock = [] { return Timestamp::fromSecondsSince1970(1000); };
        raw = std::make_shared<EmbeddedDocumentDatabase>(options);
        AccessCheckedDocumentDatabase::Options checked;
        checked.inner = raw;
        checked.policy = policy;
        checked.currentUserId = [] { return std::optional<std::string>("u1"); };
        checked.now = [] { return Timestamp::fromSecondsSince1970(1000); };
        db = std::make_shared<AccessCheckedDocumentDatabase>(checked);
    }
    // Turns an asynchronous write into a returned error. The starter may write to any database,
    // not just the rig's own, since it only has to call the completion.
    std::optional<DocumentDatabaseError> write(const std::function<void(WriteCompletion)>& start) {
        bool done = false;
        std::optional<DocumentDatabaseError> error;
        start([&](const std::optional<DocumentDatabaseError>& e) {
            error = e;
            // Success also delivers an empty error, so a separate flag is needed to tell a
            // finished write from one still pending.
            done = true;
        });
        EXPECT_TRUE(testing::waitUntil([&] { return done; }, std::chrono::seconds(10)));
        return error;
    }
    // Reads past the policy, so a refusal cannot hide the stored state. A failed read and a
    // missing document both come back empty.
    std::optional<Json> stored(const char* path) {
        std::optional<DocumentResult<DocumentSnapshot>> result;
        raw->getDocument(DocumentPath::fromString(path), [&](DocumentResult<DocumentSnapshot> r) { result.emplace(r); });
        EXPECT_TRUE(testing::waitUntil([&] { return result.has_value(); }));
        return result->ok() && result->value().exists ? std::optional<Json>(result->value().data) : std::nullopt;
    }
};

// The policy sees each document before and after the write, server times resolved; a refusal
// is permission denied and writes nothing, for plain writes and for a transaction as a whole.
TEST(AccessCheckedDocumentDatabase, ChecksWritesAndWholeCommitsAgainstThePolicy) {
    AccessRig rig;
    const auto path = [](const char* p) { return DocumentPath::fromString(p); };
    EXPECT_FALSE(rig.write([&](WriteCompletion done) {
        rig.db->setData(path("locked/a"), Json{{"open", true}, {"at", FieldValue::serverTimestamp()}}, done);
    }));
    ASSERT_EQ(rig.policy->lastEffects.size(), 1u);
    EXPECT_EQ(rig.policy->lastUser, "u1");
    EXPECT_FALSE(rig.policy->lastEffects[0].before);
    // The policy must see the time the marker stands for, not the marker, or it could not judge
    // rules about times.
    EXPECT_EQ(rig.policy->lastEffects[0].after,
              (Json{{"open", true}, {"at", Json(Timestamp::fromSecondsSince1970(1000))}}));

    // Compares the message as well, which shows that the caller gets the fixed text and not the
    // policy's own reason, "locked".
    const auto refused = [](const std::optional<DocumentDatabaseError>& e) {
        return e && e->code == Code::permissionDenied && e->message == permissionDeniedMessage;
    };
    EXPECT_TRUE(refused(rig.write([&](WriteCompletion done) { rig.db->updateData(path("locked/a"), Json{{"open", false}}, done); })));
    EXPECT_TRUE(refused(rig.write([&](WriteCompletion done) { rig.db->deleteDocument(path("locked/a"), done); })));
    // A merge keeps "open", so it passes.
    EXPECT_FALSE(rig.write([&](WriteCompletion done) {
        rig.db->setData(path("locked/a"), Json{{"note", 1}}, SetOptions{true}, done);
    }));
    EXPECT_EQ(rig.stored("locked/a")->value("note", 0), 1);
    // The path has a generated identifier, but the policy looks at the first segment and still
    // refuses. The result type differs from a plain write's, so it is reduced to its error.
    EXPECT_TRUE(refused(rig.write([&](WriteCompletion done) {
        rig.db->addDocument(CollectionPath::fromString("locked"), Json{{"open", false}},
                            [done](DocumentResult<DocumentPath> r) {
                                done(r.ok() ? std::nullopt : std::optional<DocumentDatabaseError>(r.error()));
                            });
    })));
    // The policy has no objection under "free", so the missing document must surface as notFound
    // and not as a denial.
    const auto updateMissing = rig.write([&](WriteCompletion done) { rig.db->updateData(path("free/none"), Json{{"x", 1}}, done); });
    ASSERT_TRUE(updateMissing);
    EXPECT_EQ(updateMissing->code, Code::notFound);

    // A transaction whose writes are fine but one: nothing of it lands.
    std::optional<DocumentResult<Json>> outcome;
    rig.db->runTransaction(
        [&](Transaction& t) -> DocumentResult<Json> {
            // The read comes first because a transaction takes its reads before its writes.
            if (auto read = t.getDocument(path("locked/a")); !read)
                return read.error();
            t.setData(path("free/b"), Json{{"x", 1}});
            t.updateData(path("locked/a"), Json{{"open", false}});
            return Json("done");
        },
        [&](DocumentResult<Json> r) { outcome.emplace(r); });
    ASSERT_TRUE(testing::waitUntil([&] { return outcome.has_value(); }, std::chrono::seconds(10)));
    ASSERT_FALSE(outcome->ok());
    EXPECT_EQ(outcome->error().code, Code::permissionDenied);
    EXPECT_FALSE(rig.stored("free/b"));
    EXPECT_EQ(rig.stored("locked/a")->value("open", false), true);
    // Two effects, for "free/b" and "locked/a", show that the policy was given both writes in one
    // call.
    EXPECT_EQ(rig.policy->lastEffects.size(), 2u) << "the commit is judged whole";
}

TEST(AccessCheckedDocumentDatabase, ListingsAreCheckedAndTheDefaultPolicyLetsEverythingThrough) {
    AccessRig rig;
    std::optional<DocumentResult<QuerySnapshot>> listed;
    // The collection is still empty here, so the refusal rests on its name and not on any
    // document.
    rig.db->getDocuments(Query(CollectionPath::fromString("locked")),
                         [&](DocumentResult<QuerySnapshot> r) { listed.emplace(r); });
    ASSERT_TRUE(testing::waitUntil([&] { return listed.has_value(); }));
    ASSERT_FALSE(listed->ok());
    EXPECT_EQ(listed->error().code, Code::permissionDenied);

    // This layer shares the rig's raw store but uses the base policy, so the write that
    // LockedPolicy would refuse goes through.
    AccessCheckedDocumentDatabase::Options open;
    open.inner = rig.raw;
    open.policy = std::make_shared<DocumentAccessPolicy>();
    AccessCheckedDocumentDatabase unchecked(open);
    EXPECT_FALSE(rig.write([&](WriteCompletion done) {
        unchecked.setData(DocumentPath::fromString("locked/z"), Json{{"open", false}}, done);
    }));
    int snapshots = 0;
    auto registration = unchecked.addQueryListener(Query(CollectionPath::fromString("locked")),
                                                   [&](const QuerySnapshot* s, const DocumentDatabaseError*) {
                                                       // Counts just those snapshots that hold exactly one
                                                       // document. An error arrives with a null snapshot
                                                       // and adds nothing, so a refused listener would make
                                                       // the wait fail.
                                                       snapshots += s && s->documents.size() == 1 ? 1 : 0;
                                                   });
    EXPECT_TRUE(testing::waitUntil([&] { return snapshots == 1; }));
    registration.remove();
}

// Over a service that enforces the rules itself the layer reads and judges nothing (it could
// not read what the rules hide from the user): the service's answer is the one that counts.
TEST(AccessCheckedDocumentDatabase, LeavesJudgingToAServiceThatEnforcesTheRules) {
    AccessRig rig;
    EmbeddedDocumentDatabaseOptions options;
    // A file of its own keeps this store apart from the one the rig has open.
    options.filePath = rig.dir.filePath("service.sqlite");
    AccessCheckedDocumentDatabase::Options checked;
    checked.inner = std::make_shared<EmbeddedDocumentDatabase>(options);
    checked.innerEnforcesRules = true;  // as the cloud database's service does
    checked.policy = rig.policy;
    checked.currentUserId = [] { return std::optional<std::string>("u1"); };
    AccessCheckedDocumentDatabase db(checked);
    EXPECT_FALSE(rig.write([&](WriteCompletion done) {
        db.setData(DocumentPath::fromString("locked/a"), Json{{"open", false}}, done);
    }));
    // LockedPolicy would have recorded and refused this write, so an empty record together with
    // success shows that it was not asked.
    EXPECT_TRUE(rig.policy->lastEffects.empty());
    std::optional<DocumentResult<QuerySnapshot>> listed;
    db.getDocuments(Query(CollectionPath::fromString("locked")), [&](DocumentResult<QuerySnapshot> r) { listed.emplace(r); });
    ASSERT_TRUE(testing::waitUntil([&] { return listed.has_value(); }));
    ASSERT_TRUE(listed->ok());
    EXPECT_EQ(listed->value().documents.size(), 1u);
}

}  // namespace
}  // namespace velumbra

/*
 * Checks the cache against a real document store wrapped in a database whose reads can be counted,
 * recorded and made to fail. Profiles are seeded straight into the store, lookups go through the
 * wrapper, and each test waits for the queued reads to finish before it looks at the cache.
 * Covered are the chunking of lists, the retry after failure, the merging of repeated lookups and
 * the choice of name.
 */
#include "cloud/shows/user_cache.h"

#include "cloud/model/testing/document_file.h"
#include "cloud/shows/testing/steered_document_database.h"
#include "log_capture.h"
#include "test_environment.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace {

// Each member is built from the one above it, so their order must stay.
struct CacheRig {
    QString file = testing::newDocumentFile();
    std::shared_ptr<EmbeddedDocumentDatabase> store = testing::openDocumentFile(file);
    std::shared_ptr<testing::SteeredDocumentDatabase> db = std::make_shared<testing::SteeredDocumentDatabase>(store);
    UserCache cache{db};

    void seedUser(const std::string& id, Json extra = Json::object()) {
        Json data{{"email", id + "@example.com"},
                  {"createdAt", Timestamp::fromSecondsSince1970(1.6e9)},
                  {"lastLoginAt", Timestamp::fromSecondsSince1970(1.6e9)},
                  {"preferences", {{"autoConnect", true}}}};
        // Entries of extra replace or join the defaults; displayName is not among these, so a
        // plainly seeded user is shown by e-mail.
        data.update(extra);
        ASSERT_FALSE(testing::setAndWait(*store, DocumentPath::fromString("users/" + id), data));
    }
};

// Counting from 100 keeps the ids at three digits, so their text order matches their number order.
std::vector<std::string> userIds(int count) {
    std::vector<std::string> ids;
    for (int i = 0; i < count; ++i)
        ids.push_back("user" + std::to_string(100 + i));
    return ids;
}

TEST(UserCache, ListsAreReadTenAtATimeInOrderAndAFailingChunkSkipsOnlyItself) {
    CacheRig rig;
    const auto ids = userIds(23);
    for (const auto& id : ids)
        rig.seedUser(id);
    int queries = 0;
    rig.db->fail = [&](const std::string& operation, const std::string&) -> std::optional<DocumentDatabaseError> {
        // The count rises only for queries, and the second one, holding user110 to user119, fails.
        if (operation == "query" && ++queries == 2)
            return DocumentDatabaseError::make(DocumentDatabaseErrorCode::unavailable, "offline");
        return std::nullopt;
    };
    testing::LogCapture log;
    rig.cache.fetchAllIfNeeded(ids);
    EXPECT_TRUE(rig.cache.pendingFetches().empty()) << "pending only once the read starts";
    // Both conditions matter: nothing is pending before the read starts either, and the third
    // query is recorded before its answer is handled.
    ASSERT_TRUE(testing::waitUntil([&] { return rig.db->queries.size() == 3 && rig.cache.pendingFetches().empty(); }));
    std::vector<std::vector<std::string>> asked;
    for (const Query& query : rig.db->queries)
        asked.push_back(*query.documentIds());
    EXPECT_EQ(asked, (std::vector<std::vector<std::string>>{{ids.begin(), ids.begin() + 10},
                                                            {ids.begin() + 10, ids.begin() + 20},
                                                            {ids.begin() + 20, ids.end()}}));
    // 10 from the first chunk and 3 from the last.
    EXPECT_EQ(rig.cache.users().size(), 13u);
    EXPECT_TRUE(rig.cache.user("user100") && rig.cache.user("user122"));
    EXPECT_FALSE(rig.cache.user("user110"));
    EXPECT_EQ(log.count("com.velumbra.UserCache", "Error fetching users batch: offline"), 1);

    // Cached users start nothing; the failed ones are asked for again.
    rig.cache.fetchAllIfNeeded(ids);
    // The ten failed ids fit one chunk, so a single query brings the total to 4.
    ASSERT_TRUE(testing::waitUntil([&] { return rig.db->queries.size() == 4 && rig.cache.pendingFetches().empty(); }));
    EXPECT_EQ(rig.db->queries.back().documentIds()->size(), 10u);
    EXPECT_EQ(rig.cache.users().size(), 23u);
}

TEST(UserCache, OneReadPerPendingUserAndTheNameToShow) {
    CacheRig rig;
    rig.seedUser("ann", Json{{"displayName", ""}});
    rig.seedUser("bob");
    int reads = 0;
    rig.db->fail = [&](const std::string& operation, const std::string&) -> std::optional<DocumentDatabaseError> {
        // Adds 1 for a single read and 0 for anything else; the hook itself makes nothing fail.
        reads += operation == "get";
        return std::nullopt;
    };
    EXPECT_EQ(rig.cache.fetchIfNeeded("ann"), std::nullopt);
    // Neither call finds the id pending, so both queue a read; the second is dropped when it runs,
    // which the count of 1 below proves.
    EXPECT_EQ(rig.cache.fetchIfNeeded("ann"), std::nullopt);
    ASSERT_TRUE(testing::waitUntil([&] { return rig.cache.user("ann").has_value(); }));
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(rig.cache.fetchIfNeeded("ann"), "") << "an empty display name is shown as it is";

    rig.cache.fetchIfNeeded("bob");
    ASSERT_TRUE(testing::waitUntil([&] { return rig.cache.user("bob").has_value(); }));
    EXPECT_EQ(rig.cache.fetchIfNeeded("bob"), "bob");
    // Placed in the cache without a read, so the count stays at 2 (ann and bob); an address with
    // no "@" is shown whole.
    rig.cache.cacheUser("cy", std::string("plain"), std::nullopt, std::nullopt);
    EXPECT_EQ(rig.cache.fetchIfNeeded("cy"), "plain");

    // A user without a document leaves no trace and is read again next time.
    rig.cache.fetchIfNeeded("ghost");
    // Waiting for the pending set to empty as well is needed, because a lookup made while ghost is
    // still pending would start no fourth read.
    ASSERT_TRUE(testing::waitUntil([&] { return reads == 3 && rig.cache.pendingFetches().empty(); }));
    rig.cache.fetchIfNeeded("ghost");
    ASSERT_TRUE(testing::waitUntil([&] { return reads == 4 && rig.cache.pendingFetches().empty(); }));
    EXPECT_FALSE(rig.cache.user("ghost"));
}

}  // namespace
}  // namespace velumbra

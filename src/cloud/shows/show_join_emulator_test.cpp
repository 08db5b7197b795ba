// Joining by code over the cloud client behind the application's access layer, against the
// Firestore emulator with resources/firestore.rules (started by scripts/firestore-emulator): a
// stranger may not read the show before joining, so nothing on the way may need to.

#include "cloud/auth/testing/scripted_auth_client.h"
#include "cloud/model/firestore_path.h"
#include "cloud/shows/show_access_policy.h"
#include "cloud/shows/show_manager.h"
#include "platform/delayed_task_scheduler.h"
#include "platform/document_database_firestore.h"
#include "platform/user_defaults.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

namespace velumbra {
namespace show_join_emulator_test {

using testing::waitUntil;

// One user's device: a cloud client carrying the user's token, wrapped as main.cpp wraps it.
struct Device {
    // Default member initialisers run before this body, so `client` and `defaults` already exist
    // when it uses them.
    Device(const std::string& host, std::string userId) : uid(std::move(userId)) {
        FirestoreDocumentDatabaseOptions options;
        options.target = host;
        options.projectId = "demo-velumbra";
        options.emulator = true;
        // The token is made once, when the lambda is created, and held by value. The bool argument
        // is ignored, so every call returns the same token.
        options.idToken = [token = FirestoreDocumentDatabase::emulatorIdToken("demo-velumbra", uid, false)](bool) {
            return token;
        };
        cloud = std::make_shared<FirestoreDocumentDatabase>(options);
        // The same uid goes into the token and the signed-in user, so the access layer and the
        // emulator's rules judge one identity.
        client->user = AuthUser{uid, false};
        db = ShowAccessPolicy::wrap(cloud, client);
        ShowManager::Options shows;
        shows.database = db;
        // A raw pointer: `defaults` keeps ownership and is declared before `manager`, so it is
        // destroyed after it.
        shows.defaults = defaults.get();
        shows.scheduler = std::make_shared<ManualDelayedTaskScheduler>();
        // Captures `this`, so a Device has to stay at its address for as long as its manager may
        // ask for the user.
        shows.currentUser = [this] { return User{uid, std::string(), {}, {}, false}; };
        manager = std::make_unique<ShowManager>(std::move(shows));
    }

    std::string uid;
    std::shared_ptr<FirestoreDocumentDatabase> cloud;
    std::shared_ptr<testing::ScriptedAuthClient> client = std::make_shared<testing::ScriptedAuthClient>();
    std::shared_ptr<DocumentDatabase> db;
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::unique_ptr<ShowManager> manager;
};

// Turns a callback operation into a plain return value: `start` receives the completion, and the
// wait lasts up to 60 seconds. On a timeout the expectation fails and a `deadlineExceeded` error
// comes back, so the caller's own `ok()` check stops the test instead of an empty optional being
// read. Callers name T because it can't be deduced from a lambda.
template <typename T>
DocumentResult<T> awaitResult(const std::function<void(std::function<void(DocumentResult<T>)>)>& start) {
    std::optional<DocumentResult<T>> result;
    start([&](DocumentResult<T> r) { result.emplace(std::move(r)); });
    EXPECT_TRUE(waitUntil([&] { return result.has_value(); }, std::chrono::seconds(60)));
    return result ? *result
                  : DocumentResult<T>(DocumentDatabaseError::make(DocumentDatabaseErrorCode::deadlineExceeded, "no answer"));
}

// A stranger reads nothing of the show; with the owner's code they join as its editor and read
// and write it; the used code admits nobody else, who still reads nothing.
TEST(FirestoreEmulatorJoinByCode, AStrangerJoinsWithACodeAndOnlyWithIt) {
    // An empty variable counts as unset, so the test is skipped rather than run against a blank
    // host.
    const char* host = std::getenv("VELUMBRA_TEST_FIRESTORE_EMULATOR");
    if (!host || !*host)
        GTEST_SKIP() << "No Firestore emulator: VELUMBRA_TEST_FIRESTORE_EMULATOR is unset";
    // A random suffix gives each run its own three users, so documents left in the emulator by an
    // earlier run don't belong to them.
    const std::string run = std::to_string(QRandomGenerator::global()->generate64());
    Device owner(host, "owner" + run), joiner(host, "joiner" + run), late(host, "late" + run);

    auto show = awaitResult<FirestoreShow>([&](auto done) { owner.manager->createShow("Gala", owner.uid, false, done); });
    ASSERT_TRUE(show.ok()) << show.error().message;
    const std::string showId = *show.value().id;
    const DocumentPath showPath = FirestorePath::showDocument(showId);
    const auto readShow = [&](Device& device) {
        return awaitResult<DocumentSnapshot>([&](auto done) { device.db->getDocument(showPath, done); });
    };
    // This refusal is the baseline: without it, the successful read after joining would not show
    // that the join granted the access.
    auto strangerRead = readShow(joiner);
    ASSERT_FALSE(strangerRead.ok());
    EXPECT_EQ(strangerRead.error().code, DocumentDatabaseErrorCode::permissionDenied);

    auto code = awaitResult<std::string>([&](auto done) {
        owner.manager->createInvitation(showId, "Gala", owner.uid, CollaboratorRole::editor, 86400, done);
    });
    // Asserted rather than expected, because `code.value()` is used from here on.
    ASSERT_TRUE(code.ok()) << code.error().message;
    auto joined = awaitResult<FirestoreShow>([&](auto done) { joiner.manager->joinShow(code.value(), joiner.uid, done); });
    ASSERT_TRUE(joined.ok()) << joined.error().message;
    // The role is the one the owner put in the invitation; the joiner passes only the code and
    // their own uid.
    EXPECT_EQ(joined.value().collaborators.at(joiner.uid).role, CollaboratorRole::editor);
    EXPECT_EQ(joined.value().collaborators.at(joiner.uid).status, CollaboratorStatus::accepted);
    EXPECT_TRUE(readShow(joiner).ok());
    // Two layers: the outer optional tells that the callback ran, the inner one holds its error. A
    // successful write therefore leaves the outer set and the inner empty, which is what
    // `EXPECT_FALSE(*written)` checks; the message is read only when that fails.
    std::optional<std::optional<DocumentDatabaseError>> written;
    joiner.db->setData(FirestorePath::showDocument(showId, "fixtures", "F1"), Json{{"name", "Wash"}},
                       [&](const std::optional<DocumentDatabaseError>& e) { written = e; });
    ASSERT_TRUE(waitUntil([&] { return written.has_value(); }, std::chrono::seconds(60)));
    EXPECT_FALSE(*written) << (*written)->message;

    // Same code, different user: the refusal has to come from the code being spent, which the
    // exact text of `invitationAlreadyUsed` confirms.
    auto again = awaitResult<FirestoreShow>([&](auto done) { late.manager->joinShow(code.value(), late.uid, done); });
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().message, "This invitation has already been used.");
    // Reading again shows that the failed join left no access behind.
    auto lateRead = readShow(late);
    ASSERT_FALSE(lateRead.ok());
    EXPECT_EQ(lateRead.error().code, DocumentDatabaseErrorCode::permissionDenied);
}

}  // namespace show_join_emulator_test
}  // namespace velumbra

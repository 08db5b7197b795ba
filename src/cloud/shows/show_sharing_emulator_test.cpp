// Two accounts of the Auth emulator, each with its own identity client, access layer and
// connection to one document file (two devices): a viewer joined by code changes nothing of the
// show until the owner makes them an editor. ctest's identity_emulator runs this with the
// emulator started by scripts/auth-emulator; elsewhere it skips.

#include "cloud/auth/auth_manager.h"
#include "cloud/auth/testing/scripted_auth_client.h"
#include "cloud/model/command_sync_handler.h"
#include "cloud/model/firestore_path.h"
#include "cloud/model/testing/document_file.h"
#include "cloud/shows/show_access_policy.h"
#include "cloud/shows/show_manager.h"
#include "cloud/sync/collection_sync_handlers.h"
#include "platform/auth_client_identity.h"
#include "platform/cloud_configuration.h"
#include "platform/delayed_task_scheduler.h"
#include "platform/environment.h"
#include "platform/user_defaults.h"

#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <cstdlib>

namespace velumbra {
namespace {

using testing::waitUntil;

// One account on its own device.
struct EmulatorAccount {
    // Members are destroyed in reverse order, so the manager goes before the defaults it points
    // to, and the folder, declared first, is removed last, after the client and the settings
    // object whose file lies in it.
    QTemporaryDir folder;
    std::unique_ptr<UserDefaults> clientDefaults =
        std::make_unique<UserDefaults>(folder.filePath(QStringLiteral("client.ini")));
    std::shared_ptr<IdentityAuthClient> client = std::make_shared<IdentityAuthClient>(*clientDefaults);
    std::shared_ptr<EmbeddedDocumentDatabase> connection;
    std::shared_ptr<DocumentDatabase> db;
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<ManualDelayedTaskScheduler> scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    // This AuthManager runs on a scripted client; the emulator account reaches the manager through
    // currentUser and the database through client.
    std::shared_ptr<AuthManager> auth = std::make_shared<AuthManager>(
        AuthManager::Options{std::make_shared<testing::ScriptedAuthClient>(), scheduler, {}, {}});
    std::unique_ptr<ShowManager> manager;
    std::string uid;

    // Creates a fresh account, waits for its uid, then builds the access layer and the manager on
    // the shared file. A failed ASSERT leaves only this method, so the caller has to look at
    // HasFatalFailure before it uses db or manager.
    void open(const QString& file) {
        // Twelve hex digits of a new UUID keep the address unique, so a further run against an
        // emulator that still holds older accounts does not collide.
        const std::string email =
            "share-" + QUuid::createUuid().toString(QUuid::Id128).left(12).toStdString() + "@example.test";
        bool done = false;
        client->createUser(email, "secret-1", [&](std::optional<AuthUser> user, std::optional<AuthClientError> error) {
            EXPECT_FALSE(error) << (error ? error->message : "");
            if (user)
                uid = user->uid;
            done = true;
        });
        ASSERT_TRUE(waitUntil([&] { return done; }, std::chrono::seconds(30)));
        ASSERT_FALSE(uid.empty());
        connection = testing::openDocumentFile(file);
        // Both the manager and the handlers made on db go through this layer, which is tied to the
        // account's own client, so each device is judged as its own user.
        db = ShowAccessPolicy::wrap(connection, client);
        ShowManager::Options options;
        options.database = db;
        options.defaults = defaults.get();
        options.auth = auth;
        options.scheduler = scheduler;
        // The lambda keeps this and reads uid at each call, so the account must stay where it is
        // while the manager lives.
        options.currentUser = [this] { return User{uid, std::string(), {}, {}, false}; };
        manager = std::make_unique<ShowManager>(std::move(options));
    }
};

// Turns a callback call into a returned value. T cannot be deduced from a lambda argument, so
// callers name it. If nothing arrives within 20 seconds, the result is a deadlineExceeded error,
// which lets callers test ok() without meeting an empty optional.
template <typename T>
DocumentResult<T> awaitShowResult(const std::function<void(std::function<void(DocumentResult<T>)>)>& start) {
    std::optional<DocumentResult<T>> result;
    start([&](DocumentResult<T> r) { result.emplace(std::move(r)); });
    EXPECT_TRUE(waitUntil([&] { return result.has_value(); }, std::chrono::seconds(20)));
    return result ? *result : DocumentResult<T>(DocumentDatabaseError::make(DocumentDatabaseErrorCode::deadlineExceeded, "no answer"));
}

TEST(AuthEmulatorShowSharing, AViewerByCodeChangesNothingUntilMadeEditor) {
    const char* host = std::getenv("VELUMBRA_TEST_AUTH_EMULATOR");
    if (!host || !*host)
        GTEST_SKIP() << "needs the Auth emulator: ctest runs these as identity_emulator";
    // The overrides and the loaded configuration are in place before the accounts are declared,
    // because the accounts' member initialisers construct the identity clients.
    EnvironmentSwitches::setOverride(QStringLiteral("VELUMBRA_CLOUD_CONFIG"),
                                     testing::sourceTreePath(QStringLiteral("tests/support/GoogleService-Info.plist")));
    EnvironmentSwitches::setOverride(QStringLiteral("VELUMBRA_AUTH_EMULATOR_HOST"), QString::fromLatin1(host));
    CloudConfiguration::setCurrent(CloudConfiguration::load(*UserDefaults::inMemory()));

    const QString file = testing::newDocumentFile();
    EmulatorAccount a, b;
    a.open(file);
    b.open(file);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NE(a.uid, b.uid);

    // A makes a show and a viewer code; B joins with it.
    auto show = awaitShowResult<FirestoreShow>([&](auto done) { a.manager->createShow("Gala", a.uid, false, done); });
    ASSERT_TRUE(show.ok()) << show.error().message;
    const std::string showId = *show.value().id;
    auto code = awaitShowResult<std::string>([&](auto done) {
        a.manager->createInvitation(showId, "Gala", a.uid, CollaboratorRole::viewer, 86400, done);
    });
    ASSERT_TRUE(code.ok()) << code.error().message;
    auto joined = awaitShowResult<FirestoreShow>([&](auto done) { b.manager->joinShow(code.value(), b.uid, done); });
    ASSERT_TRUE(joined.ok()) << joined.error().message;
    EXPECT_EQ(joined.value().collaborators.at(b.uid).role, CollaboratorRole::viewer);

    // B's fixture edit and blackout command are refused.
    FixtureSyncHandler fixturesOfB(b.db);
    std::vector<DocumentDatabaseError> errorsOfB;
    fixturesOfB.onError = [&](const std::string&, const DocumentDatabaseError& e) { errorsOfB.push_back(e); };
    FirestoreFixture fixture;
    fixture.name = "Wash by B";
    fixture.profileId = "vireo-wash-19";
    fixture.dmxAddress = 1;
    fixture.universe = 1;
    // Pushes the same fixture under the same id each time, so B's role is what differs between the
    // two calls. The completion carries no error; a refusal shows only in errorsOfB.
    const auto pushOfB = [&] {
        bool done = false;
        fixturesOfB.push(fixture, "F1", showId, [&] { done = true; });
        EXPECT_TRUE(waitUntil([&] { return done; }, std::chrono::seconds(20)));
    };
    pushOfB();
    ASSERT_EQ(errorsOfB.size(), 1u);
    EXPECT_EQ(errorsOfB[0].code, DocumentDatabaseErrorCode::permissionDenied);
    CommandSyncHandler commandsOfB(b.db);
    auto blackout = awaitShowResult<std::string>([&](auto done) {
        commandsOfB.sendCommand(CommandType::blackout, EmptyCommandPayload{}, showId, b.uid, "device-b", done);
    });
    ASSERT_FALSE(blackout.ok());
    EXPECT_EQ(blackout.error().code, DocumentDatabaseErrorCode::permissionDenied);

    // Made editor, B's next edit reaches A's device.
    std::vector<std::string> namesAtA;
    // Registered on A's connection after the refused push. A snapshot of a document that does not
    // exist is skipped, so namesAtA holds only names that were really stored.
    auto listener = a.db->addDocumentListener(FirestorePath::showDocument(showId, "fixtures", "F1"),
                                              [&](const DocumentSnapshot* s, const DocumentDatabaseError*) {
                                                  if (s && s->exists)
                                                      namesAtA.push_back(s->data.value("name", ""));
                                              });
    bool roleChanged = false;
    a.manager->updateCollaboratorRole(showId, b.uid, CollaboratorRole::editor,
                                      [&](const std::optional<DocumentDatabaseError>& e) {
                                          EXPECT_FALSE(e) << e->message;
                                          roleChanged = true;
                                      });
    ASSERT_TRUE(waitUntil([&] { return roleChanged; }, std::chrono::seconds(20)));
    pushOfB();
    // Still the one error from the first push; the second added none.
    EXPECT_EQ(errorsOfB.size(), 1u);
    // The empty check has to come before back(), which is undefined on an empty vector.
    EXPECT_TRUE(waitUntil([&] { return !namesAtA.empty() && namesAtA.back() == "Wash by B"; }, std::chrono::seconds(20)));
    // The callback writes to namesAtA by reference, so it is removed before that vector goes out
    // of scope.
    listener.remove();
}

}  // namespace
}  // namespace velumbra

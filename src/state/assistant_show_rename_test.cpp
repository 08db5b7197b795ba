// The assistant's rename through the real show manager: a failed write of the assistant's
// rename does not undo a later rename that was still pending.

#include "assistant/actions/scene_chat_action_applier.h"
#include "cloud/auth/auth_manager.h"
#include "cloud/auth/testing/scripted_auth_client.h"
#include "cloud/model/testing/document_file.h"
#include "cloud/shows/show_manager.h"
#include "cloud/shows/testing/steered_document_database.h"
#include "dmx/output/physical_output_provider.h"
#include "dmx/output/siudi_interface.h"
#include "dmx/output/usb_dmx_interface.h"
#include "model/patched_fixture_store.h"
#include "platform/local_object_store.h"
#include "platform/user_defaults.h"
#include "show/scenes/show_record_store.h"
#include "state/app_state.h"
#include "state/managed_show_service.h"
#include "test_environment.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velumbra {
namespace assistant_show_rename_test {

// Runs the assistant's rename against a real ShowManager. The manager talks to `db`, which can
// hold or fail operations, while seeding, read-back and the application state use `file` directly,
// so the checks aren't affected by the steering.
class AssistantRenameThroughTheShowManager : public ::testing::Test {
protected:
    void SetUp() override {
        const Json added = Timestamp::fromSecondsSince1970(1.7e9);
        // The returned value is an optional error, so false means the document was written. It
        // must exist before sign-in, and "u1" has to match the signed-in user below, both as owner
        // and as accepted collaborator.
        ASSERT_FALSE(testing::setAndWait(*file, DocumentPath::fromString("shows/S"),
                                         Json{{"name", "Untitled Show"},
                                              {"nameIsAuto", true},
                                              {"ownerId", "u1"},
                                              {"collaborators", {{"u1", {{"role", "owner"}, {"status", "accepted"}, {"addedAt", added}}}}},
                                              {"createdAt", added},
                                              {"schemaVersion", 2}}));
        ShowManager::Options options;
        options.database = db;
        options.defaults = defaults.get();
        options.auth = auth;
        options.scheduler = scheduler;
        options.currentUser = [] { return User{"u1", std::string("ada@example.com"), std::nullopt, std::nullopt, false}; };
        manager = std::make_shared<ShowManager>(std::move(options));
        store = LocalObjectStore::openFile(folder.filePath(QStringLiteral("LocalStore.sqlite")),
                                           {patchedFixtureEntitySchema(), lightingSceneEntitySchema(),
                                            fixtureGroupEntitySchema(), cueListEntitySchema()});
        AppStateServices services;
        services.defaults = defaults.get();
        services.scheduler = scheduler;
        services.database = file;
        services.outputs = std::make_shared<PhysicalOutputProvider>(*defaults, std::make_shared<USBDMXInterface>(),
                                                                    std::make_shared<SIUDIInterface>());
        // The service wraps the same manager the test calls directly, so the assistant's rename
        // and the test's own rename meet in one object.
        services.shows = std::make_shared<ManagedShowService>(manager);
        state = std::make_unique<AppState>(*store, std::move(services));
        auth->handleSDKUserChange("u1");
        // The show list arrives asynchronously after sign-in. The assertion also guards `front()`
        // on the next line, which needs a non-empty list.
        ASSERT_TRUE(testing::waitUntil([&] { return manager->shows().size() == 1; }));
        manager->selectShow(manager->shows().front());
    }

    // Declaration order matters: `db` is built from `file` and `auth` from `scheduler`.
    // Destruction runs backwards, so `state` goes before the `store` it was given by reference,
    // and `store` before the temporary folder holding its file.
    std::shared_ptr<EmbeddedDocumentDatabase> file = testing::openDocumentFile(testing::newDocumentFile());
    std::shared_ptr<testing::SteeredDocumentDatabase> db = std::make_shared<testing::SteeredDocumentDatabase>(file);
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<ManualDelayedTaskScheduler> scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    std::shared_ptr<AuthManager> auth = std::make_shared<AuthManager>(
        AuthManager::Options{std::make_shared<testing::ScriptedAuthClient>(), scheduler, {}, {}});
    std::shared_ptr<ShowManager> manager;
    QTemporaryDir folder;
    std::unique_ptr<LocalObjectStore> store;
    std::unique_ptr<AppState> state;
};

TEST_F(AssistantRenameThroughTheShowManager, AFailedFirstWriteKeepsTheSecondName) {
    // Both role reads wait, so the two renames are in flight together; the first write fails.
    db->hold = [](const std::string& path) { return path == "shows/S"; };
    int updates = 0;
    // Only updates are counted: the first gets "unavailable", the second and later ones pass, as
    // do all other operations. The test body also reads the counter to see how many writes were
    // tried.
    db->fail = [&](const std::string& operation, const std::string&) -> std::optional<DocumentDatabaseError> {
        if (operation == "update" && ++updates == 1)
            return DocumentDatabaseError::make(DocumentDatabaseErrorCode::unavailable, "offline");
        return std::nullopt;
    };
    SceneChatActionApplier applier(state->assistantContext());
    SceneConfig program;
    // The success text comes back, and the name below is already changed, while the database read
    // is still held: the rename shows locally before it is written.
    EXPECT_EQ(applier.apply(SceneEditAction{SceneEditAction::RenameShow{"Harbour Lights"}}, program).description,
              "Renamed the show to \"Harbour Lights\" and played a celebratory animation for the user. Do not rename "
              "it again.");
    EXPECT_EQ(manager->currentShow()->name, "Harbour Lights");
    QCoreApplication::processEvents();  // the assistant's write starts
    // The outer optional tells whether the callback ran, the inner one whether it brought an
    // error. Finished without error is therefore a set outer value with an empty inner one.
    std::optional<std::optional<DocumentDatabaseError>> second;
    manager->renameShow("S", "Second Name", false, [&](const std::optional<DocumentDatabaseError>& error) { second = error; });
    db->releaseHeld();
    // Two updates means the failed write and the second rename's write were both attempted.
    ASSERT_TRUE(testing::waitUntil([&] { return updates == 2 && second.has_value(); }));
    EXPECT_FALSE(*second);
    // Extra event rounds give a late rollback from the failed write its chance to run before the
    // names are compared.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(manager->currentShow()->name, "Second Name");
    EXPECT_EQ(state->showManager().currentShow()->name, "Second Name");
    EXPECT_EQ(testing::getAndWait(*file, DocumentPath::fromString("shows/S")).data["name"], "Second Name");
}

}  // namespace assistant_show_rename_test
}  // namespace velumbra

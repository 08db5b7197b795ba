// The application state over the real show manager on a document file: the per-show stores
// follow the manager's current show, the assistant's rename and the rig template go through
// the manager's checked writes, and a viewer may not edit.

#include "state/managed_show_service.h"

#include "cloud/auth/auth_manager.h"
#include "cloud/auth/testing/scripted_auth_client.h"
#include "cloud/model/testing/document_file.h"
#include "cloud/shows/show_manager.h"
#include "dmx/engine/dmx_engine.h"
#include "dmx/engine/dmx_state_manager.h"
#include "dmx/output/physical_output_provider.h"
#include "dmx/output/siudi_interface.h"
#include "dmx/output/usb_dmx_interface.h"
#include "model/patched_fixture_store.h"
#include "platform/delayed_task_scheduler.h"
#include "platform/local_object_store.h"
#include "platform/user_defaults.h"
#include "show/scenes/current_show_source.h"
#include "show/scenes/show_record_store.h"
#include "state/app_state.h"
#include "test_environment.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velumbra {
namespace {

// Members are destroyed in reverse order, so the state goes before the store it refers to, and the
// store before the folder that holds its file. Keep that order when adding one.
class ManagedShowsOnTheState : public ::testing::Test {
protected:
    // The order matters: the documents are written first, the state is built over the manager, and
    // only then does the sign-in arrive. Waiting for two listed shows means the test body can
    // select either at once.
    void SetUp() override {
        seed("S", "owner", "Nova Bloom");
        seed("V", "viewer", "Watched");
        ShowManager::Options options;
        options.database = other;
        options.defaults = defaults.get();
        options.auth = auth;
        options.scheduler = scheduler;
        // The id has to match the collaborator key written by `seed` and the id reported to `auth`
        // below.
        options.currentUser = [] { return User{"u1", std::string("ada@example.com"), std::nullopt, std::nullopt, false}; };
        manager = std::make_shared<ShowManager>(std::move(options));
        store = LocalObjectStore::openFile(folder.filePath(QStringLiteral("LocalStore.sqlite")),
                                           {patchedFixtureEntitySchema(), lightingSceneEntitySchema(),
                                            fixtureGroupEntitySchema(), cueListEntitySchema()});
        AppStateServices services;
        services.defaults = defaults.get();
        services.scheduler = scheduler;
        services.database = other;
        services.outputs = std::make_shared<PhysicalOutputProvider>(
            *defaults, std::make_shared<USBDMXInterface>(), std::make_shared<SIUDIInterface>());
        // The fixture and the service share one manager, so a test can select a show on it
        // directly and watch the state follow.
        services.shows = std::make_shared<ManagedShowService>(manager);
        state = std::make_unique<AppState>(*store, std::move(services));
        auth->handleSDKUserChange("u1");
        ASSERT_TRUE(testing::waitUntil([&] { return manager->shows().size() == 2; }));
    }
    // Writes a show in which u1 is an accepted collaborator with the given role. `nameIsAuto`
    // starts true and the rig template has two universes, so that a rename and a template write
    // each leave a visible difference.
    void seed(const std::string& id, const std::string& role, const std::string& name) {
        const Json added = Timestamp::fromSecondsSince1970(1.7e9);
        Json collaborators{{"u1", {{"role", role}, {"status", "accepted"}, {"addedAt", added}}}};
        // When u1 is not the owner, u2 is added as one, in agreement with `ownerId` below.
        if (role != "owner")
            collaborators["u2"] = Json{{"role", "owner"}, {"status", "accepted"}, {"addedAt", added}};
        // The helper hands back an error if the write fails, hence the expected false.
        ASSERT_FALSE(testing::setAndWait(*other, DocumentPath::fromString("shows/" + id),
                                         Json{{"name", name},
                                              {"nameIsAuto", true},
                                              {"ownerId", role == "owner" ? "u1" : "u2"},
                                              {"collaborators", collaborators},
                                              {"createdAt", Timestamp::fromSecondsSince1970(1.7e9)},
                                              {"schemaVersion", 2},
                                              {"rigTemplate", RigTemplate{{{0, "A", {}}, {1, "B", {}}}}}}));
    }
    // Searches the manager's list anew and returns a copy, so a call after a rename sees the new
    // name. An unknown id gives a default show.
    FirestoreShow listed(const std::string& id) {
        for (const FirestoreShow& show : manager->shows())
            if (show.id == id)
                return show;
        return {};
    }

    QString file = testing::newDocumentFile();
    std::shared_ptr<EmbeddedDocumentDatabase> other = testing::openDocumentFile(file);
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    // Nothing in this fixture moves this clock forward, so the tests cannot count on delayed tasks
    // having run.
    std::shared_ptr<ManualDelayedTaskScheduler> scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    std::shared_ptr<AuthManager> auth = std::make_shared<AuthManager>(
        AuthManager::Options{std::make_shared<testing::ScriptedAuthClient>(), scheduler, {}, {}});
    std::shared_ptr<ShowManager> manager;
    QTemporaryDir folder;
    std::unique_ptr<LocalObjectStore> store;
    std::unique_ptr<AppState> state;
};

TEST_F(ManagedShowsOnTheState, TheStateFollowsTheManagersShowAndWritesThroughIt) {
    ASSERT_EQ(state->showManager().manager(), manager.get());
    // Signing in and listing the shows must not select one.
    EXPECT_FALSE(state->currentShowSource().currentShowId());
    manager->selectShow(listed("S"));
    // There is no wait after `selectShow`, so the change has to travel through the manager's
    // signal and `follow` to the state before that call returns.
    EXPECT_EQ(state->currentShowSource().currentShowId(), "S");
    ASSERT_TRUE(state->showManager().currentShow());
    EXPECT_EQ(state->showManager().currentShow()->name, "Nova Bloom");
    EXPECT_TRUE(state->showManager().currentShow()->nameIsAuto);
    EXPECT_TRUE(state->showManager().canEditCurrentShow());

    // The assistant names the show: on screen at once, then in the document.
    state->renameCurrentShowFromAI("Harbour Set");
    // Read before any wait, so this sees the local rename, which must reach both the current show
    // and the list, not the result of the document write.
    EXPECT_EQ(manager->currentShow()->name, "Harbour Set");
    EXPECT_EQ(listed("S").name, "Harbour Set");
    ASSERT_TRUE(state->showRenameCelebration().has_value());
    // The document is written asynchronously, so it is polled until the new name appears.
    ASSERT_TRUE(testing::waitUntil([&] {
        return testing::getAndWait(*other, DocumentPath::fromString("shows/S")).data.value("name", "") == "Harbour Set";
    }));
    // Seeded as true; the rename turns it off along with the name.
    EXPECT_EQ(testing::getAndWait(*other, DocumentPath::fromString("shows/S")).data["nameIsAuto"], false);

    // The show settings' rig template goes through the state's seam to the document.
    std::optional<std::optional<std::string>> written;
    // The outer optional of `written` tells whether the callback has run, the inner one holds its
    // error. Waiting on the outer one keeps success, an empty inner value, apart from no answer
    // yet.
    state->showManager().updateRigTemplate("S", RigTemplate{{{0, "Only", {}}}},
                                           [&](std::optional<std::string> error) { written = error; });
    ASSERT_TRUE(testing::waitUntil([&] { return written.has_value(); }));
    EXPECT_EQ(*written, std::nullopt);
    // Two universes were seeded, so a count of one shows that the template was replaced, not
    // merged.
    EXPECT_EQ(testing::getAndWait(*other, DocumentPath::fromString("shows/S")).data["rigTemplate"]["universes"].size(), 1u);

    // A viewer's show: the bridge's edits are refused, and so is the assistant's rename.
    manager->selectShow(listed("V"));
    EXPECT_EQ(state->currentShowSource().currentShowId(), "V");
    // The role is viewer here, so the manager's answer for u1 has to be no even though the
    // collaborator entry is accepted.
    EXPECT_FALSE(state->showManager().canEditCurrentShow());
    state->renameCurrentShowFromAI("Taken Over");
    // Polled, so a name that is shown for a moment and then rolled back passes as well; what
    // counts is that "Watched" ends up on screen.
    ASSERT_TRUE(testing::waitUntil([&] { return manager->currentShow()->name == "Watched"; }));
    // The earlier rename did set a celebration, so this also requires that one to be gone by now.
    EXPECT_FALSE(state->showRenameCelebration().has_value());
    // The refused name must not have reached the document either.
    EXPECT_EQ(testing::getAndWait(*other, DocumentPath::fromString("shows/V")).data["name"], "Watched");

    manager->selectShow(std::nullopt);
    EXPECT_FALSE(state->currentShowSource().currentShowId());
    // With no show selected editing is allowed again, so the viewer's refusal does not outlast the
    // selection.
    EXPECT_TRUE(state->showManager().canEditCurrentShow());
}

}  // namespace
}  // namespace velumbra

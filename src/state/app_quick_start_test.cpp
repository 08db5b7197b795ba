// The quick start over the real state: the starter rig, "Color Cycle" saved on a later turn and
// played from its first step (leaving blackout), the assistant open; with no profile at all nothing is
// patched, saved or played. And the root gate's table.

#include "dmx/engine/dmx_engine.h"
#include "dmx/engine/dmx_state_manager.h"
#include "dmx/output/physical_output_provider.h"
#include "dmx/output/siudi_interface.h"
#include "dmx/output/usb_dmx_interface.h"
#include "fixtures/library/fixture_manager.h"
#include "log_capture.h"
#include "model/patched_fixture_store.h"
#include "platform/local_object_store.h"
#include "platform/user_defaults.h"
#include "show/programs/model/scene_config_sync_service.h"
#include "show/programs/playback/scene_config_playback_coordinator.h"
#include "show/scenes/show_record_store.h"
#include "stage/layout/layout_coordinator.h"
#include "state/app_state.h"
#include "state/app_state_stage.h"
#include "state/root_screen.h"
#include "test_environment.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velumbra {
namespace {

// Keeps what is saved, answering at once.
class RecordingScenePrograms final : public SceneConfigSyncService {
public:
    const std::vector<SceneConfig>& sceneConfigs() const override { return configs; }
    const std::map<std::string, SceneBinding>& sceneBindings() const override { return bindings; }
    const std::optional<std::string>& currentShowId() const override { return showId; }
    void startSync(const std::string& id, const std::string&) override { showId = id; }
    void stopSync() override { showId.reset(); }
    // Appends without looking for the same id, so the list length counts the saves and the last
    // entry is the newest. Calling done with nullopt reports success before the call returns.
    void saveConfig(const SceneConfig& config, Done done) override {
        configs.push_back(config);
        if (done)
            done(std::nullopt);
    }
    // Reports success but keeps nothing, so sceneBindings stays empty however often a binding is
    // saved.
    void saveBinding(const SceneBinding&, Done done) override {
        if (done)
            done(std::nullopt);
    }
    void deleteConfig(const std::string&, Done done) override {
        if (done)
            done(std::nullopt);
    }

    std::vector<SceneConfig> configs;
    std::map<std::string, SceneBinding> bindings;
    std::optional<std::string> showId;
};

class QuickStartStateTest : public ::testing::Test {
protected:
    // A separate step rather than a constructor, so that a test can first choose the folder the
    // profiles come from.
    void makeState(std::optional<QString> profileFolder = std::nullopt) {
        store = LocalObjectStore::openFile(folder.filePath(QStringLiteral("LocalStore.sqlite")),
                                           {patchedFixtureEntitySchema(), lightingSceneEntitySchema(),
                                            fixtureGroupEntitySchema(), cueListEntitySchema()});
        AppStateServices services;
        services.defaults = defaults.get();
        services.scheduler = std::make_shared<ManualDelayedTaskScheduler>();
        // Shared with the state, so a test can look into the recorder while the state saves to it.
        services.scenePrograms = programs;
        services.profileFolder = std::move(profileFolder);
        services.outputs = std::make_shared<PhysicalOutputProvider>(
            *defaults, std::make_shared<USBDMXInterface>(), std::make_shared<SIUDIInterface>());
        state = std::make_unique<AppState>(*store, std::move(services));
        state->stage().layoutCoordinator().createLayout("Stage");
    }

    // The state is declared last and so destroyed first, while the store, the defaults and the
    // folders it was built on still exist.
    testing::ScopedAppSupportFolder support;
    QTemporaryDir folder;
    std::unique_ptr<LocalObjectStore> store;
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<RecordingScenePrograms> programs = std::make_shared<RecordingScenePrograms>();
    std::unique_ptr<AppState> state;
};

TEST_F(QuickStartStateTest, PatchesTheRigAndPlaysColorCycleFromItsFirstStepWithTheAssistantOpen) {
    makeState();
    // Blackout has to be on beforehand, or finding it off after the quick start would prove
    // nothing.
    state->dmxStateManager().toggleBlackout();
    ASSERT_TRUE(state->dmxStateManager().isBlackout());
    testing::LogCapture log;

    state->quickStart();
    EXPECT_EQ(state->fixtures().size(), 8u);
    for (const auto& fixture : state->fixtures())
        EXPECT_EQ(fixture->universe(), 1) << fixture->name();
    const auto layout = state->activeStageLayout();
    EXPECT_EQ(layout.fixturePositions.size(), 8u);
    SceneConfigPlaybackCoordinator& playback = state->sceneConfigPlayback();
    // An assertion rather than an expectation, because the id is dereferenced further down.
    ASSERT_TRUE(playback.activeConfigId());
    // The quick start activates the program and then calls goNext once; index 0 shows that this
    // call lands on the first step and does not skip it.
    EXPECT_EQ(playback.currentStepIndex(), 0);
    EXPECT_TRUE(playback.isPlaying());
    EXPECT_FALSE(state->dmxStateManager().dmxEngine().isBlackout());
    EXPECT_TRUE(state->flag(AppState::Flag::showSceneAIChat));
    // The save waits for a later turn; the program plays meanwhile.
    EXPECT_TRUE(programs->configs.empty());
    // Runs the queued save. Without it the recorder would still be empty, as just checked.
    QCoreApplication::processEvents();
    ASSERT_EQ(programs->configs.size(), 1u);
    // Refers into the recorder's vector, which the second quick start makes grow, so it must not
    // be used after that point.
    const SceneConfig& saved = programs->configs.front();
    EXPECT_EQ(saved.name, "Color Cycle");
    // The saved copy and the playing program are the same one, so what is playing can be found
    // again in the catalogue by its id.
    EXPECT_EQ(saved.id, *playback.activeConfigId());
    EXPECT_EQ(saved.steps.size(), 4u);
    EXPECT_TRUE(saved.loop);
    EXPECT_FALSE(state->lastSyncError());
    EXPECT_TRUE(log.messages("com.velumbra.app.SceneConfigPlayback")
                    .contains(QStringLiteral("Activated scene config: Color Cycle (4 steps)")));
    // Every fixture the rig patched gives light in the first step, not a sample of them.
    DMXEngine& engine = state->dmxStateManager().dmxEngine();
    for (const auto& fixture : state->fixtures()) {
        const auto profile = state->fixtureManager().profile(*fixture);
        ASSERT_TRUE(profile) << fixture->name();
        // Reads a fixture's live output for one channel type. A type the profile lacks gives
        // nullopt instead of 0, so each check below can choose what a missing channel means.
        const auto value = [&](ChannelType type) -> std::optional<int> {
            const auto index = profile->channelIndex(type);
            if (!index)
                return std::nullopt;
            // The index is an offset from the fixture's start address, while the engine counts
            // universes from 0: a fixture at address 9 in universe 1 with index 2 is read at
            // channel 11 of universe 0.
            return engine.getChannel(int(fixture->dmxAddress() + *index), int(fixture->universe()) - 1);
        };
        // A fixture without a dimmer counts as fully open at 255, so only a dimmer that is there
        // and stands at 0 fails.
        EXPECT_GT(value(ChannelType::dimmer).value_or(255), 0) << fixture->name();
        // Missing colours add 0, so one lit colour of the four is enough, and a profile with none
        // of them would fail here.
        int colour = 0;
        for (const ChannelType type : {ChannelType::red, ChannelType::green, ChannelType::blue, ChannelType::white})
            colour += value(type).value_or(0);
        EXPECT_GT(colour, 0) << fixture->name() << " " << profile->id;
    }

    // A second quick start over the playing one patches the rig again and loads a new program.
    state->quickStart();
    QCoreApplication::processEvents();
    // Eight from each run: the second one patches new fixtures next to the first eight and does
    // not reuse them.
    EXPECT_EQ(state->fixtures().size(), 16u);
    ASSERT_EQ(programs->configs.size(), 2u);
    EXPECT_EQ(*playback.activeConfigId(), programs->configs.back().id);
    // Back at the first step of the new program, not one step further on in the old one.
    EXPECT_EQ(playback.currentStepIndex(), 0);
}

TEST_F(QuickStartStateTest, WithoutProfilesNothingIsPatchedSavedOrPlayed) {
    QTemporaryDir empty;
    makeState(empty.path());
    // Checks that the empty folder really leaves the library empty; with a built-in fallback the
    // rest of the test would mean nothing.
    ASSERT_TRUE(state->fixtureManager().profiles().empty());
    testing::LogCapture log;

    state->quickStart();
    // Gives a queued save the chance to run, as the recorder would look empty before this turn
    // even if one had been posted.
    QCoreApplication::processEvents();
    EXPECT_TRUE(state->fixtures().empty());
    EXPECT_TRUE(programs->configs.empty());
    EXPECT_FALSE(state->sceneConfigPlayback().activeConfigId());
    const QStringList lines = log.messages("com.velumbra.AppState");
    // Both lines are expected because the quick start goes on after the rig fails: it still tries
    // to build a program, and stops only when that fails too.
    EXPECT_TRUE(lines.contains(QStringLiteral("Quick start: 8 fixture(s) skipped \u2014 profiles not found")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Quick start: no profiles available, skipping starter scene")));
}

TEST(RootGateTable, EachSignInStateFlagsAndShowGiveOneScreen) {
    using C = AuthState::Case;
    struct Row {
        C auth;
        bool loaded, resolved, degraded, show;
        RootScreen screen;
        const char* name;
    };
    // Sign-in decides first, so the unknown and signed-out rows keep their screen with the flags
    // set either way. Signed in, the state is ready when loaded and resolved are both true or
    // degraded is; then the current show picks content over the list. With loaded alone, for
    // example, it is still restoring.
    const Row rows[] = {
        {C::unknown, true, true, false, true, RootScreen::loading, "loading"},
        {C::unknown, false, false, true, false, RootScreen::loading, "loading"},
        {C::signedOut, true, true, false, true, RootScreen::login, "login"},
        {C::signedOut, false, false, true, false, RootScreen::login, "login"},
        // Not ready: restoring, even with a show already current.
        {C::signedIn, false, false, false, true, RootScreen::showRestoration, "loading"},
        {C::signedIn, true, false, false, false, RootScreen::showRestoration, "loading"},
        {C::signedIn, false, true, false, false, RootScreen::showRestoration, "loading"},
        {C::signedIn, true, true, false, false, RootScreen::showList, "showList"},
        {C::signedIn, true, true, false, true, RootScreen::content, "main"},
        // Degraded ends the restoration.
        {C::signedIn, false, false, true, false, RootScreen::showList, "showList"},
        {C::signedIn, false, false, true, true, RootScreen::content, "main"},
    };
    for (const Row& row : rows) {
        // Rows share names, such as "loading" for two different screens, so the trace prints the
        // inputs to tell which row failed.
        SCOPED_TRACE(::testing::Message() << int(row.auth) << row.loaded << row.resolved << row.degraded << row.show);
        const RootScreen screen = rootScreen({row.auth, row.loaded, row.resolved, row.degraded, row.show});
        EXPECT_EQ(screen, row.screen);
        EXPECT_EQ(rootScreenName(screen), row.name);
    }
}

}  // namespace
}  // namespace velumbra

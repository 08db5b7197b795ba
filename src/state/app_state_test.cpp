#include "state/app_state.h"

#include "assistant/chat/chat_turn_log.h"
#include "cloud/model/firebase_command_manager.h"
#include "cloud/model/testing/document_file.h"
#include "dmx/engine/dmx_state_manager.h"
#include "dmx/output/physical_output_provider.h"
#include "dmx/output/siudi_interface.h"
#include "dmx/output/usb_dmx_interface.h"
#include "fixtures/library/fixture_manager.h"
#include "log_capture.h"
#include "model/patched_fixture_store.h"
#include "platform/auth_client.h"
#include "platform/local_object_store.h"
#include "platform/sqlite.h"
#include "platform/user_defaults.h"
#include "show/scenes/show_record_store.h"
#include "test_environment.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velumbra {
namespace {

// A show service whose current show the test sets by hand.
class FakeShows final : public ShowService {
public:
    // Makes the setter callable from a test; nullopt means that no show is open.
    void publish(std::optional<CurrentShow> show) { setCurrentShow(std::move(show)); }
};

// A MIDI service with no sources; counts the clients opened.
struct NoSourcesClient final : MIDIInputClient {
    std::string apiName() const override { return "ALSA"; }
    std::vector<std::string> sourceNames() override { return {}; }
    // Reports failure through a non-zero status together with a null connection, which fits a
    // client that lists no sources to connect to.
    std::unique_ptr<MIDIInputConnection> connect(const std::string&, const std::string&, BytesHandler,
                                                 int& status) override {
        status = 1;
        return nullptr;
    }
};

// Counts the calls so that a test can tell one start from a repeated one.
struct CountingService final : LiveService {
    void start(AppState&) override { ++starts; }
    int starts = 0;
};

class AppStateTest : public ::testing::Test {
protected:
    AppStateTest() {
        store = LocalObjectStore::openFile(folder.filePath(QStringLiteral("LocalStore.sqlite")),
                                           {patchedFixtureEntitySchema(), lightingSceneEntitySchema(),
                                            fixtureGroupEntitySchema(), cueListEntitySchema()});
    }

    // The caller owns the state and must let it go before the fixture's members, because it holds
    // a raw pointer to the defaults and a reference to the store. A local variable in the test
    // body does this.
    std::unique_ptr<AppState> makeState() {
        AppStateServices services;
        services.defaults = defaults.get();
        services.scheduler = scheduler;
        services.outputs = std::make_shared<PhysicalOutputProvider>(
            *defaults, std::make_shared<USBDMXInterface>(), std::make_shared<SIUDIInterface>());
        services.shows = shows;
        services.bridge = bridge;
        // The count is taken in the factory, so it gives the number of clients the MIDI manager
        // asked for. Status 0 reports success.
        services.midi.createClient = [this](int& status) {
            ++midiClients;
            status = 0;
            return std::make_unique<NoSourcesClient>();
        };
        services.database = database;
        return std::make_unique<AppState>(*store, std::move(services));
    }

    // Writes and saves the record without refreshing any state, so a state built earlier does not
    // list it until refreshFixtures().
    void storeFixture(const std::string& id, std::int64_t address, std::int64_t universe,
                      const std::string& profile = "vireo-wash-19") {
        storePatchedFixture(*store, PatchedFixture(id, id, profile, address, universe));
        store->save();
    }

    // Keeps the order of the list, so the result can be used to check sorting.
    static std::vector<std::string> ids(const std::vector<PatchedFixturePtr>& fixtures) {
        std::vector<std::string> result;
        for (const auto& fixture : fixtures)
            result.push_back(fixture->id());
        return result;
    }

    testing::ScopedAppSupportFolder support;
    QTemporaryDir folder;
    std::unique_ptr<LocalObjectStore> store;
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<ManualDelayedTaskScheduler> scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    std::shared_ptr<FakeShows> shows = std::make_shared<FakeShows>();
    std::shared_ptr<CountingService> bridge = std::make_shared<CountingService>();
    std::shared_ptr<DocumentDatabase> database = testing::openDocumentFile(testing::newDocumentFile());
    int midiClients = 0;
};

TEST_F(AppStateTest, StartsEmptyWithTheAssistantOpen) {
    auto state = makeState();
    EXPECT_TRUE(state->fixtures().empty());
    EXPECT_TRUE(state->fixtureGroups().empty());
    EXPECT_TRUE(state->flag(AppState::Flag::showSceneAIChat));
    for (auto flag : {AppState::Flag::showOnboarding, AppState::Flag::showKeyboardShortcuts,
                      AppState::Flag::showStageSettingsPanel, AppState::Flag::showSettingsSheet})
        EXPECT_FALSE(state->flag(flag));
    EXPECT_EQ(state->activeBeatSource(), BeatSource::none);
    EXPECT_EQ(state->activeMidiBank(), 0);
    EXPECT_FALSE(state->isSwitchingShow());
    EXPECT_FALSE(state->profiles().empty());  // the registry's resource profiles
}

TEST_F(AppStateTest, MirrorSortsByAddressAloneAndKeepsOneObjectPerRecord) {
    // Stored in the wrong order on purpose. Fixture b in universe 2 must still come before c in
    // universe 1, because address 1 is below 2 and the universe plays no part.
    storeFixture("c", 2, 1);
    storeFixture("a", 1, 1);
    storeFixture("b", 1, 2);
    auto state = makeState();
    const auto first = ids(state->fixtures());
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[2], "c");  // both fixtures at address 1 come first, in the store's order
    // The raw pointer is kept to compare identity after the refresh; holders of a fixture rely on
    // seeing its new values without fetching it again.
    const PatchedFixture* live = state->fixtures()[2].get();

    // A record changed behind the mirror is updated in the same live object.
    storePatchedFixture(*store, PatchedFixture("c", "renamed", "vireo-wash-19", 2, 1));
    store->save();
    state->refreshFixtures();
    EXPECT_EQ(state->fixtures()[2].get(), live);
    EXPECT_EQ(live->name(), "renamed");

    // An id that matches no fixture is skipped and leaves no null entry in the result.
    state->selectionManager().selectFixtures({"c", "gone"});
    ASSERT_EQ(state->selectedFixtures().size(), 1u);
    EXPECT_EQ(state->selectedFixtures()[0].get(), live);
}

TEST_F(AppStateTest, ScenesAndCueListsSortByNameNumbersByValueAndGroupsBySortOrder) {
    for (const char* name : {"Scene 10", "scene 2", "Scene 1", "alpha"}) {
        LightingScene scene(LightingSceneAttributes{});
        scene.setId(name);
        scene.setName(name);
        storeLightingScene(*store, scene);
    }
    // Stored with the later group first, so the order below must come from the sort order and not
    // from insertion.
    for (auto [id, order] : {std::pair{"g-late", 5}, std::pair{"g-early", 1}}) {
        FixtureGroup group(FixtureGroupAttributes{});
        group.setId(id);
        group.setName(id);
        group.setSortOrder(order);
        storeFixtureGroup(*store, group);
    }
    store->save();
    auto state = makeState();
    std::vector<std::string> names;
    for (const auto& scene : state->scenes())
        names.push_back(scene->name());
    // Case is ignored and digits compare as numbers. A plain byte comparison would give Scene 1,
    // Scene 10, alpha, scene 2.
    EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Scene 1", "scene 2", "Scene 10"}));
    ASSERT_EQ(state->fixtureGroups().size(), 2u);
    EXPECT_EQ(state->fixtureGroups()[0]->id(), "g-early");
    const LightingScene* live = state->scenes()[0].get();
    state->refreshScenes();
    EXPECT_EQ(state->scenes()[0].get(), live);  // unchanged records keep their live object
}

TEST_F(AppStateTest, RemovingAFixtureCleansGroupsAndScenes) {
    storeFixture("f1", 1, 1);
    FixtureGroup group(FixtureGroupAttributes{});
    group.setId("g1");
    group.setName("Front");
    // f1 is listed twice to show that removal takes out each occurrence. f2 is not patched either
    // but stays, as the clean-up concerns the removed id alone.
    group.setFixtureIds({"f1", "f2", "f1"});
    storeFixtureGroup(*store, group);
    LightingScene scene(LightingSceneAttributes{});
    scene.setId("s1");
    scene.setName("Look");
    scene.setFixtureStates({{"f1", FixtureSceneState{}}, {"f2", FixtureSceneState{}}});
    storeLightingScene(*store, scene);
    store->save();
    auto state = makeState();
    // Copied before the removal, because the group's attributes may be changed in place.
    const double stampedBefore = state->fixtureGroups().at(0)->attributes().updatedAt;
    state->removeFixture("f1");
    ASSERT_EQ(state->fixtureGroups().size(), 1u);
    EXPECT_EQ(state->fixtureGroups()[0]->fixtureIds(), std::vector<std::string>{"f2"});
    EXPECT_GE(state->fixtureGroups()[0]->attributes().updatedAt, stampedBefore);
    ASSERT_EQ(state->scenes().size(), 1u);
    EXPECT_EQ(state->scenes()[0]->fixtureStates().count("f1"), 0u);
    EXPECT_EQ(state->scenes()[0]->fixtureStates().count("f2"), 1u);
    // Fetched from the store itself, which shows that the clean-up was written there and not just
    // made in the mirror.
    EXPECT_EQ(fetchFixtureGroups(*store).at(0)->fixtureIds(), std::vector<std::string>{"f2"});
}

TEST_F(AppStateTest, AFailingFetchEmptiesTheMirrorAndNamesTheOperation) {
    storeFixture("a", 1, 1);
    auto state = makeState();
    ASSERT_EQ(state->fixtures().size(), 1u);
    // A second connection drops the table behind the open store, which makes the next fetch fail.
    SqliteDatabase(folder.filePath(QStringLiteral("LocalStore.sqlite"))).exec("DROP TABLE \"PatchedFixture\"");
    testing::LogCapture log;
    state->refreshFixtures();
    // After a failed fetch the list is empty; the fixture from the earlier, successful fetch is
    // not kept.
    EXPECT_TRUE(state->fixtures().empty());
    EXPECT_EQ(log.count("com.velumbra.LocalObjectStore", "fetch failed in refreshFixtures()"), 1);
}

TEST_F(AppStateTest, AddingAFixturePutsItsChannelsAtRestInItsUniverseOnly) {
    auto state = makeState();
    DMXEngine& engine = state->dmxStateManager().dmxEngine();
    // Fills both universes with 99, a level the profile does not use at rest, so an untouched
    // channel can be told from a written one. The engine counts universes from 0, while addFixture
    // counts them from 1.
    for (int channel = 1; channel <= 20; ++channel) {
        engine.setChannel(channel, 99, 0);
        engine.setChannel(channel, 99, 1);
    }
    const auto fixture = state->addFixture("Wash", "vireo-wash-19", 1, std::nullopt, std::nullopt, 1);
    // A UUID in text form without braces has 36 characters: 32 hex digits and 4 hyphens. The next
    // check requires upper case.
    EXPECT_EQ(fixture->id().size(), 36u);
    EXPECT_EQ(QString::fromStdString(fixture->id()), QString::fromStdString(fixture->id()).toUpper());
    // The profile's defaults: pan and tilt 128 (the head level), everything else 0.
    for (int channel = 1; channel <= 15; ++channel)
        EXPECT_EQ(engine.getChannel(channel, 0), channel == 1 || channel == 3 ? 128 : 0) << channel;
    // The profile's 15 channels end at 15, so channel 16 must keep its level, as must channel 1 of
    // the other universe.
    EXPECT_EQ(engine.getChannel(16, 0), 99);
    EXPECT_EQ(engine.getChannel(1, 1), 99);
    EXPECT_TRUE(fixture->settings().has_value());

    // Unknown profile: parLight settings and only the start address cleared.
    const auto unknown = state->addFixture("X", "no-such-profile", 18, std::nullopt, std::nullopt, 2);
    // Universe 2 is index 1 in the engine. Without a profile the channel count is unknown, so
    // channel 19 beside the start address is left alone.
    EXPECT_EQ(engine.getChannel(18, 1), 0);
    EXPECT_EQ(engine.getChannel(19, 1), 99);

    // Not saved or listed until the caller saves and refreshes.
    EXPECT_TRUE(state->fixtures().empty());
    state->syncManager().save();
    state->refreshFixtures();
    EXPECT_EQ(state->fixtures().size(), 2u);
}

TEST_F(AppStateTest, AFixturePastTheShowsUniversesIsDroppedWithOneLogLine) {
    // The rig template lists two universes, and the switch below sizes the engine to them.
    shows->publish(CurrentShow{"show-1", "Show", RigTemplate{{{0, "U1", {}}, {1, "U2", {}}}}});
    auto state = makeState();
    state->switchToShow("show-1", "user");
    EXPECT_EQ(state->dmxStateManager().dmxEngine().universeCount(), 2);
    testing::LogCapture log;
    state->addFixture("Far", "vireo-wash-19", 1, std::nullopt, std::nullopt, 3);
    state->addFixture("Far 2", "vireo-wash-19", 20, std::nullopt, std::nullopt, 3);
    // Universe 3 is index 2, one past the end. Two fixtures were dropped there, yet the engine
    // logs the universe once and not for each write.
    EXPECT_EQ(log.count("com.velumbra.DMXEngine", "dropping writes to universe 2"), 1);
    // A universe number past the engine's range never wraps into another universe.
    state->dmxStateManager().dmxEngine().setChannel(1, 77, 0);
    // The engine index would be 2^32, which becomes 0 when cut to 32 bits. The fixture's rest
    // level of 128 would then replace the 77 on channel 1 of the first universe.
    state->addFixture("Huge", "vireo-wash-19", 1, std::nullopt, std::nullopt, (std::int64_t(1) << 32) + 1);
    EXPECT_EQ(state->dmxStateManager().dmxEngine().getChannel(1, 0), 77);
}

TEST_F(AppStateTest, MovingAndRemovingAFixture) {
    auto state = makeState();
    DMXEngine& engine = state->dmxStateManager().dmxEngine();
    auto fixture = state->addFixture("Wash", "vireo-wash-19", 1, std::nullopt, std::nullopt, 1);
    state->syncManager().save();
    state->refreshFixtures();
    // The object from the mirror, not the one addFixture returned. The reference must not be used
    // after removeFixture below, which takes the fixture out of the mirror.
    auto& live = *state->fixtures().at(0);

    // 50 is neither the rest level of 128 nor 0, so any write by the call below would show.
    engine.setChannel(1, 50, 0);
    state->changeFixtureUniverse(live, 1);  // same universe: nothing happens
    EXPECT_EQ(engine.getChannel(1, 0), 50);
    state->changeFixtureUniverse(live, 2);
    // The move clears the channels left behind in the old universe; otherwise they would keep
    // sending the last levels.
    EXPECT_EQ(engine.getChannel(1, 0), 0);
    EXPECT_EQ(fetchPatchedFixtures(*store).at(0)->universe(), 2);

    // Removal zeroes its channels, as adding it did.
    engine.setChannel(1, 200, 1);
    state->removeFixture(live.id());
    // Channel 1 ends at 0 and not at the rest level of 128 that adding the fixture gives it.
    EXPECT_EQ(engine.getChannel(1, 1), 0);
    EXPECT_TRUE(state->fixtures().empty());
    EXPECT_TRUE(fetchPatchedFixtures(*store).empty());
    state->removeFixture("no-such-fixture");  // nothing to find, nothing fails
}

TEST_F(AppStateTest, ASwitchSizesTheEngineRegistersThePatchesAndReplacesTheCommandListener) {
    shows->publish(CurrentShow{"show-1", "Show", RigTemplate{{{0, "U1", {}}, {1, "U2", {}}}}});
    {
        // The patches are written to the defaults under the show's id before the state exists, so
        // the switch has to find them there. The universes given to addPatch count from 0.
        PhysicalOutputStore outputs(*defaults);
        outputs.setActiveShow(QStringLiteral("show-1"));
        outputs.addPatch(UniverseOutputPatch::artNet("127.0.0.1", false, 0), 0);
        outputs.addPatch(UniverseOutputPatch::sacn(2, 100, "127.0.0.1"), 1);
    }
    auto state = makeState();
    state->switchToShow("show-1", "user");
    EXPECT_TRUE(state->isSwitchingShow());
    EXPECT_EQ(state->dmxStateManager().dmxEngine().universeCount(), 2);
    const auto& live = state->dmxStateManager().liveBackendsByUniverse();
    // One patch was stored for each universe, Art-Net on the first and sACN on the second, and
    // both must be live as soon as the switch call returns.
    EXPECT_EQ(live.count(0), 1u);
    EXPECT_EQ(live.count(1), 1u);

    // The first sync completes on a later pass; the switch flag clears.
    ASSERT_TRUE(testing::waitUntil([&] { return !state->isSwitchingShow(); }));

    // The same show again, synced: no reset, but a new listener replaces the old one.
    QPointer<FirebaseCommandManager> first = state->commandManager();
    ASSERT_TRUE(first && first->isListening());
    state->switchToShow("show-1", "user");
    // The show is already synced, so the flag is not raised again, unlike after the first switch.
    EXPECT_FALSE(state->isSwitchingShow());
    EXPECT_TRUE(first.isNull());
    ASSERT_NE(state->commandManager(), nullptr);
    EXPECT_EQ(state->commandManager()->currentShowId(), std::string("show-1"));

    state->stopShowSync();
    EXPECT_EQ(state->commandManager(), nullptr);
}

TEST_F(AppStateTest, ServicesStartOnceFromTheFirstRequest) {
    auto state = makeState();
    // The engine comes up on a later pass, so the second call arrives while it is not yet running.
    // A guard that asked whether the engine runs would let that call start everything twice.
    state->startServices();
    state->startServices();  // before the engine's set-up has run
    EXPECT_EQ(bridge->starts, 1);
    EXPECT_EQ(midiClients, 1);
    EXPECT_TRUE(state->midiManager().isListening());
    ASSERT_TRUE(testing::waitUntil([&] { return state->dmxStateManager().isEngineRunning(); }));
    // A call after the engine is up must be ignored as well.
    state->startServices();
    EXPECT_EQ(bridge->starts, 1);
}

// A launch that waits at sign-in longer than the hold still sends the show's look first: the
// hold's time starts with the engine, not with the application.
TEST_F(AppStateTest, TheOutputHoldRunsFromWhenTheEngineStarts) {
    shows->publish(CurrentShow{"show-1", "Show", std::nullopt});
    auto state = makeState();
    DMXEngine& engine = state->dmxStateManager().dmxEngine();
    // The hold is requested before the engine runs; from here it blocks output, but its time does
    // not count yet.
    state->holdOutputUntilLookRestored(AppState::launchOutputHold);
    ASSERT_TRUE(engine.isOutputHeld());
    scheduler->advance(AppState::launchOutputHold + 5.0);  // the sign-in screen
    EXPECT_TRUE(engine.isOutputHeld());
    state->startServices();
    ASSERT_TRUE(testing::waitUntil([&] { return state->dmxStateManager().isEngineRunning(); }));
    // Stops one second short of the hold, counted from the engine's start; the next step of two
    // seconds ends one second past it.
    scheduler->advance(AppState::launchOutputHold - 1.0);
    EXPECT_TRUE(engine.isOutputHeld());
    scheduler->advance(2.0);  // a look that never comes still gets its output
    EXPECT_FALSE(engine.isOutputHeld());
}

TEST_F(AppStateTest, ForwardedChangesAreThrottledForTheStateManager) {
    auto state = makeState();
    // Lets the changes from start-up run out on both clocks, so that they are not counted below.
    QCoreApplication::processEvents();
    scheduler->advance(1.0);
    int forwarded = 0;
    QObject::connect(state.get(), &AppState::changed, [&] { ++forwarded; });
    // Twenty changes 0.0025 seconds apart span 0.05 seconds of scheduler time, and the event loop
    // runs after each one, so fewer forwards can come from the throttle and not from events left
    // waiting.
    for (int i = 0; i < 20; ++i) {
        Q_EMIT state->dmxStateManager().changed();
        QCoreApplication::processEvents();
        scheduler->advance(0.0025);
    }
    // Lets a forward that the throttle still holds back arrive before counting.
    scheduler->advance(1.0);
    EXPECT_LE(forwarded, 2);
    EXPECT_GE(forwarded, 1);

    // A selection change is forwarded on a later pass, not inside the change.
    forwarded = 0;
    state->selectionManager().selectFixture("x", false);
    // Still zero inside the call: a listener that reads the state does so after the change is
    // complete.
    EXPECT_EQ(forwarded, 0);
    QCoreApplication::processEvents();
    EXPECT_GE(forwarded, 1);
}

TEST_F(AppStateTest, TheChatTurnLoggersChangesAreForwarded) {
    auto state = makeState();
    QCoreApplication::processEvents();
    int forwarded = 0;
    QObject::connect(state.get(), &AppState::changed, [&] { ++forwarded; });
    ChatTurnLogger& logger = ChatTurnLogger::shared();
    // The logger is shared by the whole process, so its setting is remembered and put back at the
    // end for the tests that follow.
    const bool was = logger.isEnabled();
    logger.setEnabled(!was);
    // The new setting and the forward may both arrive after setEnabled returns, so the test waits
    // for the two together.
    EXPECT_TRUE(testing::waitUntil([&] { return logger.isEnabled() != was && forwarded > 0; }));
    logger.setEnabled(was);
    EXPECT_TRUE(testing::waitUntil([&] { return logger.isEnabled() == was; }));
}

TEST_F(AppStateTest, HeadlessFollowsTheCurrentShowOnce) {
    auto auth = AuthClient::shared();
    // Signs in before the sync starts and waits for the user to appear, because the sign-in
    // finishes on a later pass.
    auth->signInAnonymously();
    ASSERT_TRUE(testing::waitUntil([&] { return auth->currentUser().has_value(); }));
    auto state = makeState();
    state->startHeadlessShowSync();
    shows->publish(CurrentShow{"show-1", "Show", std::nullopt});
    ASSERT_TRUE(testing::waitUntil([&] { return state->lastHeadlessSyncedShowId() == std::string("show-1"); }));
    shows->publish(CurrentShow{"show-1", "Renamed", std::nullopt});  // same show: no second switch
    QPointer<FirebaseCommandManager> manager = state->commandManager();
    QCoreApplication::processEvents();
    EXPECT_FALSE(manager.isNull());
    // A second switch to the same show would have replaced the listener, as the switch test above
    // shows. Finding the same object alive means that the rename caused none.
    EXPECT_EQ(state->commandManager(), manager.data());

    shows->publish(std::nullopt);
    // Closing the show clears the remembered id, so that opening the same show later counts as a
    // new one, and the listener goes with it.
    ASSERT_TRUE(testing::waitUntil([&] { return !state->lastHeadlessSyncedShowId(); }));
    EXPECT_EQ(state->commandManager(), nullptr);
}

}  // namespace
}  // namespace velumbra

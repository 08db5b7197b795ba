// The show's stage across switches, fixture removal and forwarding of the layout and lighting
// coordinators, and a rig template that changes while its show is current.

#include "state/app_state.h"

#include "cloud/auth/auth_manager.h"
#include "cloud/auth/testing/scripted_auth_client.h"
#include "cloud/shows/show_manager.h"
#include "dmx/output/physical_output_provider.h"
#include "stage/layout/layout_coordinator.h"
#include "state/app_state_stage.h"
#include "state/managed_show_service.h"
#include "state/testing/rig_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velumbra {
namespace {

// Reads and edits the stage through the state's own coordinator, so the tests take the same path
// as the application.
struct ShowLayouts : testing::RigFixture {
    LayoutCoordinator& layouts() { return state->stage().layoutCoordinator(); }
    // Publishes the show's record before asking the state to switch, then lets queued work finish.
    // The id doubles as the name, and leaving the plan out publishes a show without a rig
    // template.
    void switchTo(const std::string& showId, std::optional<RigTemplate> plan = std::nullopt) {
        shows->publish(CurrentShow{showId, showId, std::move(plan)});
        state->switchToShow(showId, "user");
        settle();
        ASSERT_FALSE(state->isSwitchingShow());
    }
    // Stage width and element count of the active layout.
    std::pair<double, std::size_t> stageShown() {
        const StageLayout layout = layouts().activeLayout();
        return {layout.stageConfig.width, layout.stageElements.size()};
    }
    void setWidth(double width) {
        // Starts from the active configuration so that only the width differs.
        StageConfiguration stage = layouts().activeLayout().stageConfig;
        stage.width = width;
        state->stage().setStageConfiguration(stage);
    }
};

TEST_F(ShowLayouts, EachShowKeepsItsOwnStageAcrossSwitches) {
    makeState();
    switchTo("show-a");
    setWidth(20);
    // The width and this element are both still waiting for the debounce when the next switch
    // comes.
    state->stage().addStageElement(StageElementType::trussStraight, Simd3{0, 3, 0});
    // Switched away before the debounce ran: the switch stores the edit under show A first.
    switchTo("show-b");
    // A show seen for the first time starts from the default stage, 12 wide and empty, and not
    // from show A's 20 with one truss.
    EXPECT_EQ(stageShown(), std::make_pair(12.0, std::size_t(0)));
    setWidth(6);
    // Unlike show A's edit, this one is stored by the debounce running out, so both ways of
    // storing are covered.
    scheduler->advance(LayoutCoordinator::debounceSeconds);

    switchTo("show-a");
    EXPECT_EQ(stageShown(), std::make_pair(20.0, std::size_t(1)));
    switchTo("show-b");
    EXPECT_EQ(stageShown(), std::make_pair(6.0, std::size_t(0)));

    // A new start on show B (the same user defaults) finds show B's stage.
    state.reset();
    // Lets work left over from the destroyed state finish before a second state is built on the
    // same defaults.
    settle();
    makeState();
    switchTo("show-b");
    EXPECT_EQ(stageShown(), std::make_pair(6.0, std::size_t(0)));
    switchTo("show-a");
    EXPECT_EQ(stageShown(), std::make_pair(20.0, std::size_t(1)));
}

TEST_F(ShowLayouts, LayoutsStoredBeforeShowsKeptTheirOwnGoToTheFirstShow) {
    makeState();
    // No show is current yet, so this width is stored without belonging to one.
    setWidth(15);
    scheduler->advance(LayoutCoordinator::debounceSeconds);
    switchTo("show-a");
    // The first show takes over the 15 stored before it; show B must then start at the default 12,
    // and going back must still find 15.
    EXPECT_EQ(stageShown().first, 15.0);
    switchTo("show-b");
    EXPECT_EQ(stageShown().first, 12.0);
    switchTo("show-a");
    EXPECT_EQ(stageShown().first, 15.0);
}

TEST_F(ShowLayouts, RemovingAFixtureClearsItsPlaceInTheActiveLayoutOnly) {
    patch("par-a", 1);
    patch("par-b", 20);
    makeState();
    // Copied out because createLayout() below changes which layout is active.
    const std::string first = *layouts().activeLayoutId();
    layouts().createLayout("Second");  // arranges both fixtures and becomes active
    const std::string second = *layouts().activeLayoutId();
    layouts().selectLayout(first);
    FixturePosition position;
    // Both fixtures get a place in the first layout too, so a missing entry later can only come
    // from the removal.
    layouts().setFixturePosition(position, "par-a");
    layouts().setFixturePosition(position, "par-b");
    scheduler->advance(LayoutCoordinator::debounceSeconds);

    state->removeFixture("par-a");
    // Looks a layout up by id in the coordinator's working list. An unknown id gives an empty map,
    // so the EXPECT_TRUE checks fail cleanly.
    auto positionsOf = [&](const std::string& id) {
        for (const auto& layout : layouts().stageLayouts())
            if (layout.id == id)
                return layout.fixturePositions;
        return decltype(StageLayout::fixturePositions){};
    };
    EXPECT_FALSE(positionsOf(first).count("par-a"));
    EXPECT_TRUE(positionsOf(first).count("par-b"));
    // The second layout was not active during the removal, so it still holds the removed fixture's
    // place.
    EXPECT_TRUE(positionsOf(second).count("par-a"));
    // Stored after the debounce, as any layout edit.
    scheduler->advance(LayoutCoordinator::debounceSeconds);
    // A separate storage object over the same defaults shows what was really written, not what the
    // coordinator holds in memory.
    const auto stored = LayoutStorage(defaults.get()).loadLayouts();
    const auto kept = std::find_if(stored.begin(), stored.end(), [&](const StageLayout& l) { return l.id == first; });
    // Asserted, not just expected, because the lines below dereference the iterator.
    ASSERT_NE(kept, stored.end());
    EXPECT_FALSE(kept->fixturePositions.count("par-a"));
    EXPECT_TRUE(kept->fixturePositions.count("par-b"));
}

TEST_F(ShowLayouts, LayoutAndUndoChangesReachTheStatesObservers) {
    makeState();
    settle();
    int changes = 0;
    QObject::connect(state.get(), &AppState::changed, [&] { ++changes; });
    struct Case {
        const char* what;
        std::function<void()> change;
    };
    // The order matters for the first two cases: a state is saved before undo() is asked to go
    // back.
    for (const Case& c : {Case{"undo saved", [&] { state->lightingCoordinator().saveUndoState(); }},
                          Case{"undone", [&] { state->lightingCoordinator().undo(); }},
                          Case{"position", [&] { layouts().setFixturePosition(FixturePosition(), "x"); }},
                          Case{"layout chosen", [&] { layouts().selectLayout("other"); }}}) {
        // Cleared for each case so that signals from the one before are not counted.
        changes = 0;
        c.change();
        // A count of zero right after the change proves that the signal is not forwarded from
        // inside the call.
        EXPECT_EQ(changes, 0) << c.what << ": forwarded on a later pass";
        QCoreApplication::processEvents();
        // At least one, since a single change may be forwarded more than once.
        EXPECT_GE(changes, 1) << c.what;
    }
}

// sACN datagrams to one loopback address of its own, so no other receiver on the machine
// takes them.
class NodeAt {
public:
    explicit NodeAt(const char* address) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        int yes = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        ::inet_pton(AF_INET, address, &at.sin_addr);
        at.sin_port = htons(5568);
        // The result is kept instead of asserted, so a test can run its other checks and skip only
        // the network part when the port is taken.
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
        // 20000 microseconds, or 20 ms: recv() then gives up with -1, which ends the loop in
        // last() instead of blocking the test.
        timeval timeout{0, 20000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    ~NodeAt() { ::close(fd_); }
    bool bound() const { return bound_; }
    // The sACN universe number and the first slot of the last data packet, if any arrived.
    std::optional<std::pair<int, int>> last() {
        // Reads until the socket stays quiet and keeps overwriting the result, so older queued
        // packets never hide the newest.
        std::optional<std::pair<int, int>> seen;
        std::uint8_t buffer[1024];
        // Byte 126 is the last one read, so a packet needs at least 127 bytes to count. The
        // universe is big-endian: bytes 0 and 2 give 0 << 8 | 2 = 2.
        for (ssize_t n; (n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0;)
            if (n >= 126 + 1)
                seen = std::make_pair(buffer[113] << 8 | buffer[114], int(buffer[126]));
        return seen;
    }

private:
    int fd_ = -1;
    bool bound_ = false;
};

// The engine and the patch table count universes from 0 while the wire counts from 1, so index 1
// here goes out as universe 2.
TEST_F(ShowLayouts, ANewRigTemplateSizesTheEngineAndSendsOnItsNewUniverseAtOnce) {
    NodeAt node("127.0.0.53");
    makeState();
    const RigTemplate one{{{0, "Universe 1", {}}}};
    switchTo("show-1", one);
    ASSERT_EQ(engine().universeCount(), 1);
    // An output for universe 2, patched while the plan has one universe, waits for it.
    state->physicalOutputs().addPatch(UniverseOutputPatch::sacn(2, 100, "127.0.0.53"), 1);
    // Index 1 lies outside the one-universe plan, so the patch exists but has no live backend yet.
    EXPECT_FALSE(state->dmxStateManager().liveBackendsByUniverse().count(1));

    shows->publish(CurrentShow{"show-1", "show-1", RigTemplate{{{0, "Universe 1", {}}, {1, "Universe 2", {}}}}});
    EXPECT_EQ(engine().universeCount(), 2);
    // No switch and no new patch happened in between: publishing the larger plan alone brought the
    // waiting output to life.
    EXPECT_EQ(state->dmxStateManager().liveBackendsByUniverse().count(1), 1u);
    // Another show's record changes nothing until that show is switched to.
    shows->publish(CurrentShow{"show-2", "show-2", one});
    EXPECT_EQ(engine().universeCount(), 2);
    shows->publish(CurrentShow{"show-1", "show-1", RigTemplate{{{0, "Universe 1", {}}, {1, "Universe 2", {}}}}});

    // Everything above has run without the socket; only the packet check depends on the port.
    if (!node.bound())
        GTEST_SKIP() << "sACN port 5568 on 127.0.0.53 is taken on this machine";
    // Channel 1 of universe index 1 is set to 77, which must arrive as the first slot of wire
    // universe 2.
    engine().setChannel(1, 77, 1);
    std::optional<std::pair<int, int>> seen;
    // Up to 20 steps of 1/44 s, about 0.45 s in all. The loop goes on past packets that still
    // carry an older level and stops at the first 77.
    for (int frame = 0; frame < 20 && !(seen && seen->second == 77); ++frame) {
        run(1.0 / 44.0);
        if (auto packet = node.last())
            seen = packet;
    }
    EXPECT_EQ(seen, std::make_optional(std::make_pair(2, 77)));
}

// The show settings' save goes through the real show manager: the template comes back with the
// shows listener, the engine grows to it and the new universe's output sends at once.
TEST_F(ShowLayouts, ASavedRigTemplateReachesTheEngineThroughTheShowManager) {
    NodeAt node("127.0.0.54");
    const RigTemplate four = RigTemplate::defaultUniverses();
    // The stored document makes u1 an accepted owner, the same id that signs in below.
    ASSERT_FALSE(testing::setAndWait(*database, DocumentPath::fromString("shows/S"),
                            Json{{"name", "Night Shift"},
                                 {"ownerId", "u1"},
                                 {"collaborators", {{"u1", {{"role", "owner"}, {"status", "accepted"},
                                                            {"addedAt", Timestamp::fromSecondsSince1970(1.7e9)}}}}},
                                 {"createdAt", Timestamp::fromSecondsSince1970(1.7e9)},
                                 {"schemaVersion", 2},
                                 {"rigTemplate", four}}));
    auto auth = std::make_shared<AuthManager>(
        AuthManager::Options{std::make_shared<testing::ScriptedAuthClient>(), scheduler, {}, {}});
    ShowManager::Options options;
    options.database = database;
    options.defaults = defaults.get();
    options.auth = auth;
    options.scheduler = scheduler;
    options.currentUser = [] { return User{"u1", std::string("ada@example.com"), std::nullopt, std::nullopt, false}; };
    auto manager = std::make_shared<ShowManager>(std::move(options));
    // Set before makeState() so that the state is built on the managed service; the lambda holds
    // its own share of the manager.
    adjustServices = [manager](AppStateServices& services) {
        services.shows = std::make_shared<ManagedShowService>(manager);
    };
    makeState();
    auth->handleSDKUserChange("u1");
    // Must be met before the next line, because front() on an empty list is undefined.
    ASSERT_TRUE(testing::waitUntil([&] { return manager->shows().size() == 1; }));
    manager->selectShow(manager->shows().front());
    state->switchToShow("S", "u1");
    settle();
    ASSERT_EQ(engine().universeCount(), 4);
    // An output for universe 5, patched before the plan has it, waits for it.
    state->physicalOutputs().addPatch(UniverseOutputPatch::sacn(5, 100, "127.0.0.54"), 4);
    EXPECT_FALSE(state->dmxStateManager().liveBackendsByUniverse().count(4));

    RigTemplate five = four;
    five.universes.push_back({4, "Universe 5", std::nullopt});
    // The outer optional tells whether the callback ran and the inner one carries its error, so a
    // finished save without error is an engaged outer holding an empty inner.
    std::optional<std::optional<std::string>> saved;
    state->showManager().updateRigTemplate("S", five, [&](std::optional<std::string> error) { saved = error; });
    ASSERT_TRUE(testing::waitUntil([&] { return saved.has_value(); }));
    EXPECT_EQ(*saved, std::nullopt);
    // Waited for separately, since the save's callback does not by itself show that the engine has
    // already grown.
    ASSERT_TRUE(testing::waitUntil([&] { return engine().universeCount() == 5; }));
    // The show as the settings sheet reads it again.
    ASSERT_TRUE(manager->currentShow());
    EXPECT_EQ(manager->currentShow()->rigTemplate, five);
    EXPECT_EQ(state->dmxStateManager().liveBackendsByUniverse().count(4), 1u);

    if (!node.bound())
        GTEST_SKIP() << "sACN port 5568 on 127.0.0.54 is taken on this machine";
    // Universe index 4 goes out as wire universe 5, matching the pair expected at the end.
    engine().setChannel(1, 91, 4);
    std::optional<std::pair<int, int>> seen;
    for (int frame = 0; frame < 20 && !(seen && seen->second == 91); ++frame) {
        run(1.0 / 44.0);
        if (auto packet = node.last())
            seen = packet;
    }
    EXPECT_EQ(seen, std::make_optional(std::make_pair(5, 91)));
}

}  // namespace
}  // namespace velumbra

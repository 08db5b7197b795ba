// The navigation routes over a real bridge server and a real application state: what each
// request leaves in the selection manager.

#include "bridge/mcp_bridge_handlers.h"
#include "bridge/mcp_bridge_test_support.h"
#include "state/selection_manager.h"
#include "state/testing/rig_fixture.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace mcp_navigation_routes_test {

// Drives the navigation routes with JSON requests and checks both the reply and what the selection
// manager holds afterwards. The constructor patches fixtures "a" and "b", builds the state, fills
// a route table with the navigation handlers alone and puts an HTTP bridge over both. Tests post
// through the helpers, then read the selection directly from the state. Requests within a test
// build on each other: the same toggle opens or closes a section depending on what came before, so
// their order matters.
class NavigationRoutes : public testing::RigFixture {
protected:
    NavigationRoutes() {
        patch("a", 1);
        patch("b", 10);
        makeState();
        MCPBridgeHandlers::registerNavigationHandlers(routes);
        // Comes after makeState(), because *state is dereferenced here.
        http = std::make_unique<testing::BridgeHttp>(*state, routes, scheduler);
    }
    // The status check is not fatal: on a failure the body is still returned and the test runs on.
    Json ok(const std::string& path, const Json& body) {
        const auto reply = http->post(path, body);
        EXPECT_EQ(reply.status, 200) << path << " " << dumpJson(body) << " " << dumpJson(reply.body);
        return reply.body;
    }
    Json toggle(const std::string& section) { return ok("/nav/toggleSection", {{"section", section}}); }
    // Compares the whole body, so a changed wording or an extra field in the error reply fails
    // too.
    void refused(const std::string& path, const Json& body, const std::string& error) {
        const auto reply = http->post(path, body);
        EXPECT_EQ(reply.status, 400) << path;
        EXPECT_EQ(reply.body, (Json{{"ok", false}, {"error", error}})) << path;
    }
    SelectionManager& selection() { return state->selectionManager(); }
    // What "nothing changed" means in these tests: the defaulted comparison covers these four
    // values, and a change elsewhere in the state goes unnoticed.
    struct Snapshot {
        std::optional<SidebarSection> section;
        std::optional<LevelTwoContent> levelTwo;
        ControlMode mode;
        SelectionManager::IdSet fixtures;
        bool operator==(const Snapshot&) const = default;
    };
    Snapshot snapshot() {
        return {selection().activeSection(), selection().activeLevelTwo(), selection().controlMode(),
                selection().selectedFixtureIds()};
    }

    // Declared before http, so it is destroyed after it and outlives the bridge built on it.
    MCPRouteTable routes;
    std::unique_ptr<testing::BridgeHttp> http;
};

TEST_F(NavigationRoutes, SectionSequencesAndTheMidiPage) {
    // section is a Json so that nullptr can be passed: it becomes the JSON null a reply carries
    // when no section is open.
    const auto reply = [](Json section, const char* mode) {
        return Json{{"ok", true}, {"activeSection", std::move(section)}, {"controlMode", mode}};
    };
    EXPECT_EQ(toggle("cues"), reply("cues", "console"));
    EXPECT_EQ(toggle("cues"), reply(nullptr, "console"));
    // "midi" opens the virtualConsole section in another control mode. Asking for "virtualConsole"
    // from there only switches the mode back; it takes a second request to close the section.
    EXPECT_EQ(toggle("midi"), reply("virtualConsole", "midi"));
    EXPECT_EQ(toggle("virtualConsole"), reply("virtualConsole", "console"));
    EXPECT_EQ(toggle("virtualConsole"), reply(nullptr, "console"));
    EXPECT_EQ(toggle("stageBuilder"), reply("stageBuilder", "console"));
    EXPECT_EQ(toggle("semanticTest"), reply("semanticTest", "console"));

    // Another section closes an open panel; switching only the console's mode keeps it.
    ok("/nav/openLevelTwo", {{"content", "fixtureInspector"}});
    toggle("scenes");
    EXPECT_FALSE(selection().activeLevelTwo());
    toggle("virtualConsole");
    ok("/nav/openLevelTwo", {{"content", "elementInspector"}});
    toggle("midi");
    EXPECT_EQ(selection().activeLevelTwo(), LevelTwoContent::elementInspector());
    // Asked again while already in midi mode, it closes the section, and the panel goes with it.
    toggle("midi");
    EXPECT_FALSE(selection().activeSection());
    EXPECT_FALSE(selection().activeLevelTwo());
}

TEST_F(NavigationRoutes, RefusalsChangeNothing) {
    // Starts from an open section and a selected fixture, so a refused request that cleared either
    // would show in the final comparison.
    toggle("fixtures");
    ok("/nav/selectFixtures", {{"fixtureIds", {"a"}}});
    const Snapshot before = snapshot();
    const std::string invalid =
        "Invalid section. Use: scenes, cues, fixtures, fixtureLibrary, virtualConsole, midi, palettes, timeline";
    refused("/nav/toggleSection", {{"section", "palettes"}}, invalid);
    // Names are matched by case: "scenes" would be accepted.
    refused("/nav/toggleSection", {{"section", "Scenes"}}, invalid);
    refused("/nav/toggleSection", Json::object(), "Missing or invalid 'section'");
    refused("/nav/toggleSection", {{"section", 1}}, "Missing or invalid 'section'");
    refused("/nav/openLevelTwo", {{"content", "semanticTestDetail"}}, "Invalid content type: semanticTestDetail");
    refused("/nav/openLevelTwo", {{"content", nullptr}}, "Missing or invalid 'content'");
    refused("/nav/selectFixture", {{"fixtureId", 3}}, "Missing or invalid 'fixtureId'");
    // One entry of the wrong type refuses the whole list; it is not skipped.
    refused("/nav/selectFixtures", {{"fixtureIds", {"a", 2}}}, "Missing or invalid 'fixtureIds'");
    refused("/nav/selectFixtures", {{"fixtureIds", "a"}}, "Missing or invalid 'fixtureIds'");
    // One entry past the limit. All are the same id, so the limit counts entries as sent, not the
    // single fixture they would select.
    refused("/nav/selectFixtures", {{"fixtureIds", std::vector<std::string>(10'001, "a")}},
            "Missing or invalid 'fixtureIds': at most 10000 entries");
    EXPECT_EQ(snapshot(), before);
}

TEST_F(NavigationRoutes, TheSceneEditorTakesOnlyAKnownProgram) {
    addProgram(testing::parProgram("prog-1", {testing::rawStep("One", 0, 1000, {{"dimmer", 255}})}));
    struct Case {
        Json body;
        std::optional<std::string> program;
    };
    // A sceneId that is unknown, not a string or absent is no error: the reply is still ok and the
    // editor opens with no program.
    for (const Case& c : {Case{{{"content", "sceneEditor"}, {"sceneId", "prog-1"}}, "prog-1"},
                          Case{{{"content", "sceneEditor"}, {"sceneId", "nobody"}}, std::nullopt},
                          Case{{{"content", "sceneEditor"}, {"sceneId", 1}}, std::nullopt},
                          Case{{{"content", "sceneEditor"}}, std::nullopt}}) {
        toggle("cues");
        EXPECT_EQ(ok("/nav/openLevelTwo", c.body), (Json{{"ok", true}}));
        EXPECT_EQ(selection().activeLevelTwo(), LevelTwoContent::sceneEditor(c.program)) << dumpJson(c.body);
        // The section stays.
        EXPECT_EQ(selection().activeSection(), SidebarSection::cues);
        // Closes the section again; otherwise the next pass's first toggle would close it and the
        // section check would fail.
        toggle("cues");
    }
}

TEST_F(NavigationRoutes, SelectingFixtures) {
    ok("/nav/selectFixtures", {{"fixtureIds", {"a", "b", "a"}}});
    EXPECT_EQ(selection().selectedFixtureIds(), (SelectionManager::IdSet{"a", "b"}));
    EXPECT_EQ(selection().activeSection(), SidebarSection::fixtures);
    EXPECT_EQ(selection().activeLevelTwo(), LevelTwoContent::fixtureInspector());

    // Leaves the fixtures section, so the next check proves that the request itself brings it
    // back.
    toggle("cues");
    ok("/nav/selectFixture", {{"fixtureId", "a"}});
    EXPECT_EQ(selection().selectedFixtureIds(), (SelectionManager::IdSet{"a"}));
    EXPECT_EQ(selection().activeSection(), SidebarSection::fixtures);
    EXPECT_EQ(selection().activeLevelTwo(), LevelTwoContent::fixtureInspector());

    toggle("cues");
    // Adding leaves the operator in the current section, unlike a plain selection. Sent again for
    // a fixture already selected, it removes it: {a, b} becomes {a}.
    ok("/nav/selectFixture", {{"fixtureId", "b"}, {"addToSelection", true}});
    EXPECT_EQ(selection().selectedFixtureIds(), (SelectionManager::IdSet{"a", "b"}));
    EXPECT_EQ(selection().activeSection(), SidebarSection::cues);
    ok("/nav/selectFixture", {{"fixtureId", "b"}, {"addToSelection", true}});
    EXPECT_EQ(selection().selectedFixtureIds(), (SelectionManager::IdSet{"a"}));
    // Only a JSON boolean adds; an unknown id is selected like any other.
    ok("/nav/selectFixture", {{"fixtureId", "ghost"}, {"addToSelection", 1}});
    EXPECT_EQ(selection().selectedFixtureIds(), (SelectionManager::IdSet{"ghost"}));

    toggle("timeline");
    // An empty list clears the selection without moving to the fixtures section.
    ok("/nav/selectFixtures", {{"fixtureIds", Json::array()}});
    EXPECT_TRUE(selection().selectedFixtureIds().empty());
    EXPECT_EQ(selection().activeSection(), SidebarSection::timeline);
}

// Over a scene editor with unsaved edits a change is refused while the operator is asked
// "Discard Changes?": the bridge says so instead of reporting a change that did not happen.
TEST_F(NavigationRoutes, AChangeWaitingForTheOperatorOverAChangedEditorIsNoSuccess) {
    addProgram(testing::parProgram("prog-1", {testing::rawStep("One", 0, 1000, {{"dimmer", 255}})}));
    ok("/nav/openLevelTwo", {{"content", "sceneEditor"}, {"sceneId", "prog-1"}});
    selection().setSceneEditorDirty(true);
    std::function<void()> retry;
    // Returning false holds the change back; the callback is stored to play the operator's answer
    // later.
    selection().setLeaveEditorGuard([&](std::function<void()> again) {
        retry = std::move(again);
        return false;
    });
    const Snapshot before = snapshot();
    // Each of these would alter the snapshot if it were let through.
    const std::pair<std::string, Json> requests[] = {
        {"/nav/toggleSection", {{"section", "cues"}}},
        {"/nav/openLevelTwo", {{"content", "fixtureInspector"}}},
        {"/nav/selectFixture", {{"fixtureId", "b"}}},
        {"/nav/selectFixtures", {{"fixtureIds", {"a"}}}},
    };
    for (const auto& [path, body] : requests) {
        const auto reply = http->post(path, body);
        EXPECT_EQ(reply.status, 409) << path;
        // The default is true, so a reply without "ok" fails as well.
        EXPECT_EQ(reply.body.value("ok", true), false) << path;
        EXPECT_EQ(snapshot(), before) << path;
    }

    // The operator's Discard gives up the edits and closes the editor; none of the refused
    // requests is carried out after all.
    selection().setSceneEditorDirty(false);
    ASSERT_TRUE(retry);
    retry();
    // Only the panel may differ. Had the last request been carried out, "a" would now be selected.
    Snapshot closed = before;
    closed.levelTwo.reset();
    EXPECT_EQ(snapshot(), closed);
    // Nothing unsaved: done at once.
    EXPECT_EQ(toggle("cues")["activeSection"], "cues");
}

}  // namespace mcp_navigation_routes_test
}  // namespace velumbra

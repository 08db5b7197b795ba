/*
 * Pins the bridge's route list to a second, hand-written copy, so that a route added, dropped,
 * moved or given another kind or access in one place only makes a test fail. One test walks both
 * lists side by side, turning the enums into words so they can be compared with the copy's plain
 * text. The other takes the keys from the same copy and asks the process's shared table whether
 * each has a handler, which also runs the whole registration. Neither test sends a request or
 * calls a handler.
 */
#include "bridge/mcp_route_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velumbra {
namespace mcp_route_keys_test {

// One row of the expected table. Kind and access are held as text rather than as enum values, so a
// failed comparison prints readable words and the table does not depend on the numbering of the
// enums.
struct ExpectedRoute {
    // Method, one space and path, without the "/api/v1" prefix, which is the form in which the
    // table looks a request up.
    const char* key;
    // Must be spelled exactly as routeKindName returns it, for example "asyncBody", as the
    // comparison is by characters and case counts.
    const char* kind;
    // Must be one of the words routeAccessName returns: "read", "live" or "showEdit".
    const char* access;
};

const char* routeKindName(MCPRouteKind kind) {
    // There is no default case, so a compiler that warns about unhandled enumerators can point
    // here when a kind is added.
    switch (kind) {
    case MCPRouteKind::sync:
        return "sync";
    case MCPRouteKind::asyncBody:
        return "asyncBody";
    case MCPRouteKind::read:
        return "read";
    case MCPRouteKind::asyncRead:
        return "asyncRead";
    }
    // Reached only by a value outside the four cases. No row of the expected table uses "?", so
    // such a value fails the comparison instead of passing unnoticed.
    return "?";
}

// Works like routeKindName for the access enum. The word "read" occurs in both enums, so "GET
// /state/dmx" is "read" for its kind and "read" for its access, while "GET /health" is "sync" and
// "read".
const char* routeAccessName(MCPRouteAccess access) {
    switch (access) {
    case MCPRouteAccess::read:
        return "read";
    case MCPRouteAccess::live:
        return "live";
    case MCPRouteAccess::showEdit:
        return "showEdit";
    }
    // As with the kinds, "?" matches no expected row, so a new access level without a case here
    // shows up as a failure.
    return "?";
}

// Every route of the bridge: its handler's kind, and whether it reads, drives the live rig or
// edits the current show (which only a user allowed to edit it may do).
const std::vector<ExpectedRoute>& expectedRoutes() {
    // The rows stand in the same order as MCPRouteTable::keys(), because the test pairs them by
    // index. A new route has to go into both lists at the same position, and the array size of 151
    // in the header and the source has to grow with it. Kind and access are independent: "POST
    // /beat/tap" has the kind "read" because its handler takes no parameters, yet its access is
    // "live".
    static const std::vector<ExpectedRoute> routes = {
        {"GET /health", "sync", "read"},
        {"POST /nav/toggleSection", "sync", "live"},
        {"POST /nav/openLevelTwo", "sync", "live"},
        {"POST /nav/closeLevelTwo", "sync", "live"},
        {"POST /nav/closeAll", "sync", "live"},
        {"POST /nav/selectFixture", "sync", "live"},
        {"POST /nav/selectFixtures", "sync", "live"},
        {"POST /nav/clearSelection", "sync", "live"},
        {"POST /nav/toggleAIChat", "sync", "live"},
        {"POST /fixtures/add", "sync", "showEdit"},
        {"POST /fixtures/addAtPosition", "sync", "showEdit"},
        {"POST /fixtures/remove", "sync", "showEdit"},
        {"POST /fixtures/update", "sync", "showEdit"},
        {"POST /fixtures/copySelected", "sync", "live"},
        {"POST /fixtures/paste", "sync", "showEdit"},
        {"POST /fixtures/addGroup", "sync", "showEdit"},
        {"POST /fixtures/updateGroup", "sync", "showEdit"},
        {"POST /fixtures/removeGroup", "sync", "showEdit"},
        {"POST /fixtures/manual", "asyncBody", "read"},
        {"POST /dmx/setFixtureColor", "sync", "live"},
        {"POST /dmx/setGlobalColor", "sync", "live"},
        {"POST /dmx/setGlobalIntensity", "sync", "live"},
        {"POST /dmx/setPanTilt", "sync", "live"},
        {"POST /dmx/setLaserState", "sync", "live"},
        {"POST /dmx/setChannel", "sync", "live"},
        {"POST /dmx/toggleBlackout", "sync", "live"},
        {"POST /dmx/transition", "sync", "live"},
        {"GET /state/output/universes", "sync", "read"},
        {"POST /output/addArtNet", "sync", "live"},
        {"POST /output/addSACN", "sync", "live"},
        {"POST /output/removeBackend", "sync", "live"},
        {"POST /scenes/save", "asyncBody", "showEdit"},
        {"POST /scenes/delete", "sync", "showEdit"},
        {"POST /scenes/activate", "sync", "live"},
        {"POST /scenes/deactivate", "sync", "live"},
        {"POST /scenes/go", "sync", "live"},
        {"POST /scenes/back", "sync", "live"},
        {"POST /scenes/pause", "sync", "live"},
        {"POST /scenes/resume", "sync", "live"},
        {"POST /scenes/previewStep", "sync", "live"},
        {"POST /cues/create", "sync", "showEdit"},
        {"POST /cues/remove", "sync", "showEdit"},
        {"POST /cues/activate", "sync", "live"},
        {"POST /cues/go", "sync", "live"},
        {"POST /cues/back", "sync", "live"},
        {"POST /cues/jump", "sync", "live"},
        {"POST /cues/deactivate", "sync", "live"},
        {"POST /cues/restart", "sync", "live"},
        {"POST /cues/addCue", "sync", "showEdit"},
        {"POST /cues/removeCue", "sync", "showEdit"},
        {"POST /cues/updateCue", "sync", "showEdit"},
        {"POST /cues/moveCue", "sync", "showEdit"},
        {"POST /layouts/updatePosition", "sync", "showEdit"},
        {"POST /layouts/create", "sync", "showEdit"},
        {"POST /layouts/delete", "sync", "showEdit"},
        {"POST /layouts/setActive", "sync", "live"},
        {"POST /layouts/setStageConfig", "sync", "showEdit"},
        {"POST /layouts/autoLayout", "sync", "showEdit"},
        {"GET /state/elementCatalog", "read", "read"},
        {"POST /layouts/addElement", "sync", "showEdit"},
        {"POST /layouts/removeElement", "sync", "showEdit"},
        {"POST /layouts/updateElement", "sync", "showEdit"},
        {"POST /layouts/mountFixture", "sync", "showEdit"},
        {"POST /shows/create", "asyncBody", "live"},
        {"POST /shows/setCurrent", "sync", "live"},
        {"POST /shows/selectMostRecent", "read", "live"},
        {"POST /shows/updateName", "asyncBody", "live"},
        {"POST /shows/delete", "asyncBody", "live"},
        {"POST /shows/addCollaborator", "asyncBody", "live"},
        {"POST /shows/removeCollaborator", "asyncBody", "live"},
        {"POST /shows/updateCollaboratorRole", "asyncBody", "live"},
        {"POST /shows/createInvitation", "asyncBody", "live"},
        {"POST /shows/inviteByEmail", "asyncBody", "live"},
        {"POST /chat/send", "asyncBody", "live"},
        {"POST /chat/new", "asyncRead", "live"},
        {"POST /chat/setConfigMetadata", "sync", "live"},
        {"POST /chat/submitFeedback", "asyncBody", "live"},
        {"GET /state/fixtures", "read", "read"},
        {"GET /state/profiles", "read", "read"},
        {"GET /state/scenes", "read", "read"},
        {"GET /state/cues", "read", "read"},
        {"GET /state/layouts", "read", "read"},
        {"GET /state/dmx", "read", "read"},
        {"GET /state/app", "read", "read"},
        {"GET /state/shows", "read", "read"},
        {"GET /state/screenshot", "asyncRead", "read"},
        {"GET /state/visual", "read", "read"},
        {"GET /state/inspector", "read", "read"},
        {"GET /state/connections", "read", "read"},
        {"GET /state/settings", "read", "read"},
        {"POST /settings/setApiKey", "sync", "live"},
        {"POST /settings/clearApiKey", "read", "live"},
        {"GET /state/chat", "read", "read"},
        {"GET /chat/messages", "read", "read"},
        {"GET /chat/config", "read", "read"},
        {"GET /state/semantic-test", "read", "read"},
        {"POST /semantic-test/selectProfile", "sync", "live"},
        {"POST /semantic-test/deactivate", "sync", "live"},
        {"POST /semantic-test/runPreset", "sync", "live"},
        {"POST /semantic-test/setPosition", "sync", "live"},
        {"POST /semantic-test/generateSequence", "sync", "live"},
        {"POST /semantic-test/applySequenceStep", "sync", "live"},
        {"POST /camera/setPreset", "sync", "live"},
        {"POST /system/undo", "sync", "live"},
        {"POST /system/save", "sync", "showEdit"},
        {"POST /system/reload", "sync", "live"},
        {"POST /system/quickStart", "sync", "showEdit"},
        {"POST /system/signOut", "sync", "live"},
        {"GET /state/midi", "read", "read"},
        {"POST /midi/start", "read", "live"},
        {"POST /midi/stop", "read", "live"},
        {"POST /midi/simulateEvent", "asyncBody", "live"},
        {"POST /midi/beginLearn", "sync", "showEdit"},
        {"POST /midi/cancelLearn", "read", "live"},
        {"POST /midi/removeMapping", "asyncBody", "showEdit"},
        {"POST /midi/clearMappings", "asyncRead", "showEdit"},
        {"GET /state/vc", "read", "read"},
        {"POST /vc/trigger", "sync", "live"},
        {"POST /vc/setSlider", "sync", "live"},
        {"POST /vc/setXY", "sync", "live"},
        {"POST /vc/addWidget", "asyncBody", "showEdit"},
        {"POST /vc/removeWidget", "asyncBody", "showEdit"},
        {"POST /vc/updateWidget", "asyncBody", "showEdit"},
        {"POST /vc/duplicateWidget", "asyncBody", "showEdit"},
        {"POST /vc/moveWidget", "asyncBody", "showEdit"},
        {"POST /vc/clear", "asyncBody", "showEdit"},
        {"POST /vc/setEditMode", "sync", "live"},
        {"GET /state/bpm", "read", "read"},
        {"GET /state/playback", "read", "read"},
        {"POST /beat/tap", "read", "live"},
        {"POST /beat/stop", "read", "live"},
        {"POST /scenes/setBeatSync", "sync", "live"},
        {"GET /state/timeline", "read", "read"},
        {"POST /timeline/addTrack", "asyncBody", "showEdit"},
        {"POST /timeline/setTrackFixtures", "asyncBody", "showEdit"},
        {"POST /timeline/renameTrack", "asyncBody", "showEdit"},
        {"POST /timeline/setTrackMuted", "asyncBody", "showEdit"},
        {"POST /timeline/removeTrack", "asyncBody", "showEdit"},
        {"POST /timeline/addClip", "asyncBody", "showEdit"},
        {"POST /timeline/updateClip", "asyncBody", "showEdit"},
        {"POST /timeline/removeClip", "asyncBody", "showEdit"},
        {"POST /timeline/clear", "asyncBody", "showEdit"},
        {"POST /timeline/play", "read", "live"},
        {"POST /timeline/pause", "read", "live"},
        {"POST /timeline/stop", "read", "live"},
        {"POST /timeline/seek", "sync", "live"},
        {"GET /state/palettes", "read", "read"},
        {"POST /palettes/create", "asyncBody", "showEdit"},
        {"POST /palettes/update", "asyncBody", "showEdit"},
        {"POST /palettes/remove", "asyncBody", "showEdit"},
        {"POST /palettes/assign", "asyncBody", "showEdit"},
    };
    // Returning a reference is fine because the vector is static; it is built on the first call
    // and shared by both tests.
    return routes;
}

// Compares the two lists row by row. A single route inserted in the middle of one list therefore
// fails on the size, and two swapped routes fail at both of their positions.
TEST(MCPRouteKeys, TheTableOfEveryRouteWithItsKindAndAccess) {
    const auto& expected = expectedRoutes();
    const auto& listed = MCPRouteTable::keys();
    // ASSERT rather than EXPECT, since the loop indexes both lists with one counter and would read
    // past the end of the shorter one if their sizes differed.
    ASSERT_EQ(expected.size(), listed.size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
        // The listed key is a string_view, so this compares the characters and not the addresses
        // of the two literals. The index is printed because the key itself may be what differs.
        EXPECT_EQ(listed[i].key, expected[i].key) << i;
        // Both sides are C strings here, so EXPECT_STREQ is needed; EXPECT_EQ would compare the
        // pointers.
        EXPECT_STREQ(routeKindName(listed[i].kind), expected[i].kind) << expected[i].key;
        // An access changed by mistake from showEdit to live would drop the edit permission check
        // for that route, and this line is what catches it.
        EXPECT_STREQ(routeAccessName(listed[i].access), expected[i].access) << expected[i].key;
        // A GET changes nothing.
        if (std::string_view(expected[i].key).starts_with("GET ")) {
            // Looks at the expected table alone, so a GET marked "live" in both lists, which would
            // pass the comparison above, still fails.
            EXPECT_STREQ(expected[i].access, "read") << expected[i].key;
        }
    }
}

// Every listed route has its handler in the running application's table.
TEST(MCPRouteKeys, EveryRouteHasAHandlerInTheRunningApplication) {
    // The first use builds the table and registers all handler groups, so a key that is unlisted,
    // of the wrong kind or registered twice throws std::logic_error here and fails the test.
    const MCPRouteTable& shared = MCPRouteTable::shared();
    // Missing keys are gathered instead of being checked one at a time, so a single failure names
    // all the routes that have no handler.
    std::vector<std::string> pending;
    for (const ExpectedRoute& route : expectedRoutes())
        if (!shared.hasHandler(route.key))
            pending.push_back(route.key);
    // Comparing with an empty vector, rather than testing empty(), makes the failure message print
    // the missing keys.
    EXPECT_EQ(pending, std::vector<std::string>{});
}

}  // namespace mcp_route_keys_test
}  // namespace velumbra

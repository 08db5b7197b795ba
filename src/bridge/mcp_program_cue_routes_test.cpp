// The scene-program, cue-list, beat and playback routes over a real bridge server and a real
// application state on a manual clock: programs saved through the state into the show's
// programs, cue lists in the real object store, tap tempo and a DJ player's beats on loopback
// driving the playback.

#include "bridge/mcp_app_state_services.h"
#include "bridge/mcp_bridge_handlers.h"
#include "bridge/mcp_bridge_test_support.h"
#include "inputs/pro_dj_link_engine.h"
#include "log_capture.h"
#include "show/programs/model/scene_config_json.h"
#include "show/scenes/cue_list_coordinator.h"
#include "show/timeline/show_runner.h"
#include "state/testing/rig_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

namespace velumbra {
namespace mcp_program_cue_routes_test {

using testing::parProgram;
using testing::rawStep;

// Encodes a config the way /scenes/save expects it, with dates as reference seconds.
// SaveStoresOnlyProgramsTheShowWillListAndRefusesTheRest swaps in a text date to see it refused.
// The dump-and-parse step turns the encoder's own JSON value into the bridge's Json type.
Json programJson(const SceneConfig& config) {
    return parseJson(SceneConfigJson::encode(config, DateForm::referenceSeconds).dump());
}

// Three pars at 1, 8 and 15 in one program slot.
SceneConfig threeParProgram(std::string id, std::vector<SceneStep> steps) {
    return parProgram(std::move(id), std::move(steps), 3);
}

// Base of the tests below. A test calls start() first, because http is null until then, and
// afterwards drives the state through the routes while reading results from the state routes, the
// coordinators or the DMX values from sent(). The posting helpers use EXPECT, so a failed request
// is recorded and the test carries on.
class ProgramCueRoutes : public testing::RigFixture {
protected:
    // The pars are patched before makeState(), and the show is chosen before the bridge comes up.
    // useAppState() and BridgeHttp both need a live state, so they come after it. Passing false
    // leaves the state without a current show, for testing the refusals that depend on one.
    void start(bool withShow = true) {
        patch("par1", 1);
        patch("par2", 8);
        patch("par3", 15);
        makeState();
        if (withShow)
            state->switchToShow("show-1", "user");
        MCPBridgeHandlers::registerRouteFileHandlers(routes, services);
        MCPBridgeHandlers::registerStateHandlers(routes, services);
        MCPBridgeHandlers::registerSceneHandlers(routes);
        MCPBridgeHandlers::registerCueHandlers(routes);
        MCPBridgeHandlers::registerBeatHandlers(routes);
        MCPBridgeHandlers::useAppState(services, *state);
        http = std::make_unique<testing::BridgeHttp>(*state, routes, scheduler);
        settle();
    }
    // Posts, expects status 200 and hands back the reply body so callers can pick a field such as
    // "id" or "cueId". The failure text cuts the request at 200 characters to stay readable with
    // whole programs in the body.
    Json ok(const std::string& path, const Json& body = Json::object()) {
        const auto reply = http->post(path, body);
        EXPECT_EQ(reply.status, 200) << path << " " << dumpJson(body).substr(0, 200) << " " << dumpJson(reply.body);
        return reply.body;
    }
    void refused(const std::string& path, const Json& body, const std::string& error, int status = 400) {
        const auto reply = http->post(path, body);
        EXPECT_EQ(reply.status, status) << path << " " << dumpJson(body).substr(0, 200);
        // The whole body is compared, so an extra or missing field in an error reply fails too,
        // not just a different message.
        EXPECT_EQ(reply.body, (Json{{"ok", false}, {"error", error}})) << path << " " << dumpJson(body).substr(0, 200);
    }
    // The error text of a refused request (400 expected).
    std::string refusal(const std::string& path, const Json& body) {
        const auto reply = http->post(path, body);
        EXPECT_EQ(reply.status, 400) << path << " " << dumpJson(body).substr(0, 200);
        // A reply object without "error" gives an empty string here, which then fails the caller's
        // comparison instead of throwing.
        return reply.body.value("error", std::string());
    }
    Json get(const std::string& path) { return http->get(path).body; }
    void save(const SceneConfig& config) {
        EXPECT_EQ(ok("/scenes/save", {{"config", programJson(config)}}), (Json{{"ok", true}, {"id", config.id}}));
        // The catalogue follows the show's collection: the save shows once the listener delivers it.
        EXPECT_TRUE(testing::waitUntil([&] {
            settle();
            const SceneConfig* listed = state->sceneConfigSyncManager().config(config.id);
            // The wait matches on id, name and step count alone. A test that saves the same id
            // again has to change the name or the number of steps, or the old entry already
            // satisfies it.
            return listed && listed->name == config.name && listed->steps.size() == config.steps.size();
        }));
    }
    std::vector<std::string> listedPrograms() {
        std::vector<std::string> ids;
        // The reply is held in a named variable because operator[] returns a reference into it.
        // Looping straight over get(...)["sceneConfigs"] would leave the loop reading a destroyed
        // temporary.
        const Json scenes = get("/state/scenes");
        for (const Json& config : scenes["sceneConfigs"])
            ids.push_back(config["id"].get<std::string>());
        return ids;
    }
    Json cues(const std::string& listId) {
        const Json lists = get("/state/cues");
        for (const Json& list : lists["cueLists"])
            if (list["id"] == listId)
                return list["cues"];
        // An unknown list gives a null value. Iterating null JSON visits nothing, so numbers() and
        // cueIds() return empty vectors for it.
        return Json();
    }
    std::vector<double> numbers(const std::string& listId) {
        std::vector<double> out;
        for (const Json& cue : cues(listId))
            out.push_back(cue["number"].get<double>());
        return out;
    }
    std::vector<std::string> cueIds(const std::string& listId) {
        std::vector<std::string> out;
        for (const Json& cue : cues(listId))
            out.push_back(cue["id"].get<std::string>());
        return out;
    }
    std::string newList(const std::string& name) { return ok("/cues/create", {{"name", name}})["id"]; }
    // An empty sceneConfigId is accepted as a cue with no program, while a non-empty one must name
    // an existing program. Keys in extra replace the defaults, so a test passes just what it cares
    // about.
    std::string addCue(const std::string& listId, const Json& extra = Json::object()) {
        Json body{{"listId", listId}, {"sceneConfigId", ""}};
        body.update(extra);
        return ok("/cues/addCue", body)["cueId"];
    }
    Json playbackState() { return get("/state/playback"); }
    SceneConfigPlaybackCoordinator& playback() { return state->sceneConfigPlayback(); }

    MCPBridgeServices services;
    MCPRouteTable routes;
    // Declared after routes and services, so it is destroyed before them. The server therefore
    // never outlives the table it was built on.
    std::unique_ptr<testing::BridgeHttp> http;
};

TEST_F(ProgramCueRoutes, SaveStoresOnlyProgramsTheShowWillListAndRefusesTheRest) {
    start();
    // A marker that the refused saves must leave in place and the first good save must clear.
    state->setLastSyncError(std::string("earlier"));
    SceneConfig program = threeParProgram("p", {rawStep("a", 0, 1000, {{"dimmer", 255}})});
    Json legacy = programJson(program);
    // With the key gone the version counts as 1, as the expected message shows. That is a
    // different case from the explicit 0 below.
    legacy.erase("schemaVersion");
    Json old = programJson(program);
    old["schemaVersion"] = 0;
    Json isoDates = programJson(program);
    isoDates["createdAt"] = "2026-12-14T10:00:00Z";
    // Thirty wraps around an empty array give 31 nested arrays. They are placed in "name", where a
    // string belongs, so the decoder has to refuse a deep value of the wrong type with a reason.
    Json deep = Json::array();
    for (int i = 0; i < 30; ++i)
        deep = Json::array({deep});
    Json nested = programJson(program);
    nested["name"] = deep;
    struct Case {
        Json body;
        std::string error;  // exact, or a prefix ending in ": "
    };
    std::vector<Case> cases = {
        {Json::object(), "Missing 'config' (SceneConfig JSON)"},
        {{{"configs", programJson(program)}}, "Missing 'config' (SceneConfig JSON)"},
        {{{"config", "p"}}, "Invalid SceneConfig JSON: "},
        {{{"config", nullptr}}, "Invalid SceneConfig JSON: "},
        {{{"config", Json::array({programJson(program)})}}, "Invalid SceneConfig JSON: "},
        {{{"config", isoDates}}, "Invalid SceneConfig JSON: "},
        {{{"config", nested}}, "Invalid SceneConfig JSON: "},
        {{{"config", legacy}}, "Invalid SceneConfig JSON: schemaVersion 1 is not supported (current: 2)"},
        {{{"config", old}}, "Invalid SceneConfig JSON: schemaVersion 0 is not supported (current: 2)"},
    };
    // These ids are empty, are directory names, or contain a slash. The dot alone is not the
    // problem: "v1.2" is saved successfully at the end of the test.
    for (const char* id : {"", ".", "..", "../x", "a/b", "/"}) {
        Json bad = programJson(program);
        bad["id"] = id;
        cases.push_back({{{"config", bad}}, "Invalid SceneConfig JSON: invalid id"});
    }
    for (const auto& c : cases) {
        const std::string error = refusal("/scenes/save", c.body);
        // An expected text ending in ": " is a prefix whose remainder is the decoder's own
        // wording, so the check is that it starts that way and that something follows. "Invalid
        // SceneConfig JSON: invalid id" does not end that way and is compared exactly.
        if (c.error.size() > 2 && c.error.compare(c.error.size() - 2, 2, ": ") == 0) {
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
            EXPECT_GT(error.size(), c.error.size()) << "a reason follows";
        } else {
            EXPECT_EQ(error, c.error);
        }
    }
    // Nearly a mebibyte of config that is not a program: refused without echoing it.
    const std::string huge((1 << 20) - 64, 'x');
    // The string has 1048512 characters and the JSON around it adds 13, so the request body stays
    // under 1048576 bytes.
    EXPECT_LT(refusal("/scenes/save", {{"config", huge}}).size(), 200u);
    settle();
    EXPECT_TRUE(listedPrograms().empty());
    // None of the refusals may have listed a program or overwritten the earlier sync error.
    EXPECT_EQ(state->lastSyncError(), std::optional<std::string>("earlier"));

    // A good save is listed; the same id replaces it whole; a dot inside an id is fine.
    save(program);
    EXPECT_EQ(listedPrograms(), (std::vector<std::string>{"p"}));
    EXPECT_FALSE(state->lastSyncError());
    // Both the name and the step count change, so save() really waits for the replacement. One
    // listed entry with two steps then shows that the second save replaced the first instead of
    // adding to it.
    program.name = "renamed";
    program.steps.push_back(rawStep("b", 0, 1000, {{"dimmer", 9}}));
    save(program);
    const Json listed = get("/state/scenes")["sceneConfigs"];
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["name"], "renamed");
    EXPECT_EQ(listed[0]["steps"].size(), 2u);
    save(threeParProgram("v1.2", {rawStep("a", 0, 1000, {})}));
    EXPECT_EQ(listedPrograms().size(), 2u);
}

TEST_F(ProgramCueRoutes, WithoutACurrentShowEditsAreRefusedBeforeAnythingChanges) {
    start(false);
    state->setLastSyncError(std::string("earlier"));
    // The program itself is valid, so the missing show is the one thing left to refuse it for.
    const Json program = programJson(threeParProgram("p", {rawStep("a", 0, 1000, {{"dimmer", 255}})}));
    refused("/scenes/save", {{"config", program}}, "Failed to save scene: no active show");
    refused("/scenes/delete", {{"id", "p"}}, "Failed to delete scene: no active show");
    // The show is checked before the name.
    refused("/cues/create", Json::object(), "No active show — select a show before creating a cue list");
    refused("/cues/create", {{"name", "Main"}}, "No active show — select a show before creating a cue list");
    settle();
    EXPECT_EQ(state->lastSyncError(), std::optional<std::string>("earlier"));
    EXPECT_TRUE(listedPrograms().empty());
    EXPECT_EQ(get("/state/cues")["cueLists"], Json::array());
}

TEST_F(ProgramCueRoutes, DeleteStopsThePlayingProgramBeforeTheReplyAndIgnoresUnknownIds) {
    start();
    save(threeParProgram("p", {rawStep("a", 0, 1000, {{"dimmer", 255}}), rawStep("b", 0, 1000, {{"dimmer", 9}})}));
    save(threeParProgram("q", {rawStep("a", 0, 1000, {{"dimmer", 40}})}));
    ok("/scenes/activate", {{"id", "p"}});
    EXPECT_EQ(playbackState()["activeConfigId"], "p");
    // Deleting an id that matches nothing still answers 200, even for ids with a slash that a save
    // would refuse, and the running program must not notice.
    for (const char* unknown : {"nope", "../p", "a/b"})
        ok("/scenes/delete", {{"id", unknown}});
    EXPECT_EQ(playback().activeConfigId(), std::optional<std::string>("p"));

    ok("/scenes/delete", {{"id", "p"}});
    // Read straight after the reply with no settle() between, so playback must have been stopped
    // inside the request itself.
    EXPECT_FALSE(playback().activeConfigId());  // before anything else ran
    // The catalogue follows the show's collection: the delete shows once the listener delivers it.
    EXPECT_TRUE(testing::waitUntil([&] {
        settle();
        return listedPrograms() == std::vector<std::string>{"q"};
    })) << dumpJson(get("/state/scenes"));
    EXPECT_FALSE(state->lastSyncError());
    refused("/scenes/delete", {{"id", 5}}, "Missing or invalid 'id'");
}

TEST_F(ProgramCueRoutes, ActivateAndPreviewStep) {
    start();
    // Holds of 60 seconds keep the steps from advancing by themselves during the roughly two
    // seconds this test runs.
    save(threeParProgram("p", {rawStep("a", 0, 60000, {{"dimmer", 255}, {"red", 200}}),
                               rawStep("b", 0, 60000, {{"dimmer", 255}, {"blue", 100}})}));
    refused("/scenes/previewStep", {{"stepIndex", 0}}, "Missing or invalid 'configId'");
    // A fraction, a string, null and 2^63 as a double, which is one more than the largest signed
    // 64-bit integer. Each must be refused rather than rounded or wrapped into an index.
    for (const Json& index : {Json(2.5), Json("1"), Json(9223372036854775808.0), Json(nullptr)})
        refused("/scenes/previewStep", {{"configId", "p"}, {"stepIndex", index}}, "Missing or invalid 'stepIndex'");
    refused("/scenes/previewStep", {{"configId", "nope"}, {"stepIndex", 0}}, "Scene not found: nope");

    // Out of range does nothing; a fade that is not a number snaps; a fade in seconds crossfades.
    ok("/scenes/previewStep", {{"configId", "p"}, {"stepIndex", 2}});
    // This is 2^62, whose low 32 bits are all zero. If it were narrowed to int before the range
    // check it would become step 0, and channel 2 would show 200 below.
    ok("/scenes/previewStep", {{"configId", "p"}, {"stepIndex", 4611686018427387904LL}});
    run(0.1);
    // For the par at address 1 the values read here are red on channel 2 and blue on channel 4.
    // The third par starts at 15, so its red is on 16.
    EXPECT_EQ(sent(2), 0);
    // The fade is the string "2". Being no number, it counts as no fade, so red is already at its
    // full 200 after 0.05 seconds.
    ok("/scenes/previewStep", {{"configId", "p"}, {"stepIndex", 0}, {"fadeDuration", "2"}});
    run(0.05);
    EXPECT_EQ(sent(2), 200);
    EXPECT_EQ(sent(16), 200);  // the third par
    ok("/scenes/previewStep", {{"configId", "p"}, {"stepIndex", 1}, {"fadeDuration", 2}});
    run(1.0);
    // One second into a two-second fade from 0 to 100 blue should be near 50. The wide bounds
    // prove a fade is under way without fixing its curve or the exact tick.
    EXPECT_GT(sent(4), 20);
    EXPECT_LT(sent(4), 80);
    run(1.2);
    EXPECT_EQ(sent(4), 100);
    // A preview drives the output without becoming the active program.
    EXPECT_FALSE(playback().activeConfigId());

    // Activating an unknown id is refused as the sibling routes refuse one, and leaves the
    // playing program running.
    ok("/scenes/activate", {{"id", "p"}});
    refused("/scenes/activate", {{"id", "nope"}}, "Scene not found: nope");
    // Comparing the two replies keeps the error of both routes identical, whatever its wording.
    EXPECT_EQ(http->post("/scenes/activate", {{"id", "nope"}}).body,
              http->post("/scenes/previewStep", {{"configId", "nope"}, {"stepIndex", 0}}).body);
    const Json playing = playbackState();
    EXPECT_EQ(playing, (Json{{"ok", true},
                             {"activeConfigId", "p"},
                             {"activeConfigName", "p"},
                             {"currentStepIndex", 0},
                             {"stepCount", 2},
                             {"isPlaying", true},
                             {"isPaused", false},
                             {"beatSyncMode", "off"}}));
    // No preview while a program plays.
    ok("/scenes/previewStep", {{"configId", "p"}, {"stepIndex", 1}});
    // The preview request was answered with 200 but must not reach the output: step a keeps red at
    // 200 and step b's blue stays at 0.
    run(0.1);
    EXPECT_EQ(sent(2), 200);
    EXPECT_EQ(sent(4), 0);
}

TEST_F(ProgramCueRoutes, CueListEditsNumberMoveAndCheckInTheirOrder) {
    start();
    save(threeParProgram("p", {rawStep("a", 0, 1000, {{"dimmer", 255}})}));
    // An empty name is a valid string and is accepted. A name that is not a string is refused
    // further down.
    const std::string list = newList("");
    EXPECT_EQ(ok("/cues/create", {{"name", "Second"}})["cueCount"], 2);  // lists, not cues

    // Numbering: 1, 2, 5 gives 6.
    std::vector<std::string> ids;
    for (int i = 0; i < 5; ++i)
        ids.push_back(addCue(list));
    // Removal leaves the other numbers alone, so five cues become 1, 2, 5. The next cue takes the
    // highest number plus one, 6, where count plus one would give 4.
    ok("/cues/removeCue", {{"listId", list}, {"cueId", ids[2]}});
    ok("/cues/removeCue", {{"listId", list}, {"cueId", ids[3]}});
    ok("/cues/removeCue", {{"listId", list}, {"cueId", "no-such-cue"}});
    EXPECT_EQ(numbers(list), (std::vector<double>{1, 2, 5}));
    // Optional fields of the wrong type fall back instead of failing: the name 5 becomes "Cue".
    // Whole-number fields drop their fraction, 2.7 to 2 and 300.9 to 300, while waitTime keeps
    // 2.5.
    const std::string sixth = addCue(list, {{"sceneConfigId", "p"}, {"name", 5}, {"loopCount", 2.7},
                                            {"waitTime", 2.5}, {"transitionOverride", 300.9}});
    // 36 characters is the length of a UUID with hyphens and without braces. The next check
    // requires its letters to be upper case.
    EXPECT_EQ(sixth.size(), 36u);
    EXPECT_EQ(QString::fromStdString(sixth).toUpper().toStdString(), sixth);
    EXPECT_EQ(numbers(list), (std::vector<double>{1, 2, 5, 6}));
    EXPECT_EQ(cues(list)[3], (Json{{"id", sixth}, {"number", 6}, {"name", "Cue"}, {"sceneConfigId", "p"},
                                   {"loopCount", 2}, {"waitTime", 2.5}, {"transitionOverride", 300}}));

    // moveCue: off either end changes nothing and keeps the numbers; 2 swaps two places on.
    const std::vector<std::string> order = cueIds(list);
    ok("/cues/moveCue", {{"listId", list}, {"cueId", order[0]}, {"dir", -1}});
    ok("/cues/moveCue", {{"listId", list}, {"cueId", order[3]}, {"dir", 1}});
    // The low 32 bits of INT64_MIN are zero. Narrowed to int it would act as dir 0, which
    // renumbers the list, and the 1, 2, 5, 6 check below would fail.
    ok("/cues/moveCue", {{"listId", list}, {"cueId", order[3]}, {"dir", INT64_MIN}});
    ok("/cues/moveCue", {{"listId", list}, {"cueId", order[0]}, {"dir", INT64_MAX}});
    ok("/cues/moveCue", {{"listId", list}, {"cueId", "no-such-cue"}, {"dir", 0}});
    EXPECT_EQ(cueIds(list), order);
    EXPECT_EQ(numbers(list), (std::vector<double>{1, 2, 5, 6}));
    // A move swaps two cues and does not shift those between them: positions 0 and 2 trade places
    // while 1 stays. A move that lands inside the list also renumbers from 1, which closes the gap
    // before 5.
    ok("/cues/moveCue", {{"listId", list}, {"cueId", order[0]}, {"dir", 2}});
    EXPECT_EQ(cueIds(list), (std::vector<std::string>{order[2], order[1], order[0], order[3]}));
    EXPECT_EQ(numbers(list), (std::vector<double>{1, 2, 3, 4}));
    // From position 3 a dir of -3 reaches position 0, so the last and first cues trade places.
    ok("/cues/moveCue", {{"listId", list}, {"cueId", order[3]}, {"dir", -3}});
    EXPECT_EQ(cueIds(list), (std::vector<std::string>{order[3], order[1], order[0], order[2]}));
    ok("/cues/removeCue", {{"listId", list}, {"cueId", order[1]}});
    EXPECT_EQ(numbers(list), (std::vector<double>{1, 3, 4}));
    ok("/cues/moveCue", {{"listId", list}, {"cueId", order[3]}, {"dir", 0}});  // renumbers in place
    EXPECT_EQ(numbers(list), (std::vector<double>{1, 2, 3}));

    // updateCue: a non-number override clears it, an absent one keeps it.
    auto cue = [&](const std::string& id) {
        for (const Json& c : cues(list))
            if (c["id"] == id)
                return c;
        return Json();
    };
    // A negative waitTime is stored as given, and the last check of this block still reads -1.
    // transitionOverride is absent here, so 300 stays.
    ok("/cues/updateCue", {{"listId", list}, {"cueId", sixth}, {"name", "Drop"}, {"waitTime", -1}});
    EXPECT_EQ(cue(sixth)["transitionOverride"], 300);
    EXPECT_EQ(cue(sixth)["name"], "Drop");
    // The two wrong types behave differently: a text override clears the stored value, while a
    // text loopCount is ignored and leaves 2.
    ok("/cues/updateCue", {{"listId", list}, {"cueId", sixth}, {"transitionOverride", "fast"}, {"loopCount", "3"}});
    EXPECT_EQ(cue(sixth)["transitionOverride"], nullptr);
    EXPECT_EQ(cue(sixth)["loopCount"], 2);
    // Truncation goes toward zero, so -12.9 becomes -12; rounding down would give -13.
    ok("/cues/updateCue", {{"listId", list}, {"cueId", sixth}, {"transitionOverride", -12.9}, {"sceneConfigId", ""}});
    EXPECT_EQ(cue(sixth)["transitionOverride"], -12);
    EXPECT_EQ(cue(sixth)["sceneConfigId"], "");
    ok("/cues/updateCue", {{"listId", list}, {"cueId", sixth}, {"transitionOverride", nullptr}});
    EXPECT_EQ(cue(sixth)["transitionOverride"], nullptr);
    EXPECT_EQ(cue(sixth)["waitTime"], -1);

    // Errors, in the order the keys are read: the program before the list.
    struct Refusal {
        std::string path;
        Json body;
        std::string error;
    };
    // Where both the program and the list are unknown, the program is the one reported. With no
    // sceneConfigId in an update there is no program to check, so the list error appears.
    const std::vector<Refusal> refusals = {
        {"/cues/create", {{"name", 3}}, "Missing or invalid 'name'"},
        {"/cues/remove", Json::object(), "Missing or invalid 'id'"},
        {"/cues/remove", {{"id", "nope"}}, "Cue list not found: nope"},
        {"/cues/activate", {{"id", nullptr}}, "Missing or invalid 'id'"},
        {"/cues/jump", {{"index", 1.5}}, "Missing or invalid 'index'"},
        {"/cues/addCue", {{"sceneConfigId", "p"}}, "Missing or invalid 'listId'"},
        {"/cues/addCue", {{"listId", list}}, "Missing or invalid 'sceneConfigId'"},
        {"/cues/addCue", {{"listId", "nope"}, {"sceneConfigId", "gone"}}, "Scene not found: gone"},
        {"/cues/addCue", {{"listId", "nope"}, {"sceneConfigId", "p"}}, "Cue list not found: nope"},
        {"/cues/removeCue", {{"listId", "nope"}, {"cueId", sixth}}, "Cue list not found: nope"},
        {"/cues/removeCue", {{"listId", list}}, "Missing or invalid 'cueId'"},
        {"/cues/updateCue", {{"listId", "nope"}, {"cueId", "x"}, {"sceneConfigId", "gone"}}, "Scene not found: gone"},
        {"/cues/updateCue", {{"listId", "nope"}, {"cueId", "x"}}, "Cue list not found: nope"},
        {"/cues/moveCue", {{"listId", list}, {"cueId", sixth}}, "Missing or invalid 'dir'"},
        {"/cues/moveCue", {{"listId", list}, {"cueId", sixth}, {"dir", 9223372036854775808.0}}, "Missing or invalid 'dir'"},
        {"/cues/moveCue", {{"listId", "nope"}, {"cueId", sixth}, {"dir", 1}}, "Cue list not found: nope"},
    };
    // Snapshot taken before the refused requests. Equality afterwards proves that none of them
    // left a partial edit behind.
    const Json before = get("/state/cues");
    for (const auto& r : refusals)
        refused(r.path, r.body, r.error);
    EXPECT_EQ(get("/state/cues"), before);

    EXPECT_EQ(ok("/cues/remove", {{"id", list}})["cueCount"], 1);
    // Activating an unknown list answers 200, unlike removing one, which was refused above.
    ok("/cues/activate", {{"id", "nope"}});
}

TEST_F(ProgramCueRoutes, TheQueuePlaysJumpsAndStopsWhenItsListGoes) {
    start();
    save(threeParProgram("red", {rawStep("a", 0, 60000, {{"dimmer", 255}, {"red", 200}})}));
    save(threeParProgram("blue", {rawStep("a", 0, 60000, {{"dimmer", 255}, {"blue", 150}})}));
    const std::string list = newList("Main");
    addCue(list, {{"sceneConfigId", "red"}});
    // A zero override makes the change to blue immediate, so full blue is already on the wire 0.1
    // seconds after the jump.
    addCue(list, {{"sceneConfigId", "blue"}, {"transitionOverride", 0}});
    CueListCoordinator& queue = state->cueListCoordinator();

    const auto undos = state->lightingCoordinator().undoStack().size();
    ok("/cues/jump", {{"index", 0}});  // no active queue: nothing but the undo state
    EXPECT_EQ(state->lightingCoordinator().undoStack().size(), undos + 1);
    ok("/cues/activate", {{"id", list}});
    EXPECT_EQ(queue.activeCueListId(), std::optional<std::string>(list));
    ok("/cues/jump", {{"index", 1}});
    EXPECT_EQ(queue.currentCueIndex(), 1);
    EXPECT_EQ(playbackState()["activeConfigId"], "blue");
    run(0.1);
    EXPECT_EQ(sent(4), 150);
    // One below the start, one past the end of two cues, 2^32 and INT64_MIN. The last two have
    // zero low 32 bits and would become cue 0 if narrowed before the range check.
    for (const Json& index : {Json(-1), Json(2), Json(4294967296LL), Json(INT64_MIN)})
        ok("/cues/jump", {{"index", index}});
    EXPECT_EQ(queue.currentCueIndex(), 1);
    // Six jumps so far have each recorded an undo state: the one without a queue, the one to cue 1
    // and the four out of range. Activating the list added none. The stack is capped, hence the
    // min().
    EXPECT_EQ(state->lightingCoordinator().undoStack().size(), std::min(undos + 6, LightingCoordinator::maxUndoSteps));

    // An edit of the active list reaches the queue; removing it stops the queue first.
    addCue(list, {{"sceneConfigId", "red"}});
    // Index 2 was out of range a moment ago, so reaching it proves that the active queue has
    // picked up the added cue.
    ok("/cues/jump", {{"index", 2}});
    EXPECT_EQ(queue.currentCueIndex(), 2);
    EXPECT_EQ(ok("/cues/remove", {{"id", list}})["cueCount"], 0);
    EXPECT_FALSE(queue.activeCueListId());
}

TEST_F(ProgramCueRoutes, ACueWhoseProgramIsGoneLeavesWhatPlaysRunning) {
    start();
    save(threeParProgram("red", {rawStep("a", 0, 60000, {{"dimmer", 255}, {"red", 200}})}));
    save(threeParProgram("doomed", {rawStep("a", 0, 60000, {{"dimmer", 255}, {"green", 90}})}));
    const std::string list = newList("Main");
    // The cue is added while its program still exists, because adding one with an unknown program
    // is refused. The program is deleted afterwards, which leaves the cue in the list pointing at
    // nothing.
    addCue(list, {{"sceneConfigId", "doomed"}});
    ok("/scenes/delete", {{"id", "doomed"}});
    ASSERT_TRUE(testing::waitUntil([&] {
        settle();
        return listedPrograms() == std::vector<std::string>{"red"};
    }));
    ok("/cues/activate", {{"id", list}});

    ok("/scenes/activate", {{"id", "red"}});
    // Capturing starts just before GO, so the count of one belongs to that step.
    testing::LogCapture logs;
    ok("/cues/go");
    EXPECT_EQ(logs.count(QStringLiteral("Scene config not found for cue: doomed")), 1);
    EXPECT_EQ(playbackState()["activeConfigId"], "red");

    state->showRunner().play();
    ASSERT_TRUE(state->showRunner().isPlaying());
    // The jump lands on the cue without a program, so it must not take over and stop the running
    // timeline.
    ok("/cues/jump", {{"index", 0}});
    EXPECT_TRUE(state->showRunner().isPlaying());
    // A program that exists still takes over from the timeline.
    ok("/scenes/activate", {{"id", "red"}});
    EXPECT_FALSE(state->showRunner().isPlaying());
}

TEST_F(ProgramCueRoutes, BeatSyncModesAndTheIdleReadings) {
    start();
    EXPECT_EQ(get("/state/bpm"), (Json{{"ok", true},
                                       {"activeSource", "none"},
                                       {"proDJLink", {{"isListening", false}, {"deviceCount", 0}, {"bpm", nullptr}}},
                                       {"microphone", {{"isListening", false}, {"bpm", nullptr}}},
                                       {"tapTempo", {{"isRunning", false}, {"bpm", nullptr}}}}));
    EXPECT_EQ(playbackState(), (Json{{"ok", true},
                                     {"activeConfigId", nullptr},
                                     {"activeConfigName", nullptr},
                                     {"currentStepIndex", -1},
                                     {"stepCount", 0},
                                     {"isPlaying", false},
                                     {"isPaused", false},
                                     {"beatSyncMode", "off"}}));
    struct Case {
        Json body;
        std::string mode;
    };
    // Without a usable number n is 2, values below 1 become 1, fractions are dropped and 1e300 is
    // clamped to the largest int. The other modes ignore n. Neighbouring cases expect different
    // modes, so a request that was silently ignored cannot pass on the mode left by the one
    // before.
    const std::vector<Case> cases = {
        {{{"mode", "everyNBeats"}}, "everyNBeats(2)"},
        {{{"mode", "everyNBeats"}, {"n", 0}}, "everyNBeats(1)"},
        {{{"mode", "off"}}, "off"},
        {{{"mode", "everyNBeats"}, {"n", -3}}, "everyNBeats(1)"},
        {{{"mode", "everyNBeats"}, {"n", 3.9}}, "everyNBeats(3)"},
        {{{"mode", "none"}}, "off"},
        {{{"mode", "everyNBeats"}, {"n", "4"}}, "everyNBeats(2)"},
        {{{"mode", "everyNBeats"}, {"n", 1e300}}, "everyNBeats(2147483647)"},
        {{{"mode", "everyBar"}}, "everyBar"},
        {{{"mode", "disable"}}, "off"},
        {{{"mode", "everyBeat"}, {"n", 8}}, "everyBeat"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ok("/scenes/setBeatSync", c.body), (Json{{"ok", true}, {"beatSyncMode", c.mode}}));
        EXPECT_EQ(playbackState()["beatSyncMode"], c.mode);
    }
    // Mode names are case sensitive, and the mode set by the last accepted case has to survive
    // both refusals.
    refused("/scenes/setBeatSync", {{"mode", "EveryBeat"}}, "Invalid mode. Use: everyBeat, everyBar, everyNBeats (+n), off");
    refused("/scenes/setBeatSync", {{"mode", true}}, "Missing or invalid 'mode'");
    EXPECT_EQ(playbackState()["beatSyncMode"], "everyBeat");
}

TEST_F(ProgramCueRoutes, TapsSetTheTempoAndStepTheProgramOncePerBeat) {
    start();
    std::vector<SceneStep> steps;
    // Step i has red 10 * (i + 1), so the value on channel 2 identifies the step being sent: 10
    // for the first, 60 for the sixth.
    for (int i = 0; i < 6; ++i)
        steps.push_back(rawStep("s" + std::to_string(i), 0, 1000, {{"dimmer", 255}, {"red", std::uint8_t(10 * (i + 1))}}));
    save(threeParProgram("p", steps));
    ok("/scenes/activate", {{"id", "p"}});
    ok("/scenes/setBeatSync", {{"mode", "everyBeat"}});
    run(3.0);  // hold times no longer move the steps
    EXPECT_EQ(playback().currentStepIndex(), 0);

    // The first tap measures nothing; the second, 0.5 s later, gives 120 and starts the clock.
    EXPECT_EQ(ok("/beat/tap"), (Json{{"ok", true}, {"isRunning", false}, {"bpm", nullptr}}));
    // The tempo comes from the interval between taps: 60 / 0.5 = 120. The manual clock makes it
    // exact.
    scheduler->advance(0.5);
    EXPECT_EQ(ok("/beat/tap"), (Json{{"ok", true}, {"isRunning", true}, {"bpm", 120.0}}));
    settle();
    const Json bpm = get("/state/bpm");
    EXPECT_EQ(bpm["activeSource"], "tapTempo");
    EXPECT_EQ(bpm["tapTempo"], (Json{{"isRunning", true}, {"bpm", 120.0}}));

    // Read between beats: one step per beat.
    const int from = playback().currentStepIndex();
    // A beat lasts 0.5 seconds at 120, so waiting half of that puts the later readings midway
    // between beats, where a small timing offset cannot change the count.
    run(0.25);
    EXPECT_EQ(playback().currentStepIndex(), from);
    std::vector<int> seen;
    for (int beat = 0; beat < 3; ++beat) {
        run(0.5);
        seen.push_back(playback().currentStepIndex());
    }
    EXPECT_EQ(seen, (std::vector<int>{from + 1, from + 2, from + 3}));
    EXPECT_EQ(sent(2), 10 * (from + 4));

    // Off in the middle of a step: no timer starts for it; a GO moves on and timing resumes.
    EXPECT_EQ(ok("/beat/stop"), (Json{{"ok", true}, {"isRunning", false}}));
    EXPECT_EQ(get("/state/bpm")["tapTempo"], (Json{{"isRunning", false}, {"bpm", nullptr}}));
    // Back goes from from + 3 to from + 2 while beat sync is still on. The mode is switched off
    // with that step already showing.
    ok("/scenes/back");
    ok("/scenes/setBeatSync", {{"mode", "off"}});
    // Three times the one-second hold, yet the step has to stay.
    run(3.0);
    EXPECT_EQ(playback().currentStepIndex(), from + 2);
    ok("/scenes/go");
    EXPECT_EQ(playback().currentStepIndex(), from + 3);
    // 1.2 seconds covers one hold of 1 second but not two, so exactly one timed step follows the
    // GO.
    run(1.2);
    EXPECT_EQ(playback().currentStepIndex(), from + 4);
}

// A DJ player's beat datagram reaches the listener on loopback and steps the program.
TEST_F(ProgramCueRoutes, ADjPlayersBeatsStepTheProgram) {
    // The address starts zeroed, so binding uses port 0 and the system picks an unused one.
    // getsockname() reads back the choice, and the socket is closed so that the engine can bind
    // the port itself.
    auto freeUdpPort = [] {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        ::close(fd);
        // Converted to host order because the settings hold plain port numbers. The sender
        // converts back with htons().
        return ntohs(address.sin_port);
    };
    ProDJLinkEngineSettings dj;
    dj.listenAddress = "127.0.0.1";
    dj.discoveryPort = freeUdpPort();
    dj.beatPort = freeUdpPort();
    dj.statusPort = freeUdpPort();
    dj.keepAliveHost = "127.0.0.1";
    dj.keepAlivePort = freeUdpPort();
    // Set before start(), because start() builds the state that these settings are meant for. The
    // settings are captured by value, so the hook does not depend on the local variable.
    adjustServices = [dj](AppStateServices& services) { services.proDJLink = dj; };
    start();
    save(threeParProgram("p", {rawStep("a", 0, 1000, {{"dimmer", 255}}), rawStep("b", 0, 1000, {{"dimmer", 200}}),
                               rawStep("c", 0, 1000, {{"dimmer", 100}})}));
    state->setProDJLinkEnabled(true);
    ASSERT_TRUE(testing::waitUntil([&] { return state->proDJLinkEngine().isListening(); }));
    settle();
    // The player link is already the active source once it listens, before any beat has arrived.
    EXPECT_EQ(get("/state/bpm")["activeSource"], "proDJLink");
    ok("/scenes/activate", {{"id", "p"}});
    ok("/scenes/setBeatSync", {{"mode", "everyBeat"}});

    const int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(dj.beatPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Sends one beat datagram and waits for the step index to differ from the value read just
    // before sending. The result is whether the program moved.
    auto beat = [&](std::uint8_t beatInBar) {
        std::vector<std::uint8_t> p(96, 0);
        const char magic[] = "Qspt1WmJOL";
        // Copies the ten characters of the header and leaves out the string's terminating zero,
        // because byte 10 holds the packet type.
        std::copy(magic, magic + 10, p.begin());
        p[10] = 0x28;  // beat
        p[33] = 2;     // player number
        // The tempo travels as BPM times 100 with the high byte first: 120.00 is 12000, sent as
        // 0x2E and 0xE0.
        p[90] = 12000 >> 8, p[91] = 12000 & 0xff;  // 120.00 BPM
        p[92] = beatInBar;
        const int before = playback().currentStepIndex();
        ::sendto(sender, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        return testing::waitUntil([&] { return playback().currentStepIndex() != before; });
    };
    EXPECT_TRUE(beat(1));
    // The helper reports any change, so the index is checked as well to show that one datagram
    // moves the program by exactly one step.
    EXPECT_EQ(playback().currentStepIndex(), 1);
    EXPECT_TRUE(beat(2));
    EXPECT_EQ(playback().currentStepIndex(), 2);
    ::close(sender);
    const Json bpm = get("/state/bpm")["proDJLink"];
    // Beats alone set the tempo but do not add a device: the count stays 0 although the datagrams
    // carry a player number.
    EXPECT_EQ(bpm, (Json{{"isListening", true}, {"deviceCount", 0}, {"bpm", 120.0}}));
}

}  // namespace mcp_program_cue_routes_test
}  // namespace velumbra

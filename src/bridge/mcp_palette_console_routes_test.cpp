// The palette and virtual-console routes over a real bridge server and a real application state:
// the palette and console stores write the show's documents into a real document file (read
// back through a second connection, as a collaborator would), programs are saved through the
// show's scene-program sync, and console widgets drive the engine.

#include "bridge/mcp_app_state_services.h"
#include "bridge/mcp_bridge_handlers.h"
#include "bridge/mcp_bridge_replies.h"
#include "bridge/mcp_bridge_test_support.h"
#include "cloud/model/firestore_path.h"
#include "cloud/model/scene_program_records.h"
#include "show/console/virtual_console_resolver.h"
#include "show/console/virtual_console_store.h"
#include "show/programs/playback/scene_config_playback_coordinator.h"
#include "show/scenes/fixture_group.h"
#include "show/scenes/lighting_coordinator.h"
#include "show/scenes/palette_store.h"
#include "state/testing/rig_fixture.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace mcp_palette_console_routes_test {

using testing::parProgram;
using testing::rawStep;
using testing::rawValues;
using testing::waitUntil;

// Upper bound for waits on the document file; the condition is polled through waitUntil, so the
// value only decides how long a failing test takes.
constexpr std::chrono::seconds kStoreDeadline{15};
constexpr const char* kWash = "vireo-wash-19";  // pan, pan fine, tilt, tilt fine first
// A well-formed id that no widget here has, so "not found" is also tested for input that parses as
// an id.
const std::string kUnknownId = "0F0E0D0C-0B0A-4909-8807-060504030201";

// Used to probe id case: palette ids must match exactly, while widget ids are found in either
// case.
std::string lower(const std::string& text) { return QString::fromStdString(text).toLower().toStdString(); }

// The server, state and clock live on the test's own thread, and each test calls start() itself,
// so it can choose to run with or without a show.
class PaletteConsoleRoutes : public testing::RigFixture {
protected:
    // Builds everything in order: rig and show first, then the state, then the routes, and the
    // server last. It must stay void, because ASSERT_TRUE returns from the function it stands in.
    void start(bool withShow = true) {
        // The addresses are fixed because the last test reads channels by number: the pars'
        // colours lie at 2 to 4 and 9 to 11, and the heads begin at 20 and 40.
        patch("par1", 1);
        patch("par2", 8);
        patch("head1", 20, 1, kWash);
        patch("head2", 40, 1, kWash);
        if (withShow)
            shows->publish(CurrentShow{"show-1", "Show", std::nullopt});
        makeState();
        if (withShow) {
            state->switchToShow("show-1", "user");
            // Both stores load after the switch, so an edit sent before this point could meet a
            // store that is not ready and be refused for the wrong reason.
            ASSERT_TRUE(waitUntil([&] { return console().isLoaded() && state->paletteStore().hasLoaded(); }, kStoreDeadline));
        }
        MCPBridgeHandlers::registerStateHandlers(routes, services);
        MCPBridgeHandlers::registerPaletteHandlers(routes);
        MCPBridgeHandlers::registerConsoleHandlers(routes);
        MCPBridgeHandlers::useAppState(services, *state);
        http = std::make_unique<testing::BridgeHttp>(*state, routes, scheduler);
        settle();
    }
    VirtualConsoleStore& console() { return state->virtualConsoleStore(); }
    // One request over loopback; the manual clock moves while the reply is awaited, so the
    // console store's spaced writes go out.
    testing::BridgeHttp::Reply request(const std::string& method, const std::string& path, const std::string& body = {}) {
        // Each call opens its own connection, so requests made through this helper run strictly
        // one after another.
        testing::RawClient client(http->port());
        client.send(requestText(method, path, body));
        // EXPECT rather than ASSERT, because a function that returns a value cannot use the fatal
        // macros; after a timeout the code below still has to cope with an incomplete reply.
        EXPECT_TRUE(waitForReply(client)) << path;
        testing::BridgeHttp::Reply reply;
        const std::string line = client.statusLine();
        // "HTTP/1.1 " takes nine characters and the code three more, so a shorter line has no
        // status to read and would make substr or stoi throw.
        if (line.size() >= 12)
            reply.status = std::stoi(line.substr(9, 3));
        const std::string text = client.body();
        // An empty body becomes a null value instead of a parse error, so the comparison in the
        // test fails with its own message.
        reply.body = text.empty() ? Json() : parseJson(text);
        return reply;
    }
    // Static so that a lambda without captures can build raw requests too. Content-Length counts
    // the bytes of the body, which is what std::string::size gives for UTF-8 text.
    static std::string requestText(const std::string& method, const std::string& path, const std::string& body) {
        return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Velumbra-Secret: routes-secret\r\n"
               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    // The polling also drives the clock: each round advances it by 0.05 before pumping. How much
    // manual time a request takes therefore depends on the number of rounds, and tests must not
    // count on it.
    bool waitForReply(testing::RawClient& client) {
        return waitUntil([&] {
            scheduler->advance(0.05);
            return client.pump();
        }, std::chrono::seconds(20));
    }
    // Posts a body, expects 200 and hands back the reply for further checks. Bodies are cut to 200
    // characters in the failure message to keep it readable.
    Json ok(const std::string& path, const Json& body = Json::object()) {
        const auto reply = request("POST", path, dumpJson(body));
        EXPECT_EQ(reply.status, 200) << path << " " << dumpJson(body).substr(0, 200) << " " << dumpJson(reply.body);
        return reply.body;
    }
    // Compares the whole reply, so an added key or a changed word in the message fails as well as
    // a wrong status.
    void refused(const std::string& path, const Json& body, const std::string& error, int status = 400) {
        const auto reply = request("POST", path, dumpJson(body));
        EXPECT_EQ(reply.status, status) << path << " " << dumpJson(body).substr(0, 200);
        EXPECT_EQ(reply.body, (Json{{"ok", false}, {"error", error}})) << path << " " << dumpJson(body).substr(0, 200);
    }
    Json palettes() { return request("GET", "/state/palettes").body; }
    // Looks the palette up through the GET route by exact id. A null result means it is not
    // listed, which is how the tests check a removal.
    Json palette(const std::string& id) {
        const Json all = palettes();
        for (const Json& p : all["palettes"])
            if (p["id"] == id)
                return p;
        return Json();
    }
    Json vc() { return request("GET", "/state/vc").body; }
    // Finds the resolver's view of one widget, such as its label and live value. The id is
    // compared as text, so it has to be in the upper-case form the replies use.
    Json resolved(const std::string& widgetId) {
        const Json all = vc();
        for (const Json& r : all["resolved"])
            if (r["widgetId"] == widgetId)
                return r;
        return Json();
    }
    Json addWidget(const Json& body) { return ok("/vc/addWidget", body)["widget"]; }
    std::string add(const Json& body) { return addWidget(body)["id"]; }
    // Saves through the state and waits until the show's programs list the whole program.
    void saveProgram(const SceneConfig& config) {
        state->saveSceneConfig(config);
        ASSERT_TRUE(waitUntil([&] {
            // Comparing the steps and not just the id keeps an earlier or partial listing of the
            // program from ending the wait.
            const SceneConfig* listed = state->sceneConfigSyncManager().config(config.id);
            return listed && listed->steps == config.steps;
        }, kStoreDeadline));
    }
    // What a collaborator's copy reads: a second connection to the document file.
    std::shared_ptr<DocumentDatabase> secondConnection() { return testing::openDocumentFile(documentFile); }

    // Members are destroyed in reverse order, so the server goes before the route table and
    // services it was set up with, and all three go before the base fixture's members. Keep http
    // last.
    MCPBridgeServices services;
    MCPRouteTable routes;
    std::unique_ptr<testing::BridgeHttp> http;
};

// Follows palettes from creation to removal. Refusals are checked against a snapshot of the whole
// list, accepted edits through the GET route, and the end result through a second connection.
TEST_F(PaletteConsoleRoutes, PalettesAreBuiltCheckedAndStoredForTheShow) {
    start();
    // Colour parts are limited to 0 to 255 and lose their fraction: 300 becomes 255, -5 becomes 0
    // and 12.7 becomes 12.
    const Json hot = ok("/palettes/create",
                        {{"kind", "color"}, {"name", "Hot"}, {"color", {{"r", 300}, {"g", -5}, {"b", 12.7}}},
                         {"positionChannels", {{"pan", 1}}}})["palette"];
    const std::string hotId = hot["id"];
    // Parsing the id and writing it again must give the same text, which holds only for a valid
    // UUID already in the form the bridge writes.
    EXPECT_EQ(hotId, MCPBridgeParams::uuidText(QUuid::fromString(QString::fromStdString(hotId))));
    EXPECT_EQ(hot["color"], (Json{{"r", 255}, {"g", 0}, {"b", 12}}));
    EXPECT_EQ(hot["isBuiltIn"], false);
    EXPECT_FALSE(hot.contains("positionChannels"));  // another kind's field is not read
    EXPECT_EQ(palette(hotId)["color"], hot["color"]);

    // An empty name is accepted, unlike a missing one. A channel whose value is not a number is
    // dropped and the rest are kept, so tilt disappears while panFine goes from -3.5 to 0.
    const Json aim = ok("/palettes/create", {{"kind", "position"}, {"name", ""},
                                            {"positionChannels", {{"pan", 128}, {"tilt", "x"}, {"panFine", -3.5}}}})["palette"];
    EXPECT_EQ(aim["positionChannels"], (Json{{"pan", 128}, {"panFine", 0}}));
    const std::string aimId = aim["id"];

    struct Case {
        std::string path;
        Json body;
        std::string error;
    };
    // A field of the wrong type counts as missing, and kind is checked before name. Numbers
    // written as strings are not converted. The position row fails because its only channel is
    // dropped, leaving none. The lower-case id shows that palette ids are case-sensitive, and
    // messages repeat the id as it was sent.
    const std::vector<Case> cases = {
        {"/palettes/create", Json::object(), "Missing 'kind'"},
        {"/palettes/create", {{"kind", 5}, {"name", "x"}}, "Missing 'kind'"},
        {"/palettes/create", {{"kind", "color"}}, "Missing 'name'"},
        {"/palettes/create", {{"kind", "Color"}, {"name", "x"}}, "Invalid kind. Use: color, position, gobo"},
        {"/palettes/create", {{"kind", "color"}, {"name", "x"}, {"color", {{"r", 1}, {"g", 2}}}},
         "color palette requires 'color' = {r,g,b}"},
        {"/palettes/create", {{"kind", "color"}, {"name", "x"}, {"color", {{"r", "1"}, {"g", "2"}, {"b", "12"}}}},
         "color palette requires 'color' = {r,g,b}"},
        {"/palettes/create", {{"kind", "color"}, {"name", "x"}, {"color", "#FF0000"}},
         "color palette requires 'color' = {r,g,b}"},
        {"/palettes/create", {{"kind", "position"}, {"name", "x"}, {"positionChannels", {{"tilt", "x"}}}},
         "position palette requires 'positionChannels' = {channel: 0-255}"},
        {"/palettes/create", {{"kind", "gobo"}, {"name", "x"}, {"goboProfileId", "p"}},
         "gobo palette requires 'goboChannels' = {channel: 0-255}"},
        {"/palettes/create", {{"kind", "gobo"}, {"name", "x"}, {"goboChannels", {{"gobo", 3}}}},
         "gobo palette requires 'goboProfileId'"},
        {"/palettes/update", {{"name", "x"}}, "Missing or invalid 'paletteId'"},
        {"/palettes/update", {{"paletteId", lower(hotId)}}, "Palette not found: " + lower(hotId)},
        {"/palettes/update", {{"paletteId", hotId}, {"kind", "Gobo"}}, "Invalid kind. Use: color, position, gobo"},
        {"/palettes/remove", {{"paletteId", 7}}, "Missing or invalid 'paletteId'"},
        {"/palettes/remove", {{"paletteId", "nope"}}, "Palette not found: nope"},
        {"/palettes/remove", {{"paletteId", "builtin-color-red"}}, "Built-in palette cannot be removed: builtin-color-red"},
    };
    // One snapshot around all rows proves that no refused request created, altered or removed a
    // palette.
    const Json before = palettes();
    for (const auto& k : cases)
        refused(k.path, k.body, k.error);
    EXPECT_EQ(palettes(), before);

    // An update with the id alone keeps everything but makes a built-in an ordinary palette,
    // which can then be removed.
    const Json red = palette("builtin-color-red");
    const Json updated = ok("/palettes/update", {{"paletteId", "builtin-color-red"}})["palette"];
    EXPECT_EQ(updated["isBuiltIn"], false);
    EXPECT_EQ(updated["name"], red["name"]);
    EXPECT_EQ(updated["color"], red["color"]);
    EXPECT_EQ(updated["updatedAt"], red["updatedAt"]);  // the reply is the palette as built
    // The edited palette keeps its built-in id, so the list must show it under that id with the
    // flag cleared. That flag is what refused the removal in the table above.
    EXPECT_EQ(palette("builtin-color-red")["isBuiltIn"], false);
    EXPECT_EQ(ok("/palettes/remove", {{"paletteId", "builtin-color-red"}}), (Json{{"ok", true}, {"removed", "builtin-color-red"}}));
    EXPECT_TRUE(palette("builtin-color-red").is_null());

    // A kind change without the new kind's field keeps the old kind's field.
    const Json changed = ok("/palettes/update", {{"paletteId", aimId}, {"kind", "color"}, {"name", 9}})["palette"];
    EXPECT_EQ(changed["kind"], "color");
    // The name was sent as the number 9; it is read as an empty name, neither refused nor ignored
    // in favour of the old one.
    EXPECT_EQ(changed["name"], "");
    // The result is a colour palette without a colour. Create refuses that combination, but update
    // allows it, so code that reads palettes cannot rely on the field matching the kind.
    EXPECT_FALSE(changed.contains("color"));
    EXPECT_EQ(changed["positionChannels"], aim["positionChannels"]);
    const Json gobo = ok("/palettes/create", {{"kind", "gobo"}, {"name", "Stars"}, {"goboChannels", {{"gobo", 40}}},
                                             {"goboProfileId", kWash}})["palette"];
    const std::string goboId = gobo["id"];
    // Update limits channel values as create does, so 999 is stored as 255. The profile id is not
    // sent again, and the update is still accepted.
    ok("/palettes/update", {{"paletteId", goboId}, {"goboChannels", {{"gobo", 999}, {"goboRotation", 12}}}});
    EXPECT_EQ(palette(goboId)["goboChannels"], (Json{{"gobo", 255}, {"goboRotation", 12}}));
    // Requests refused by their own checks leave no lastError behind; it is filled when the store
    // itself refuses, as in the test without a show.
    EXPECT_FALSE(palettes().contains("lastError"));

    // The collaborator's copy reads every change.
    auto other = secondConnection();
    // A single read without waitUntil: a palette edit that has been answered must already be in
    // the file. Dates are decoded in the document's form.
    const PaletteDocument stored = PaletteJson::decodeDocument(
        testing::getAndWait(*other, PaletteStore::documentPath("show-1")).data, DateForm::documentTimestamp);
    const PaletteCollection& theirs = stored.collection;
    ASSERT_TRUE(theirs.palette(hotId));
    EXPECT_EQ(theirs.palette(hotId)->color, (RGBColor{255, 0, 12}));
    EXPECT_EQ(theirs.palette(aimId)->kind, PaletteKind::color);
    EXPECT_EQ(theirs.palette(aimId)->positionChannels, (std::map<std::string, std::uint8_t>{{"pan", 128}, {"panFine", 0}}));
    EXPECT_EQ(theirs.palette(goboId)->goboChannels->at("gobo"), 255);
    // Red was removed for good while blue is still present, so the stored collection holds the
    // remaining built-ins and a removal does not bring them back or take them along.
    EXPECT_EQ(theirs.palette("builtin-color-red"), nullptr);
    EXPECT_NE(theirs.palette("builtin-color-blue"), nullptr);
}

// Assigns palettes to slots of one four-step program, with each step serving a separate case, then
// compares the complete program with a hand-built expectation in the state and in the file.
TEST_F(PaletteConsoleRoutes, AssignLinksOneSlotAndAssignmentsToOneProgramQueue) {
    start();
    // Step 0 has only aim channels, step 1 gets a colour of its own below, step 2 keeps its slot
    // untouched while another is added, and step 3 starts empty for the two back-to-back requests.
    SceneConfig program = parProgram("prog", {rawStep("a", 0, 1000, {{"pan", 10}, {"tilt", 20}}),
                                              rawStep("b", 0, 1000, {{"dimmer", 255}}),
                                              rawStep("c", 0, 1000, {{"dimmer", 128}}),
                                              rawStep("d", 0, 1000, {})});
    program.steps[1].values["pars"].color = RGBColor{1, 2, 3};
    // The program has to be listed before the first request, or the rows below would report a
    // missing scene instead of the error they are meant to reach.
    saveProgram(program);
    const std::string colour = ok("/palettes/create", {{"kind", "color"}, {"name", "C"}, {"color", {{"r", 1}, {"g", 1}, {"b", 1}}}})["palette"]["id"];
    const std::string gobo = ok("/palettes/create", {{"kind", "gobo"}, {"name", "G"}, {"goboChannels", {{"gobo", 9}}},
                                                    {"goboProfileId", kWash}})["palette"]["id"];

    const Json base{{"sceneId", "prog"}, {"stepIndex", 0}, {"slotName", "pars"}, {"kind", "color"}};
    // Builds a request from the base and its differences. Null removes a key instead of sending
    // null, so {"kind", nullptr} tests a request with no kind at all.
    auto with = [&](const Json& change) {
        Json body = base;
        for (const auto& [key, value] : change.items())
            if (value.is_null())
                body.erase(key);
            else
                body[key] = value;
        return body;
    };
    struct Case {
        Json change;
        std::string error;
    };
    // Rows with two mistakes fix the order of the checks: presence and type of the keys first,
    // then the kind's value, the scene, the step range and the palette last. For example, step 7
    // with an unknown palette reports the range, as the program has four steps, 0 to 3.
    const std::vector<Case> cases = {
        {{{"sceneId", nullptr}, {"stepIndex", "x"}}, "Missing or invalid 'sceneId'"},
        {{{"stepIndex", 1.5}}, "Missing or invalid 'stepIndex'"},
        {{{"slotName", 3}}, "Missing or invalid 'slotName'"},
        {{{"kind", nullptr}}, "Missing or invalid 'kind'"},
        {{{"kind", "Color"}, {"sceneId", "ghost"}}, "Invalid kind. Use: color, position, gobo"},
        {{{"sceneId", "ghost"}, {"stepIndex", 99}}, "Scene not found: ghost"},
        {{{"stepIndex", 7}, {"paletteId", "nope"}}, "stepIndex 7 out of range (0..<4)"},
        {{{"stepIndex", -1}}, "stepIndex -1 out of range (0..<4)"},
        {{{"paletteId", "nope"}}, "Palette not found: nope"},
    };
    for (const auto& k : cases)
        refused("/palettes/assign", with(k.change), k.error);

    // Position without a palette clears the aim's channels; the emptied slot leaves the step.
    EXPECT_EQ(ok("/palettes/assign", with({{"kind", "position"}, {"paletteId", 5}})),
              (Json{{"ok", true}, {"sceneId", "prog"}, {"stepIndex", 0}, {"slotName", "pars"}, {"kind", "position"},
                    {"paletteId", nullptr}}));
    // A gobo palette linked as a colour; the slot's own colour goes.
    ok("/palettes/assign", with({{"stepIndex", 1}, {"paletteId", gobo}}));
    // A slot the program does not define is added.
    ok("/palettes/assign", with({{"stepIndex", 2}, {"slotName", "spots"}, {"kind", "gobo"}, {"paletteId", gobo}}));
    // Two assignments to one program sent back to back: the second starts from the first's copy.
    auto assignText = [](const Json& body) { return requestText("POST", "/palettes/assign", dumpJson(body)); };
    // Raw clients are used because ok() waits for its reply, and the second request must be sent
    // while the first is still unanswered.
    testing::RawClient first(http->port());
    testing::RawClient second(http->port());
    ASSERT_TRUE(first.send(assignText(with({{"stepIndex", 3}, {"slotName", "left"}, {"paletteId", colour}}))));
    ASSERT_TRUE(second.send(assignText(with({{"stepIndex", 3}, {"slotName", "right"}, {"kind", "gobo"}, {"paletteId", gobo}}))));
    // Both requests reach the main thread's queue before the first save can end.
    QThread::msleep(100);
    // Waiting on the first client also lets the server work on the second request, since both are
    // served from the same thread.
    ASSERT_TRUE(waitForReply(first));
    ASSERT_TRUE(waitForReply(second));
    EXPECT_EQ(parseJson(first.body())["ok"], true) << first.body();
    EXPECT_EQ(parseJson(second.body())["ok"], true) << second.body();

    SceneConfig expected = program;
    // The request sent paletteId as the number 5, which is read as no palette. Clearing pan and
    // tilt leaves "pars" with nothing, so the slot itself goes.
    expected.steps[0].values.erase("pars");
    // The dimmer survives while the slot's own colour is dropped for the link. The palette's kind
    // is not checked against the requested one, so a gobo id may stand in colorPaletteId.
    expected.steps[1].values["pars"] = rawValues({{"dimmer", 255}});
    expected.steps[1].values["pars"].colorPaletteId = gobo;
    expected.steps[2].values["spots"].goboPaletteId = gobo;
    // Both slots must be present. Had the second request started from the program as it was before
    // the first save, its own save would have lost "left".
    expected.steps[3].values["left"].colorPaletteId = colour;
    expected.steps[3].values["right"].goboPaletteId = gobo;
    EXPECT_TRUE(waitUntil([&] {
        const SceneConfig* listed = state->sceneConfigSyncManager().config("prog");
        return listed && listed->steps == expected.steps;
    }, kStoreDeadline));
    // The collaborator's copy holds all of them.
    auto other = secondConnection();
    // Reads the file after the list has caught up. The migrate flag is an output that the decoder
    // requires; its value is not checked here.
    const DocumentSnapshot document = testing::getAndWait(
        *other, FirestorePath::showDocument("show-1", "sceneConfigs", "prog"));
    bool migrate = false;
    const auto theirs = document.decode<FirestoreSceneConfig>().toSceneConfig(migrate);
    ASSERT_TRUE(theirs);
    EXPECT_EQ(theirs->steps, expected.steps);
    // An assignment saves the whole program, so a field it does not touch has to survive the round
    // trip.
    EXPECT_EQ(theirs->name, program.name);
}

// Runs the same routes with no show open. Reads still answer, while edits are refused with the
// stores' own messages.
TEST_F(PaletteConsoleRoutes, WithoutAShowEditsAreRefusedAndNothingChanges) {
    start(false);
    refused("/palettes/create", {{"kind", "color"}, {"name", "x"}, {"color", {{"r", 1}, {"g", 2}, {"b", 3}}}},
            PaletteStore::noShowMessage);
    // The id exists among the built-ins, so this refusal comes from the missing show and not from
    // a failed lookup.
    refused("/palettes/update", {{"paletteId", "builtin-color-red"}, {"name", "Rot"}}, PaletteStore::noShowMessage);
    // The missing show is reported ahead of the unknown scene "p", which would otherwise give
    // "Scene not found".
    refused("/palettes/assign", {{"sceneId", "p"}, {"stepIndex", 0}, {"slotName", "s"}, {"kind", "color"}},
            "Failed to save scene: no active show");
    const Json listed = palettes();
    // Without a show the list consists of the built-in colours, and the refused create added
    // nothing to it.
    EXPECT_EQ(listed["palettes"].size(), Palette::builtInColorPalettes().size());
    EXPECT_EQ(listed["lastError"], PaletteStore::noShowMessage);

    const Json before = vc();
    refused("/vc/addWidget", {{"type", "button"}}, VirtualConsoleStore::noShowMessage);
    refused("/vc/clear", Json::object(), VirtualConsoleStore::noShowMessage);
    const Json after = vc();
    // Pages and widgets are compared on their own because the refused edits are expected to fill
    // lastError.
    EXPECT_EQ(after["pages"], before["pages"]);
    EXPECT_EQ(after["widgets"], Json::array());
    EXPECT_EQ(after["lastError"], VirtualConsoleStore::noShowMessage);
}

// Covers where new widgets land, how sizes are limited, and which requests are refused. The rows
// build on each other, so changing one moves the free spots of those after it.
TEST_F(PaletteConsoleRoutes, AddedWidgetsArePlacedOnTheFirstPage) {
    start();
    const Json first = addWidget({{"type", "button"}});
    EXPECT_EQ(first["id"], MCPBridgeParams::uuidText(QUuid::fromString(QString::fromStdString(first["id"]))));
    EXPECT_EQ(first["pageId"], vc()["pages"][0]["id"]);
    // A button without buttonAction toggles the blackout.
    EXPECT_EQ(first["action"], (Json{{"button", {{"_0", {{"toggleBlackout", Json::object()}}}}}}));

    // Two to the 62nd fits std::int64_t but not a 32-bit int, so a size that is narrowed before it
    // is limited would come out wrong.
    const std::int64_t huge = std::int64_t(1) << 62;
    // x, y, w and h are the expected cells after limiting. A pad at 11,7 is 3 x 3 on a 12 x 8
    // page, so it moves to 12 - 3 = 9 and 8 - 3 = 5. A huge width stops at 32 and a negative
    // height at 1.
    struct Case {
        Json body;
        std::int64_t x, y, w, h;
    };
    // Each added to the page as the earlier rows left it (12 x 8; the first button at 0,0).
    const std::vector<Case> cases = {
        {{{"type", "button"}}, 2, 0, 2, 1},
        {{{"type", "xyPad"}, {"x", 11}, {"y", 7}}, 9, 5, 3, 3},
        {{{"type", "slider"}, {"x", 5}}, 4, 0, 2, 3},  // "x" alone: a free spot is searched
        {{{"type", "button"}, {"w", 13}, {"x", 3}, {"y", 2}}, 0, 2, 13, 1},
        {{{"type", "button"}, {"w", huge}, {"h", -4}, {"x", -1}, {"y", huge}}, 0, 7, 32, 1},
        {{{"type", "button"}, {"w", 2.9}, {"h", 0}, {"x", 1.9}, {"y", "3"}}, 6, 0, 2, 1},
    };
    // A full numeric position is limited to the page but may overlap other widgets. Without both
    // numbers the first free spot is taken, row by row from the left: in the last row y is text,
    // and cells 0 to 5 of the top row are taken, so the button lands at 6,0.
    for (const auto& k : cases) {
        const Json widget = addWidget(k.body);
        EXPECT_EQ((std::vector<std::int64_t>{widget["x"], widget["y"], widget["w"], widget["h"]}),
                  (std::vector<std::int64_t>{k.x, k.y, k.w, k.h}))
            << dumpJson(k.body);
    }

    const Json before = vc();
    // A width of 13 is accepted at a given position but can never be found free on 12 columns. The
    // pad's height of 30 is limited to 24 before the search, and x alone does not count as a
    // position. Names of types, actions and targets are case-sensitive, and unknown scenes or
    // groups are refused.
    const std::vector<std::pair<Json, std::string>> refusals = {
        {{{"type", "button"}, {"w", 13}}, "No free space on the console grid for a 13\u00D71 widget"},
        {{{"type", "xyPad"}, {"h", 30}, {"x", 0}}, "No free space on the console grid for a 3\u00D724 widget"},
        {Json::object(), "Missing or invalid 'type'"},
        {{{"type", 5}}, "Missing or invalid 'type'"},
        {{{"type", "Button"}}, "Invalid type. Use: button, slider, xyPad"},
        {{{"type", "button"}, {"buttonAction", "go"}}, "Invalid buttonAction. Use: activateScene, cueGo, cueBack, toggleBlackout"},
        {{{"type", "button"}, {"buttonAction", "activateScene"}}, "Missing or invalid 'sceneId'"},
        {{{"type", "button"}, {"buttonAction", "activateScene"}, {"sceneId", "ghost"}}, "Scene not found: ghost"},
        {{{"type", "slider"}, {"sliderTarget", "speed"}}, "Invalid sliderTarget. Use: masterIntensity, sceneSpeed"},
        {{{"type", "xyPad"}, {"groupId", "ghost"}}, "Fixture group not found: ghost"},
    };
    for (const auto& [body, error] : refusals)
        refused("/vc/addWidget", body, error);
    EXPECT_EQ(vc(), before);

    // A slider targets the master by default; a pad without a group resolves to nothing.
    const std::string slider = add({{"type", "slider"}, {"x", 0}, {"y", 0}, {"sliderTarget", 3}});
    // An empty group id means no group and an empty label means no label, so the pad is created
    // and shows its default texts, whereas the unknown group "ghost" was refused.
    const std::string pad = add({{"type", "xyPad"}, {"x", 0}, {"y", 0}, {"groupId", ""}, {"label", ""}});
    // A sliderTarget of the wrong type falls back to the master; only a string that names no
    // target is refused.
    EXPECT_EQ(resolved(slider)["label"], "Master Intensity");
    const Json padState = resolved(pad);
    EXPECT_EQ(padState["targetResolves"], false);
    EXPECT_EQ(padState["label"], "XY");
    EXPECT_EQ(padState["subtitle"], VirtualConsoleResolver::noGroupSubtitle);
    // With no group there is nothing to count, so the key is left out instead of being sent as 0.
    EXPECT_FALSE(padState.contains("groupFixtureCount"));
}

// Every edit route is first tried with bad ids, then the accepted edits are followed step by step.
// Later positions depend on earlier ones, so the order of these requests matters.
TEST_F(PaletteConsoleRoutes, WidgetEditsFindTheWidgetFirstAndKeepItOnThePage) {
    start();
    ok("/vc/clear");
    const Json cleared = vc();
    ASSERT_EQ(cleared["pages"].size(), 1u);
    const std::string pageId = cleared["pages"][0]["id"];
    EXPECT_EQ(cleared["pages"][0], (Json{{"id", pageId}, {"name", "Page 1"}, {"sortOrder", 0}, {"columns", 12}, {"rows", 8}}));
    // Clearing creates a page with a new id instead of reusing the fixed default page's, though
    // its name and size are as expected for a first page.
    EXPECT_NE(pageId, MCPBridgeParams::uuidText(VCPage::defaultPage().id));

    const std::string button = add({{"type", "button"}, {"label", "Out"}, {"tintHex", "#FF0000"}});
    const std::string small = add({{"type", "button"}, {"x", 5}, {"y", 3}});
    const Json before = vc();

    // Hostile ids and wrong types: the widget is looked for before any other key is read.
    const std::vector<std::pair<Json, std::string>> ids = {
        {"../x", "VC widget not found: ../x"},
        {"{" + button + "}", "VC widget not found: {" + button + "}"},
        {button.substr(0, 35), "VC widget not found: " + button.substr(0, 35)},
        {kUnknownId, "VC widget not found: " + kUnknownId},
        {5, "Missing or invalid 'widgetId'"},
        {nullptr, "Missing or invalid 'widgetId'"},
    };
    // The body leaves out keys that some routes need, such as a slider's value. Getting the id
    // error from all seven routes shows that the lookup comes first.
    for (const char* path : {"/vc/trigger", "/vc/setSlider", "/vc/setXY", "/vc/updateWidget", "/vc/duplicateWidget",
                             "/vc/moveWidget", "/vc/removeWidget"})
        for (const auto& [id, error] : ids)
            refused(path, {{"widgetId", id}, {"w", 5}, {"label", "x"}}, error);
    // A move takes whole cells only; 2.5 is refused and not cut down to 2.
    refused("/vc/moveWidget", {{"widgetId", small}, {"x", 2.5}, {"y", 0}}, "Missing or invalid 'x'");
    // The label in the same request is valid, yet the comparison below requires it to stay
    // unchanged: an update is applied completely or not at all.
    refused("/vc/updateWidget", {{"widgetId", button}, {"buttonAction", "go"}, {"label", "x"}},
            "Invalid buttonAction. Use: activateScene, cueGo, cueBack, toggleBlackout");
    EXPECT_EQ(vc(), before);

    // A lower-case id finds the widget; replies name it in upper case. Another type's action
    // key changes nothing; an empty label removes the label.
    const Json updated = ok("/vc/updateWidget", {{"widgetId", lower(button)}, {"sliderTarget", "sceneSpeed"},
                                                 {"label", ""}, {"w", 40}, {"tintHex", "#00FF00"}})["widget"];
    EXPECT_EQ(updated["id"], button);
    EXPECT_EQ(updated["action"], (Json{{"button", {{"_0", {{"toggleBlackout", Json::object()}}}}}}));
    EXPECT_FALSE(updated.contains("label"));
    EXPECT_EQ(updated["tintHex"], "#00FF00");
    EXPECT_EQ(updated["w"], 32);  // limited to the largest page, overhanging this one from 0
    EXPECT_EQ(updated["x"], 0);
    // With its own label removed, the widget shows one derived from its action, so the text
    // follows the change to cueGo below.
    EXPECT_EQ(resolved(button)["label"], "Blackout");
    // Shrinking the button back to two cells also frees the top row from column 2 on, where the
    // first duplicate is expected.
    ok("/vc/updateWidget", {{"widgetId", button}, {"w", 2}, {"buttonAction", "cueGo"}});
    EXPECT_EQ(resolved(button)["label"], "Cue GO");

    // The reply gives the cell where the widget ended up: -4 becomes 0, and the largest value
    // becomes 8 - 1 = 7. The extreme y also catches arithmetic that overflows before limiting.
    EXPECT_EQ(ok("/vc/moveWidget", {{"widgetId", lower(small)}, {"x", -4}, {"y", INT64_MAX}}),
              (Json{{"ok", true}, {"widgetId", small}, {"x", 0}, {"y", 7}}));
    ok("/vc/moveWidget", {{"widgetId", small}, {"x", 5}, {"y", 3}});

    // Duplicates go to a free spot; on a full page one cell right and down, kept on the page.
    EXPECT_EQ(ok("/vc/duplicateWidget", {{"widgetId", small}})["widget"]["x"], 2);
    // This covers all 12 x 8 cells, which is allowed at a given position, so from here on the
    // search finds no free spot and duplicates use the offset.
    add({{"type", "button"}, {"w", 12}, {"h", 8}, {"x", 0}, {"y", 0}});
    const Json copy = ok("/vc/duplicateWidget", {{"widgetId", small}})["widget"];
    EXPECT_EQ((std::pair<int, int>{copy["x"], copy["y"]}), (std::pair<int, int>{6, 4}));
    EXPECT_NE(copy["id"], small);
    EXPECT_EQ(copy["pageId"], pageId);
    const std::string corner = add({{"type", "button"}, {"x", 11}, {"y", 7}});
    const Json cornerCopy = ok("/vc/duplicateWidget", {{"widgetId", corner}})["widget"];
    // The corner button is two cells wide, so it was placed at 10,7. One step right and down gives
    // 11,8, which is limited to 10,7 again, and the copy lies exactly on its source.
    EXPECT_EQ((std::pair<int, int>{cornerCopy["x"], cornerCopy["y"]}), (std::pair<int, int>{10, 7}));

    // Unlike the other replies, this one repeats the id as sent, here in lower case.
    EXPECT_EQ(ok("/vc/removeWidget", {{"widgetId", lower(corner)}}), (Json{{"ok", true}, {"removed", lower(corner)}}));
    EXPECT_TRUE(resolved(corner).is_null());

    EXPECT_EQ(ok("/vc/setEditMode"), (Json{{"ok", true}, {"isEditMode", true}}));
    EXPECT_TRUE(console().isEditMode());
    EXPECT_EQ(ok("/vc/setEditMode", {{"editMode", false}})["isEditMode"], false);
    // Only a real false switches edit mode off; a missing key or a value of another type switches
    // it on.
    EXPECT_EQ(ok("/vc/setEditMode", {{"editMode", "no"}})["isEditMode"], true);
    EXPECT_EQ(vc()["isEditMode"], true);
    EXPECT_FALSE(vc().contains("lastError"));

    // The collaborator's copy reads the console as edited.
    const Json now = vc();
    auto other = secondConnection();
    // Console writes are spaced out, so the file may trail the replies for a while and is read
    // again until it matches.
    EXPECT_TRUE(waitUntil([&] {
        const Json stored = testing::getAndWait(*other, VirtualConsoleStore::consoleDocument("show-1")).data;
        VirtualConsoleDocument document;
        try {
            document = stored.get<VirtualConsoleDocument>();
        } catch (const std::exception&) {
            // A document that does not decode yet counts as not written, so the wait goes on
            // instead of the exception ending the test.
            return false;
        }
        // The layout must consist of exactly these two keys; edit mode is state of the session and
        // not part of what collaborators read.
        return Json(document.layout) == Json{{"pages", now["pages"]}, {"widgets", now["widgets"]}};
    }, kStoreDeadline));
}

// Operates each kind of widget and checks the engine behind it, including widgets whose target is
// missing, and finally that using widgets leaves the layout as it was.
TEST_F(PaletteConsoleRoutes, WidgetsDriveTheRigAsAPressOnTheScreenDoes) {
    start();
    // "ghost" names no patched fixture, so this group resolves to two heads out of three members,
    // while the next group resolves to none.
    const FixtureGroupPtr heads = state->addGroup("Heads", {"head1", "ghost", "head2"});
    const FixtureGroupPtr ghosts = state->addGroup("Ghosts", {"nobody"});
    ASSERT_TRUE(heads && ghosts);
    const std::string blackout = add({{"type", "button"}});
    const std::string master = add({{"type", "slider"}});
    const std::string speed = add({{"type", "slider"}, {"sliderTarget", "sceneSpeed"}});
    const std::string pad = add({{"type", "xyPad"}, {"groupId", heads->id()}});
    const std::string empty = add({{"type", "xyPad"}, {"groupId", ghosts->id()}});
    // Widgets whose target went away since.
    VCWidget lostScene(QUuid::createUuid(), console().layout().firstPage().id, VCWidgetType::button,
                       VCWidgetAction::button(VCButtonAction::activateScene("gone")), 0, 7, 1, 1);
    // These two go straight into the store because the add route refuses a scene or group that
    // does not exist.
    VCWidget lostGroup(QUuid::createUuid(), console().layout().firstPage().id, VCWidgetType::xyPad,
                       VCWidgetAction::xyPad(VCXYTarget{"gone"}), 1, 7, 1, 1);
    // Set by the callback of the second write and captured by reference, so the wait below must
    // finish before this variable goes out of scope. The clock has to move or the spaced write
    // would not go out.
    bool written = false;
    console().upsertWidget(lostScene);
    console().upsertWidget(lostGroup, [&] { written = true; });
    ASSERT_TRUE(waitUntil([&] {
        scheduler->advance(0.05);
        return written;
    }, kStoreDeadline));

    const Json layoutBefore = vc()["widgets"];
    // Continuous widgets are not triggered; the wrong interaction is refused.
    EXPECT_EQ(ok("/vc/trigger", {{"widgetId", lower(master)}}), (Json{{"ok", true}, {"widgetId", master}}));
    refused("/vc/setSlider", {{"widgetId", blackout}, {"value", 0.5}},
            "setSlider failed: widget type does not match the requested interaction");
    // The right type of widget with a missing number gets a message about the key, distinct from
    // the mismatch above.
    refused("/vc/setSlider", {{"widgetId", master}}, "Missing or invalid 'value' (number)");
    refused("/vc/setXY", {{"widgetId", master}, {"x", 0.5}, {"y", 0.5}},
            "setXY failed: widget type does not match the requested interaction");
    refused("/vc/setXY", {{"widgetId", pad}, {"x", 0.5}}, "Missing or invalid 'y' (number)");
    refused("/vc/trigger", {{"widgetId", MCPBridgeParams::uuidText(lostScene.id)}},
            "Trigger failed: unresolved target: scene gone");
    refused("/vc/setXY", {{"widgetId", MCPBridgeParams::uuidText(lostGroup.id)}, {"x", 0}, {"y", 0}},
            "setXY failed: unresolved target: group gone");
    // The group exists here, so the message differs from the one for a lost group: it is the
    // members that cannot be resolved.
    refused("/vc/setXY", {{"widgetId", empty}, {"x", 0}, {"y", 0}},
            "setXY failed: unresolved target: group " + ghosts->id() + " has no resolvable fixtures");

    // The master scales the output only: the fixtures' colour stays as written.
    state->dmxStateManager().setGlobalColor(RGBColor{200, 100, 50});
    state->lightingCoordinator().applyColorToAllFixtures(RGBColor{200, 100, 50});
    EXPECT_EQ(ok("/vc/setSlider", {{"widgetId", master}, {"value", 0.5}}), (Json{{"ok", true}, {"widgetId", master}, {"value", 0.5}}));
    EXPECT_FLOAT_EQ(state->dmxStateManager().masterIntensity(), 0.5f);
    // A master of 0.5 must not halve these values; channel() has to show 200, 100 and 50 for both
    // pars.
    EXPECT_EQ((std::vector<int>{channel(2), channel(3), channel(4)}), (std::vector<int>{200, 100, 50}));
    EXPECT_EQ((std::vector<int>{channel(9), channel(10), channel(11)}), (std::vector<int>{200, 100, 50}));

    // Speed: the value is echoed as sent and clamped by the console.
    auto& playback = state->sceneConfigPlayback();
    EXPECT_EQ(ok("/vc/setSlider", {{"widgetId", speed}, {"value", 1.7}})["value"], 1.7);
    // 1.7 is limited to 1, the top of the slider, which means four times the speed. The middle
    // means normal speed, and the points checked here fit 4^(2v - 1): 0.5 gives 1, 1 gives 4, and
    // 0.75 gives 2.
    EXPECT_FLOAT_EQ(playback.speedMultiplier(), 4.0f);
    EXPECT_EQ(ok("/vc/setSlider", {{"widgetId", speed}, {"value", 0.5}})["value"], 0.5);
    EXPECT_FLOAT_EQ(playback.speedMultiplier(), 1.0f);
    // Set on the engine and not through the widget, so the 0.75 below proves that the live value
    // is read from playback and not remembered from the last request.
    playback.setSpeedMultiplier(2.0f);
    EXPECT_NEAR(resolved(speed)["liveValue"].get<double>(), 0.75, 1e-6);
    EXPECT_DOUBLE_EQ(resolved(master)["liveValue"].get<double>(), 0.5);

    // The pad moves every resolvable head of its group.
    EXPECT_EQ(ok("/vc/setXY", {{"widgetId", pad}, {"x", 0.5}, {"y", 1.25}}),
              (Json{{"ok", true}, {"widgetId", pad}, {"x", 0.5}, {"y", 1.25}}));
    // Half of 255 is 127.5, and the pan byte is expected as 127. A y of 1.25 is limited to 1,
    // which fills both tilt bytes, found two and three channels after the head's address.
    for (int start : {20, 40}) {
        EXPECT_EQ(channel(start), 127) << start;
        EXPECT_EQ(channel(start + 2), 255) << start;
        EXPECT_EQ(channel(start + 3), 255) << start;
    }
    const Json padState = resolved(pad);
    EXPECT_EQ(padState["groupFixtureCount"], 2);
    EXPECT_EQ(padState["subtitle"], "Heads");
    // The live position is read back from channel values, so it only comes near the request: 127
    // of 255 is about 0.498. It also shows y as 1, although the reply repeated 1.25.
    EXPECT_NEAR(padState["liveXY"]["x"].get<double>(), 0.5, 0.01);
    EXPECT_NEAR(padState["liveXY"]["y"].get<double>(), 1.0, 0.01);

    // The button toggles, so the check after the press means something only if the blackout was
    // off before.
    EXPECT_FALSE(state->dmxStateManager().isBlackout());
    EXPECT_EQ(ok("/vc/trigger", {{"widgetId", blackout}}), (Json{{"ok", true}, {"widgetId", blackout}}));
    EXPECT_TRUE(state->dmxStateManager().isBlackout());
    // Lets the engine run so that a new output reaches sent(), which shows the values as
    // transmitted, unlike channel(), which shows them as written.
    run(0.1);
    EXPECT_EQ(sent(2), 0);
    EXPECT_EQ(sent(20), 127);  // the light goes; the head keeps its pan
    // Operating widgets changes no console data.
    EXPECT_EQ(vc()["widgets"], layoutBefore);
}

}  // namespace mcp_palette_console_routes_test
}  // namespace velumbra

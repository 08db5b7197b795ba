/*
 * Sends HTTP-style requests through a real route table and compares the JSON replies with expected
 * values. One fixture builds the objects behind the routes (show manager, layout coordinator,
 * program catalogue, in-memory keychain, stage capture) and registers the state handlers over
 * them. A test changes those objects directly and then reads the effect through `get`, which also
 * checks the status code. The handlers are registered once, in the fixture's constructor, so a
 * change made later in a test has to show in the next reply.
 */
#include "assistant/chat/api_key_manager.h"
#include "bridge/mcp_bridge_handlers.h"
#include "bridge/mcp_bridge_models.h"
#include "bridge/mcp_bridge_test_support.h"
#include "bridge/mcp_route_table.h"
#include "dmx/engine/dmx_engine.h"
#include "dmx/engine/dmx_state_manager.h"
#include "fixtures/library/fixture_manager.h"
#include "log_capture.h"
#include "cloud/auth/testing/scripted_auth_client.h"
#include "cloud/model/testing/document_file.h"
#include "cloud/shows/show_manager.h"
#include "state/managed_show_service.h"
#include "platform/environment.h"
#include "platform/keychain.h"
#include "show/programs/model/scene_program_catalog.h"
#include "stage/layout/layout_coordinator.h"
#include "stage/layout/stage_element_catalog.h"
#include "stage/visualization/visualization_engine.h"

#include <QPainter>
#include <QRasterWindow>

#include <gtest/gtest.h>

namespace velumbra {
namespace {

// Answers at once, inside the call, with whatever `stage` holds. While it is empty the stage
// yields nothing, and the inherited window capture is the one left to provide a picture.
class StageCapture final : public BridgeScreenCapture {
public:
    std::optional<CapturedImage> stage;
    void captureStage(StageDone done) override { done(stage); }
};

// Keeps an environment switch overridden for one scope. Leaving the scope clears the override and
// does not bring back an earlier one, so scopes for the same name must not be nested.
class ScopedOverride {
public:
    ScopedOverride(const char* name, QString value) : name_(QString::fromLatin1(name)) {
        EnvironmentSwitches::setOverride(name_, value);
    }
    ~ScopedOverride() { EnvironmentSwitches::setOverride(name_, std::nullopt); }

private:
    QString name_;
};

class MCPStateHandlersTest : public ::testing::Test {
protected:
    // All members declared further down are already built when this body runs, so `services`
    // receives finished objects. The keychain is installed process-wide, which is why the
    // destructor has to detach it again.
    MCPStateHandlersTest() {
        Keychain::setShared(keychain);
        services.layoutSource = layouts;
        services.scenePrograms = programs;
        services.capture = capture;
        MCPBridgeHandlers::registerStateHandlers(table, services);
    }
    ~MCPStateHandlersTest() override { Keychain::setShared(nullptr); }

    // Takes a request as one string, "METHOD path body". For "GET /state/app" the method has 3
    // characters, so the path starts at index 4. Only the first space after the path separates the
    // body, so a JSON body may contain spaces of its own. Anything that does not start with "POST
    // " is sent as GET.
    Json get(const std::string& path, int status = 200) {
        HTTPRequest r;
        r.method = path.starts_with("POST ") ? "POST" : "GET";
        r.path = path.substr(r.method.size() + 1);
        const auto space = r.path.find(' ');
        if (space != std::string::npos) {
            r.body = r.path.substr(space + 1);
            r.path.resize(space);
        }
        // The callback fills this local by reference, so a handler tested through `get` must
        // answer before `route` returns; there is no waiting here.
        std::optional<HTTPResponse> reply;
        table.route(r, *fixture.state, [&](HTTPResponse response) { reply = std::move(response); });
        EXPECT_TRUE(reply.has_value()) << path;
        // A fatal gtest assertion needs a void function, so the missing reply is recorded by the
        // EXPECT above and the function leaves by hand before dereferencing it.
        if (!reply)
            return {};
        EXPECT_EQ(reply->status, status) << path << " " << reply->jsonData;
        return parseJson(reply->jsonData);
    }

    // Two fixtures (one disabled, one with a mode), two groups, two cue lists, one layout.
    void prepareShow() {
        LocalObjectStore& store = *fixture.store;
        PatchedFixture wash("f-wash", "Wash 1", "vireo-wash-19", 1, 1);
        PatchedFixture spot("f-spot", "Spot", "vireo-wash-19", 20, 2);
        // The disabled flag and the mode are set on this fixture only, so the golden reply covers
        // both forms: "selectedModeId" is present for "f-spot" and absent for "f-wash".
        spot.setIsEnabled(false);
        spot.setSelectedModeId("m2");
        storePatchedFixture(store, wash);
        storePatchedFixture(store, spot);
        FixtureGroup front(FixtureGroupAttributes{});
        front.setId("g-front");
        front.setName("Front");
        // No fixture "f-gone" is stored. The expected reply still lists the id and counts it,
        // giving a fixtureCount of 2: the group is reported as saved, not filtered against the
        // patch.
        front.setFixtureIds({"f-wash", "f-gone"});
        storeFixtureGroup(store, front);
        FixtureGroup broken(FixtureGroupAttributes{});
        broken.setId("g-broken");
        broken.setName("Broken");
        broken.setSortOrder(1);
        // Well-formed JSON of the wrong shape, an object where a list of ids belongs. The group
        // must still be reported, with no fixtures and a count of 0.
        broken.setFixtureIdsData(QByteArray(R"j({"not": "a list"})j"));
        storeFixtureGroup(store, broken);
        // The two cues cover the optional parts: "q1" has a transition of 1500, while "q2" has an
        // empty one, which the reply shows as null, along with a fractional number, 2.5, and an
        // empty scene id.
        CueList main("c-main", "Main", {Cue{"q1", 1, "Open", "sc-1", 2, 0.5, 1500}, Cue{"q2", 2.5, "Close", "", 1, 0, {}}},
                     true, CueListEndBehavior::holdLastScene);
        storeCueList(store, main);
        CueList bad("c-bad", "Bad", {}, false, CueListEndBehavior::goToBlack);
        // Cut-off JSON, unlike the group's wrong shape above. The expected reply keeps the list
        // and gives it a cueCount of 0.
        bad.setCuesData(QByteArray("[{"));
        storeCueList(store, bad);
        store.save();
        // The state learns of the stored objects through these refreshes, so they come after the
        // save.
        fixture.state->refreshFixtures();
        fixture.state->refreshGroups();
        fixture.state->refreshCueLists();

        // The layout has to exist first: the position and the stage element below go into the
        // active layout, and the new layout is expected to be that one.
        layouts->createLayout("Club");
        layouts->setFixturePosition(FixturePosition(0.25, 0.75, 90, 10, 4.5, false), "f-wash");
        layouts->modifyActiveLayout([](StageLayout& layout) {
            StageElement truss = StageElementCatalog::createElement(StageElementType::trussStraight, Simd3{1.5f, 3, -0.3f});
            truss.id = "e-truss";
            truss.name = "Upstage truss";
            // 0.1f widened to a double is about 0.1000000015, not 0.1. The golden reply expects
            // plain 0.1 here and -0.3 for the position, so the route has to write floats in their
            // short form.
            truss.rotation = 0.1f;
            truss.mountedFixtureIds = {"f-wash"};
            layout.stageElements[truss.id] = truss;
        });
    }

    // Who is signed in is the show manager's business: it follows `authManager`, on a document
    // file of this test's own.
    std::shared_ptr<testing::ScriptedAuthClient> auth = std::make_shared<testing::ScriptedAuthClient>();
    std::shared_ptr<AuthManager> authManager = testing::configuredManager(auth);
    std::shared_ptr<EmbeddedDocumentDatabase> documents = testing::openDocumentFile(testing::newDocumentFile());
    std::unique_ptr<UserDefaults> showDefaults = UserDefaults::inMemory();
    // Members are initialised in declaration order, and this lambda reads `documents`,
    // `showDefaults` and `authManager`, so they must stay above it. The options take
    // `showDefaults` as a raw pointer; being declared earlier, it is also destroyed later than
    // this member.
    std::shared_ptr<ShowManager> showManager = [this] {
        ShowManager::Options options;
        options.database = documents;
        options.defaults = showDefaults.get();
        options.auth = authManager;
        return std::make_shared<ShowManager>(std::move(options));
    }();
    // Built on the show manager above, and itself needed by `layouts` below, which takes its
    // defaults and scheduler. Moving any of the three would read a member before it is
    // initialised.
    testing::BridgeTestState fixture{std::make_shared<ManagedShowService>(showManager)};
    // Signs `uid` in through the manager (the client's session comes with it).
    void signInAs(const std::string& uid) {
        // Set before the sign-in starts, because the scripted client hands out this user. A failed
        // ASSERT below leaves only this helper; the calling test goes on.
        auth->nextUser = AuthUser{uid, false};
        ASSERT_TRUE(testing::awaitManager([this](auto d) { authManager->signInAnonymously(d); }).ok());
        // The finished sign-in call is not taken as enough: the wait lasts until the manager
        // itself reports the uid, since the requests that follow depend on the current user.
        ASSERT_TRUE(testing::waitUntil([&] { return authManager->firebaseSDKUserId() == uid; }));
    }

    std::shared_ptr<Keychain> keychain = Keychain::inMemory();
    std::shared_ptr<LayoutCoordinator> layouts = std::make_shared<LayoutCoordinator>(
        nullptr, LayoutStorage(fixture.defaults.get()), fixture.scheduler);
    std::shared_ptr<SettableSceneProgramCatalog> programs = std::make_shared<SettableSceneProgramCatalog>();
    std::shared_ptr<StageCapture> capture = std::make_shared<StageCapture>();
    MCPBridgeServices services;
    MCPRouteTable table;
};

// Whole replies are compared, so an additional key would fail as well as a missing one. Ids that
// have no value must appear as null instead of being left out.
TEST_F(MCPStateHandlersTest, EmptyShowAnswersEmptyCollections) {
    EXPECT_EQ(get("GET /state/fixtures"), parseJson(R"j({"fixtures": [], "groups": [], "ok": true})j"));
    EXPECT_EQ(get("GET /state/cues"), parseJson(R"j({"cueLists": [], "ok": true})j"));
    EXPECT_EQ(get("GET /state/scenes"), parseJson(R"j({"sceneConfigs": [], "ok": true})j"));
    EXPECT_EQ(get("GET /state/layouts"), parseJson(R"j({"layouts": [], "activeLayoutId": null, "ok": true})j"));
    EXPECT_EQ(get("GET /state/shows"),
              parseJson(R"j({"shows": [], "offline": false, "currentShowId": null, "currentShowSynced": false, "currentUserId": null, "ok": true})j"));
}

TEST_F(MCPStateHandlersTest, ShowContentRoutesAnswerTheirGoldenJson) {
    prepareShow();
    EXPECT_EQ(get("GET /state/fixtures"), parseJson(R"j({"ok": true,
        "fixtures": [
          {"id": "f-wash", "name": "Wash 1", "profileId": "vireo-wash-19", "dmxAddress": 1, "isEnabled": true, "universe": 1},
          {"id": "f-spot", "name": "Spot", "profileId": "vireo-wash-19", "dmxAddress": 20, "isEnabled": false,
           "selectedModeId": "m2", "universe": 2}],
        "groups": [
          {"id": "g-front", "name": "Front", "fixtureIds": ["f-wash", "f-gone"], "fixtureCount": 2},
          {"id": "g-broken", "name": "Broken", "fixtureIds": [], "fixtureCount": 0}]})j"));

    // "Bad" was stored after "Main" but is expected first, so the reply does not follow the order
    // of insertion.
    EXPECT_EQ(get("GET /state/cues"), parseJson(R"j({"ok": true, "cueLists": [
        {"id": "c-bad", "name": "Bad", "cueCount": 0, "isActive": false, "cues": []},
        {"id": "c-main", "name": "Main", "cueCount": 2, "isActive": true, "cues": [
          {"id": "q1", "number": 1, "name": "Open", "sceneConfigId": "sc-1", "loopCount": 2, "waitTime": 0.5,
           "transitionOverride": 1500},
          {"id": "q2", "number": 2.5, "name": "Close", "sceneConfigId": "", "loopCount": 1, "waitTime": 0,
           "transitionOverride": null}]}]})j"));

    const Json layouts = get("GET /state/layouts");
    ASSERT_EQ(layouts["layouts"].size(), 1u);
    const Json& club = layouts["layouts"][0];
    // The layout's id is generated, so it is checked against the active id of the same reply and
    // not against a literal.
    EXPECT_EQ(layouts["activeLayoutId"], club["id"]);
    EXPECT_EQ(club["name"], "Club");
    EXPECT_EQ(club["fixturePositions"], parseJson(R"j({"f-wash": {"x": 0.25, "y": 0.75, "height": 4.5,
        "isOverhead": false, "rotation": 90, "tilt": 10}})j"));
    // `prepareShow` sets none of these values; they are what a newly created layout starts with.
    EXPECT_EQ(club["stageConfig"], parseJson(R"j({"width": 12, "depth": 8, "gridSize": 1, "showGrid": true,
        "ambientLevel": 0.5})j"));
    // The truss was created from this template without changing its size, so the expected
    // dimensions come from the catalogue. The doubled braces in the text below are fmt's escape
    // for literal JSON braces.
    const auto& truss = StageElementCatalog::templateFor(StageElementType::trussStraight);
    EXPECT_EQ(club["stageElements"], parseJson(fmt::format(R"j([{{"id": "e-truss", "name": "Upstage truss",
        "type": "trussStraight", "pos": [1.5, 3, -0.3], "rotation": 0.1, "width": {}, "height": {}, "depth": {},
        "mountedFixtureIds": ["f-wash"]}}])j", truss.defaultWidth, truss.defaultHeight, truss.defaultDepth)));

    SceneConfig program;
    program.id = "sc-1";
    program.name = "Opener";
    program.createdAt = 10;
    program.updatedAt = 20;
    // The programs are replaced long after the handlers were registered, so the scenes route has
    // to read the catalogue when it is asked.
    programs->setSceneConfigs({program});
    const Json scenes = get("GET /state/scenes");
    ASSERT_EQ(scenes["sceneConfigs"].size(), 1u);
    EXPECT_EQ(scenes["sceneConfigs"][0]["id"], "sc-1");
    EXPECT_EQ(scenes["sceneConfigs"][0]["createdAt"], 10);
}

// Pins the order of the categories, then compares one riser in full against its template. The
// expected numbers are formatted from the catalogue, so changing a template's size needs no edit
// here, while changing a key or a category name does.
TEST_F(MCPStateHandlersTest, ElementCatalogFollowsTheCatalogue) {
    const Json catalog = get("GET /state/elementCatalog")["categories"];
    ASSERT_EQ(catalog.size(), 3u);
    std::vector<std::string> names;
    for (const Json& category : catalog)
        names.push_back(category["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"Truss", "Platforms", "Risers"}));
    ASSERT_EQ(catalog[0]["items"].size(), 3u);
    const auto& riser = StageElementCatalog::templateFor(StageElementType::riser);
    EXPECT_EQ(catalog[2]["items"][0],
              parseJson(fmt::format(R"j({{"type": "riser", "name": "{}", "category": "Risers", "defaultWidth": {},
                  "defaultHeight": {}, "defaultDepth": {}, "minDimensions": [{}, {}, {}], "maxDimensions": [{}, {}, {}]}})j",
                                    riser.name, riser.defaultWidth, riser.defaultHeight, riser.defaultDepth,
                                    riser.minDimensions.x, riser.minDimensions.y, riser.minDimensions.z,
                                    riser.maxDimensions.x, riser.maxDimensions.y, riser.maxDimensions.z)));
}

// Follows one user through the three screens: "login" without a user, "showList" once signed in
// with no show chosen, and "main" after a show is selected.
TEST_F(MCPStateHandlersTest, ShowsAndScreens) {
    const Json added = Timestamp::fromSecondsSince1970(1.7e9);
    // The helper returns an error if there was one, so false means the document was written. It is
    // stored before the sign-in, so that the user's first load can find it.
    ASSERT_FALSE(testing::setAndWait(*documents, DocumentPath::fromString("shows/s1"),
                                     Json{{"name", "Tour"},
                                          {"ownerId", "u1"},
                                          {"collaborators", {{"u1", {{"role", "owner"}, {"status", "accepted"},
                                                                     {"addedAt", added}, {"email", "a@b.c"}}},
                                                             {"u2", {{"role", "editor"}, {"status", "pending"},
                                                                     {"addedAt", added}}}}},
                                          {"createdAt", added},
                                          {"schemaVersion", 2}}));

    EXPECT_EQ(get("GET /state/app")["currentScreen"], "login");
    signInAs("u1");
    // Being signed in does not mean the shows have arrived. Without this wait the screen and the
    // count below could be read too early, and `shows().front()` could be called on an empty list.
    ASSERT_TRUE(testing::waitUntil(
        [&] { return showManager->initialLoadCompleted() && showManager->cloudPreferenceResolved(); }));
    const Json list = get("GET /state/app");
    EXPECT_EQ(list["currentScreen"], "showList");
    EXPECT_EQ(list["availableShowCount"], 1);
    showManager->selectShow(showManager->shows().front());
    const Json main = get("GET /state/app");
    EXPECT_EQ(main["currentScreen"], "main");
    // The count belongs to the list screen only; once a show is open the key is gone, not null.
    EXPECT_FALSE(main.contains("availableShowCount"));
    EXPECT_EQ(main["currentShowName"], "Tour");

    // No first sync of the show has ended here (the process tests see it end).
    EXPECT_EQ(get("GET /state/shows"), parseJson(R"j({"ok": true, "offline": false, "currentShowId": "s1", "currentUserId": "u1",
        "currentShowSynced": false,
        "shows": [{"id": "s1", "name": "Tour", "ownerId": "u1", "collaborators": [
          {"userId": "u1", "role": "owner", "status": "accepted", "email": "a@b.c"},
          {"userId": "u2", "role": "editor", "status": "pending", "email": null}]}]})j"));
}

// Changes the selection and the blackout directly on the state's managers and expects one request
// to report them all. Keys that do not apply, such as "activeLevelTwo" in this section, are left
// out.
TEST_F(MCPStateHandlersTest, AppStateDescribesSelectionAndLook) {
    signInAs("u1");
    prepareShow();
    fixture.state->selectionManager().setActiveSection(SidebarSection::stageBuilder);
    fixture.state->selectionManager().setSelectedFixtureIds({"f-spot", "f-wash"});
    fixture.state->dmxStateManager().toggleBlackout();
    const Json app = get("GET /state/app");
    EXPECT_EQ(app["activeSection"], "stageBuilder");
    EXPECT_FALSE(app.contains("activeLevelTwo"));
    EXPECT_EQ(app["selectedFixtureIds"], parseJson(R"j(["f-spot", "f-wash"])j"));
    EXPECT_EQ(app["isBlackout"], true);
    EXPECT_EQ(app["activeLayoutId"], *layouts->activeLayoutId());
    EXPECT_EQ(app["globalIntensity"], 1);
    EXPECT_EQ(app["canUndo"], false);
    EXPECT_EQ(app["ok"], true);

    // `services` is given no live inputs here, so DJ Link, microphone and MIDI are expected to
    // report the defaults: not listening and no devices.
    EXPECT_EQ(get("GET /state/connections"), parseJson(R"j({"ok": true, "dmx": {"connected": false},
        "djLink": {"listening": false}, "mic": {"listening": false}, "midi": {"listening": false, "deviceCount": 0},
        "sync": {"connected": true, "degraded": false, "status": "idle"}})j"));
}

// Channels are set counting from 1 and universes from 0, while the reply's arrays count from 0.
// Channel 1 of universe 0 is thus read at [0], and channel 512 of universe 1 at [511].
TEST_F(MCPStateHandlersTest, DmxShows512ValuesPerUniverseAndBlackoutZeroesThem) {
    DMXEngine& engine = fixture.state->dmxStateManager().dmxEngine();
    engine.setUniverseCount(2);
    engine.setChannel(1, 255, 0);
    engine.setChannel(512, 7, 1);
    Json dmx = get("GET /state/dmx");
    ASSERT_EQ(dmx["universes"].size(), 2u);
    EXPECT_EQ(dmx["universeCount"], 2);
    for (const Json& universe : dmx["universes"])
        EXPECT_EQ(universe["channels"].size(), 512u);
    // The top-level "channels" repeats the first universe, so a reader that knows one universe
    // only needs no other key.
    EXPECT_EQ(dmx["channels"], dmx["universes"][0]["channels"]);
    EXPECT_EQ(dmx["channels"][0], 255);
    EXPECT_EQ(dmx["universes"][1]["index"], 1);
    EXPECT_EQ(dmx["universes"][1]["channels"][511], 7);

    // The blackout toggle is registered by a different function than the state routes, so it gets
    // a table of its own. Both tables act on the same state, which is how the toggle shows in the
    // next /state/dmx reply.
    MCPRouteTable fileRoutes;
    MCPBridgeHandlers::registerRouteFileHandlers(fileRoutes, services);
    HTTPRequest blackout;
    blackout.method = "POST";
    blackout.path = "/dmx/toggleBlackout";
    fileRoutes.route(blackout, *fixture.state, [](HTTPResponse) {});
    dmx = get("GET /state/dmx");
    for (const Json& universe : dmx["universes"])
        EXPECT_EQ(universe["channels"], Json(std::vector<int>(512, 0)));
}

TEST_F(MCPStateHandlersTest, TheKeyIsStoredTrimmedAndOnlyItsLastFourAreShown) {
    // Must exist before the first request, so that the search at the end covers the log lines of
    // both key writes.
    testing::LogCapture log;
    const Json initial = get("GET /state/settings");
    EXPECT_EQ(initial["openAI"], parseJson(R"j({"set": false, "last4": null, "fromEnv": false})j"));
    EXPECT_EQ(initial["universeCount"], fixture.state->dmxStateManager().dmxEngine().universeCount());
    EXPECT_EQ(get("POST /settings/setApiKey {\"key\": \"abc\"}"), parseJson(R"j({"saved": true, "ok": true})j"));
    // "abc" counts as set, but it has fewer than four characters, so last4 stays null; showing its
    // end would show the whole key.
    EXPECT_EQ(get("GET /state/settings")["openAI"], parseJson(R"j({"set": true, "last4": null, "fromEnv": false})j"));
    // The doubled backslash leaves a JSON \n escape in the body, so the key arrives with two
    // leading spaces and a trailing line break. Only "sk-secret-1234" may reach the keychain.
    EXPECT_EQ(get("POST /settings/setApiKey {\"key\": \"  sk-secret-1234\\n\"}")["saved"], true);
    EXPECT_EQ(keychain->read(APIKeyManager::kService, "openai"), "sk-secret-1234");
    const Json settings = get("GET /state/settings");
    EXPECT_EQ(settings["openAI"]["last4"], "1234");
    // Searches the whole serialised reply, so the key may not turn up under some other field
    // either.
    EXPECT_EQ(settings.dump().find("secret"), std::string::npos);
    for (const auto& entry : log.entries())
        EXPECT_FALSE(entry.message.contains(QLatin1String("sk-secret"))) << entry.message.toStdString();

    // A key that is blank after trimming gets its own message, different from a key that is
    // missing or not a string.
    EXPECT_EQ(get("POST /settings/setApiKey {\"key\": \" \\n \"}", 400),
              parseJson(R"j({"ok": false, "error": "Empty API key"})j"));
    for (const char* body : {"{}", R"j({"key": 12})j"})
        EXPECT_EQ(get(std::string("POST /settings/setApiKey ") + body, 400)["error"], "Missing or invalid 'key'");

    // The keychain still holds the key ending in 1234, so last4 "9876" shows that the environment
    // takes precedence. The variable belongs to the whole process and is removed right after the
    // read, before the later requests run.
    qputenv("OPENAI_API_KEY", "env-key-9876");
    const Json fromEnv = get("GET /state/settings")["openAI"];
    qunsetenv("OPENAI_API_KEY");
    EXPECT_EQ(fromEnv, parseJson(R"j({"set": true, "last4": "9876", "fromEnv": true})j"));

    // A keyring that refuses the write: an error, and the previous key stays.
    class RefusingKeychain final : public Keychain {
    public:
        // Answers the same key for every service and account, so the previous key in this part is
        // the one ending in 5678, not the one stored earlier in the test.
        std::optional<std::string> read(const std::string&, const std::string&) override { return "sk-kept-5678"; }
        bool write(const std::string&, const std::string&, const std::string&) override { return false; }
        bool remove(const std::string&, const std::string&) override { return false; }
    };
    Keychain::setShared(std::make_shared<RefusingKeychain>());
    EXPECT_EQ(get("POST /settings/setApiKey {\"key\": \"sk-refused-0000\"}", 500),
              parseJson(R"j({"ok": false, "error": "The keyring refused the API key"})j"));
    // The refused key ended in 0000; seeing 5678 shows that the reply reads the keychain again and
    // does not remember the rejected value.
    EXPECT_EQ(get("GET /state/settings")["openAI"]["last4"], "5678");
}

TEST_F(MCPStateHandlersTest, ProfilesAreListedById) {
    const auto& profiles = fixture.state->fixtureManager().profiles();
    ASSERT_GT(profiles.size(), 1u);
    const Json listed = get("GET /state/profiles");
    EXPECT_EQ(listed["ok"], true);
    ASSERT_EQ(listed["profiles"].size(), profiles.size());
    // The index moves along with the iteration over the manager's profiles, so the reply must have
    // the same order as well as the same content.
    std::size_t i = 0;
    for (const auto& [id, profile] : profiles)
        EXPECT_EQ(listed["profiles"][i++], Json(ProfileDTO(profile))) << id;
    // The kept text is the same reply, also after the library reports a change.
    Q_EMIT fixture.state->fixtureManager().profilesChanged();
    EXPECT_EQ(get("GET /state/profiles"), listed);
}

TEST_F(MCPStateHandlersTest, ScreenshotPrefersTheStageThenAWindowElseExplains) {
    {
        // The override ends with this block. The next request then gets as far as looking for a
        // window and fails for a different reason, with a different message.
        ScopedOverride headless("VELUMBRA_HEADLESS", QStringLiteral("1"));
        EXPECT_EQ(get("GET /state/screenshot", 400)["error"],
                  "Screenshot unavailable in headless mode — no UI window. Use /state/visual for engine output, or "
                  "capture the stage from the companion desktop shell.");
    }
    EXPECT_EQ(get("GET /state/screenshot", 400), parseJson(R"j({"ok": false,
        "error": "No capturable view (window minimized or not visible)"})j"));

    class Painted : public QRasterWindow {
        void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(QRect(0, 0, width(), height()), Qt::red); }
    } window;
    window.resize(120, 80);
    window.show();
    // A shown window is not necessarily on screen yet. Grabbing its pixels makes sense only once
    // the window system has exposed it.
    ASSERT_TRUE(testing::waitUntil([&] { return window.isExposed(); }));
    const Json shot = get("GET /state/screenshot");
    EXPECT_EQ(shot["source"], "window");
    EXPECT_EQ(shot["mimeType"], "image/png");
    // The size is the window's own, in device-independent pixels, so 120 by 80 holds on a scaled
    // display too, where the decoded image may be larger.
    EXPECT_EQ(shot["width"], 120);
    EXPECT_EQ(shot["height"], 80);
    QImage image;
    ASSERT_TRUE(image.loadFromData(QByteArray::fromBase64(QByteArray::fromStdString(shot["image"])), "PNG"));
    EXPECT_FALSE(image.isNull());

    // The red window is still visible, so a "stage3D" answer proves that the stage comes first.
    // These bytes are no decodable picture; they must come back from base64 unchanged.
    capture->stage = CapturedImage{QByteArray("\x89PNG-stage"), 640, 360};
    const Json stage = get("GET /state/screenshot");
    EXPECT_EQ(stage["source"], "stage3D");
    EXPECT_EQ(stage["width"], 640);
    EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(stage["image"])), QByteArray("\x89PNG-stage"));
}

TEST_F(MCPStateHandlersTest, VisualNeedsASnapshotAndNamesFixtures) {
    EXPECT_EQ(get("GET /state/visual", 400),
              parseJson(R"j({"ok": false, "error": "Visualization engine not running"})j"));
    prepareShow();
    VisualizationEngine& engine = fixture.state->visualizationEngine();
    std::vector<PatchedFixtureAttributes> attributes;
    // The loop variable hides the member `fixture` in the body only; the range expression still
    // refers to the member.
    for (const auto& fixture : fixture.state->fixtures())
        attributes.push_back(fixture->attributes());
    // All 512 channel values are zero, so nothing is lit. "f-spot" is disabled and is not counted,
    // which leaves "0 of 1" with "Wash 1" as the single inactive fixture.
    engine.start(attributes, fixture.state->profiles(), 1, std::vector<std::uint8_t>(512, 0), 0);
    // Takes the snapshot explicitly, so the request below does not depend on the engine's own
    // timing.
    engine.updateSnapshot();
    const Json visual = get("GET /state/visual");
    EXPECT_EQ(visual["summary"], "0 of 1 fixtures active");
    ASSERT_EQ(visual["inactiveFixtures"].size(), 1u);
    EXPECT_EQ(visual["inactiveFixtures"][0]["name"], "Wash 1");
    engine.stop();
}

}  // namespace
}  // namespace velumbra

// The fixture, group and stage-layout routes over a real bridge server and a real application
// state on a SQLite file: what each request stores, what it refuses, and the frames it leaves.

#include "bridge/mcp_bridge_handlers.h"
#include "fixtures/library/fixture_profile_asset_downloader.h"
#include "platform/app_paths.h"
#include "platform/blob_storage_local.h"
#include "bridge/mcp_bridge_test_support.h"
#include "show/scenes/fixture_group.h"
#include "stage/layout/layout_coordinator.h"
#include "stage/layout/layout_storage.h"
#include "stage/layout/stage_element_catalog.h"
#include "state/app_state_stage.h"
#include "state/testing/rig_fixture.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace velumbra {
namespace mcp_fixture_layout_routes_test {

// Posts JSON to a running bridge over HTTP, then reads the application state directly to see what
// the request did. One fixture wires the fixture, group and layout routes to a fresh state; the
// other adds a blob store, a download cache and doctored profiles for the manual route. In both,
// the state is built first, the routes are registered next and the server starts last. Layout
// saves sit behind a debounce, so a test that reads saved layouts has to move the scheduler on
// first. The closing test measures timer lateness on the main thread while a separate thread
// downloads a large manual.
constexpr const char* kStrobe = "blitzkern-ledstrobe-960";  // "LED Strobe 960", 6 channels
constexpr const char* kWash = "vireo-wash-19";              // 15 channels

class FixtureLayoutRoutes : public testing::RigFixture {
protected:
    // The order matters: makeState() has to run before *state is dereferenced for the server, and
    // the table is filled before the server is built from it.
    FixtureLayoutRoutes() {
        makeState();
        MCPBridgeHandlers::registerStateHandlers(routes, services);
        MCPBridgeHandlers::registerFixtureHandlers(routes);
        MCPBridgeHandlers::registerLayoutHandlers(routes);
        http = std::make_unique<testing::BridgeHttp>(*state, routes, scheduler);
    }

    // Both checks are non-fatal, so the body comes back even after a failure and the test carries
    // on. A reply with no "ok" key counts as false.
    Json ok(const std::string& path, const Json& body) {
        const auto reply = http->post(path, body);
        EXPECT_EQ(reply.status, 200) << path << " " << dumpJson(body) << " " << dumpJson(reply.body);
        EXPECT_EQ(reply.body.value("ok", false), true) << path;
        return reply.body;
    }
    // Compares the whole body, not just the message, so a refusal that carried one extra key would
    // fail here.
    void refused(const std::string& path, const Json& body, const std::string& error) {
        const auto reply = http->post(path, body);
        EXPECT_EQ(reply.status, 400) << path << " " << dumpJson(body);
        EXPECT_EQ(reply.body, (Json{{"ok", false}, {"error", error}})) << path << " " << dumpJson(body);
    }
    // Returns the first match in the state's order, or null when no fixture has the name. Names
    // are not unique: one test adds 34 fixtures called "W".
    PatchedFixturePtr fixtureNamed(const std::string& name) {
        for (const auto& f : state->fixtures())
            if (f->name() == name)
                return f;
        return nullptr;
    }
    LayoutCoordinator& layouts() { return state->stage().layoutCoordinator(); }
    // Returned by value, so the result is a snapshot. Call it again after each request; a copy
    // taken earlier does not show later changes.
    StageLayout active() { return layouts().activeLayout(); }

    // Members are destroyed in reverse order, so the server goes first, then the routes and
    // services it was set up with. Keep http declared last.
    MCPBridgeServices services;
    MCPRouteTable routes;
    std::unique_ptr<testing::BridgeHttp> http;
};

TEST_F(FixtureLayoutRoutes, AddStoresWhatItIsGiven) {
    // Both fields are bad here, the name absent and the id a number, and the name is the one
    // reported.
    refused("/fixtures/add", {{"profileId", 7}}, "Missing or invalid 'name'");
    // A DMX address has to be a whole number; 1.5 is refused, not rounded.
    refused("/fixtures/add", {{"name", "A"}, {"profileId", testing::kPar}, {"dmxAddress", 1.5}},
            "Missing or invalid 'dmxAddress'");
    EXPECT_EQ(ok("/fixtures/add", {{"name", "A"}, {"profileId", testing::kPar}, {"dmxAddress", 1}})["fixtureCount"], 1);
    // A profile the library does not hold (unknown, or every mode refused when read) patches
    // nothing: the fixture would go out unresolved.
    refused("/fixtures/add", {{"name", "B"}, {"profileId", "nobody"}, {"dmxAddress", 1}},
            "Profile not found: nobody (not in the library, or none of its modes could be read)");
    // Same address, a universe given as text (universe 1): stored.
    EXPECT_EQ(ok("/fixtures/add", {{"name", "B"}, {"profileId", testing::kPar}, {"dmxAddress", 1}, {"universe", "2"}})["fixtureCount"],
              2);
    // The text "2" is not converted: the field is passed over and the fixture lands in universe 1,
    // on the same address as A. Overlapping fixtures are accepted.
    EXPECT_EQ(fixtureNamed("B")->universe(), 1);
    // What the state lists is what the SQLite file holds.
    auto fresh = LocalObjectStore::openFile(folder.filePath(QStringLiteral("LocalStore.sqlite")),
                                            {patchedFixtureEntitySchema()});
    // Read through a second store opened on the same file. Nothing advances the clock or settles
    // between the adds and this read, so both rows must already be written when the replies
    // arrive.
    EXPECT_EQ(fresh->fetchAll(patchedFixtureEntityName).size(), 2u);
}

TEST_F(FixtureLayoutRoutes, AddAtPositionNamesAddressesAndPlaces) {
    // This route words its unknown-profile error differently from /fixtures/add, without the note
    // about unreadable modes.
    refused("/fixtures/addAtPosition", {{"profileId", "nope"}}, "Profile not found: nope");
    EXPECT_TRUE(state->fixtures().empty());

    // Without a stored active layout the fixture is patched but has no position.
    ok("/layouts/setActive", {{"id", "none"}});
    EXPECT_EQ(ok("/fixtures/addAtPosition", {{"profileId", kStrobe}})["fixtureCount"], 1);
    // Looks through every stored layout, so a position that slipped into one that is not active
    // would be noticed too.
    for (const auto& layout : layouts().stageLayouts())
        EXPECT_TRUE(layout.fixturePositions.empty());

    ok("/layouts/create", {{"name", "Main"}});
    EXPECT_EQ(ok("/fixtures/addAtPosition", {{"profileId", kStrobe}, {"x", 0.2}, {"y", 0.7}, {"height", 4}})["fixtureCount"],
              2);
    // The route makes up the names itself. The unplaced strobe from before the layout existed is
    // number 1, so the placed one is number 2.
    const auto first = fixtureNamed("LED 1");
    const auto second = fixtureNamed("LED 2");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->dmxAddress(), 1);
    // The strobe takes 6 channels, so the first fills 1 to 6 and the next free address is 7.
    EXPECT_EQ(second->dmxAddress(), 7);  // after the first's last channel
    const auto placed = active().fixturePositions.at(second->id());
    EXPECT_DOUBLE_EQ(placed.height, 4.0);
    // The request never mentions isOverhead; the route sets it for this fixture, placed at height
    // 4.
    EXPECT_TRUE(placed.isOverhead);

    // A universe without room: refused with the reason, nothing created.
    for (int i = 0; i < 34; ++i)
        ok("/fixtures/add", {{"name", "W"}, {"profileId", kWash}, {"dmxAddress", 1 + 15 * i}, {"universe", 3}});
    // The last wash starts at 1 + 15 × 33 = 496 and ends at 510, which leaves two of the 512
    // channels for a profile that needs 15.
    const auto count = state->fixtures().size();
    // The number 35 follows the 34 washes although they are all named "W", and it leaves out the
    // two strobes, so it comes neither from matching names nor from the total fixture count.
    refused("/fixtures/addAtPosition", {{"profileId", kWash}, {"universe", 3}},
            "No free DMX address in universe 3 for Wash 35");
    EXPECT_EQ(state->fixtures().size(), count);
}

// A fixture moved to another address takes its own look there (what was set on it by hand),
// and its old footprint goes dark.
TEST_F(FixtureLayoutRoutes, UpdateMovesAFixtureWithItsLookAndDarkensItsOldFootprint) {
    patch("par", 1);
    state->refreshFixtures();
    const auto par = state->fixtures().front();
    // Gives the seven channels of the fixture distinct values, 101 to 107, and everything up to 20
    // a flat 200. Afterwards each channel tells whether it was moved, cleared or left alone.
    for (int a = 1; a <= 20; ++a)
        engine().setChannel(a, a <= 7 ? 100 + a : 200, 0);

    refused("/fixtures/update", {{"fixtureId", "nobody"}, {"name", "x"}}, "Fixture not found: nobody");
    // An update with nothing but the id is valid and changes nothing.
    ok("/fixtures/update", {{"fixtureId", par->id()}});
    // Values of the wrong type are skipped, not refused: "false" does not disable the fixture and
    // "9" does not move it, yet the reply is still ok.
    ok("/fixtures/update", {{"fixtureId", par->id()}, {"isEnabled", "false"}, {"dmxAddress", "9"}});
    EXPECT_TRUE(par->isEnabled());
    EXPECT_EQ(par->dmxAddress(), 1);
    EXPECT_EQ(channel(1), 101);  // nothing moved, nothing cleared

    ok("/fixtures/update", {{"fixtureId", par->id()}, {"name", "Moved"}, {"dmxAddress", 11}});
    // The pointer was taken before the request, so this also needs the route to change the
    // existing object and not put a new one in its place.
    EXPECT_EQ(par->name(), "Moved");
    EXPECT_EQ(par->dmxAddress(), 11);
    for (int a = 1; a <= 7; ++a)
        EXPECT_EQ(channel(a), 0) << a;  // the old footprint
    // The gap between the two footprints, 8 to 10, belongs to neither and must keep its 200.
    for (int a = 8; a <= 10; ++a)
        EXPECT_EQ(channel(a), 200) << a;
    // Channel 11 takes what channel 1 held, 101, and so on up to 17 with 107, replacing the 200
    // set there before.
    for (int a = 11; a <= 17; ++a)
        EXPECT_EQ(channel(a), 100 + a - 10) << a;  // the new one, with the fixture's look
    // The first channel past the new footprint, which ends at 17.
    EXPECT_EQ(channel(18), 200);
    EXPECT_EQ(sent(1), 0);  // in the frame the output sends
}

TEST_F(FixtureLayoutRoutes, Groups) {
    refused("/fixtures/addGroup", {{"name", "G"}}, "Missing or invalid 'fixtureIds'");
    // One entry that is not a string spoils the whole list; the valid "a" is not kept on its own.
    refused("/fixtures/addGroup", {{"name", "G"}, {"fixtureIds", Json::array({"a", 1})}}, "Missing or invalid 'fixtureIds'");
    // One entry over the limit, so the boundary itself is what gets tested.
    refused("/fixtures/addGroup", {{"name", "G"}, {"fixtureIds", std::vector<std::string>(10001, "x")}},
            "Missing or invalid 'fixtureIds': at most 10000 entries");
    // An empty list is accepted, unlike a missing one. The reply calls the id "groupId", while the
    // update and remove routes expect it as "id".
    const std::string id = ok("/fixtures/addGroup", {{"name", "Empty"}, {"fixtureIds", Json::array()}})["groupId"];
    ASSERT_EQ(state->fixtureGroups().size(), 1u);
    EXPECT_EQ(state->fixtureGroups()[0]->id(), id);
    // Neither "a" nor "b" is a patched fixture: members are stored as given, with no check that
    // they exist.
    ok("/fixtures/updateGroup", {{"id", id}, {"fixtureIds", {"a", "b"}}});
    EXPECT_EQ(state->fixtureGroups()[0]->fixtureIds(), (std::vector<std::string>{"a", "b"}));
    // An unknown group id is answered with ok and has no effect. It does not create a group
    // either, since the list is empty once the real one is removed.
    ok("/fixtures/updateGroup", {{"id", "../x"}, {"name", "Nothing"}});
    refused("/fixtures/removeGroup", {{"groupId", id}}, "Missing or invalid 'id'");
    ok("/fixtures/removeGroup", {{"id", id}});
    EXPECT_TRUE(state->fixtureGroups().empty());
}

TEST_F(FixtureLayoutRoutes, StageConfigIsBoundedAndNeedsAStoredLayout) {
    const std::string noLayout = "No active stage layout to modify — create one first (POST /layouts/create)";
    // The shared default layout is stored at first; an id that names no layout leaves none active.
    ok("/layouts/setActive", {{"id", "../x"}});
    refused("/layouts/setStageConfig", {{"width", 5}}, noLayout);
    ok("/layouts/create", {{"name", "Main"}});
    const std::string main = *layouts().activeLayoutId();
    // Taken after the layout is created and before any configuration request, to compare with the
    // stamp once they have all run.
    const double updatedAt = active().updatedAt;

    struct Case {
        Json body;
        double width, depth, grid, ambient;
    };
    // The rows run in order on one layout, so each starts from what the row before left. The first
    // two hit the limits: 0.5 to 1000 for width and depth, 0.1 to 100 for the grid, 0 to 1 for
    // ambient light. The third sends a text and a null, which are ignored, so it expects the
    // second row's values again. The fourth lies within the limits and is stored as sent.
    const std::vector<Case> cases = {
        {{{"width", 0.2}, {"depth", 0}, {"gridSize", 0}, {"ambientLevel", 1.7}}, 0.5, 0.5, 0.1, 1.0},
        {{{"width", 5000}, {"depth", 1e300}, {"gridSize", 1e9}, {"ambientLevel", -0.3}}, 1000, 1000, 100, 0.0},
        {{{"width", "12"}, {"depth", nullptr}}, 1000, 1000, 100, 0.0},
        {{{"width", 12}, {"depth", 8}, {"gridSize", 0.5}, {"ambientLevel", 0.4}, {"showGrid", false}}, 12, 8, 0.5, 0.4},
    };
    for (const auto& c : cases) {
        const Json reply = ok("/layouts/setStageConfig", c.body);
        EXPECT_EQ(reply["width"], c.width) << dumpJson(c.body);
        EXPECT_EQ(reply["depth"], c.depth);
        EXPECT_EQ(reply["gridSize"], c.grid);
        EXPECT_EQ(reply["ambientLevel"], c.ambient);
        EXPECT_EQ(active().stageConfig.width, c.width);
    }
    // An empty body is valid and reports the current settings; showGrid is still false from the
    // last row.
    EXPECT_EQ(ok("/layouts/setStageConfig", Json::object())["showGrid"], false);
    // Configuration changes do not touch the layout's updatedAt, even though several values really
    // changed.
    EXPECT_EQ(active().updatedAt, updatedAt);
    // The limits cap the cell count: the widest stage over the finest grid is 1000 / 0.1 = 10000.
    // The last row leaves 12 wide at 0.5.
    EXPECT_LE(active().stageConfig.gridCellsX(), 10000);

    // Kept on this computer after the debounce.
    scheduler->advance(0.35);
    settle();
    // A new storage object over the same settings reads what was saved, not what the coordinator
    // holds in memory.
    const auto stored = LayoutStorage(defaults.get()).loadLayouts();
    const auto kept = std::find_if(stored.begin(), stored.end(), [&](const StageLayout& l) { return l.id == main; });
    // Fatal, because the next line dereferences the iterator.
    ASSERT_NE(kept, stored.end());
    EXPECT_EQ(kept->stageConfig.gridSize, 0.5);
}

TEST_F(FixtureLayoutRoutes, ElementsAndMounts) {
    ok("/layouts/create", {{"name", "Main"}});
    // Type names are case-sensitive.
    refused("/layouts/addElement", {{"type", "TRUSS"}},
            "Unknown element type 'TRUSS'. Valid: floorSection, trussStraight, trussCorner, trussTee, riser");
    refused("/layouts/addElement", {{"type", 3}}, "Missing or invalid 'type'");
    const Json tee = ok("/layouts/addElement", {{"type", "trussTee"}, {"name", ""}});
    // 1e39 is beyond the largest float, about 3.4e38. The width is then not clamped but dropped,
    // and the element keeps the catalogue's default.
    const Json riser = ok("/layouts/addElement", {{"type", "riser"}, {"width", 1e39}});
    const Json truss = ok("/layouts/addElement", {{"type", "trussStraight"}, {"x", 1}});
    const StageElement teeElement = active().stageElements.at(tee["id"]);
    // With no position given, a truss tee starts at height 3, while a riser stands on the floor at
    // 0.
    EXPECT_FLOAT_EQ(teeElement.position.y, 3.0f);
    // An empty name is replaced by a generated one, and the reply has to carry the name that was
    // stored.
    EXPECT_EQ(tee["name"], teeElement.name);
    EXPECT_FALSE(teeElement.name.empty());
    EXPECT_FLOAT_EQ(active().stageElements.at(riser["id"]).position.y, 0.0f);
    EXPECT_FLOAT_EQ(active().stageElements.at(riser["id"]).width,
                    StageElementCatalog::createElement(StageElementType::riser, {}).width);

    const auto before = active().stageElements.at(truss["id"]);
    EXPECT_EQ(ok("/layouts/updateElement", {{"id", truss["id"]}, {"width", 100}})["id"], truss["id"]);
    const auto wide = active().stageElements.at(truss["id"]);
    EXPECT_FLOAT_EQ(wide.width, 100.0f);
    // Connectors depend on the size, so a new width has to recompute them; leaving them alone
    // would keep the joints of the shorter truss.
    EXPECT_NE(wide.connectors, before.connectors);
    refused("/layouts/updateElement", {{"id", "../x"}}, "Stage element not found: ../x");
    refused("/layouts/removeElement", {{"id", ""}}, "Stage element not found: ");

    // Mounts: one element at a time, and an old element's removal leaves the new mount.
    patch("par", 1);
    state->refreshFixtures();
    const std::string par = state->fixtures().front()->id();
    // Both ids are wrong, and the fixture is the one looked up first.
    refused("/layouts/mountFixture", {{"fixtureId", "nobody"}, {"elementId", "../x"}}, "Fixture not found: nobody");
    refused("/layouts/mountFixture", {{"fixtureId", par}, {"elementId", "../x"}}, "Stage element not found: ../x");
    ok("/layouts/mountFixture", {{"fixtureId", par}, {"elementId", truss["id"]}, {"offsetX", 0.5}});
    ok("/layouts/mountFixture", {{"fixtureId", par}, {"elementId", tee["id"]}});
    // The same mount twice on purpose: the element must list the fixture once, which the exact
    // comparison below checks.
    ok("/layouts/mountFixture", {{"fixtureId", par}, {"elementId", tee["id"]}});
    EXPECT_TRUE(active().stageElements.at(truss["id"]).mountedFixtureIds.empty());
    EXPECT_EQ(active().stageElements.at(tee["id"]).mountedFixtureIds, std::vector<std::string>{par});
    ok("/layouts/removeElement", {{"id", truss["id"]}});
    // A mount is recorded twice, in the element's list and in the fixture's position. Removing the
    // truss must not clear a position that by now names the tee.
    EXPECT_EQ(active().position(par).mountedOnElementId, tee["id"].get<std::string>());

    // Placed by hand it is unmounted, and no element lists it any more.
    ok("/layouts/updatePosition", {{"fixtureId", par}, {"x", 0.1}, {"isOverhead", false}});
    EXPECT_FALSE(active().position(par).mountedOnElementId);
    EXPECT_FALSE(active().position(par).isOverhead);
    EXPECT_TRUE(active().stageElements.at(tee["id"]).mountedFixtureIds.empty());
    // Any id gets a position.
    ok("/layouts/updatePosition", {{"fixtureId", "ghost"}, {"y", 0.9}});
    EXPECT_TRUE(active().fixturePositions.contains("ghost"));
}

TEST_F(FixtureLayoutRoutes, LayoutsAreCreatedChosenAndDeleted) {
    ok("/layouts/create", {{"name", "One"}});
    const auto one = *layouts().activeLayoutId();
    // The reply does not give the new id. Creating a layout also makes it active, so the tests
    // read the id from the coordinator.
    EXPECT_EQ(ok("/layouts/create", {{"name", "Two"}}), (Json{{"ok", true}}));
    const auto two = *layouts().activeLayoutId();
    EXPECT_NE(one, two);
    ok("/layouts/setActive", {{"id", one}});
    EXPECT_EQ(layouts().activeLayoutId(), one);
    const auto count = layouts().stageLayouts().size();
    ok("/layouts/delete", {{"id", one}});
    // An unknown id is answered with ok and removes nothing, hence a count only one lower after
    // two deletes.
    ok("/layouts/delete", {{"id", "nothing"}});
    ASSERT_EQ(layouts().stageLayouts().size(), count - 1);
    for (const auto& layout : layouts().stageLayouts())
        EXPECT_NE(layout.id, one);
    // The deleted layout was the active one, so the active id must no longer name it.
    EXPECT_NE(layouts().activeLayoutId(), one);
    refused("/layouts/delete", {{"id", 1}}, "Missing or invalid 'id'");
}

// Takes its values by copy so that sorting leaves the caller's order alone. The index is 0.99 × n
// rounded down, capped at the last element: 200 values give index 198, the second largest, while
// with 100 or fewer the result is simply the maximum. No values give 0.
double p99Of(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(double(values.size()) * 0.99))];
}

// Manuals of profiles in the library's cache, stored in a blob-storage folder.
class ManualRoute : public testing::RigFixture {
protected:
    ManualRoute() {
        port = 0;
        const QString cache = AppPaths::appSubfolder(QStringLiteral("FixtureProfileCache"));
        writeBytes(cache + "/.schemaVersion", "1");
        // The profiles are in the cache folder before the state is built. One is ordinary, one has
        // "../" in its id, one has it in its storage path, and one points to the large manual.
        cacheProfile(cache, "manual-spot", "manuals/spot.pdf", 1);
        cacheProfile(cache, "../escape", "manuals/spot.pdf", 1);
        cacheProfile(cache, "sneaky", "../../outside.pdf", 1);
        cacheProfile(cache, "big", "manuals/big.pdf", 1);
        makeState();
        MCPBridgeHandlers::registerFixtureHandlers(routes, &downloader);
        http = std::make_unique<testing::BridgeHttp>(*state, routes, scheduler);
        // Kept for the test that opens its own socket and does not go through the http helper.
        port = http->port();
    }

    static void writeBytes(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // A copy of a seed profile under another id, with a manual.
    static void cacheProfile(const QString& cache, const std::string& id, const std::string& pdf, int version) {
        QFile seed(QStringLiteral(":/profiles/vireo-spot-230.json"));
        ASSERT_TRUE(seed.open(QIODevice::ReadOnly));
        Json json = parseJson(seed.readAll().toStdString());
        json["id"] = id;
        json["name"] = "Spot Test";
        json["pdfStoragePath"] = pdf;
        json["version"] = version;
        // The file name comes from a counter, not the id, because "../escape" would otherwise lead
        // out of the folder. The counter lasts for the whole process, so a second test in the same
        // run starts at p5.
        static int n = 0;
        writeBytes(cache + "/p" + QString::number(++n) + ".json", QByteArray::fromStdString(dumpJson(json)));
    }
    void upload(const std::string& path, const QByteArray& bytes) {
        // The upload reports back through a callback that refers to this local, so the wait
        // belongs in the same function.
        bool done = false;
        storage->upload(storage->reference(path), bytes, "application/pdf", [&](const auto&) { done = true; });
        ASSERT_TRUE(testing::waitUntil([&] { return done; }));
    }

    // Initialisation follows declaration order: the cache path, the store and the downloader are
    // all derived from this folder, so it has to stay first. The downloader is declared before the
    // routes that hold its address and so outlives them.
    QTemporaryDir blobs;
    QString cacheFolder = blobs.path() + "/cache";
    std::shared_ptr<LocalBlobStorage> storage = std::make_shared<LocalBlobStorage>(blobs.path() + "/store");
    FixtureProfileAssetDownloader downloader{FixtureProfileAssetDownloader::Options{storage, cacheFolder}};
    MCPRouteTable routes;
    std::unique_ptr<testing::BridgeHttp> http;
    std::uint16_t port;
};

TEST_F(ManualRoute, FetchedOnceThenServedFromTheCache) {
    // The key is misspelt, which is a bad request (400). An unknown profile and a profile without
    // a manual are both 404, told apart by the message.
    auto reply = http->post("/fixtures/manual", {{"profile", "x"}});
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body["error"], "Missing profileId");
    reply = http->post("/fixtures/manual", {{"profileId", "nobody"}});
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.body["error"], "Profile not found: nobody");
    reply = http->post("/fixtures/manual", {{"profileId", "vireo-spot-230"}});
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.body["error"], "No manual available for this fixture.");

    const QByteArray pdf("%PDF-1.4 manual bytes \x00\xff end", 30);
    upload("manuals/spot.pdf", pdf);
    reply = http->post("/fixtures/manual", {{"profileId", "manual-spot"}});
    ASSERT_EQ(reply.status, 200) << dumpJson(reply.body);
    EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(reply.body["base64"])), pdf);
    // The file name is built from the profile's name, not from "spot.pdf" in the storage path.
    EXPECT_EQ(reply.body["fileName"], "Spot Test.pdf");
    EXPECT_EQ(reply.body["name"], "Spot Test");

    // Gone from the storage: the cached copy answers.
    QFile::remove(storage->rootFolder() + "/objects/manuals/spot.pdf");
    upload("manuals/other.pdf", "x");
    reply = http->post("/fixtures/manual", {{"profileId", "manual-spot"}});
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(reply.body["base64"])), pdf);
}

TEST_F(ManualRoute, NothingOutsideTheFoldersIsReadOrWritten) {
    upload("manuals/spot.pdf", "%PDF inside");
    // Objects lie under store/objects, so "../../outside.pdf" taken from there would reach this
    // file. Taken from a subfolder such as store/objects/manuals it would reach the copy on the
    // next line.
    writeBytes(blobs.path() + "/outside.pdf", "secret");
    writeBytes(blobs.path() + "/store/outside.pdf", "secret");

    // An id with "../" is a name inside the cache.
    auto reply = http->post("/fixtures/manual", {{"profileId", "../escape"}});
    // Either outcome is accepted: the right manual, or a plain failure. What must hold in both
    // cases is the folder check that follows.
    if (reply.status == 200)
        EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(reply.body["base64"])), "%PDF inside");
    else
        EXPECT_EQ(reply.status, 500);
    QStringList outside;
    for (QDirIterator it(blobs.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) {
        const QString file = it.next();
        // The trailing slashes matter: without them a file in a sibling folder such as "cache-x"
        // would count as inside the cache.
        if (!file.startsWith(cacheFolder + "/") && !file.startsWith(blobs.path() + "/store/"))
            outside << file;
    }
    // Only the file planted above may turn up. Expecting it also proves that the walk does see
    // files at this level.
    EXPECT_EQ(outside, QStringList{blobs.path() + "/outside.pdf"});

    // A storage path with "../" finds no object.
    reply = http->post("/fixtures/manual", {{"profileId", "sneaky"}});
    EXPECT_EQ(reply.status, 500);
    EXPECT_TRUE(reply.body["error"].get<std::string>().starts_with("Failed to load manual: ")) << dumpJson(reply.body);
}

TEST_F(ManualRoute, ALargeManualLeavesTheMainThreadFree) {
    QByteArray big(50 * 1024 * 1024, 'x');
    upload("manuals/big.pdf", big);
    // Downloaded into the cache first, so the timed request is the read, encode and reply.
    ASSERT_EQ(http->post("/fixtures/manual", {{"profileId", "big"}}).status, 200);

    // Up to three tries: a stall the application causes shows in each, while a neighbour's
    // burst on a shared machine rarely lands on three in a row.
    double p99 = 0, contended = 0;
    std::size_t ticks = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::vector<double> late;
        QElapsedTimer clock;
        clock.start();
        // Negative means no tick yet, so the first tick only sets the starting point and records
        // no interval.
        qint64 last = -1;
        QTimer timer;
        // Qt's default coarse timer may drift by 5 percent of its interval, over a millisecond
        // here, which would blur a limit of 5 ms.
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            // Lateness is the gap between ticks less the 23 ms asked for: a gap of 31 ms counts as
            // 8, and an early tick counts as 0.
            if (last >= 0)
                late.push_back(std::max(0.0, double(now - last) / 1e6 - 23.0));
            last = now;
        });
        // First the timer while three threads keep cores busy, as the encoder, the server's sender
        // and the client do during the request: what contention alone makes it late by.
        timer.start(23);
        {
            std::atomic<bool> stop{false};
            std::vector<std::thread> busy;
            for (int i = 0; i < 3; ++i)
                busy.emplace_back([&stop] {
                    // Volatile, so that the loop keeps doing work and really occupies a core.
                    volatile std::uint64_t n = 0;
                    while (!stop.load(std::memory_order_relaxed))
                        n = n + 1;
                });
            // The condition is never true, so this always runs the full two seconds, enough for
            // about 86 ticks.
            testing::waitUntil([] { return false; }, std::chrono::milliseconds(2000));
            // Has to come before the joins, as the threads loop until they see it.
            stop = true;
            for (auto& thread : busy)
                thread.join();
        }
        const double baseline = p99Of(late);
        late.clear();
        // Starts afresh, so that the gap spent joining the threads is not charged to the request.
        last = -1;
        // The client reads on its own thread: only the application's work is on the main thread.
        // It keeps only the head and counts the rest, so its own memory traffic stays small.
        std::atomic<bool> finished{false};
        std::string received;
        std::size_t total = 0;
        std::thread client([&] {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                const std::string body = R"({"profileId":"big"})";
                const std::string request = "POST /fixtures/manual HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Velumbra-Secret: "
                                            "routes-secret\r\nContent-Length: "
                                            + std::to_string(body.size()) + "\r\n\r\n" + body;
                ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
                char buffer[1 << 16];
                ssize_t n;
                // Reads until the server closes the connection or an error occurs; the
                // Content-Length of the reply is not used.
                while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
                    // A read that starts below the limit may still add up to 4096 bytes, so at
                    // most 8191 are kept. That has to cover the whole head, which is searched for
                    // later.
                    if (received.size() < 4096)
                        received.append(buffer, std::size_t(std::min<ssize_t>(n, 4096)));
                    total += std::size_t(n);
                }
            }
            ::close(fd);
            // Set on every path, including a failed connect, so the main thread does not sit out
            // its full minute.
            finished = true;
        });
        testing::waitUntil([&] { return finished.load(); }, std::chrono::milliseconds(60000));
        // The received text and the total are plain variables written by the client, so they may
        // be read only after this join.
        client.join();
        timer.stop();
        ASSERT_TRUE(received.starts_with("HTTP/1.1 200 OK")) << received.substr(0, 200);
        // Offset of the body: the blank line that ends the head is four bytes long.
        const std::size_t head = received.find("\r\n\r\n") + 4;
        const std::string tail = R"(","fileName":"Spot Test.pdf","name":"Spot Test","ok":true})";
        // Base64 turns every started group of 3 bytes into 4 characters: 52428800 bytes make
        // 17476267 groups and 69905068 characters. The fixed text before and after is added, so a
        // truncated reply is caught without keeping the body.
        EXPECT_EQ(total - head, std::string(R"({"base64":")").size() + std::size_t((big.size() + 2) / 3 * 4) + tail.size());
        // A handful of ticks would say nothing about lateness, so too few of them is a failure and
        // not a pass.
        ASSERT_GT(late.size(), 5u);
        p99 = p99Of(late);
        RecordProperty("timer44_p99_late_ms", std::to_string(p99));
        RecordProperty("timer44_contended_p99_late_ms", std::to_string(baseline));
        ticks = late.size();
        contended = baseline;
        // The first attempt within the limit ends the loop; otherwise the figures of the third one
        // reach the final check.
        if (p99 < contended + 5.0)
            break;
    }
    // Under 5 ms beyond what the machine's load and the contention alone give.
    EXPECT_LT(p99, contended + 5.0) << "ticks " << ticks << ", contended p99 " << contended;
}

}  // namespace mcp_fixture_layout_routes_test
}  // namespace velumbra

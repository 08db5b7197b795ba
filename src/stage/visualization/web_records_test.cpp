/*
 * Pins the JSON text of the static scene, the position update and the frame packet, and checks the
 * cases around it. Small builders make fixtures, a layout and visualization states; each test
 * feeds them to a build or make function and compares the encoded text or single fields. The
 * golden strings list keys alphabetically, whatever order the converters assign them in, so a new
 * field shows up at its sorted place. Numbers that start as floats appear widened to double, which
 * is why 0.1f reads 0.10000000149011612.
 */
#include "stage/visualization/web_frame_packet.h"
#include "stage/visualization/web_scene_records.h"

#include "dmx/engine/testing/profiles.h"

#include <gtest/gtest.h>

#include <limits>

namespace velumbra {
namespace web_records_test {

using testing::channel;
using testing::profile;

// The id is copied because the name is built from it as well, while the profile id is used once
// and can be moved.
PatchedFixtureAttributes fixture(std::string id, std::string profileId, bool enabled = true) {
    PatchedFixtureAttributes f;
    f.id = id;
    f.name = "Name " + id;
    f.profileId = std::move(profileId);
    f.isEnabled = enabled;
    return f;
}

// Places only fixture A, so other ids fall back to the default place. It holds a single element
// because the descriptors follow unordered_map order, and with several the golden text could vary.
StageLayout layout() {
    StageLayout l;
    l.stageConfig.width = 10;
    l.stageConfig.depth = 6;
    l.stageConfig.gridSize = 0.5;
    l.stageConfig.stageOrientationSteps = 2;
    l.stageConfig.roomScanOpacity = 0.25;
    FixturePosition placed;
    placed.x = 0.25;
    placed.y = 0.75;
    placed.rotation = 90;
    placed.tilt = 10;
    placed.height = 4;
    // The opposite of the default, so the output proves that the placed value was copied.
    placed.isOverhead = false;
    placed.mountedOnElementId = "T1";
    l.fixturePositions["A"] = placed;
    StageElement truss;
    truss.id = "T1";
    truss.type = StageElementType::trussStraight;
    truss.position = {1.0f, 0.1f, 2.0f};
    truss.rotation = 45;
    truss.width = 3;
    truss.height = 0.3f;
    truss.depth = 0.3f;
    l.stageElements["T1"] = truss;
    return l;
}

TEST(WebSceneRecordsTest, GoldenScene) {
    auto heads = profile("bar", {channel(0, ChannelType::dimmer)}, FixtureCategory::ledBar);
    heads.beamAngle = 15;
    heads.heads = std::vector<HeadConfiguration>{HeadConfiguration(0, std::nullopt, 1, {}, std::nullopt),
                                                 HeadConfiguration(1, std::nullopt, 2, {}, std::nullopt)};
    PhysicalModel model;
    // The fifth body value, 5.0, has no field in the web record and so does not appear in the
    // expected text.
    model.body = {BodyShape::cylinder, 0.2, 0.3, 0.4, 5.0};
    // A present but empty list must come out as "emitters":[], unlike the unset axes and tilt
    // speed, whose keys are missing.
    model.emitters = std::vector<PhysicalEmitter>{};
    model.panSpeed = 2;
    heads.physicalModel = model;
    const std::map<std::string, FixtureProfile> profiles{{"bar", heads}, {"par", testing::rgbdPar()}};

    // The stale entry must vanish, since the build clears the table before numbering.
    SlotTable table{{"stale", 9}};
    const auto scene = WebSceneStatic::build(layout(), {fixture("A", "bar"), fixture("B", "par", false), fixture("C", "gone")},
                                             profiles, "full", false, table);
    // B is disabled and uses up no number, so C gets slot 1 directly after A's 0.
    EXPECT_EQ(table, (SlotTable{{"A", 0}, {"C", 1}}));
    // C names a profile that is not in the map. It is still exported, with category other, beam
    // angle 25, no heads and the default place at 0.5, 0.5 and height 3.
    const std::string expected =
        R"J({"elements":[{"id":"T1","pos":[1.0,0.10000000149011612,2.0],"rotation":45.0,)J"
        R"J("size":[3.0,0.30000001192092896,0.30000001192092896],"type":"trussStraight"}],"enableDebugLabels":false,)J"
        R"J("fixtures":[{"beamAngle":15.0,"category":"ledBar","headCount":2,"height":4.0,"id":"A","isOverhead":false,)J"
        R"J("mountedOnElementId":"T1","name":"Name A","physicalModel":{"bodyDepth":0.4,"bodyHeight":0.3,)J"
        R"J("bodyShape":"cylinder","bodyWidth":0.2,"emitters":[],"panSpeed":2.0},"rotation":90.0,"slot":0,"tilt":10.0,)J"
        R"J("x":0.25,"y":0.75},)J"
        R"J({"beamAngle":25.0,"category":"other","headCount":0,"height":3.0,"id":"C","isOverhead":true,)J"
        R"J("name":"Name C","rotation":0.0,"slot":1,"tilt":0.0,"x":0.5,"y":0.5}],"interactionMode":"full",)J"
        R"J("stage":{"ambientLevel":0.5,"bg":[20,20,25],"depth":6.0,"floor":[20,20,26],"gridSize":0.5,)J"
        R"J("orientationSteps":2,"roomScanOpacity":0.25,"roomScanRotation":0.0,"showGrid":true,"width":10.0}})J";
    EXPECT_EQ(*encodeWebRecord(scene), expected);

    SlotTable none{{"x", 1}};
    const auto empty = WebSceneStatic::build(StageLayout{}, {fixture("B", "par", false)}, profiles, "cameraOnly", true, none);
    // With its only fixture disabled, the scene leaves the caller's table empty, and the fixture
    // list is an empty array, not null.
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(Json(empty)["fixtures"], Json::array());
    EXPECT_EQ(Json(empty)["interactionMode"], "cameraOnly");
    EXPECT_EQ(WebFixtureDescriptor::glbRefFor("par"), std::nullopt);  // no model files ship
    EXPECT_EQ(WebFixtureDescriptor::glbRefFor("../profiles/x"), std::nullopt);
}

// A profile without a head list counts as one head, whereas a list that is present but empty
// counts as zero. The scene keeps the order of the input vector, so index 0 is n even though e
// sorts first in the slot table.
TEST(WebSceneRecordsTest, HeadCountsAndPositionUpdates) {
    auto noHeads = testing::rgbdPar();
    auto emptyHeads = noHeads;
    emptyHeads.heads = std::vector<HeadConfiguration>{};
    SlotTable table;
    const auto scene = WebSceneStatic::build(StageLayout{}, {fixture("n", "n"), fixture("e", "e")},
                                             {{"n", noHeads}, {"e", emptyHeads}}, "full", false, table);
    EXPECT_EQ(scene.fixtures[0].headCount, 1);
    EXPECT_EQ(scene.fixtures[1].headCount, 0);

    EXPECT_EQ(*encodeWebRecord(WebPositionUpdate::make("A", layout())),
              R"J({"height":4.0,"id":"A","isOverhead":false,"mountedOnElementId":"T1","rot":90.0,"tilt":10.0,"x":0.25,"y":0.75})J");
    // Z has no place in the layout, so the update starts from the defaults; the NaN then makes the
    // encoder return nothing instead of partial text.
    auto broken = WebPositionUpdate::make("Z", layout());
    broken.x = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(encodeWebRecord(broken), std::nullopt);
}

FixtureVisualizationState state(std::string id, FixtureCategory category) {
    FixtureVisualizationState s;
    s.fixtureId = std::move(id);
    s.category = category;
    return s;
}

TEST(WebFramePacketTest, GoldenPacket) {
    VisualizationSnapshot snapshot;
    snapshot.timestamp = 100.5;
    snapshot.ambientHaze = 0.1f;

    auto par = state("par", FixtureCategory::parLight);
    par.colorR = 255;
    par.colorG = 128;
    par.intensity = 1;
    par.strobeActive = true;
    par.strobeFrequency = 10;
    par.goboIndex = 3;
    par.builtInEffectIndex = 3;
    par.builtInEffectSpeed = 0.5f;
    snapshot.fixtureStates["par"] = par;

    // The head values stay in the side table: the bar's own row keeps colour 0, intensity 0 and no
    // flags.
    auto bar = state("bar", FixtureCategory::ledBar);
    HeadVisualizationState h0, h1;
    h0.headIndex = 0;
    h0.colorB = 255;
    h0.intensity = 0.5f;
    h1.headIndex = 1;
    // Red 1 sits in the high byte, so the packed head colour is 1 * 65536 = 65536.
    h1.laserR = 1;
    h1.laserActive = true;
    h1.laserPattern = 4;
    bar.headStates = std::vector{h0, h1};
    snapshot.fixtureStates["bar"] = bar;

    auto haze = state("haze", FixtureCategory::hazeMachine);
    haze.hazeOutput = 1;
    snapshot.fixtureStates["haze"] = haze;

    auto laser = state("laser", FixtureCategory::laser);
    laser.laserG = 255;
    laser.laserActive = true;
    laser.laserPattern = 2;
    laser.laserXPosition = 0.5;
    laser.laserYPosition = 0.25;
    laser.laserSizeX = 0.5f;
    laser.laserSizeY = 1;
    laser.laserScanSpeed = 0.5f;
    laser.laserBlanking = true;
    snapshot.fixtureStates["laser"] = laser;

    // Slots run against id order on purpose, to show that rows follow the ids. The entry gone has
    // no state, so it gets no row and n is 4.
    const SlotTable table{{"bar", 7}, {"gone", 2}, {"haze", 1}, {"laser", 4}, {"par", 0}};
    const auto packet = WebFramePacket::build(snapshot, table);
    EXPECT_EQ(packet.n, 4);
    const std::string expected =
        R"J({"amb":[0.10000000149011612,0.0,0.0],"atmo":[{"fan":0.0,"flame":0.0,"haze":1.0,"s":1,"smoke":0.0}],)J"
        R"J("beam":[0.0,0.0,0.0,0.0],"col":[0,0,0,16744448],"eff":[{"idx":3,"s":0,"spd":0.5}],"fx":[0,1,21,3],)J"
        R"J("gobo":[0,0,0,3],"heads":{"7":[{"col":255,"flame":0.0,"hi":0,"int":0.5,"laserActive":false,"laserCol":0,)J"
        R"J("laserPattern":0,"tilt":0.0},{"col":0,"flame":0.0,"hi":1,"int":0.0,"laserActive":true,"laserCol":65536,)J"
        R"J("laserPattern":4,"tilt":0.0}]},"id":[7,1,4,0],"int":[0.0,0.0,0.0,1.0],)J"
        R"J("laser":[{"blank":true,"c":65280,"mx":false,"my":false,"p":2,"ra":0.0,"rs":0.0,"rx":0.5,"ry":0.25,"s":4,)J"
        R"J("scan":0.5,"spin":false,"sx":0.5,"sy":1.0}],"n":4,"pan":[0.0,0.0,0.0,0.0],"strobeHz":[0.0,0.0,0.0,10.0],)J"
        R"J("t":100.5,"tilt":[0.0,0.0,0.0,0.0]})J";
    EXPECT_EQ(*encodeWebRecord(packet), expected);
    EXPECT_EQ(packedColor(255, 128, 0), 0xFF8000);

    // An empty table yields no rows even though the snapshot has states. The main columns remain
    // as empty arrays, and only the side tables lose their keys.
    const auto empty = WebFramePacket::build(snapshot, {});
    const Json j = empty;
    EXPECT_EQ(j["n"], 0);
    EXPECT_EQ(j["id"], Json::array());
    for (const char* key : {"laser", "atmo", "eff", "heads"})
        EXPECT_FALSE(j.contains(key)) << key;
    EXPECT_TRUE(j.contains("t") && j.contains("amb"));

    // Infinity survives the build and is refused at encoding, which drops the packet as a whole.
    snapshot.fixtureStates["par"].panAngle = std::numeric_limits<double>::infinity();
    EXPECT_EQ(encodeWebRecord(WebFramePacket::build(snapshot, table)), std::nullopt);
}

}  // namespace
}  // namespace velumbra

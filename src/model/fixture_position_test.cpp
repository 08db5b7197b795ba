/*
 * Pins down the JSON rules and the arithmetic of a fixture position and of the stage
 * configuration. The JSON tests start from a valid object and then drop or spoil one key, so a
 * DecodeError can be traced to that change. The other tests use numbers that can be worked out by
 * hand.
 */
#include "model/fixture_position.h"
#include "model/stage_configuration.h"

#include <gtest/gtest.h>

namespace velumbra {
namespace {

TEST(FixturePositionTest, DefaultsAndJsonRules) {
    const FixturePosition p;
    EXPECT_EQ(p, FixturePosition(0.5, 0.5, 0, 0, 3.0, true));
    EXPECT_FALSE(p.mountedOnElementId);
    EXPECT_FALSE(p.mountOffset);

    // Not mounted: neither mount key is written, and the record reads back equal.
    const Json plain = Json(p);
    EXPECT_FALSE(plain.contains("mountedOnElementId"));
    EXPECT_FALSE(plain.contains("mountOffset"));
    EXPECT_EQ(plain.get<FixturePosition>(), p);

    FixturePosition mounted(0.2, 0.7, 45, -10, 0.15, false);
    mounted.mountedOnElementId = "E1";
    mounted.mountOffset = Simd3{0.5f, -0.3f, 0};
    const Json j = Json(mounted);
    // Widened to double, -0.3f is about -0.300000012, so this holds only if the offset is written
    // as the short decimal.
    EXPECT_EQ(j["mountOffset"], Json::parse("[0.5, -0.3, 0]"));
    EXPECT_EQ(j.get<FixturePosition>(), mounted);

    auto noTilt = Json::parse(R"({"x": 1, "y": 0, "rotation": 90, "height": 2, "isOverhead": false})");
    EXPECT_EQ(noTilt.get<FixturePosition>().tilt, 0);
    noTilt.erase("rotation");
    EXPECT_THROW(noTilt.get<FixturePosition>(), DecodeError);
}

TEST(FixturePositionTest, MountOffsetVectorNeedsThreeNumbers) {
    auto j = Json(FixturePosition());
    j["mountOffset"] = Json::parse("[1, 2]");
    EXPECT_THROW(j.get<FixturePosition>(), DecodeError);
    // A fourth number is ignored, where a missing third one throws.
    j["mountOffset"] = Json::parse("[1, 2, 3, 4]");
    EXPECT_EQ(j.get<FixturePosition>().mountOffset, (Simd3{1, 2, 3}));
    j["mountOffset"] = nullptr;
    EXPECT_FALSE(j.get<FixturePosition>().mountOffset);
}

TEST(FixturePositionTest, CanvasConversionsClampIntoTheStage) {
    const auto p = FixturePosition::fromScreen({-20, 500}, {400, 300});
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 1);
    EXPECT_EQ(p.height, 3.0);
    // 100 / 400 = 0.25 and 150 / 300 = 0.5 are exact in binary, so the way back loses nothing.
    const auto q = FixturePosition::fromScreen({100, 150}, {400, 300});
    EXPECT_EQ(q.x, 0.25);
    EXPECT_EQ(q.screenPosition({400, 300}), QPointF(100, 150));
}

TEST(StageConfigurationTest, GridAspectAndOrientationLabel) {
    auto config = StageConfiguration::makeDefault();
    config.width = 12.5;
    // 12.5 cells count as 13: the half cell is not cut off.
    EXPECT_EQ(config.gridCellsX(), 13);
    EXPECT_EQ(config.gridCellsY(), 8);
    config.gridSize = 0.5;
    EXPECT_EQ(config.gridCellsY(), 16);
    EXPECT_EQ(config.aspectRatio(), 12.5 / 8.0);

    // Steps repeat after four upwards (5 reads as 1), but -1 gives the default and does not wrap
    // round to 3.
    const std::pair<std::int64_t, const char*> labels[] = {
        {-1, "Default"}, {0, "Default"}, {1, "90° CW"}, {2, "180°"}, {3, "270° CW"}, {4, "Default"}, {5, "90° CW"}};
    for (const auto& [steps, label] : labels) {
        config.stageOrientationSteps = steps;
        EXPECT_EQ(config.orientationLabel(), label) << steps;
    }
}

TEST(StageConfigurationTest, RequiredKeysAndByteRange) {
    const Json j = Json(StageConfiguration::makeDefault());
    EXPECT_FALSE(j.contains("activeRoomScanId"));
    for (const char* key : {"id", "name", "width", "depth", "gridSize", "showGrid", "backgroundR"}) {
        // A fresh copy each time keeps exactly one key missing.
        auto missing = j;
        missing.erase(key);
        EXPECT_THROW(missing.get<StageConfiguration>(), DecodeError) << key;
    }
    auto outOfRange = j;
    // 256 is one past a byte and must be refused, not wrapped to 0.
    outOfRange["floorG"] = 256;
    EXPECT_THROW(outOfRange.get<StageConfiguration>(), DecodeError);
}

}  // namespace
}  // namespace velumbra

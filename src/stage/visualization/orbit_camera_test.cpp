/*
 * Checks the preset positions, their conversion to camera states, and the controller's limits,
 * glide, keys, publishing and clock. The controller tests share a fixture whose scheduler is
 * advanced by hand, so frames run without real waiting. attach() has to come before frames(),
 * because ticks exist only once a node is attached and the start delay has passed. Tests that look
 * only at the target state need neither.
 */
#include "stage/visualization/orbit_camera.h"

#include <gtest/gtest.h>

#include <numbers>

namespace velumbra {
namespace {

TEST(CameraPresetTest, NamesAndPositions) {
    // The lookup by raw name is exact in case and spacing; the camel-case form belongs to
    // scriptName.
    EXPECT_EQ(CameraPresets::fromRawValue("Stage Right"), CameraPreset::stageRight);
    EXPECT_EQ(CameraPresets::fromRawValue("stageRight"), std::nullopt);
    EXPECT_EQ(CameraPresets::fromRawValue("stage right"), std::nullopt);
    EXPECT_EQ(CameraPresets::scriptName(CameraPreset::topDown), "topDown");
    EXPECT_EQ(CameraPresets::next(CameraPreset::backstage), CameraPreset::audience);

    const StageConfiguration stage = StageConfiguration::makeDefault();  // 12 x 8
    const std::vector<std::pair<CameraPreset, CameraPoint>> table = {
        {CameraPreset::audience, {0, 3, 12}},   {CameraPreset::topDown, {0, 14, 0.01}},
        {CameraPreset::stageLeft, {-11, 3, 0}}, {CameraPreset::stageRight, {11, 3, 0}},
        {CameraPreset::backstage, {0, 3, -9}}};
    for (const auto& [preset, point] : table)
        EXPECT_EQ(CameraPresets::cameraPosition(preset, stage), point) << CameraPresets::rawValue(preset);
    // The top-down height follows the longer side of the stage: 14 for 12 x 8, and 22 for 10 x 20.
    StageConfiguration deep = stage;
    deep.width = 10;
    deep.depth = 20;
    EXPECT_EQ(CameraPresets::cameraPosition(CameraPreset::topDown, deep), (CameraPoint{0, 22, 0.01}));
}

TEST(OrbitCameraStateTest, PresetStatesOnTheDefaultStage) {
    const StageConfiguration stage = StageConfiguration::makeDefault();
    const double pi = std::numbers::pi;
    struct Row {
        CameraPreset preset;
        double radius, azimuth, elevation;
    };
    // The stage-left offset from the target is (-11, 1, 0): radius sqrt(122) = 11.0454, azimuth
    // -pi/2, elevation atan2(1, 11) = 0.0907.
    for (const Row& r : {Row{CameraPreset::audience, 12.0416, 0, 0.0831}, Row{CameraPreset::topDown, 14.0, 0, 1.5701},
                         Row{CameraPreset::stageLeft, 11.0454, -pi / 2, 0.0907},
                         Row{CameraPreset::stageRight, 11.0454, pi / 2, 0.0907},
                         Row{CameraPreset::backstage, 9.0554, pi, 0.1107}}) {
        const auto s = OrbitCameraState::preset(r.preset, stage);
        EXPECT_NEAR(s.radius, r.radius, 1e-4);
        EXPECT_NEAR(s.azimuth, r.azimuth, 1e-4);
        EXPECT_NEAR(s.elevation, r.elevation, 1e-4);
    }
}

// Keeps the last position and target it was given, so a test can see what the controller placed.
class RecordingNode : public OrbitCameraNode {
public:
    void setPosition(const CameraPoint& p) override { position = p; }
    void setLookAtTarget(const Simd3& t) override { target = t; }
    CameraPoint position;
    Simd3 target;
};

class OrbitCameraControllerTest : public ::testing::Test {
protected:
    std::shared_ptr<ManualDelayedTaskScheduler> scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    OrbitCameraController controller{12, 0, 0.3, {0, 2, 0}, scheduler};
    RecordingNode node;

    // Advancing by the start delay runs the start task, which leaves the clock running and the
    // first tick due a frame later.
    void attach() {
        controller.setCameraNode(&node);
        scheduler->advance(0.1);
    }
    // The extra microsecond keeps rounding in the summed tick times from pushing the last tick
    // past the end.
    void frames(int n) { scheduler->advance(n / 30.0 + 1e-6); }
};

TEST_F(OrbitCameraControllerTest, ZoomAndOrbitStayInsideTheLimits) {
    controller.setZoomNormalized(0);
    EXPECT_DOUBLE_EQ(controller.targetState().radius, 30);
    // Level 1.5 works out as -0.5 * 27 + 3 = -10.5, which the clamp raises to 3.
    controller.setZoomNormalized(1.5);
    EXPECT_DOUBLE_EQ(controller.targetState().radius, 3);
    // No frame has run, so the published radius is still 12: 1 - 9 / 27 = 0.6667.
    EXPECT_NEAR(controller.zoomNormalized(), 0.6667, 1e-4);
    controller.orbit(0, 1000);
    EXPECT_DOUBLE_EQ(controller.targetState().elevation, 1.5);
    controller.orbit(0, -1000);
    EXPECT_DOUBLE_EQ(controller.targetState().elevation, 0.1);
}

TEST_F(OrbitCameraControllerTest, AzimuthWrapsAndTheCameraTurnsTheShortWay) {
    attach();
    controller.orbit(-3.1 / 0.005, 0);  // target azimuth 3.1
    controller.jumpToTarget();
    // A Shift step is 3 * 0.03 = 0.09, taking the target from 3.1 to 3.19 and so past pi.
    EXPECT_TRUE(controller.handleKeyDown(OrbitKey::right, true, false));
    EXPECT_TRUE(controller.handleKeyUp(OrbitKey::right));
    EXPECT_NEAR(controller.targetState().azimuth, 3.19 - 2 * std::numbers::pi, 1e-9);
    controller.interpolate();
    EXPECT_GT(controller.internalState().azimuth, 3.1);  // through pi, not back through 0
}

TEST_F(OrbitCameraControllerTest, TheAudiencePresetSettlesAtTheLowestElevation) {
    attach();
    EXPECT_TRUE(controller.isSceneReady());
    controller.goToPreset(CameraPreset::audience, StageConfiguration::makeDefault());
    // Four seconds of frames, ample for a glide that closes a quarter of the gap each time. The
    // target elevation is 0.0831, yet the camera rests at 0.1 and must still count as settled for
    // state() to change.
    frames(120);
    EXPECT_NEAR(controller.state().elevation, 0.1, 1e-3);
    EXPECT_NEAR(controller.state().radius, 12.0416, 1e-3);
    EXPECT_NEAR(node.position.z, controller.internalState().cameraPosition().z, 1e-9);
    EXPECT_FLOAT_EQ(node.target.y, 2);
}

TEST_F(OrbitCameraControllerTest, KeysPresetsAndHeldMovement) {
    // Replaces the real keyboard, so a Shift key held on the test machine cannot triple the steps.
    controller.setShiftSource([] { return false; });
    EXPECT_FALSE(controller.handleKeyDown(Qt::Key_1, Qt::ControlModifier));
    EXPECT_TRUE(controller.handleKeyDown(Qt::Key_Exclam, Qt::ShiftModifier));  // Shift-1
    EXPECT_NEAR(controller.targetState().elevation, 0.0831, 1e-4);
    EXPECT_FALSE(controller.handleKeyDown(Qt::Key_6, {}));
    // Digits are never held, so their release is not handled.
    EXPECT_FALSE(controller.handleKeyUp(Qt::Key_1));

    controller.reset();
    attach();
    EXPECT_TRUE(controller.handleKeyDown(Qt::Key_E, {}));
    // The press alone moves the pivot up by one step of 0.15; two held frames then add 0.30.
    EXPECT_FLOAT_EQ(controller.targetState().pivot.y, 2.15f);
    frames(2);  // held: one more step per frame
    EXPECT_NEAR(controller.targetState().pivot.y, 2.45f, 1e-5);
    controller.handleKeyUp(Qt::Key_E);
    // After the release, further frames must leave the target where it is.
    frames(2);
    EXPECT_NEAR(controller.targetState().pivot.y, 2.45f, 1e-5);
}

TEST_F(OrbitCameraControllerTest, InitializingFromAPresetPublishesItUnclamped) {
    std::vector<OrbitCameraState> published;
    QObject::connect(&controller, &OrbitCameraController::stateChanged,
                     [&](const OrbitCameraState& s) { published.push_back(s); });
    controller.initializeFromPreset(CameraPreset::topDown, StageConfiguration::makeDefault());
    ASSERT_EQ(published.size(), 1u);
    // 1.5701 lies above maxElevation and is published as it stands; the first frame then clamps
    // the glided state to 1.5.
    EXPECT_NEAR(published[0].elevation, 1.5701, 1e-4);
    attach();
    frames(1);
    EXPECT_DOUBLE_EQ(controller.internalState().elevation, 1.5);
}

TEST_F(OrbitCameraControllerTest, DetachingStopsTheFrameClock) {
    attach();
    EXPECT_TRUE(controller.hasFrameClock());
    controller.setCameraNode(nullptr);
    EXPECT_FALSE(controller.hasFrameClock());
    EXPECT_FALSE(controller.isSceneReady());
    // Nothing pending shows that the queued tick was cancelled, not merely ignored when it fires.
    EXPECT_EQ(scheduler->pendingCount(), 0u);
}

TEST(OrbitCameraStateTest, JsonNeedsAllFourKeys) {
    OrbitCameraState s{10, 0.5, 0.2, {1, 2, 3}};
    EXPECT_EQ(Json(s).get<OrbitCameraState>(), s);
    Json j = s;
    // A missing key has to raise DecodeError instead of leaving the default pivot in place.
    j.erase("pivot");
    EXPECT_THROW(j.get<OrbitCameraState>(), DecodeError);
}

}  // namespace
}  // namespace velumbra

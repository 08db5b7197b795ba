// The console's 3D preview over the running state: a real stage view (its page driven through
// the coordinator's channel, so no page has to load), and the stage area it shares its inputs
// with.
#include "app/app_console_view_context.h"
#include "app/stage_area_view.h"
#include "app/window_test_support.h"
#include "platform/app_notifications.h"
#include "show/console/ui/vc_stage_preview.h"
#include "stage/layout/layout_coordinator.h"
#include "stage/visualization/babylon_stage_coordinator.h"
#include "state/app_state_stage.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>

#include <gtest/gtest.h>

namespace velumbra {
namespace {

// Checks what two stage surfaces over one application state hand to their 3D scenes. The preview
// test reads the inputs back from the coordinator inside the real view, then installs a recorder
// as the page channel: page events go in through handleEvent, and the scripts sent in answer are
// kept as text. The stage area test replaces the scene widget with one that stores its latest
// inputs in a local of the test. Both patch a fixture through the state and expect it in those
// inputs at once.
class PreviewPageRecorder : public StagePageChannel {
public:
    void evaluate(const QString& script) override { scripts.push_back(script); }
    // Calls done before returning, so whatever the sender runs after a script has happened by the
    // time the test looks at the recorded scripts.
    void evaluate(const QString& script, std::function<void()> done) override {
        scripts.push_back(script);
        done();
    }
    // Prefix and part must be in the same script; two scripts that hold one each do not count.
    // Without a part, the prefix alone decides.
    bool sent(const QString& prefix, const QString& part = {}) const {
        return std::any_of(scripts.begin(), scripts.end(),
                           [&](const QString& s) { return s.startsWith(prefix) && s.contains(part); });
    }
    std::vector<QString> scripts;
};

// Keeps the inputs the stage area hands its 3D scene.
class PreviewTestAreaScene : public StageSceneWidget {
public:
    PreviewTestAreaScene(BabylonStageInputs in, QWidget* parent, BabylonStageInputs& last)
        : StageSceneWidget(parent), last_(last) {
        // The first inputs take the same path as later ones, so last_ is filled once the scene
        // exists. In a constructor the virtual call goes to this class's own override, which is
        // the one wanted here.
        setInputs(std::move(in));
    }
    void setInputs(BabylonStageInputs in) override { last_ = std::move(in); }

private:
    // Refers to a local of the test, which must be declared before the area view so that it
    // outlives this scene.
    BabylonStageInputs& last_;
};

// Keeps the order of the inputs and any duplicates, so comparing with a list checks both.
std::vector<std::string> fixtureIds(const BabylonStageInputs& in) {
    std::vector<std::string> ids;
    for (const auto& f : in.fixtures)
        ids.push_back(f.id);
    return ids;
}

class AppStagePreviewTest : public window_test::WindowTest {
protected:
    std::string addWash(std::int64_t address) {
        // Patch, save, then refresh. The tests compare the views' inputs right after this returns,
        // without running the event loop, so the views have to be updated within the refresh.
        const auto fixture = state->addFixture("Wash", "vireo-wash-19", address, std::nullopt, std::nullopt, 1);
        state->syncManager().save();
        state->refreshFixtures();
        return fixture->id();
    }
};

TEST_F(AppStagePreviewTest, WebEngine_ThePreviewIsACameraOnlyStageThatFollowsTheRigAndItsCamera) {
    storeFixture("wash-1", "Wash 1", 1);
    makeState();
    AppConsoleViewContext context(*state);
    int announced = 0;
    QObject receiver;
    // Connected before the preview is built, so an announcement made during construction would be
    // counted too. The receiver is declared after the counter and destroyed before it, which ends
    // the connection while the captured counter is still alive.
    QObject::connect(&AppNotifications::shared(), &AppNotifications::posted, &receiver, [&](const QString& name) {
        announced += name == AppNotifications::stageWebViewReady;
    });
    // Declared before the preview: the coordinator gets its address, so it must live longer.
    PreviewPageRecorder page;
    VCStagePreview preview(context, *defaults);

    QWidget* view = preview.stageView();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->inherits("velumbra::BabylonStageView"));
    EXPECT_EQ(announced, 0);  // the stage's own web view is the one others talk to
    auto* coordinator = view->findChild<BabylonStageCoordinator*>();
    ASSERT_NE(coordinator, nullptr);
    coordinator->setErrorReporter([](const std::string&) {});
    {
        const BabylonStageInputs& in = coordinator->parent();
        EXPECT_TRUE(in.cameraControlOnly);
        EXPECT_FALSE(in.enableDebugLabels);
        EXPECT_EQ(fixtureIds(in), std::vector<std::string>{"wash-1"});
        EXPECT_TRUE(in.profiles && in.profiles->count("vireo-wash-19"));
        EXPECT_EQ(in.visualizationEngine.data(), &state->visualizationEngine());
        EXPECT_EQ(in.layout.id, state->stage().layoutCoordinator().activeLayout().id);
        EXPECT_EQ(in.cameraPreset.value(), CameraPreset::audience);
        ASSERT_TRUE(in.orbitCameraController);
        EXPECT_EQ(in.orbitCameraController->state(), OrbitCameraState{});  // radius 12, elevation 0.3, pivot (0, 2, 0)
        // Passes only if all eight callbacks are empty; a single one that is set makes the whole
        // expression true.
        EXPECT_FALSE(in.onPositionChange || in.onFixtureSelect || in.onFixtureDrop || in.onResolveDropPreview ||
                     in.onElementSelect || in.onElementPositionChange || in.onElementDrop || in.onFixtureMount);
    }

    // The page is told the camera-only mode, the rig and the camera.
    coordinator->setChannel(&page);
    // Plays the page reporting that it is ready. The channel is set first, so that the scripts
    // checked next land in the recorder.
    coordinator->handleEvent(QStringLiteral("viewReady"), {});
    EXPECT_TRUE(page.sent(QStringLiteral("window.Velumbra.buildScene("), QStringLiteral("\"interactionMode\":\"cameraOnly\"")));
    EXPECT_TRUE(page.sent(QStringLiteral("window.Velumbra.buildScene("), QStringLiteral("\"wash-1\"")));
    EXPECT_TRUE(page.sent(QStringLiteral("window.Velumbra.setCameraPreset('audience')")));

    // A fixture patched while the preview is open appears in it.
    page.scripts.clear();
    const std::string added = addWash(40);
    EXPECT_EQ(fixtureIds(coordinator->parent()), (std::vector<std::string>{"wash-1", added}));
    // The scripts were cleared before the patch, so this scene build can only come from the new
    // fixture.
    EXPECT_TRUE(page.sent(QStringLiteral("window.Velumbra.buildScene("), QString::fromStdString(added)));

    // The preview's camera button reaches the page; the stage area's camera is not involved.
    page.scripts.clear();
    preview.cycleCamera();
    EXPECT_EQ(coordinator->parent().cameraPreset.value(), CameraPreset::topDown);
    EXPECT_TRUE(page.sent(QStringLiteral("window.Velumbra.setCameraPreset('topDown')")));

    // Clicks, moves and drops on the preview change nothing in the show.
    const StageLayout before = state->stage().layoutCoordinator().activeLayout();
    // These four events arrive as they would from the page, but the inputs hold no callback to
    // carry them into the state.
    coordinator->handleEvent(QStringLiteral("fixtureSelected"), QJsonObject{{"id", "wash-1"}});
    coordinator->handleEvent(QStringLiteral("fixtureMoved"), QJsonObject{{"id", "wash-1"}, {"x", 0.1}, {"y", 0.9}});
    coordinator->handleEvent(QStringLiteral("fixtureDropped"),
                             QJsonObject{{"profileId", "vireo-wash-19"}, {"x", 0.5}, {"y", 0.5}});
    coordinator->handleEvent(QStringLiteral("elementDropped"), QJsonObject{{"type", "riser"}, {"pos", QJsonArray{0, 0, 0}}});
    // Lets queued work run before the checks; without it, a change that arrives late would go
    // unseen.
    window_test::WindowTest::settle();
    EXPECT_TRUE(state->selectionManager().selectedFixtureIds().empty());
    EXPECT_TRUE(coordinator->parent().selectedFixtureIds.value().empty());
    // The stored fixture and the one patched above; a drop that was acted on would make three.
    EXPECT_EQ(state->fixtures().size(), 2u);
    const StageLayout after = state->stage().layoutCoordinator().activeLayout();
    EXPECT_EQ(after.position("wash-1"), before.position("wash-1"));
    EXPECT_EQ(after.stageElements.size(), before.stageElements.size());
}

TEST_F(AppStagePreviewTest, TheStageAreaKeepsItsEditingInputsAndFollowsTheSameRig) {
    makeState();
    BabylonStageInputs area;
    StageAreaView view(*state, defaults.get(), nullptr, [&](BabylonStageInputs in, QWidget* parent) {
        return new PreviewTestAreaScene(std::move(in), parent, area);
    });
    view.resize(800, 600);
    view.show();
    settle();
    // No fixture was stored before makeState here, so the area starts empty and the id found below
    // comes from the patch.
    EXPECT_TRUE(area.fixtures.empty());

    const std::string added = addWash(1);
    EXPECT_EQ(fixtureIds(area), std::vector<std::string>{added});
    EXPECT_TRUE(area.profiles && area.profiles->count("vireo-wash-19"));
    EXPECT_EQ(area.visualizationEngine.data(), &state->visualizationEngine());
    EXPECT_FALSE(area.cameraControlOnly);
    // The opposite of the preview: each of these four editing callbacks has to be set.
    EXPECT_TRUE(area.onFixtureSelect && area.onFixtureDrop && area.onPositionChange && area.onElementDrop);

    // Its selection still goes to the state.
    area.onFixtureSelect(added, false);
    // Compares the whole set, so the id just passed to the callback must be selected and nothing
    // else.
    EXPECT_EQ(state->selectionManager().selectedFixtureIds(), IdSet{added});
}

}  // namespace
}  // namespace velumbra

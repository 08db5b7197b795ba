// The real page through the real scheme in an offscreen web view. Each test starts a browser
// process, so there are few; every view has its own off-the-record profile, so test processes
// can run side by side.

#include "stage/visualization/ui/babylon_stage_view.h"

#include "platform/app_notifications.h"
#include "test_environment.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QFile>
#include <QMimeData>
#include <QJsonArray>
#include <QJsonDocument>
#include <QWebEnginePage>

#include <gtest/gtest.h>

namespace velumbra {
namespace babylon_stage_view_test {

using namespace std::chrono_literals;

PatchedFixtureAttributes fixture(const std::string& id) {
    PatchedFixtureAttributes f;
    f.id = id;
    f.name = "Fixture " + id;
    f.profileId = "par";
    return f;
}

VisualizationSnapshot snapshot(std::uint8_t red, std::uint8_t blue) {
    VisualizationSnapshot s;
    for (const char* id : {"A", "B"}) {
        FixtureVisualizationState st;
        st.fixtureId = id;
        st.category = FixtureCategory::parLight;
        st.colorR = red;
        st.colorB = blue;
        st.intensity = 1;
        st.beamAngle = 25;
        s.fixtureStates[id] = st;
    }
    s.ambientHaze = 0.4f;
    return s;
}

QJsonValue evaluate(QWebEnginePage* page, const QString& script) {
    std::optional<QVariant> result;
    page->runJavaScript(script, [&](const QVariant& v) { result = v; });
    EXPECT_TRUE(testing::waitUntil([&] { return result.has_value(); }, 20s)) << script.toStdString();
    return result ? QJsonValue::fromVariant(*result) : QJsonValue();
}

QJsonObject inspect(QWebEnginePage* page) {
    const QString text = evaluate(page, QStringLiteral("JSON.stringify(window.Velumbra.inspect())")).toString();
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

class BabylonStageViewTest : public ::testing::Test {
protected:
    BabylonStageInputs inputs() {
        BabylonStageInputs in;
        in.layout.stageConfig = stage;
        in.layout.fixturePositions = positions;
        in.fixtures = {fixture("A"), fixture("B")};
        in.selectedFixtureIds = StageBinding<IdSet>::over(selected);
        in.selectedElementIds = StageBinding<IdSet>::over(selectedElements);
        in.cameraPreset = StageBinding<CameraPreset>::over(preset);
        in.hoveredFixtureIds = {"B"};
        in.snapshot = snapshot(255, 0);
        in.onPositionChange = [this](const std::string& id, const FixturePosition& p) { moved.emplace_back(id, p); };
        return in;
    }

    // Builds the view, shows it and waits for the page's "viewReady".
    void open() {
        QObject::connect(&AppNotifications::shared(), &AppNotifications::posted, &context,
                         [this](const QString& name, const QVariant& object) {
                             if (name == AppNotifications::stageWebViewReady)
                                 announced = object.value<QObject*>();
                         });
        view = std::make_unique<BabylonStageView>(inputs());
        view->coordinator().setErrorReporter([this](const std::string& m) { reports.push_back(m); });
        view->resize(800, 600);
        view->show();
        ASSERT_TRUE(testing::waitUntil([&] { return view->coordinator().ready(); }, 90s)) << "no viewReady";
        page = view->webView()->page();
    }

    StageConfiguration stage = StageConfiguration::makeDefault();
    std::unordered_map<std::string, FixturePosition> positions;
    IdSet selected{"A"}, selectedElements;
    CameraPreset preset = CameraPreset::stageLeft;
    std::vector<std::pair<std::string, FixturePosition>> moved;
    std::vector<std::string> reports;
    QObject context;
    QObject* announced = nullptr;
    std::unique_ptr<BabylonStageView> view;
    QWebEnginePage* page = nullptr;
};

TEST_F(BabylonStageViewTest, WebEngine_ThePageHoldsTheSceneFramesHighlightsAndCamera) {
    open();
    EXPECT_EQ(announced, view->webView());
    auto state = inspect(page);
    ASSERT_TRUE(testing::waitUntil([&] { return (state = inspect(page))["frames"].toInt() >= 1; }, 20s));
    EXPECT_EQ(state["fixtureCount"].toInt(), 2);
    EXPECT_EQ(state["colors"].toObject()["0"].toInt(), 0xFF0000);
    EXPECT_EQ(state["selection"].toArray(), QJsonArray{"A"});
    EXPECT_EQ(state["hovered"].toArray(), QJsonArray{"B"});
    EXPECT_EQ(state["cameraPreset"].toString(), "stageLeft");
    EXPECT_EQ(state["interactionMode"].toString(), "full");
    if (state["engine"].toString() == "null") {
        // Without WebGL the page still works, and says so once.
        EXPECT_EQ(reports.size(), 1u);
        EXPECT_NE(reports.at(0).find("Babylon: "), std::string::npos);
    }

    // Ten frames while one is being evaluated: one more frame follows, carrying the tenth.
    const int before = state["frames"].toInt();
    view->coordinator().pushFrame(snapshot(1, 1));
    for (int i = 2; i <= 11; ++i)
        view->coordinator().pushFrame(snapshot(std::uint8_t(i), 0));
    ASSERT_TRUE(testing::waitUntil([&] { return !view->coordinator().isEvaluating(); }, 20s));
    state = inspect(page);
    EXPECT_EQ(state["frames"].toInt(), before + 2);
    EXPECT_EQ(state["colors"].toObject()["1"].toInt(), 11 << 16);

    // A rebuild keeps highlights and camera.
    view->setInputs([&] {
        auto in = inputs();
        in.fixtures.push_back(fixture("C"));
        return in;
    }());
    state = inspect(page);
    EXPECT_EQ(state["fixtureCount"].toInt(), 3);
    EXPECT_EQ(state["selection"].toArray(), QJsonArray{"A"});
    EXPECT_EQ(state["cameraPreset"].toString(), "stageLeft");
}

// Profiles give their bodies in millimetres: the page builds them in metres (a 240 mm par drawn
// 240 m wide swallowed the camera, and its lens and beam hung far below the floor).
TEST_F(BabylonStageViewTest, WebEngine_BodiesInMillimetresAreBuiltInMetres) {
    auto profiles = std::make_shared<ProfileMap>();
    FixtureProfile par("par", "Par", "Demo", 4, {}, FixtureCategory::parLight);
    PhysicalModel model;
    model.body = {BodyShape::box, 240, 96, 140, 12};
    par.physicalModel = model;
    profiles->emplace(par.id, par);
    open();
    view->setInputs([&] {
        auto in = inputs();
        in.profiles = profiles;
        in.fixtures.push_back(fixture("C"));
        return in;
    }());
    const QJsonArray body = inspect(page)["bodies"].toObject()["C"].toArray();
    ASSERT_EQ(body.size(), 3);
    EXPECT_DOUBLE_EQ(body[0].toDouble(), 0.24);
    EXPECT_DOUBLE_EQ(body[1].toDouble(), 0.096);
    EXPECT_DOUBLE_EQ(body[2].toDouble(), 0.14);
}

// The browser zooms the page on a Ctrl-wheel (or a touchpad pinch, sent as one) the page lets
// pass; the page stops every one. (Offscreen, Chromium routes no real input to the page, so the
// event is the page's own.)
// A still rig draws no frames; a frame that changes something is drawn. Needs WebGL (Xvfb with
// QT_QPA_PLATFORM=xcb and QTWEBENGINE_CHROMIUM_FLAGS=--ignore-gpu-blocklist); skipped without.
TEST_F(BabylonStageViewTest, WebEngine_AStillRigDrawsNothing) {
    open();
    if (inspect(page)["engine"].toString() != "webgl")
        GTEST_SKIP() << "no WebGL in this view";
    const auto drawnAfterAWhile = [&](const VisualizationSnapshot& frame) {
        view->coordinator().pushFrame(frame);
        EXPECT_TRUE(testing::waitUntil([&] { return !view->coordinator().isEvaluating(); }, 20s));
        testing::waitUntil([] { return false; }, 1500ms);
        return inspect(page)["drawn"].toInt();
    };
    const int settled = drawnAfterAWhile(snapshot(255, 0));
    EXPECT_GT(settled, 0);
    EXPECT_EQ(drawnAfterAWhile(snapshot(255, 0)), settled) << "the same frame again draws nothing";
    EXPECT_GT(drawnAfterAWhile(snapshot(0, 255)), settled) << "a changed colour is drawn";
}

// The stage beside the assistant is a tall, narrow pane: the audience view still shows the
// stage's whole width across its middle, where a rig hangs (a fixed vertical field showed some
// 5 of its 12 m there), and a landscape pane keeps the lens it had. Needs WebGL (the null engine
// has no canvas size to follow).
TEST_F(BabylonStageViewTest, WebEngine_ANarrowPaneStillShowsTheStagesWidth) {
    preset = CameraPreset::audience;
    open();
    if (inspect(page)["engine"].toString() != "webgl")
        GTEST_SKIP() << "no WebGL in this view";
    // Where the stage's sides, halfway back, fall across the canvas: 0 and 1 its edges.
    const QString corners = QStringLiteral(
        "(function () { var s = BABYLON.EngineStore.LastCreatedScene, c = s.activeCamera, e = s.getEngine();"
        " var w = e.getRenderWidth(), h = e.getRenderHeight();"
        " var m = c.getViewMatrix(true).multiply(c.getProjectionMatrix(true)), vp = c.viewport.toGlobal(w, h);"
        " return [-%1, %1].map(function (x) {"
        "   return BABYLON.Vector3.Project(new BABYLON.Vector3(x, 0, 0), BABYLON.Matrix.Identity(), m, vp).x / w; }); })()")
                                .arg(stage.width / 2);
    struct Pane {
        int width, height;
        bool narrow;
    };
    for (const Pane pane : {Pane{330, 615, true}, Pane{500, 700, true}, Pane{1200, 700, false}, Pane{1500, 450, false}}) {
        SCOPED_TRACE(::testing::Message() << pane.width << " x " << pane.height);
        view->resize(pane.width, pane.height);
        ASSERT_TRUE(testing::waitUntil(
            [&] { return inspect(page)["lens"].toObject()["horizontal"].toBool() == pane.narrow; }, 20s));
        const auto across = evaluate(page, corners).toArray();
        ASSERT_EQ(across.size(), 2);
        EXPECT_GE(across.at(0).toDouble(), 0.0);
        EXPECT_LE(across.at(1).toDouble(), 1.0);
    }
}

TEST_F(BabylonStageViewTest, WebEngine_CtrlWheelNeverZoomsThePage) {
    open();
    const QString wheel = QStringLiteral(
        "(function (ctrl) { var e = new WheelEvent('wheel', { ctrlKey: ctrl, deltaY: 120, bubbles: true, cancelable: true });"
        " document.getElementById('stage').dispatchEvent(e); return e.defaultPrevented; })(%1)");
    EXPECT_TRUE(evaluate(page, wheel.arg(QStringLiteral("true"))).toBool());
    EXPECT_FALSE(evaluate(page, wheel.arg(QStringLiteral("false"))).toBool());
    EXPECT_EQ(view->webView()->zoomFactor(), 1.0);
}

TEST_F(BabylonStageViewTest, WebEngine_PageEventsAndHostilePayloadsTravelIntact) {
    open();
    const auto post = [&](const QString& body) {
        evaluate(page, QStringLiteral("window.velumbraEvent.postMessage(%1); true").arg(body));
    };
    post(QStringLiteral("{event: 'fixtureSelected', id: 'B', additive: true}"));
    ASSERT_TRUE(testing::waitUntil([&] { return selected == IdSet{"A", "B"}; }, 10s));

    // Positions wait between "dragBegan" and "dragEnded".
    post(QStringLiteral("{event: 'dragBegan'}"));
    ASSERT_TRUE(testing::waitUntil([&] { return view->coordinator().jsDragInFlight(); }, 10s));
    positions["A"] = FixturePosition(0.1, 0.9, 0, 0, 3, true);
    view->setInputs(inputs());
    EXPECT_DOUBLE_EQ(inspect(page)["positions"].toObject()["A"].toArray()[0].toDouble(), 0.5);
    post(QStringLiteral("{event: 'fixtureMoved', id: 'A', x: 0.1, y: 0.9}"));
    post(QStringLiteral("{event: 'dragEnded'}"));
    ASSERT_TRUE(testing::waitUntil([&] { return !view->coordinator().jsDragInFlight(); }, 10s));
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].first, "A");
    view->setInputs(inputs());
    EXPECT_DOUBLE_EQ(inspect(page)["positions"].toObject()["A"].toArray()[0].toDouble(), 0.1);

    // Another application's drag payload is data, never code.
    const QString hostile = QStringLiteral("{\"profileId\":\"it's \\\\ \\\"x\\\"\"}\r\n\u2028\u2029');window.pwned=1;('");
    ASSERT_TRUE(view->coordinator().commitDrop(hostile.toUtf8(), 120, 80));
    const auto state = inspect(page);
    EXPECT_EQ(state["lastDrop"].toObject()["payload"].toString(), hostile);
    EXPECT_EQ(state["lastDrop"].toObject()["x"].toDouble(), 120);
    EXPECT_EQ(evaluate(page, QStringLiteral("typeof window.pwned")).toString(), "undefined");

    // A real drop on the web view goes through the filter on its focus proxy.
    QWidget* proxy = view->webView()->focusProxy();
    ASSERT_NE(proxy, nullptr);
    QMimeData mime;
    mime.setData(QStringLiteral("application/json"), R"({"elementType":"riser"})");
    QDragEnterEvent enter(QPoint(40, 50), Qt::CopyAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(proxy, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent dropEvent(QPointF(40, 50), Qt::CopyAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(proxy, &dropEvent);
    EXPECT_TRUE(dropEvent.isAccepted());
    const auto dropped = inspect(page)["lastDrop"].toObject();
    EXPECT_EQ(dropped["payload"].toString(), R"({"elementType":"riser"})");
    EXPECT_EQ(QPointF(dropped["x"].toDouble(), dropped["y"].toDouble()),
              view->webView()->mapFromGlobal(proxy->mapToGlobal(QPointF(40, 50))));
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/show.json"))});
    QDropEvent fileDrop(QPointF(40, 50), Qt::CopyAction, &files, Qt::LeftButton, {});
    QApplication::sendEvent(proxy, &fileDrop);
    EXPECT_FALSE(fileDrop.isAccepted());

    // The scheme as the page sees it: types by extension; missing and traversal names fail. (A
    // bare "%2E%2E" is resolved away by the browser before it asks: it names the entry page.)
    const QString probe = QStringLiteral(
        "(function () { function get(u) { var x = new XMLHttpRequest();"
        " try { x.open('GET', 'velumbra-stage://stage/' + u, false); x.send();"
        " return x.status + ' ' + x.getResponseHeader('Content-Type'); } catch (e) { return 'failed'; } }"
        " return ['velumbra.js', 'any/folder/index.html', 'missing.js', '..%2Findex.html', '%2E%2E'].map(get).join('|'); })()");
    EXPECT_EQ(evaluate(page, probe).toString().toStdString(),
              "200 text/javascript; charset=utf-8|200 text/html; charset=utf-8|failed|failed|200 text/html; charset=utf-8");
}

}  // namespace
}  // namespace velumbra

namespace velumbra {
namespace babylon_stage_view_test {

// A picture of the page with a demo rig, for a person to look at: only when
// VELUMBRA_VIEW_SNAPSHOTS names a folder (run under Xvfb with QT_QPA_PLATFORM=xcb for WebGL).
TEST(BabylonStageViewPicture, WebEngine_DemoRig) {
    const QString folder = qEnvironmentVariable("VELUMBRA_VIEW_SNAPSHOTS");
    if (folder.isEmpty())
        GTEST_SKIP() << "VELUMBRA_VIEW_SNAPSHOTS is not set";
    auto profiles = std::make_shared<ProfileMap>();
    FixtureProfile head("head", "Spot", "Demo", 10, {}, FixtureCategory::movingHead);
    head.beamAngle = 14;
    FixtureProfile laser("laser", "Laser", "Demo", 4, {}, FixtureCategory::laser);
    FixtureProfile hazer("hazer", "Hazer", "Demo", 2, {}, FixtureCategory::hazeMachine);
    for (auto* p : {&head, &laser, &hazer})
        profiles->emplace(p->id, *p);

    BabylonStageInputs in;
    in.layout.stageConfig = StageConfiguration::makeDefault();
    in.profiles = profiles;
    const auto add = [&](const char* id, const char* profile, FixturePosition at) {
        PatchedFixtureAttributes f;
        f.id = id;
        f.name = id;
        f.profileId = profile;
        in.fixtures.push_back(f);
        in.layout.fixturePositions[id] = at;
    };
    add("spotL", "head", FixturePosition(0.3, 0.75, 0, 0, 4.5, true));
    add("spotR", "head", FixturePosition(0.7, 0.75, 0, 0, 4.5, true));
    add("laser", "laser", FixturePosition(0.5, 0.78, 0, 0, 4.5, true));
    add("hazer", "hazer", FixturePosition(0.9, 0.9, 0, 0, 0, false));
    StageElement truss;
    truss.id = "truss";
    truss.type = StageElementType::trussStraight;
    truss.position = {0, 4.7f, -2};
    truss.width = 10;
    truss.height = 0.3f;
    truss.depth = 0.3f;
    in.layout.stageElements[truss.id] = truss;
    StageElement riser;
    riser.id = "riser";
    riser.type = StageElementType::riser;
    riser.position = {0, 0, -2.5f};
    riser.width = 4;
    riser.height = 0.4f;
    riser.depth = 2;
    in.layout.stageElements[riser.id] = riser;

    VisualizationSnapshot s;
    s.ambientHaze = 0.6f;
    const auto state = [&](const char* id, FixtureCategory c, std::uint8_t r, std::uint8_t g, std::uint8_t b, double pan,
                           double tilt) {
        FixtureVisualizationState st;
        st.fixtureId = id;
        st.category = c;
        st.colorR = r;
        st.colorG = g;
        st.colorB = b;
        st.intensity = 1;
        st.panAngle = pan;
        st.tiltAngle = tilt;
        st.beamAngle = 14;
        s.fixtureStates[id] = st;
        return &s.fixtureStates[id];
    };
    state("spotL", FixtureCategory::movingHead, 255, 30, 60, -20, 25);
    state("spotR", FixtureCategory::movingHead, 40, 90, 255, 20, 25);
    auto* l = state("laser", FixtureCategory::laser, 0, 0, 0, 0, 0);
    l->laserActive = true;
    l->laserG = 255;
    l->laserPattern = 5;
    l->laserSizeX = l->laserSizeY = 0.8f;
    state("hazer", FixtureCategory::hazeMachine, 0, 0, 0, 0, 0)->hazeOutput = 0.6f;
    in.snapshot = s;
    in.cameraPreset = StageBinding<CameraPreset>::constant(CameraPreset::audience);

    BabylonStageView view(in);
    view.resize(1280, 720);
    view.show();
    ASSERT_TRUE(testing::waitUntil([&] { return view.coordinator().ready(); }, 90s));
    auto* page = view.webView()->page();
    const auto engineKind = evaluate(page, QStringLiteral("window.Velumbra.inspect().engine")).toString();
    // A few frames, so the render loop has drawn the lit scene.
    for (int i = 0; i < 5; ++i) {
        view.coordinator().pushFrame(s);
        testing::waitUntil([&] { return !view.coordinator().isEvaluating(); }, 10s);
        testing::waitUntil([] { return false; }, 200ms);
    }
    const QString url = evaluate(page, QStringLiteral("document.getElementById('stage').toDataURL('image/png')")).toString();
    ASSERT_TRUE(url.startsWith(QStringLiteral("data:image/png;base64,")));
    QFile file(folder + QStringLiteral("/stage-3d-demo-rig.png"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromBase64(url.mid(22).toLatin1()));
    std::printf("engine: %s, picture: %s\n", qPrintable(engineKind), qPrintable(file.fileName()));
}

}  // namespace
}  // namespace velumbra

// The 3D stage drawn by WebGL: the demo rig (two moving heads, a laser, a hazer, a truss and a
// riser in haze) in a 1280 x 720 view. Reports frames the page draws a second while every
// frame moves the heads (aim: 15 on software WebGL), frames drawn in 3 s of a still rig (aim: 0),
// the renderer WebGL runs on and the machine's 1-minute load average. Needs a display with
// WebGL; on a machine without a GPU, under Xvfb:
//   xvfb-run -a -s '-screen 0 1920x1080x24' build/bench/stage_3d_bench
// (as the application does, it lets Chromium use a software OpenGL despite the GPU blocklist).

#include "stage/visualization/ui/babylon_stage_view.h"
#include "stage/visualization/ui/software_webgl.h"
#include "stage/visualization/ui/stage_page_scheme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

using namespace velumbra;

bool waitFor(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

QVariant evaluate(QWebEnginePage* page, const QString& script) {
    std::optional<QVariant> result;
    page->runJavaScript(script, [&](const QVariant& v) { result = v; });
    waitFor([&] { return result.has_value(); }, 30000);
    return result.value_or(QVariant());
}

// Frames the scene has drawn since the first call (a counter on the scene's after-render event).
double framesDrawn(QWebEnginePage* page) {
    return evaluate(page, QStringLiteral(
                              "(function () { var s = BABYLON.Engine.LastCreatedScene;"
                              " if (!window.benchDrawn) { window.benchDrawn = { n: 0 };"
                              " s.onAfterRenderObservable.add(function () { window.benchDrawn.n++; }); }"
                              " return window.benchDrawn.n; })()"))
        .toDouble();
}

QString renderer(QWebEnginePage* page) {
    return evaluate(page, QStringLiteral(
                              "(function () { var gl = document.createElement('canvas').getContext('webgl');"
                              " if (!gl) return 'no WebGL';"
                              " var e = gl.getExtension('WEBGL_debug_renderer_info');"
                              " return String(gl.getParameter(e ? e.UNMASKED_RENDERER_WEBGL : gl.RENDERER)); })()"))
        .toString();
}

VisualizationSnapshot frame(int n) {
    VisualizationSnapshot s;
    s.timestamp = n / 60.0;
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
    const double swing = (n % 40) - 20;
    state("spotL", FixtureCategory::movingHead, 255, 30, 60, -20 + swing, 25);
    state("spotR", FixtureCategory::movingHead, 40, 90, 255, 20 - swing, 25);
    auto* laser = state("laser", FixtureCategory::laser, 0, 0, 0, 0, 0);
    laser->laserActive = true;
    laser->laserG = 255;
    laser->laserPattern = 5;
    laser->laserSizeX = laser->laserSizeY = 0.8f;
    state("hazer", FixtureCategory::hazeMachine, 0, 0, 0, 0, 0)->hazeOutput = 0.6f;
    return s;
}

BabylonStageInputs demoRig() {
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
    in.snapshot = frame(0);
    in.cameraPreset = StageBinding<CameraPreset>::constant(CameraPreset::audience);
    return in;
}

void BM_DemoRig3D(benchmark::State& state) {
    BabylonStageView view(demoRig());
    view.resize(1280, 720);
    view.show();
    if (!waitFor([&] { return view.coordinator().ready(); }, 120000)) {
        state.SkipWithError("the page never reported viewReady");
        return;
    }
    auto* page = view.webView()->page();
    const QString gl = renderer(page);
    if (evaluate(page, QStringLiteral("window.Velumbra.inspect().engine")).toString() != QLatin1String("webgl")) {
        state.SkipWithError("no WebGL in this view (run under Xvfb with the GPU blocklist ignored)");
        return;
    }
    // A script to run in the page first, to see what a part of the scene costs, e.g.
    // VELUMBRA_3D_BENCH_SCRIPT="BABYLON.Engine.LastCreatedScene.effectLayers.forEach(function (l) { l.isEnabled = false; })"
    if (const QString extra = qEnvironmentVariable("VELUMBRA_3D_BENCH_SCRIPT"); !extra.isEmpty())
        evaluate(page, extra);
    framesDrawn(page);
    // Let the first frames (shader compiles) pass before measuring.
    waitFor([] { return false; }, 2000);

    double moving = 0, still = 0;
    for (auto _ : state) {
        // Every frame moves the heads; the next goes as soon as the page took the last.
        const double before = framesDrawn(page);
        QElapsedTimer timer;
        timer.start();
        int n = 0;
        while (timer.elapsed() < 10000) {
            view.coordinator().pushFrame(frame(++n));
            waitFor([&] { return !view.coordinator().isEvaluating(); }, 10000);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        moving = (framesDrawn(page) - before) / (double(timer.elapsed()) / 1000.0);

        // The same frame again, then nothing: a still rig.
        view.coordinator().pushFrame(frame(n));
        waitFor([] { return false; }, 1000);
        const double idleBefore = framesDrawn(page);
        waitFor([] { return false; }, 3000);
        still = framesDrawn(page) - idleBefore;
    }
    double load[1] = {0};
    getloadavg(load, 1);
    state.counters["moving_fps"] = moving;
    state.counters["still_frames_3s"] = still;
    state.counters["loadavg_1m"] = load[0];
    state.SetLabel(gl.toStdString());
}
BENCHMARK(BM_DemoRig3D)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "xcb", 0);
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    registerStagePageScheme();
    QApplication app(argc, argv);
    SoftwareWebGL::allowWhenSoftware();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

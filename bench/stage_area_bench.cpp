// The 2D stage area as the application shows it: the real StageVisualizationView in 2D with
// its grid, haze, light canvas and fixture icons, 1440 x 900 on the offscreen platform, 100
// fixtures with beams (moving heads, spots, pars, LED bars) in light haze.
// - BM_StageAreaLive: a program changes every fixture's colour, intensity and pan 44 times a
//   second for 5 s; CPU time of the whole process (all threads) per frame the canvas drew.
// - BM_StageAreaIdle: the same stage holding one still snapshot for 10 s; paint events of any
//   of the area's widgets (0 when an idle stage costs nothing) and CPU seconds spent.
// - BM_PlanLighting: the lighting plan of one frame of that rig (the UI thread's share).
// - BM_StageAreaFrames: with VELUMBRA_STAGE_FRAMES=<folder>, writes the area as shown after a
//   few snapshots of that program (frame-N.png); with VELUMBRA_STAGE_FRAMES_REFERENCE=<folder>
//   of another build's frames, prints how far each channel strays from them.
// Each figure is printed with the machine's load average (/proc/loadavg). Run by hand:
// build/bench/stage_area_bench

#include "model/fixture_position.h"
#include "model/fixture_profile.h"
#include "model/patched_fixture.h"
#include "fixtures/ui/atmospheric_layer.h"
#include "stage/layout/ui/fixture_icons_layer.h"
#include "stage/layout/ui/stage_canvas_view.h"
#include "stage/layout/ui/stage_lighting_renderer.h"
#include "stage/visualization/ui/stage_canvas_layers.h"
#include "stage/visualization/ui/stage_visualization_view.h"
#include "stage/visualization/visualization_snapshot.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <cstdio>

namespace velumbra {
namespace {

// The rig lays these out as ten rows of ten, so a count above 100 would push the last rows past
// the 0.95 edge unless the layout formula changes too.
constexpr int kFixtures = 100;
const QSize kArea(1440, 900);

// CPU time used by all threads of the process. The absolute value means little; callers subtract
// two readings.
double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// The same for the calling thread alone. Set against processCpuSeconds() over one span, it shows
// how much of the work other threads did.
double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// The first field of /proc/loadavg is the 1-minute average. Returns -1 where the file can't be
// opened, a value no real load has.
double loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return file.readAll().split(' ').value(0).toDouble();
}

// Counts paint events of a widget and everything inside it.
class PaintCounter : public QObject {
public:
    // The filter sits on the application, because one on the root widget would not see the events
    // sent to its children. A QApplication must therefore exist before a counter is made, and must
    // outlive it.
    explicit PaintCounter(QWidget* root) : root_(root) { qApp->installEventFilter(this); }
    ~PaintCounter() override { qApp->removeEventFilter(this); }
    int paints = 0;
    int canvasPaints = 0;
    // While this is null no widget matches it and canvasPaints stays 0; set it before the event
    // loop runs.
    QWidget* canvas = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The application-wide filter sees events of every kind of QObject, so the type is checked
        // before the cast to QWidget.
        if (event->type() == QEvent::Paint && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            // isAncestorOf() is false for the widget itself, so the root needs its own test.
            if (widget == root_ || root_->isAncestorOf(widget))
                ++paints;
            if (widget == canvas)
                ++canvasPaints;
        }
        // False lets the event go on to its widget; true would swallow it and nothing would be
        // painted.
        return false;
    }

private:
    QWidget* root_;
};

// Takes the place of the 3D scene and ignores its inputs, so that the figures of the 2D area hold
// no 3D work.
class NoScene : public StageSceneWidget {
public:
    using StageSceneWidget::StageSceneWidget;
    void setInputs(BabylonStageInputs) override {}
};

// The data behind a view: profiles, fixtures, layout and the editing and selection state. inputs()
// makes its bindings over these members, so each benchmark declares the rig before the view and
// the view is destroyed first.
struct Rig {
    std::vector<PatchedFixtureAttributes> fixtures;
    std::shared_ptr<ProfileMap> profiles = std::make_shared<ProfileMap>();
    StageLayout layout;
    bool editing = false;
    IdSet selected;
    IdSet selectedElements;

    Rig() {
        const FixtureCategory kinds[] = {FixtureCategory::movingHead, FixtureCategory::spotLight,
                                         FixtureCategory::parLight, FixtureCategory::ledBar};
        for (int k = 0; k < 4; ++k) {
            // The fixtures pick their profile by i % 4 below, so p0 to p3 each serve 25 fixtures,
            // and the LED bars (p3) are fixtures 3, 7 and so on up to 99.
            const std::string id = "p" + std::to_string(k);
            (*profiles)[id] = FixtureProfile(id, id, "Maker", 1, {}, kinds[k]);
        }
        layout.stageConfig = StageConfiguration::makeDefault();
        layout.stageConfig.width = 14;
        layout.stageConfig.depth = 8.6;
        for (int i = 0; i < kFixtures; ++i) {
            PatchedFixtureAttributes f;
            f.id = "F" + std::to_string(i);
            f.name = "Fixture " + std::to_string(i + 1);
            f.profileId = "p" + std::to_string(i % 4);
            f.dmxAddress = 1 + i * 16;
            fixtures.push_back(f);
            // Column i % 10 and row i / 10 are spread from 0.05 to 0.95, which keeps a margin at
            // each edge. Fixture 37 lands in column 7, row 3, so at x 0.75 and y 0.35, with 37 * 7
            // = 259 as its next value.
            layout.fixturePositions[f.id] =
                FixturePosition(0.05 + 0.9 * ((i % 10) / 9.0), 0.05 + 0.9 * ((i / 10) / 9.0), i * 7 % 360, 0, 3, true);
        }
    }

    // Frame `n` of a program that changes every fixture.
    VisualizationSnapshot snapshot(int n) const {
        // The result depends on n and the rig alone, with no clock or random number, so the same n
        // gives the same picture in another run. BM_StageAreaFrames needs this to compare its
        // images with a reference.
        VisualizationSnapshot s;
        s.timestamp = 8e8 + n / 44.0;
        s.ambientHaze = 0.3f;
        for (int i = 0; i < kFixtures; ++i) {
            const std::string& id = fixtures[std::size_t(i)].id;
            FixtureVisualizationState& f = s.fixtureStates[id];
            f.fixtureId = id;
            f.category = (*profiles)[fixtures[std::size_t(i)].profileId].category;
            f.colorR = std::uint8_t((i * 37 + n * 3) % 256);
            // The sum goes below zero for later fixtures, and % keeps the sign; the cast to an
            // unsigned byte then wraps it into range. Fixture 99 at n = 0 gives 255 - 1089 = -834,
            // then -66, then 190.
            f.colorG = std::uint8_t((255 - i * 11 + n * 5) % 256);
            f.colorB = 200;
            // The sine swings this between 0.2 and 1.0, so no fixture ever goes dark and drops its
            // beam from the measured work.
            f.intensity = 0.6f + 0.4f * float(std::sin((i + n) * 0.1));
            f.beamAngle = 18;
            // Runs from -45 to 44, one degree a frame, then jumps back. Fixture 7 at n = 0 gives
            // 91 % 90 - 45 = -44.
            f.panAngle = float((i * 13 + n) % 90 - 45);
            f.tiltAngle = 30;
            // Only LED bars carry separate heads: 25 bars with six heads each add 150 heads to a
            // frame.
            if (f.category == FixtureCategory::ledBar) {
                f.headStates = std::vector<HeadVisualizationState>(6);
                for (std::size_t h = 0; h < 6; ++h) {
                    auto& head = (*f.headStates)[h];
                    head.headIndex = std::int64_t(h);
                    head.colorR = 255;
                    head.colorB = std::uint8_t((h * 40 + std::size_t(n)) % 256);
                    head.intensity = 0.9f;
                }
            }
        }
        return s;
    }

    StageVisualizationInputs inputs() {
        StageVisualizationInputs in;
        in.layout = layout;
        in.fixtures = fixtures;
        in.profiles = profiles;
        in.isEditing = StageBinding<bool>::over(editing);
        in.selectedFixtureIds = StageBinding<IdSet>::over(selected);
        in.selectedElementIds = StageBinding<IdSet>::over(selectedElements);
        in.snapshot = snapshot(0);
        return in;
    }
};

// Opens the area in 2D at the fixed size. Showing it only queues the first paints, so callers run
// the event loop for a moment before they measure.
std::unique_ptr<StageVisualizationView> openArea(Rig& rig) {
    auto view = std::make_unique<StageVisualizationView>(
        rig.inputs(), nullptr, StageCanvasFactory{},
        [](BabylonStageInputs, QWidget* parent) -> StageSceneWidget* { return new NoScene(parent); });
    view->setViewMode(StageViewMode::topDown2D);
    view->resize(kArea);
    view->show();
    return view;
}

// Runs the event loop for that long, letting the thread sleep while nothing is due.
void runEventLoopFor(double seconds) {
    // The wait blocks in exec() rather than polling, since a polling loop would add its own CPU
    // time to the figures. The precise timer matters for the same spans: Qt's default coarse timer
    // may be off by 5 percent, half a second in ten.
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Null when the view's canvas is not a StageCanvasLayers; the live benchmark then counts no canvas
// paints.
QWidget* canvasOf(StageVisualizationView& view) {
    auto* layers = dynamic_cast<StageCanvasLayers*>(view.canvasWidget());
    return layers ? static_cast<QWidget*>(layers->canvasView()) : nullptr;
}

void BM_StageAreaLive(benchmark::State& state) {
    Rig rig;
    auto view = openArea(rig);
    runEventLoopFor(0.5);
    for (auto _ : state) {
        PaintCounter counter(view.get());
        counter.canvas = canvasOf(*view);
        // Starts at 1 because the view was opened with snapshot 0, so the first tick already
        // brings a change.
        int n = 1;
        QTimer program;
        program.setTimerType(Qt::PreciseTimer);
        // Whole milliseconds: 1000 / 44 gives 22, or about 45 ticks a second. The rate really
        // reached is reported as snapshots_per_s.
        program.setInterval(1000 / 44);
        QObject::connect(&program, &QTimer::timeout, [&] { view->setSnapshot(rig.snapshot(n++)); });
        const double cpuStart = processCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        program.start();
        runEventLoopFor(5.0);
        program.stop();
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu = processCpuSeconds() - cpuStart;
        // At least 1, so that the division below holds even if the canvas never painted.
        const int frames = std::max(1, counter.canvasPaints);
        state.counters["frames_per_s"] = frames / wall;
        // n is one ahead of the number of snapshots sent, as it started at 1 and grows after each
        // use.
        state.counters["snapshots_per_s"] = (n - 1) / wall;
        state.counters["cpu_ms_per_frame"] = cpu * 1000.0 / frames;
        // A value above 1 means that more than one core was busy on average.
        state.counters["cpu_s_per_s"] = cpu / wall;
        state.counters["load1"] = loadAverage();
        std::printf("stage live: %.2f ms CPU per frame (all threads), %.1f frames/s, %.2f CPU-s/s, load %.2f\n",
                    cpu * 1000.0 / frames, frames / wall, cpu / wall, loadAverage());
    }
}
BENCHMARK(BM_StageAreaLive)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StageAreaIdle(benchmark::State& state) {
    Rig rig;
    auto view = openArea(rig);
    // Lets the first paints pass, so that the counter made below sees only what an unchanged stage
    // still does.
    runEventLoopFor(1.0);
    for (auto _ : state) {
        PaintCounter counter(view.get());
        const double cpuStart = processCpuSeconds();
        runEventLoopFor(10.0);
        const double cpu = processCpuSeconds() - cpuStart;
        state.counters["paints_in_10s"] = counter.paints;
        state.counters["cpu_s"] = cpu;
        state.counters["load1"] = loadAverage();
        std::printf("stage idle: %d paint events in 10 s, %.3f CPU-s, load %.2f\n", counter.paints, cpu, loadAverage());
    }
}
BENCHMARK(BM_StageAreaIdle)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each layer of the area drawn alone into an image after a new snapshot: where a frame's time
// goes (the canvas's light, the icons, the haze, the grid).
void BM_LayerCosts(benchmark::State& state) {
    Rig rig;
    auto view = openArea(rig);
    runEventLoopFor(0.3);
    auto* layers = dynamic_cast<StageCanvasLayers*>(view->canvasWidget());
    // Same order as names, cpu and mainCpu, which are all read by the same index. The canvas and
    // icons entries are null if the cast above fails; the loop skips them and their figures stay
    // 0.
    QWidget* parts[] = {layers ? static_cast<QWidget*>(layers->canvasView()) : nullptr,
                        layers ? static_cast<QWidget*>(layers->iconsLayer()) : nullptr,
                        static_cast<QWidget*>(view->atmosphericLayer()), view->gridLayer()};
    const char* names[] = {"canvas", "icons", "haze", "grid"};
    double cpu[4] = {0, 0, 0, 0};
    double mainCpu[4] = {0, 0, 0, 0};
    int n = 1;
    int frames = 0;
    for (auto _ : state) {
        // Outside the timed span: the figures hold the drawing of each layer, not the handing over
        // of the snapshot.
        view->setSnapshot(rig.snapshot(n++));
        ++frames;
        for (int i = 0; i < 4; ++i) {
            if (!parts[i])
                continue;
            // The image is allocated and filled before the clocks are read, so neither cost counts
            // towards the layer.
            QImage image(parts[i]->size(), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::black);
            const double start = processCpuSeconds();
            const double threadStart = threadCpuSeconds();
            // Passing DrawChildren alone leaves out DrawWindowBackground, which render() would
            // otherwise include by default.
            parts[i]->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
            cpu[i] += processCpuSeconds() - start;
            mainCpu[i] += threadCpuSeconds() - threadStart;
        }
    }
    for (int i = 0; i < 4; ++i)
        state.counters[std::string(names[i]) + "_cpu_ms"] = cpu[i] * 1000.0 / frames;
    state.counters["load1"] = loadAverage();
    std::printf("layers: canvas %.2f, icons %.2f, haze %.2f, grid %.2f ms CPU per frame (main thread %.2f, %.2f, "
                "%.2f, %.2f), load %.2f\n",
                cpu[0] * 1000.0 / frames, cpu[1] * 1000.0 / frames, cpu[2] * 1000.0 / frames,
                cpu[3] * 1000.0 / frames, mainCpu[0] * 1000.0 / frames, mainCpu[1] * 1000.0 / frames,
                mainCpu[2] * 1000.0 / frames, mainCpu[3] * 1000.0 / frames, loadAverage());
}
BENCHMARK(BM_LayerCosts)->Iterations(40)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StageAreaFrames(benchmark::State& state) {
    const QString folder = qEnvironmentVariable("VELUMBRA_STAGE_FRAMES");
    Rig rig;
    auto view = openArea(rig);
    runEventLoopFor(0.3);
    for (auto _ : state) {
        // Without a folder the benchmark still runs its one iteration but writes and compares
        // nothing.
        if (folder.isEmpty())
            continue;
        for (int n : {1, 17, 40}) {
            view->setSnapshot(rig.snapshot(n));
            // Gives the canvas time to draw the new snapshot before the area is grabbed.
            runEventLoopFor(0.1);
            // Both images are brought to ARGB32, so that their lines can be read as QRgb and
            // compared pixel by pixel.
            const QImage shown = view->grab().toImage().convertToFormat(QImage::Format_ARGB32);
            const QString name = QStringLiteral("/frame-%1.png").arg(n);
            shown.save(folder + name);
            const QString reference = qEnvironmentVariable("VELUMBRA_STAGE_FRAMES_REFERENCE");
            if (reference.isEmpty())
                continue;
            // A reference that can't be loaded is a null image of size 0 x 0, so it is reported
            // below as a difference in size.
            const QImage before = QImage(reference + name).convertToFormat(QImage::Format_ARGB32);
            if (before.size() != shown.size()) {
                std::printf("frame %d: sizes differ\n", n);
                continue;
            }
            int most = 0;
            long beyondOne = 0;
            for (int y = 0; y < shown.height(); ++y) {
                const QRgb* a = reinterpret_cast<const QRgb*>(before.constScanLine(y));
                const QRgb* b = reinterpret_cast<const QRgb*>(shown.constScanLine(y));
                for (int x = 0; x < shown.width(); ++x) {
                    // A pixel's distance is that of its worst channel: (10, 20, 30) against (12,
                    // 20, 29) gives 2, which counts in both figures, while a distance of 1 only
                    // raises the maximum.
                    const int d = std::max({std::abs(qRed(a[x]) - qRed(b[x])), std::abs(qGreen(a[x]) - qGreen(b[x])),
                                            std::abs(qBlue(a[x]) - qBlue(b[x])), std::abs(qAlpha(a[x]) - qAlpha(b[x]))});
                    most = std::max(most, d);
                    beyondOne += d > 1;
                }
            }
            std::printf("frame %d: at most %d levels from the reference, %ld pixels more than one\n", n, most, beyondOne);
        }
    }
}
BENCHMARK(BM_StageAreaFrames)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PlanLighting(benchmark::State& state) {
    Rig rig;
    std::vector<PatchedFixturePtr> fixtures;
    for (const auto& a : rig.fixtures)
        fixtures.push_back(std::make_shared<PatchedFixture>(a));
    const VisualizationSnapshot snapshot = rig.snapshot(1);
    // Holds raw pointers to the snapshot, the fixtures and the rig's data, so all of them are kept
    // as locals declared before it.
    StageLightingInputs inputs;
    inputs.snapshot = &snapshot;
    inputs.positions = &rig.layout.fixturePositions;
    inputs.fixtures = &fixtures;
    inputs.profiles = rig.profiles.get();
    inputs.hazeLevel = snapshot.ambientHaze;
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(planLighting(inputs, QSizeF(1400, 860), 8e8));
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(micros.begin(), micros.end());
    // The upper of the two middle values when the count is even: of four samples, the third. The
    // library may call this function several times while it settles the iteration count, and each
    // call prints its own line.
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["load1"] = loadAverage();
    std::printf("plan: %.1f us median, load %.2f\n", micros[micros.size() / 2], loadAverage());
}
BENCHMARK(BM_PlanLighting)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace
}  // namespace velumbra

int main(int argc, char** argv) {
    // Set before QApplication is constructed, because the platform plugin is loaded there.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

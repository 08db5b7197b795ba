// One frame of the top-down stage's light drawing for 256 fixtures (moving heads, pars, spots,
// six-head bars, strobes, single lasers and four-head laser bars, in haze so the halo pass
// runs) into a 1600 x 1000 layer: clear, plan and paint, as the canvas does every 16 ms, with
// the soft light at a quarter and half resolution (the canvas) and all at full resolution (the
// reference); then the canvas's frame for 32, 64 and 256 fixtures, and for 256 with 0 (the
// calling thread alone) to 5 band workers. Reports the median and p99 wall time per frame and the median CPU time of the
// whole process per frame (the band workers included). Run by hand:
// build/bench/stage_canvas_bench

#include "model/fixture_position.h"
#include "model/fixture_profile.h"
#include "model/patched_fixture.h"
#include "stage/layout/ui/stage_lighting_renderer.h"
#include "stage/visualization/visualization_snapshot.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <vector>

namespace velumbra {
namespace {

struct Rig {
    std::vector<PatchedFixturePtr> fixtures;
    std::map<std::string, FixtureProfile> profiles;
    std::unordered_map<std::string, FixturePosition> positions;
    VisualizationSnapshot snapshot;

    explicit Rig(int count) {
        // Per 16 fixtures: 6 moving heads, 3 pars, 2 spots, 2 six-head bars, a strobe, a laser
        // and a four-head laser bar.
        const FixtureCategory kinds[] = {
            FixtureCategory::movingHead, FixtureCategory::ledBar,     FixtureCategory::laser,
            FixtureCategory::parLight,   FixtureCategory::movingHead, FixtureCategory::strobe,
            FixtureCategory::laser,      FixtureCategory::spotLight,  FixtureCategory::movingHead,
            FixtureCategory::ledBar,     FixtureCategory::parLight,   FixtureCategory::movingHead,
            FixtureCategory::spotLight,  FixtureCategory::movingHead, FixtureCategory::parLight,
            FixtureCategory::movingHead};
        for (int k = 0; k < 16; ++k) {
            const std::string id = "p" + std::to_string(k);
            profiles[id] = FixtureProfile(id, id, "Maker", 1, {}, kinds[k]);
        }
        // A square grid: 16 x 16 for 256.
        const int side = std::max(2, int(std::ceil(std::sqrt(double(count)))));
        for (int i = 0; i < count; ++i) {
            const int kind = i % 16;
            const std::string id = "F" + std::to_string(i);
            fixtures.push_back(std::make_shared<PatchedFixture>(id, id, "p" + std::to_string(kind), 1 + i));
            positions[id] = FixturePosition(0.05 + 0.9 * ((i % side) / double(side - 1)),
                                            0.05 + 0.9 * ((i / side) / double(side - 1)), i * 7 % 360, 0, 3, true);
            FixtureVisualizationState& s = snapshot.fixtureStates[id];
            s.fixtureId = id;
            s.category = kinds[kind];
            s.colorR = std::uint8_t(i * 37);
            s.colorG = std::uint8_t(255 - i * 11);
            s.colorB = 200;
            s.intensity = 0.8f;
            s.beamAngle = 18;
            s.panAngle = i * 13 % 90 - 45;
            s.tiltAngle = 30;
            s.laserActive = true;
            s.laserR = 40;
            s.laserG = 255;
            s.laserPattern = i % 9;
            s.laserRotation = 3;
            if (kind == 1 || kind == 9 || kind == 6) {
                s.headStates = std::vector<HeadVisualizationState>(kind == 6 ? 4 : 6);
                for (std::size_t h = 0; h < s.headStates->size(); ++h) {
                    auto& head = (*s.headStates)[h];
                    head.headIndex = std::int64_t(h);
                    head.colorR = 255;
                    head.colorB = std::uint8_t(h * 40);
                    head.intensity = 0.9f;
                    head.laserActive = kind == 6;
                    head.laserG = 255;
                    head.laserPattern = std::int64_t(h % 7);
                }
            }
        }
        snapshot.ambientHaze = 0.6f;
    }
};

double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

void drawFrames(benchmark::State& state, double softScale, int fixtureCount, int workers) {
    Rig rig(fixtureCount);
    StageLightingInputs inputs;
    inputs.snapshot = &rig.snapshot;
    inputs.positions = &rig.positions;
    inputs.fixtures = &rig.fixtures;
    inputs.profiles = &rig.profiles;
    inputs.hazeLevel = rig.snapshot.ambientHaze;
    QImage layer(1600, 1000, QImage::Format_ARGB32_Premultiplied);
    StageLightingPainter lightingPainter(softScale, workers);
    std::vector<double> frames;
    std::vector<double> cpu;
    double time = 800000000.0;
    std::size_t ops = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = processCpuSeconds();
        layer.fill(Qt::transparent);
        QPainter painter(&layer);
        const auto plan = planLighting(inputs, QSizeF(1600, 1000), time);
        lightingPainter.paint(painter, plan, QSizeF(1600, 1000));
        painter.end();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu.push_back((processCpuSeconds() - cpuStart) * 1000.0);
        state.SetIterationTime(seconds);
        frames.push_back(seconds * 1000.0);
        ops = plan.size();
        time += 1.0 / 60.0;
    }
    std::sort(frames.begin(), frames.end());
    std::sort(cpu.begin(), cpu.end());
    state.counters["median_ms"] = frames[frames.size() / 2];
    state.counters["p99_ms"] = frames[std::min(frames.size() - 1, frames.size() * 99 / 100)];
    state.counters["cpu_ms"] = cpu[cpu.size() / 2];
    state.counters["ops"] = double(ops);
}

void BM_DrawLighting(benchmark::State& state) { drawFrames(state, double(state.range(0)) / 100.0, 256, -1); }
// Argument: the soft light's scale in percent.
BENCHMARK(BM_DrawLighting)->Arg(25)->Arg(50)->Arg(100)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The canvas's frame (half resolution) by the number of fixtures and of band workers (-1: the
// machine's default, 0: the calling thread alone).
void BM_CanvasFrame(benchmark::State& state) { drawFrames(state, 0.5, int(state.range(0)), int(state.range(1))); }
BENCHMARK(BM_CanvasFrame)
    ->Args({32, -1})
    ->Args({64, -1})
    ->Args({256, -1})
    ->Args({256, 0})->Args({256, 2})->Args({256, 3})->Args({256, 4})->Args({256, 5})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace
}  // namespace velumbra

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

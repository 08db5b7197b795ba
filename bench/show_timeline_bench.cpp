// The show runner's evaluation at a steady state: 16 tracks of 200 clips each, one playing clip
// per track (its layer already running), the playhead moving inside the clips; and the same
// with the playhead in the gaps, where every track is walked to its start.

#include "dmx/engine/testing/profiles.h"
#include "show/timeline/show_runner.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <benchmark/benchmark.h>

namespace velumbra {
namespace {

constexpr int kTracks = 16;
constexpr int kClips = 200;

// Stands in for the application: the runner asks it for the timeline, fixtures, profiles and
// program. timeline() hands out a pointer into this object, so the context must live as long as
// that pointer is used; the other getters return copies.
struct BenchContext : ShowRunnerContext {
    ShowTimeline current;
    std::vector<PatchedFixturePtr> patched;
    std::map<std::string, FixtureProfile> profileMap{
        {"par", velumbra::testing::profile("par", {velumbra::testing::channel(0, ChannelType::dimmer),
                                                   velumbra::testing::channel(1, ChannelType::red)})}};
    SceneConfig program;

    BenchContext() {
        program.id = "p";
        program.name = "p";
        program.fixtures["pars"] = SceneFixtureSlot("par", std::nullopt, 1);
        program.steps = {SceneStep("s", std::nullopt, 0, 1000,
                                   {{"pars", StepSlotValues(std::nullopt, std::nullopt, {{"dimmer", 255}})}})};
        current.durationMs = kClips * 2000;
        for (int t = 0; t < kTracks; ++t) {
            const std::string id = "f" + std::to_string(t);
            // The par profile has two channels, 0 and 1, so a step of two gives each fixture its
            // own pair: 1 for the first track, 31 for the sixteenth.
            patched.push_back(std::make_shared<PatchedFixture>(id, id, "par", 1 + 2 * t, 1));
            TimelineTrack track{QUuid::createUuid(), "T", {id}, {}, false};
            // Clips start every 2000 ms and last 1000 ms, so half of every track is gap: clip 100
            // runs from 200000 to 201000 and clip 101 starts at 202000. Both benchmarks derive
            // their position from this pattern.
            for (int c = 0; c < kClips; ++c)
                track.clips.emplace_back(QUuid::createUuid(), "p", c * 2000, 1000, 200, 200, "#4A90D9");
            current.tracks.push_back(std::move(track));
        }
    }
    const ShowTimeline* timeline() const override { return &current; }
    std::vector<PatchedFixturePtr> fixtures() const override { return patched; }
    std::map<std::string, FixtureProfile> profiles() const override { return profileMap; }
    std::optional<SceneConfig> sceneConfig(const std::string&) const override { return program; }
};

void run(benchmark::State& state, std::int64_t positionMs) {
    auto scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    auto context = std::make_shared<BenchContext>();
    PlaybackCompositor compositor(scheduler->sharedClock());
    // Declared after the compositor, whose raw address it is given below, so that it is destroyed
    // first.
    ShowRunner runner(scheduler, scheduler->sharedClock());
    runner.setContext(context);
    runner.setCompositor(&compositor);
    runner.seek(positionMs);
    runner.evaluate();  // the layers start here, outside the measured loop
    for (auto _ : state) {
        runner.evaluate();
        benchmark::DoNotOptimize(compositor.activeLayers.data());
    }
    // Reported beside the timing to show how many layers the chosen position left running.
    state.counters["layers"] = double(runner.layersByClip().size());
}

void BM_EvaluateInsideClips(benchmark::State& state) {
    // 200500 ms, the middle of clip 100 on every track.
    run(state, 100 * 2000 + 500);
}
BENCHMARK(BM_EvaluateInsideClips)->Unit(benchmark::kMicrosecond);

void BM_EvaluateInGaps(benchmark::State& state) {
    // 201500 ms: 500 ms after clip 100 has ended and 500 ms before clip 101 starts.
    run(state, 100 * 2000 + 1500);
}
BENCHMARK(BM_EvaluateInGaps)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velumbra

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("com.velumbra.*.info=false\ncom.velumbra.app.*.info=false"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

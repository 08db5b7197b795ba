// Hot paths of the DMX engine: the output tick, the output period's jitter, fixture colour
// writes and the playback compositor. Run by hand: build/bench/dmx_engine_bench
#include "dmx/engine/apply_color_to_fixtures.h"
#include "dmx/engine/dmx_application_context.h"
#include "dmx/engine/dmx_engine.h"
#include "dmx/engine/dmx_state_manager.h"
#include "dmx/engine/playback_compositor.h"
#include "dmx/engine/testing/profiles.h"
#include "dmx/engine/testing/recording_output_backend.h"
#include "model/fixture_profile.h"
#include "model/fixture_settings_container.h"
#include "model/patched_fixture.h"
#include "platform/clock.h"

#include <QLoggingCategory>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

namespace {

// Heap allocations made by a thread while it counts them (the tick's own, in BM_OutputTick).
thread_local bool countingAllocations = false;
// Each thread has its own flag and count, so operator new needs no lock and allocations by other
// threads stay out of the tick's figure.
thread_local long allocationsCounted = 0;

}  // namespace

// Replaces the global operator new for the whole program, the library's code included. It counts
// only while the calling thread has its flag set and otherwise just forwards to malloc.
void* operator new(std::size_t size) {
    if (countingAllocations)
        ++allocationsCounted;
    // A size of 0 becomes 1 because malloc(0) may return null, while operator new must return a
    // valid pointer or throw.
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
// Must match the malloc above. Both forms are replaced because the compiler may call the one with
// a size.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace velumbra;
using SteadyTime = std::chrono::steady_clock;

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // Rounds p times the count down and holds it to the last element: 440 samples at 0.5 give
    // index 220, and a p of 1 gives index 439.
    const auto index = static_cast<std::size_t>(std::min<double>(values.size() - 1, std::floor(p * values.size())));
    return values[index];
}

// Turns off all message levels of these categories, so that writing logs does not add to the
// timings.
void quietLogs() {
    QLoggingCategory::setFilterRules(QStringLiteral("com.velumbra.*=false"));
}

// One output tick over N universes, each with one counting backend. Every universe changes
// between ticks (so visualisation frames are published); with crossfade=1 every universe
// fades. A visualisation subscriber reads the latest-value slots between ticks, as the main
// thread's timer does; allocs_per_tick counts heap allocations inside tick().
void BM_OutputTick(benchmark::State& state) {
    quietLogs();
    const int universes = static_cast<int>(state.range(0));
    const bool crossfading = state.range(1) != 0;
    // Time stands still unless the loop advances it, so fades progress by the same amount per tick
    // on any machine.
    auto clock = std::make_shared<ManualClock>(1000.0);
    DMXEngine engine(universes, clock);
    for (int u = 0; u < universes; ++u) {
        engine.outputRegistry().setBackends({std::make_shared<testing::RecordingOutputBackend>("b", false)}, u);
        // Sets 171 channels per universe: 1, 4, 7 up to 511. The cast wraps, so channel 256 gets 0
        // and channel 259 gets 3.
        for (int c = 1; c <= 512; c += 3)
            engine.setChannel(c, static_cast<std::uint8_t>(c), u);
    }
    std::vector<std::uint64_t> seen;
    long allocations = 0;
    long ticks = 0;
    std::vector<double> micros;
    // Room for 1,048,576 samples up front, so the list seldom has to grow during a run.
    micros.reserve(1 << 20);
    std::uint8_t value = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Wraps from 255 to 0, so it differs from the previous tick's value each time.
        ++value;
        for (int u = 0; u < universes; ++u)
            engine.setTargetChannel(1, value, u);
        // A new fade starts at values 1, 65, 129 and 193. At two frame intervals of 1/44 s per
        // tick, 64 ticks are about 2.9 s, so a 10 s fade is still running when the next begins.
        // Without crossfade, snapAll is called before each tick instead.
        if (crossfading && value % 64 == 1)
            engine.beginTransition(10.0);
        else if (!crossfading)
            engine.snapAll();
        clock->advance(DMXConstants::frameInterval * 2);
        engine.collectVisualizationFrames(
            seen, [](const UniverseFrameUpdate& update) { benchmark::DoNotOptimize(update.frame.data()); });
        state.ResumeTiming();

        const auto begin = SteadyTime::now();
        // The flag is set for tick() alone; the clock reads and the growth of the sample list stay
        // outside the count.
        countingAllocations = true;
        engine.tick();
        countingAllocations = false;
        micros.push_back(std::chrono::duration<double, std::micro>(SteadyTime::now() - begin).count());
        allocations += allocationsCounted;
        // Reset after each tick, since the total has already taken it in; otherwise earlier ticks
        // would be added again.
        allocationsCounted = 0;
        ++ticks;
    }
    state.counters["allocs_per_tick"] = ticks > 0 ? double(allocations) / double(ticks) : 0;
    state.counters["median_us"] = percentile(micros, 0.5);
    state.counters["p99_us"] = percentile(micros, 0.99);
}
// Six runs: each of the three universe counts without and with crossfade. The first argument is
// read as range(0), the second as range(1).
BENCHMARK(BM_OutputTick)
    ->ArgsProduct({{4, 64, 512}, {0, 1}})
    ->ArgNames({"universes", "crossfade"})
    ->Unit(benchmark::kMicrosecond);

// The real output thread for 10 s at 64 universes: deviation of universe 0's delivery
// interval from 1/44 s.
class TimestampBackend final : public DMXOutputBackend {
public:
    // All slots are allocated here, so send() never allocates on the output thread. Ten seconds at
    // 44 deliveries per second need about 440 of the 1,000 slots.
    explicit TimestampBackend(std::size_t capacity) : times_(capacity) {}
    std::string id() const override { return "timestamps"; }
    std::string displayName() const override { return id(); }
    bool isConnected() const override { return true; }
    void start() override {}
    void stop() override {}
    // Meant for a single sending thread, which is why the relaxed load is enough. The time is
    // written before the count is raised with release order, so a reader that sees the count also
    // sees the time. Once the slots are full, further deliveries are not recorded.
    void send(const DMXFrame& frame, int) override {
        benchmark::DoNotOptimize(frame.data());
        const auto n = count_.load(std::memory_order_relaxed);
        if (n < times_.size()) {
            times_[n] = monotonicSeconds();
            count_.store(n + 1, std::memory_order_release);
        }
    }
    // The acquire load pairs with the release in send(), and only the slots filled so far are
    // copied.
    std::vector<double> times() const {
        return {times_.begin(), times_.begin() + static_cast<long>(count_.load(std::memory_order_acquire))};
    }

private:
    std::vector<double> times_;
    std::atomic<std::size_t> count_{0};
};

// Runs the engine's own output thread against real time, while this thread keeps writing channels
// as a busy application would.
void BM_OutputPeriodJitter(benchmark::State& state) {
    quietLogs();
    const int universes = 64;
    const double seconds = 10.0;
    for (auto _ : state) {
        DMXEngine engine(universes);
        auto probe = std::make_shared<TimestampBackend>(1000);
        // Only universe 0 has the probe, so each stamp stands for one delivery of that universe;
        // the others get recording backends to give the tick its load.
        engine.outputRegistry().setBackends({probe}, 0);
        for (int u = 1; u < universes; ++u)
            engine.outputRegistry().setBackends({std::make_shared<testing::RecordingOutputBackend>("b", false)}, u);
        engine.start();
        const double begin = monotonicSeconds();
        while (monotonicSeconds() - begin < seconds) {
            // Writes channel 1 of all 64 universes about every 5 ms. The value follows the time in
            // hundredths of a second, offset by universe and wrapped to a byte.
            for (int u = 0; u < universes; ++u)
                engine.setChannel(1, static_cast<std::uint8_t>(u + static_cast<int>(monotonicSeconds() * 100)), u);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Stopped before the stamps are read, so the evaluation covers the finished run.
        engine.stop();

        const auto times = probe->times();
        std::vector<double> deviationsUs;
        double worstInterval = 0;
        // Starts at 1 because n stamps give n - 1 intervals. An interval of 23.5 ms against 22.727
        // ms is a deviation of about 773 µs; early and late deliveries both count as positive.
        for (std::size_t i = 1; i < times.size(); ++i) {
            const double interval = times[i] - times[i - 1];
            worstInterval = std::max(worstInterval, interval);
            deviationsUs.push_back(std::abs(interval - DMXConstants::frameInterval) * 1e6);
        }
        state.counters["ticks"] = static_cast<double>(times.size());
        // Intervals divided by the time they span: 441 stamps over 10 s give 44 Hz. Fewer than two
        // stamps have no interval, so the rate is 0.
        state.counters["rate_hz"] = times.size() > 1 ? (times.size() - 1) / (times.back() - times.front()) : 0;
        state.counters["dev_p50_us"] = percentile(deviationsUs, 0.5);
        state.counters["dev_p99_us"] = percentile(deviationsUs, 0.99);
        state.counters["dev_max_us"] =
            deviationsUs.empty() ? 0 : *std::max_element(deviationsUs.begin(), deviationsUs.end());
        // In units of the frame interval: near 1 is an even output, near 2 means a gap as long as
        // two periods.
        state.counters["worst_interval_periods"] = worstInterval / DMXConstants::frameInterval;
    }
}
// One iteration already lasts 10 seconds and collects hundreds of intervals.
BENCHMARK(BM_OutputPeriodJitter)->Iterations(1)->Unit(benchmark::kSecond);

// applyColorToFixtures over 200 RGB+dimmer fixtures with par settings (square curve, gamma).
class BenchApp final : public DMXApplicationContext {
public:
    DMXStateManager manager;
    std::map<std::string, FixtureProfile> profiles;
    // One shared profile per (profile, mode), as the application hands them out.
    std::shared_ptr<const FixtureProfile> profileFor(const PatchedFixture& fixture) const override {
        // The mode is part of the key because the same profile yields a different result per mode.
        // A kept entry is returned without looking at profiles again, so profiles must be filled
        // before the first lookup.
        auto key = std::make_pair(fixture.profileId(), fixture.selectedModeId());
        if (const auto kept = effective.find(key); kept != effective.end())
            return kept->second;
        const auto it = profiles.find(fixture.profileId());
        // An unknown profile gives null and is not kept, so a later lookup tries again.
        if (it == profiles.end())
            return nullptr;
        return effective[key] = std::make_shared<const FixtureProfile>(it->second.applyingMode(fixture.selectedModeId()));
    }
    // Mutable because profileFor is const yet fills it. There is no lock, so lookups must stay on
    // one thread.
    mutable std::map<std::pair<std::string, std::optional<std::string>>, std::shared_ptr<const FixtureProfile>> effective;
    void pauseScenePlaybackIfControlling(const PatchedFixture&) override {}
    DMXStateManager* dmxStateManager() const override { return const_cast<DMXStateManager*>(&manager); }
};

void BM_ApplyColorToFixtures(benchmark::State& state) {
    quietLogs();
    BenchApp app;
    app.profiles["rgbd"] = testing::rgbdPar();
    ParLightSettings par;
    par.dimmerCurve = DimmerCurve::square;
    par.gammaCorrection = 2.2f;
    std::vector<std::unique_ptr<PatchedFixture>> owned;
    std::vector<PatchedFixture*> fixtures;
    for (int i = 0; i < 200; ++i) {
        // Four addresses per fixture, so 128 of them fill a universe exactly: fixture 127 starts
        // at 509, fixture 128 at address 1 of universe 2.
        owned.push_back(std::make_unique<PatchedFixture>(fmt::format("f{}", i), "par", "rgbd", 1 + (i % 128) * 4,
                                                         1 + i / 128, true, FixtureSettingsContainer(par)));
        // The plain pointers stay valid while owned grows, because the vector moves the
        // unique_ptrs and not the fixtures.
        fixtures.push_back(owned.back().get());
    }
    std::uint8_t r = 0;
    // Red goes up by one per pass and wraps after 255, so successive passes never write the same
    // colour.
    for (auto _ : state)
        applyColorToFixtures(fixtures, {++r, 128, 40}, app, 0.8f);
    // Counts fixtures, so the reported rate is fixtures per second rather than calls.
    state.SetItemsProcessed(state.iterations() * 200);
}
BENCHMARK(BM_ApplyColorToFixtures)->Unit(benchmark::kMicrosecond);

// One compositor pass: 8 layers, each owning every address of 4 universes.
class IdleCoordinator final : public PlaybackLayerCoordinator {
public:
    // Does nothing, so the layers keep just the values the benchmark applies to them.
    void startLayerPlayback(const std::set<int>&) override {}
};

// Sets up the layers once and then times clock step and compositor pass together. The engine is
// declared before the compositor, which holds a plain pointer to it, and so outlives it.
void BM_CompositorTick(benchmark::State& state) {
    quietLogs();
    auto clock = std::make_shared<ManualClock>(1.0);
    DMXEngine engine(4, clock);
    PlaybackCompositor compositor(clock);
    compositor.setEngine(&engine);
    // A 512-channel fixture mixing HTP and LTP channels, patched once per universe.
    std::vector<ChannelDefinition> channels;
    // Each fourth channel is a pan, the rest are dimmers: 128 and 384 of the 512.
    for (int i = 0; i < 512; ++i)
        channels.push_back(testing::channel(i, i % 4 == 3 ? ChannelType::pan : ChannelType::dimmer));
    const std::map<std::string, FixtureProfile> profiles{{"wide", testing::profile("wide", channels)}};
    std::vector<std::unique_ptr<PatchedFixture>> fixtures;
    std::vector<PatchedFixture*> patch;
    for (int u = 1; u <= 4; ++u) {
        fixtures.push_back(std::make_unique<PatchedFixture>(fmt::format("w{}", u), "w", "wide", 1, u));
        patch.push_back(fixtures.back().get());
    }
    for (int l = 0; l < 8; ++l) {
        auto layer =
            PlaybackLayer::create(QUuid::createUuid(), QUuid::createUuid(), std::make_unique<IdleCoordinator>(), clock);
        layer->activateSceneConfig(patch, profiles);
        std::map<int, std::uint8_t> values;
        // Multiplying by the layer's number and wrapping to a byte gives the layers different
        // values: channel 200 is 200 in the first layer and 400 - 256 = 144 in the second.
        for (int i = 0; i < 512; ++i)
            values[i] = static_cast<std::uint8_t>(i * (l + 1));
        // Universes count from 0 here and from 1 in the patch above, so universe 0 is the one of
        // fixture w1.
        for (int u = 0; u < 4; ++u)
            layer->coordinator().onApplyChannels("w", 1, u, values, 0);
        layer->coordinator().onCommitTransition(1.0);  // every buffer fading
        // Levels run from 0.5 for the first layer to 0.85 for the eighth, so no two layers scale
        // alike.
        layer->masterLevel = 0.5f + 0.05f * static_cast<float>(l);
        compositor.activeLayers.push_back(layer);
    }
    for (auto _ : state) {
        // Moves time on by 1 ms, so each pass computes the fades at a new point.
        clock->advance(0.001);
        compositor.tick();
    }
}
BENCHMARK(BM_CompositorTick)->Unit(benchmark::kMicrosecond);

}  // namespace

// The library supplies main, which leaves no place for shared setup; each benchmark therefore
// calls quietLogs() itself.
BENCHMARK_MAIN();

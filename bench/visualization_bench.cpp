// The visualisation's hot path: one snapshot build over 512 and 2048 fixtures (a mix of moving
// heads with colour, strobe and gobo, and four-head laser bars), and one 3D frame packet built
// and encoded for 512 fixtures with heads. Reports median and p99 per build and bytes per frame.
// Run by hand: build/bench/visualization_bench

#include "dmx/engine/testing/profiles.h"
#include "stage/visualization/visualization_engine.h"
#include "stage/visualization/web_frame_packet.h"
#include "stage/visualization/web_scene_records.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

using namespace velumbra;
using testing::channel;
using testing::profile;

// Makes up a stage from two profiles and a fixed channel pattern, then times the engine on it.
// engineWith starts an engine with the patched fixtures and fills every universe, so the first
// snapshot already has data to work on. Each benchmark takes its own time stamps around the
// measured call and keeps one sample per iteration, which report turns into the median and p99.
// The frame benchmark calls fixtures() and profiles() again for its slot table, so both must give
// the same result each time for table and snapshot to match.
std::map<std::string, FixtureProfile> profiles() {
    auto head = profile("head", {channel(0, ChannelType::pan), channel(1, ChannelType::panFine),
                                 channel(2, ChannelType::tilt), channel(3, ChannelType::tiltFine),
                                 channel(4, ChannelType::dimmer), channel(5, ChannelType::red),
                                 channel(6, ChannelType::green), channel(7, ChannelType::blue),
                                 channel(8, ChannelType::strobe), channel(9, ChannelType::gobo)},
                        FixtureCategory::movingHead);
    auto bar = profile("bar", {channel(0, ChannelType::laserRed), channel(1, ChannelType::laserGreen),
                               channel(2, ChannelType::laserBlue), channel(3, ChannelType::laserPattern)},
                       FixtureCategory::laser);
    std::vector<HeadConfiguration> heads;
    // Each head has three channels behind the bar's own four: head 0 starts at 4 and head 3 at 13,
    // ending at 15. That gives the 16 channels set below, which is also the spacing fixtures()
    // uses.
    for (int i = 0; i < 4; ++i)
        heads.emplace_back(i, std::nullopt, 4 + i * 3,
                           std::vector{channel(0, ChannelType::laserRed), channel(1, ChannelType::laserGreen),
                                       channel(2, ChannelType::tilt)},
                           std::nullopt);
    bar.heads = heads;
    bar.channelCount = 16;
    return {{"head", head}, {"bar", bar}};
}

// 32 fixtures of 16 channels per universe; every fourth is a laser bar.
std::vector<PatchedFixtureAttributes> fixtures(int count) {
    std::vector<PatchedFixtureAttributes> list;
    for (int i = 0; i < count; ++i) {
        PatchedFixtureAttributes f;
        f.id = "fixture-" + std::to_string(i);
        f.name = f.id;
        f.profileId = i % 4 == 3 ? "bar" : "head";
        // Universes count from 1 here. Fixture 31 starts at 31 * 16 + 1 = 497 and ends at 512, the
        // last channel, and fixture 32 starts universe 2 at address 1.
        f.universe = i / 32 + 1;
        f.dmxAddress = (i % 32) * 16 + 1;
        list.push_back(f);
    }
    return list;
}

// The same seed gives the same bytes on every run, which keeps runs comparable. As 37 is odd, the
// values pass through all 256 before repeating, and each seed shifts them by 11: with seed 1, byte
// 2 is 74 + 11 = 85.
std::vector<std::uint8_t> busyUniverse(int seed) {
    std::vector<std::uint8_t> bytes(512);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = std::uint8_t((i * 37 + std::size_t(seed) * 11) % 256);
    return bytes;
}

// Sorts the caller's samples in place and needs at least one. The p99 index is rounded down: 200
// samples give index 198, while with 100 or fewer it is the last index, so p99 is then simply the
// slowest sample.
void report(benchmark::State& state, std::vector<double>& micros) {
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

std::unique_ptr<VisualizationEngine> engineWith(int count) {
    auto engine = std::make_unique<VisualizationEngine>(false);
    // Rounds up to whole universes: 512 fixtures need 16, 2048 need 64, and 33 would need 2.
    const int universes = (count + 31) / 32;
    engine->start(fixtures(count), profiles(), universes);
    // The index passed here starts at 0, whereas the fixtures number their universes from 1.
    for (int u = 0; u < universes; ++u)
        engine->setChannels(busyUniverse(u), u);
    return engine;
}

void BM_SnapshotBuild(benchmark::State& state) {
    auto engine = engineWith(int(state.range(0)));
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        engine->updateSnapshot();
        // The elapsed time is worked out before push_back runs, so growth of the vector is left
        // out of the samples, though it does count in the library's own figure.
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        benchmark::DoNotOptimize(engine->currentSnapshot());
    }
    report(state, micros);
}
BENCHMARK(BM_SnapshotBuild)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond);

void BM_FramePacketBuildAndEncode(benchmark::State& state) {
    auto engine = engineWith(512);
    engine->updateSnapshot();
    // Copied out once, so every iteration encodes the same frame. The dereference relies on the
    // updateSnapshot call above.
    const auto snapshot = *engine->currentSnapshot();
    SlotTable table;
    StageLayout layout;
    // Called for what it enters in table, which the frame packets are built with; its result is
    // dropped.
    WebSceneStatic::build(layout, fixtures(512), profiles(), "full", false, table);
    std::vector<double> micros;
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto text = encodeWebRecord(WebFramePacket::build(snapshot, table));
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        // An encoding that gives no text counts as 0 bytes, and the counter shows the last frame
        // only.
        bytes = text ? text->size() : 0;
    }
    report(state, micros);
    state.counters["bytes_per_frame"] = double(bytes);
}
BENCHMARK(BM_FramePacketBuildAndEncode)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// One step of the semantic test tool's sequence playback, as a timer firing applies it: the
// generated step's values, their resolution for a 100-channel, 33-head profile at the test
// position, and the virtual fixture's write (footprint zeroed, bytes written, snap, universe 0
// handed to the visualisation). The state runs over an in-memory store and document database.
// Run by hand: build/bench/semantic_test_bench (target: median well under 1 ms).

#include "dmx/output/physical_output_provider.h"
#include "dmx/output/siudi_interface.h"
#include "dmx/output/usb_dmx_interface.h"
#include "model/patched_fixture_store.h"
#include "platform/document_database_embedded.h"
#include "platform/local_object_store.h"
#include "platform/user_defaults.h"
#include "show/programs/ui/semantic_test_model.h"
#include "show/scenes/show_record_store.h"
#include "state/app_state.h"
#include "state/app_state_stage.h"
#include "state/semantic_test_state.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace velumbra {
namespace {

// Measures one playback step of the semantic test: step values are derived, resolved against a
// synthetic 100-channel profile and written to the virtual fixture. The profile and the generated
// sequence are built once, and the timed loop walks through the sequence in a circle. Each step is
// also clocked by hand, because the library's own figure is an average while the counters report
// the median and the 99th percentile. The application state and the services it uses are set up
// before the loop and stay out of both measurements.
constexpr int kHeads = 33;  // with the dimmer: 100 channels

ChannelDefinition benchChannel(std::int64_t index, ChannelType type, std::string name) {
    ChannelDefinition channel;
    channel.index = index;
    channel.type = type;
    channel.name = name;
    // The name is copied into the field above before it is moved here; with the two lines swapped,
    // the plain name would come out empty.
    channel.semanticName = std::move(name);
    return channel;
}

FixtureProfile stripProfile() {
    std::vector<ChannelDefinition> channels{benchChannel(0, ChannelType::dimmer, "dimmer")};
    std::vector<HeadConfiguration> heads;
    for (int h = 1; h <= kHeads; ++h) {
        // Channel 0 is the dimmer, so the heads start at 1 and take three channels each: head 1
        // has 1 to 3, head 2 has 4 to 6 and head 33 has 97 to 99.
        const std::int64_t offset = 1 + 3 * (h - 1);
        const std::string head = "head" + std::to_string(h);
        channels.push_back(benchChannel(offset, ChannelType::red, head + "Red"));
        channels.push_back(benchChannel(offset + 1, ChannelType::green, head + "Green"));
        channels.push_back(benchChannel(offset + 2, ChannelType::blue, head + "Blue"));
        // Head indexes count from 0 although the channel names count from 1. Inside a head the
        // channel indexes restart at 0 and are relative to the head's offset.
        heads.emplace_back(h - 1, std::nullopt, offset,
                           std::vector<ChannelDefinition>{benchChannel(0, ChannelType::red, "red"),
                                                          benchChannel(1, ChannelType::green, "green"),
                                                          benchChannel(2, ChannelType::blue, "blue")},
                           std::nullopt);
    }
    // The channel count is taken from the list, 1 + 33 * 3 = 100, so it follows kHeads when that
    // changes.
    FixtureProfile profile("bench-strip", "Bench strip", "Bench", std::int64_t(channels.size()), channels,
                           FixtureCategory::ledBar);
    profile.heads = std::move(heads);
    return profile;
}

// Takes the values by copy, so sorting leaves the caller's samples in the order they were
// measured. An empty list gives 0.
double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // Picks an existing sample without interpolating: 5 values at p = 0.5 give index 2. The clamp
    // matters at p = 1, where the product equals the size and would point past the end.
    return values[std::min(values.size() - 1, std::size_t(double(values.size()) * p))];
}

void BM_PlayedSequenceStep(benchmark::State& bm) {
    auto store = LocalObjectStore::inMemory(
        {patchedFixtureEntitySchema(), lightingSceneEntitySchema(), fixtureGroupEntitySchema(), cueListEntitySchema()});
    auto defaults = UserDefaults::inMemory();
    auto scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    AppStateServices services;
    // A plain pointer: the defaults are declared before the state, and so are destroyed after it.
    services.defaults = defaults.get();
    services.scheduler = scheduler;
    // The engine clock comes from the same scheduler that is handed over for delayed tasks, so
    // both run on one time.
    services.engineClock = scheduler->sharedClock();
    services.outputs = std::make_shared<PhysicalOutputProvider>(*defaults, std::make_shared<USBDMXInterface>(),
                                                                std::make_shared<SIUDIInterface>());
    services.shows = std::make_shared<ShowService>();
    services.database = std::make_shared<EmbeddedDocumentDatabase>(EmbeddedDocumentDatabaseOptions{});
    AppState state(*store, std::move(services));
    SemanticTestState& test = state.stage().semanticTestState();
    const FixtureProfile profile = stripProfile();
    // The fixture names its profile only by id; the profile object itself is passed along with
    // each resolve and write below.
    test.setVirtualFixture(std::make_shared<PatchedFixture>(SemanticTestState::virtualFixtureId, profile.name,
                                                            profile.id, 400, 1));
    SequenceInputs inputs;
    inputs.type = PresetSequenceLibrary::PresetType::colorChase;
    inputs.colorNames = {"red", "blue", "amber"};
    const auto steps = generateTestSequence(inputs, &profile);

    std::vector<double> micros;
    std::size_t next = 0;
    for (auto _ : bm) {
        const auto begin = std::chrono::steady_clock::now();
        const StepSlotValues values = stepTestValues(steps[next]);
        test.writeVirtualFixture(test.resolve(values, profile, state), profile, state);
        // The end time is read while the argument is evaluated, before the vector can grow, so a
        // reallocation never counts towards a sample.
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count());
        // Wraps to the first step after the last one. The sequence must not be empty, since the
        // remainder would then divide by zero.
        next = (next + 1) % steps.size();
    }
    bm.counters["median_us"] = percentile(micros, 0.5);
    bm.counters["p99_us"] = percentile(micros, 0.99);
    bm.counters["channels"] = double(profile.channelCount);
}
BENCHMARK(BM_PlayedSequenceStep)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velumbra

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Debug and info messages would add their formatting and output to the measured steps;
    // warnings still get through.
    QLoggingCategory::setFilterRules(QStringLiteral("com.velumbra.*.debug=false\ncom.velumbra.*.info=false"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// What the step/slot inspector pays for every read of the slot values: one presentation of a
// 40-channel slot (resolution, value keys, derived colour and intensity). Aim: under 0.5 ms.
#include "show/programs/ui/scene_step_control_store.h"

#include <benchmark/benchmark.h>

#include <fmt/format.h>

namespace {

using namespace velumbra;

FixtureProfile fortyChannelProfile() {
    std::vector<ChannelDefinition> channels;
    const ChannelType types[] = {ChannelType::dimmer, ChannelType::red, ChannelType::green, ChannelType::blue,
                                 ChannelType::white};
    for (int i = 0; i < 40; ++i) {
        ChannelDefinition channel;
        channel.index = i;
        channel.type = i < 40 - 5 ? ChannelType::custom : types[i - 35];
        channel.name = i < 35 ? fmt::format("Custom {}", i) : std::string();
        channels.push_back(channel);
    }
    return FixtureProfile("bench-40", "Bench 40", "Bench", 40, std::move(channels));
}

void BM_PresentFortyChannelSlot(benchmark::State& state) {
    const FixtureProfile profile = fortyChannelProfile();
    const StepSlotValues values(RGBColor{255, 120, 0}, 0.8f, {{"strobe", 8}});
    for (auto _ : state)
        benchmark::DoNotOptimize(stepslot::presentedValues(values, &profile, nullptr, nullptr));
}
BENCHMARK(BM_PresentFortyChannelSlot)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();

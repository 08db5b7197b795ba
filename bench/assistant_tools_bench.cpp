// The assistant's tool-call dispatcher on the largest calls a model sends: program_scene with
// 64 steps of 16 slotCount (about 200 KB of arguments, parsing included) and modify_scene with 200
// operations, median and p99 per call; and the catalogue: the first and a later
// `toolDefinitions(true)` and the wrapped "tools" array of a request (bytes, median).

#include "assistant/tools/scene_editing_functions.h"

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace velumbra {
namespace {

// Measures the scene-editing tool calls and the tool catalogue with per-iteration wall-clock
// samples, turned into counters by percentileOf. Two generators write the JSON arguments as text
// before the loop; runToolCall then parses and dispatches that text afresh in each pass. The three
// catalogue benchmarks depend on the order they are registered in, since the first one has to make
// the process's first call to toolDefinitions.
double percentileOf(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(double(values.size()) * p))];
}

// Doubled braces in these format strings come out as single ones, and the leading {} takes the
// comma that separates an entry from the one before it.
std::string programSceneArguments(int steps, int slotCount) {
    std::string fixtures;
    for (int s = 0; s < slotCount; ++s)
        fixtures += fmt::format(R"({}"Moving Head {}":{{"profile_id":"generic-moving-head","mode_id":"16ch"}})",
                                s ? "," : "", s + 1);
    std::string stepList;
    for (int i = 0; i < steps; ++i) {
        std::string values;
        // The numbers vary by step and slot so that entries differ: i = 3, s = 2 gives "Moving
        // Head 3" with r 23, b 18, intensity 0.5 and x 0.2. The names have to match those written
        // into fixtures above.
        for (int s = 0; s < slotCount; ++s)
            values += fmt::format(
                R"({}"Moving Head {}":{{"color":[{{"r":{},"g":40,"b":200}},"warm amber",{{"r":0,"g":255,"b":{}}}],)"
                R"("intensity":0.{},"aim":{{"x":0.{},"y":0.5,"height":3}},"zoom":"wide",)"
                R"("channels":{{"pan_fine":127.5,"tilt_fine":{},"macro":0}}}})",
                s ? "," : "", s + 1, (i * 7 + s) % 256, s * 9 % 256, (i + s) % 10, s % 10, i % 256);
        stepList += fmt::format(R"({}{{"name":"Step {}","fade_ms":{},"hold_ms":1500,"tracking_mode":"block","values":{{{}}}}})",
                                i ? "," : "", i + 1, 100 * (i % 5), values);
    }
    return fmt::format(R"({{"name":"Big Chase","loop":true,"fixtures":{{{}}},"steps":[{}]}})", fixtures, stepList);
}

std::string modifySceneArguments(int operations) {
    std::string list;
    for (int i = 0; i < operations; ++i) {
        std::string op;
        // Four kinds of operation take turns, so 200 operations are 50 of each; the numeric step
        // indexes stay within 0 to 63.
        switch (i % 4) {
        case 0:
            op = fmt::format(R"({{"action":"update_step","slot":"Wash {}","changes":{{"color":"red","intensity":0.5}},"step_index":{}}})",
                             i % 16, i % 64);
            break;
        case 1:
            // Has no arguments, yet it goes through fmt::format so that its doubled braces become
            // single ones like the others.
            op = fmt::format(R"({{"action":"update_step","values":{{"A":{{"aim":"down"}},"B":{{"zoom":0.3}}}},"step_index":"all"}})");
            break;
        case 2:
            op = fmt::format(R"({{"action":"set_timing","fade_ms":{},"hold_ms":900,"step_index":{}}})", i, i % 64);
            break;
        default:
            op = fmt::format(R"({{"action":"add_step","after":{},"values":{{"Wash":{{"color":{{"r":1,"g":2,"b":3}}}}}}}})", i % 64);
        }
        // The parentheses are needed: without them op would belong to the empty-string branch
        // alone, and later operations would add just a comma.
        list += (i ? "," : "") + op;
    }
    return fmt::format(R"({{"operations":[{}]}})", list);
}

void runToolCall(benchmark::State& state, const char* name, const std::string& arguments) {
    std::vector<double> micros;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        // Parsing is inside the sample; action is destroyed after the sample is taken, so its
        // release is not counted.
        auto action = SceneEditingFunctions::handleToolCall(name, parseJson(arguments));
        benchmark::DoNotOptimize(action);
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count());
    }
    state.counters["median_us"] = percentileOf(micros, 0.5);
    state.counters["p99_us"] = percentileOf(micros, 0.99);
    state.counters["argument_bytes"] = double(arguments.size());
}

void BM_ProgramScene64Steps16Slots(benchmark::State& state) {
    runToolCall(state, "program_scene", programSceneArguments(64, 16));
}
BENCHMARK(BM_ProgramScene64Steps16Slots)->Unit(benchmark::kMicrosecond);

void BM_ModifyScene200Operations(benchmark::State& state) {
    runToolCall(state, "modify_scene", modifySceneArguments(200));
}
BENCHMARK(BM_ModifyScene200Operations)->Unit(benchmark::kMicrosecond);

// The very first call builds every definition; it runs once per process, so it is timed alone.
void BM_FirstToolDefinitions(benchmark::State& state) {
    // A static initialiser runs once even if the library enters this function again. The figure is
    // the first call's just as long as this benchmark stays registered above the two below, which
    // call toolDefinitions too.
    static const double firstMicros = [] {
        const auto begin = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(SceneEditingFunctions::toolDefinitions(true));
        return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count();
    }();
    for (auto _ : state)
        benchmark::DoNotOptimize(firstMicros);
    state.counters["first_us"] = firstMicros;
}
BENCHMARK(BM_FirstToolDefinitions)->Iterations(1);

void BM_LaterToolDefinitions(benchmark::State& state) {
    std::vector<double> micros;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        // If a filter picks this benchmark alone, its first sample is the process's first call;
        // over many samples the median is hardly moved by it.
        benchmark::DoNotOptimize(SceneEditingFunctions::toolDefinitions(true));
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count());
    }
    state.counters["median_us"] = percentileOf(micros, 0.5);
}
BENCHMARK(BM_LaterToolDefinitions)->Unit(benchmark::kMicrosecond);

// The request's "tools" array: each definition wrapped as a function, written compactly.
void BM_WrappedToolsArray(benchmark::State& state) {
    std::vector<double> micros;
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        Json wrapped = Json::array();
        // Each definition is copied into its wrapper, so the catalogue itself is not changed; that
        // copying is part of the sample.
        for (const Json& definition : SceneEditingFunctions::toolDefinitions(true))
            wrapped.push_back(Json{{"type", "function"}, {"function", definition}});
        const std::string text = wrapped.dump();
        bytes = text.size();
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count());
    }
    state.counters["median_us"] = percentileOf(micros, 0.5);
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_WrappedToolsArray)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velumbra

BENCHMARK_MAIN();

// Decoding cost of the strict JSON helpers on a small record.
#include "model/any_codable.h"
#include "platform/json_coding.h"

#include <benchmark/benchmark.h>

namespace {

using velumbra::Json;

// Times two ways of decoding documents that are parsed before the loop, so reading the text adds
// nothing to the figures: a whole object into one AnyCodable, and three fields fetched by key and
// type.
void BM_AnyCodableDecode(benchmark::State& state) {
    const Json doc = Json::parse(R"({"universe":1,"fade":0.25,"name":"front wash","tags":[1,2,3],"on":true})");
    for (auto _ : state)
        benchmark::DoNotOptimize(doc.get<velumbra::AnyCodable>());
}
BENCHMARK(BM_AnyCodableDecode);

void BM_StrictFields(benchmark::State& state) {
    // All three keys exist with matching types, so only successful lookups are timed.
    const Json doc = Json::parse(R"({"universe":1,"fade":0.25,"name":"front wash"})");
    for (auto _ : state) {
        benchmark::DoNotOptimize(velumbra::requireField<int>(doc, "universe"));
        benchmark::DoNotOptimize(velumbra::requireField<double>(doc, "fade"));
        benchmark::DoNotOptimize(velumbra::requireField<std::string>(doc, "name"));
    }
}
BENCHMARK(BM_StrictFields);

}  // namespace

BENCHMARK_MAIN();

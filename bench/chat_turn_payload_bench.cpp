// The chat view model's turn-log payload on a 200-fixture show: 60 visible messages, a program of
// 4 slots × 8 steps before and after, a reply of 10 tool-call records; median and p99 per call.

#include "assistant/chat/scene_chat_types.h"
#include "cloud/sync/scene_config_sync_manager.h"
#include "dmx/output/physical_output_provider.h"
#include "dmx/output/siudi_interface.h"
#include "dmx/output/usb_dmx_interface.h"
#include "model/patched_fixture_store.h"
#include "platform/document_database_embedded.h"
#include "platform/keychain.h"
#include "platform/local_object_store.h"
#include "platform/user_defaults.h"
#include "show/scenes/show_record_store.h"
#include "state/app_state.h"
#include "state/scene_chat_view_model.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace velumbra {
namespace {

// Indexed by f % 4 for the patch and by slot number for the program, so it must keep at least four
// entries.
constexpr const char* kPayloadBenchProfiles[] = {"lumora-par-7x10-rgb", "lumora-bar-8-rgb", "vireo-spot-230",
                                                 "vireo-wash-19"};

// Sorts its own copy and returns 0 for an empty list, so a run without samples still yields a
// counter.
double payloadBenchPercentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // Cuts p times the count to a whole index and holds it to the last element: of 200 samples,
    // 0.5 picks index 100, and a p of 1 would pick index 199 instead of running past the end.
    return values[std::min(values.size() - 1, std::size_t(double(values.size()) * p))];
}

// Builds the show, the chat history, the program and the reply once, outside the timed loop, then
// calls buildTurnPayload repeatedly on the same unchanged inputs.
void BM_TurnPayloadOfSixtyMessages(benchmark::State& bm) {
    auto store = LocalObjectStore::inMemory(
        {patchedFixtureEntitySchema(), lightingSceneEntitySchema(), fixtureGroupEntitySchema(), cueListEntitySchema()});
    // Nineteen fixtures share a universe, 26 addresses apart: fixture 18 starts at 469, fixture 19
    // at address 1 of universe 2, and fixture 199 at 235 of universe 11.
    for (int f = 0; f < 200; ++f)
        storePatchedFixture(*store, PatchedFixture(fmt::format("fx-{}", f), fmt::format("Fixture {}", f + 1),
                                                   kPayloadBenchProfiles[f % 4], 1 + (f % 19) * 26, 1 + f / 19));
    store->save();
    auto defaults = UserDefaults::inMemory();
    auto scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    AppStateServices services;
    // A plain pointer: the defaults are declared before the state and so outlive it.
    services.defaults = defaults.get();
    services.scheduler = scheduler;
    // The engine reads the scheduler's own clock, so delayed tasks and the engine share one idea
    // of time.
    services.engineClock = scheduler->sharedClock();
    services.outputs = std::make_shared<PhysicalOutputProvider>(*defaults, std::make_shared<USBDMXInterface>(),
                                                                std::make_shared<SIUDIInterface>());
    services.shows = std::make_shared<ShowService>();
    auto database = std::make_shared<EmbeddedDocumentDatabase>(EmbeddedDocumentDatabaseOptions{});
    services.database = database;
    // Built on the same database object as services.database, so scene programs and the rest of
    // the state work on one set of documents.
    services.scenePrograms = std::make_shared<SceneConfigSyncManager>(database);
    AppState state(*store, std::move(services));

    // No key: every send adds the operator's message and the key hint.
    Keychain::setShared(Keychain::inMemory());
    SceneChatViewModel vm(state, std::nullopt);
    // Loops on the message count, not on the number of sends. With two messages per send it takes
    // 30 sends, and the texts name steps 0, 2, 4 and so on. It ends only because each send adds to
    // the list.
    while (vm.messages().size() < 60) {
        vm.setInputText(fmt::format("Make step {} of the chase warmer and a little slower, please", vm.messages().size()));
        vm.send();
    }
    SceneConfig program;
    program.id = "BENCH";
    program.name = "Bench";
    // The keys slot-0 to slot-3 must match those used in the step values below, which refer to
    // slots by key.
    for (int s = 0; s < 4; ++s)
        program.fixtures[fmt::format("slot-{}", s)] = SceneFixtureSlot(kPayloadBenchProfiles[s], std::nullopt, 8);
    // Eight steps with a value for each of the four slots, 32 slot values in all.
    for (int i = 0; i < 8; ++i) {
        std::map<std::string, StepSlotValues> values;
        for (int s = 0; s < 4; ++s)
            values[fmt::format("slot-{}", s)] =
                StepSlotValues(std::nullopt, 0.8, std::map<std::string, std::uint8_t>{{"red", 200}, {"green", 40}});
        program.steps.push_back(SceneStep(fmt::format("step-{}", i), fmt::format("Step {}", i + 1), 500, 1500, values));
    }
    // The program must be loaded before the snapshot is taken. Nothing edits it afterwards, so the
    // payload's before and after states describe the same program at full size.
    vm.loadConfig(program);
    const Json before = vm.configJSONObject();

    SceneChatResponse reply;
    reply.text = "Warmed up the chase and slowed it a little.";
    reply.exitReason = "text";
    reply.iterationCount = 3;
    // The iteration numbers run 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, which agrees with the iterationCount
    // of 3 above.
    for (int k = 0; k < 10; ++k) {
        ChatToolCallRecord record;
        record.iteration = k / 4;
        record.id = fmt::format("call_{}", k);
        record.name = "modify_scene";
        record.argumentsString = R"({"operations":[{"action":"set_values","step":2,"values":{"slot-1":{"intensity":0.6}}}]})";
        record.parseSucceeded = record.success = record.isSceneMutation = true;
        // Names steps 1 to 8 and then 1 and 2 again, while the arguments string is the same in all
        // ten records.
        record.actionDescription = fmt::format("Set values in step {}", k % 8 + 1);
        record.toolResultJSON = R"({"success":true,"result":"Modified scene \"Bench\" — 1 operation"})";
        reply.toolCallRecords.push_back(record);
    }

    std::vector<double> micros;
    std::int64_t bytes = 0;
    for (auto _ : bm) {
        const auto begin = std::chrono::steady_clock::now();
        auto payload = vm.buildTurnPayload(&reply, "Make it warmer", before);
        // The clock is read before push_back runs, so growth of the sample list stays out of the
        // sample.
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count());
        bytes = payload.bytes;
        // Keeps the compiler from dropping a payload that is otherwise read only for its size.
        benchmark::DoNotOptimize(payload);
    }
    bm.counters["median_us"] = payloadBenchPercentile(micros, 0.5);
    bm.counters["p99_us"] = payloadBenchPercentile(micros, 0.99);
    // Kilobytes of 1000 bytes, not 1024.
    bm.counters["payload_kB"] = double(bytes) / 1000.0;
}
// The iteration count is left to the library, which may call the function several times while
// finding one; the whole setup is then built again, but outside the timed loop.
BENCHMARK(BM_TurnPayloadOfSixtyMessages)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velumbra

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("com.velumbra.*.debug=false\ncom.velumbra.*.info=false"));
    // Must come before the view model is built: a key from the environment would undo the keyless
    // setup, in which each send ends with a hint and no request.
    qunsetenv("OPENAI_API_KEY");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

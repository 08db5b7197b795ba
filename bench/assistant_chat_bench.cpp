// The assistant's chat client without the network: one reply of 10 tool calls on a 200-fixture
// show (read, dispatched, applied on the real state, answered), and the body of a request of 40
// messages with the 23 tools built and serialised; median and p99 per call.

#include "assistant/actions/scene_chat_action_applier.h"
#include "assistant/chat/scene_chat_client.h"
#include "assistant/tools/scene_editing_functions.h"
#include "cloud/sync/scene_config_sync_manager.h"
#include "dmx/output/physical_output_provider.h"
#include "dmx/output/siudi_interface.h"
#include "dmx/output/usb_dmx_interface.h"
#include "model/patched_fixture_store.h"
#include "platform/document_database_embedded.h"
#include "platform/local_object_store.h"
#include "platform/user_defaults.h"
#include "show/scenes/show_record_store.h"
#include "state/app_state.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace velumbra {
namespace {

// The reply builder gives slot s the profile at index s, so "slot1", the one its edits recolour,
// is the 8-head bar.
constexpr const char* kChatBenchProfiles[] = {"lumora-par-7x10-rgb", "lumora-bar-8-rgb", "vireo-spot-230",
                                              "vireo-wash-19"};

// Works on a copy, so the samples stay in measuring order for the second call. The index is n * p
// rounded down and held to the last sample: 5 samples give index 2 for the median and index 4, the
// slowest, for p99.
double chatBenchPercentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(double(values.size()) * p))];
}

// A complete application state over in-memory stores, so that answered tool calls do their real
// work. The state is declared after the store and defaults it is built from, and the applier after
// the state whose context it uses, so destruction runs from the user to the used.
struct ChatBenchShow {
    std::unique_ptr<LocalObjectStore> store = LocalObjectStore::inMemory(
        {patchedFixtureEntitySchema(), lightingSceneEntitySchema(), fixtureGroupEntitySchema(), cueListEntitySchema()});
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<ManualDelayedTaskScheduler> scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    std::unique_ptr<AppState> state;
    SceneChatActionApplier applier;

    ChatBenchShow() {
        for (int f = 0; f < 200; ++f)
            storePatchedFixture(*store, PatchedFixture(fmt::format("fx-{}", f), fmt::format("Fixture {}", f + 1),
                                                       kChatBenchProfiles[f % 4], 1 + (f % 19) * 26, 1 + f / 19));
        // Saved before the state is created, so the 200 fixtures are already in the store it
        // opens.
        store->save();
        AppStateServices services;
        services.defaults = defaults.get();
        services.scheduler = scheduler;
        services.engineClock = scheduler->sharedClock();
        services.outputs = std::make_shared<PhysicalOutputProvider>(*defaults, std::make_shared<USBDMXInterface>(),
                                                                    std::make_shared<SIUDIInterface>());
        services.shows = std::make_shared<ShowService>();
        // Shared by the state and the scene-program manager; with two databases, a program saved
        // through one would not be found through the other.
        auto database = std::make_shared<EmbeddedDocumentDatabase>(EmbeddedDocumentDatabaseOptions{});
        services.database = database;
        services.scenePrograms = std::make_shared<SceneConfigSyncManager>(database);
        state = std::make_unique<AppState>(*store, std::move(services));
        // Comes before the applier is set up and before any call is applied, so the scene programs
        // already have a show and a user.
        state->sceneConfigSyncManager().startSync("show", "user");
        applier = SceneChatActionApplier(state->assistantContext());
    }
    // Runs the queued Qt events and then the scheduler's work without moving the manual clock.
    void settle() {
        QCoreApplication::processEvents();
        scheduler->advance(0);
    }
};

// A reply as the endpoint sends it: a program of 4 slots × 8 steps, eight step edits of it
// through modify_scene, and a library look-up.
std::string tenCallReply() {
    Json steps = Json::array();
    for (int i = 0; i < 8; ++i) {
        // Colour and intensity depend on the step alone, so all four slots of a step look alike:
        // step 3 is red at 0.3. Odd steps are red and even ones blue, so the later change to green
        // alters every step.
        Json values = Json::object();
        for (int s = 0; s < 4; ++s)
            values[fmt::format("slot{}", s)] = Json{{"color", i % 2 ? "red" : "blue"}, {"intensity", 0.1 * i}};
        steps.push_back(Json{{"fade_ms", 200}, {"hold_ms", 800}, {"values", values}});
    }
    Json fixtures = Json::object();
    for (int s = 0; s < 4; ++s)
        fixtures[fmt::format("slot{}", s)] = Json{{"profile_id", kChatBenchProfiles[s]}};
    Json calls = Json::array();
    // Appends one call in the wire's form. The arguments go in as JSON text inside a string, not
    // as a nested object, so the reader has to parse twice, and that second parse is part of what
    // is measured. The id uses the length before the append, which numbers the calls call_0 to
    // call_9.
    auto call = [&](const std::string& name, const Json& arguments) {
        calls.push_back(Json{{"id", fmt::format("call_{}", calls.size())},
                             {"type", "function"},
                             {"function", Json{{"name", name}, {"arguments", arguments.dump()}}}});
    };
    // Has to be the first call: it creates the slots and steps that the edits refer to by name and
    // index.
    call("program_scene", Json{{"name", "Bench"}, {"fixtures", fixtures}, {"steps", steps}});
    // One call per step, 0 to 7, so each edit hits an existing step of the program. With the
    // program before and the look-up after, this makes ten calls.
    for (int k = 0; k < 8; ++k)
        call("modify_scene",
             Json{{"operations", Json::array({Json{{"action", "update_step"},
                                                   {"step_index", k},
                                                   {"slot_name", "slot1"},
                                                   {"changes", Json{{"color", "green"}}}}})}});
    call("get_available_profiles", Json{{"query", "wash"}});
    return Json{{"choices", Json::array({Json{{"message", Json{{"role", "assistant"}, {"content", nullptr},
                                                               {"tool_calls", calls}}},
                                              {"finish_reason", "tool_calls"}}})}}
        .dump();
}

void BM_ReplyOfTenToolCalls(benchmark::State& bm) {
    ChatBenchShow show;
    SceneChatClient client(SceneChatClient::Environment{});
    // The text is built once; only reading it belongs to the measured part.
    const std::string body = tenCallReply();
    std::vector<double> micros;
    for (auto _ : bm) {
        // Declared outside the call loop and captured by reference below, so all ten calls edit
        // one scene and each sees what the earlier ones did. A new one for each iteration keeps a
        // reply from starting on the previous result.
        SceneConfig config;
        config.id = "BENCH";
        const auto begin = std::chrono::steady_clock::now();
        // Dereferenced below without a check, which relies on the fixed body being a well-formed
        // reply; a change to tenCallReply() has to keep it parseable.
        const auto reply = SceneChatWire::parseResponse(body);
        std::size_t answered = 0;
        // Stays true once any call has been productive and is handed to each later call, so the
        // answers can depend on what came before and the calls must be answered in order.
        bool productive = false;
        for (const auto& call : reply->toolCalls) {
            auto answer = client.answerToolCall(call, 0, 0, productive, [&](const SceneEditAction& action) {
                return show.applier.apply(action, config);
            });
            productive = productive || answer.productive;
            // The summed length gives the answers a visible use, so the compiler cannot drop the
            // work behind them.
            answered += answer.content.size();
        }
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count());
        benchmark::DoNotOptimize(answered);
        bm.PauseTiming();
        show.settle();  // the binding saves run outside the measured reply
        bm.ResumeTiming();
    }
    bm.counters["median_us"] = chatBenchPercentile(micros, 0.5);
    bm.counters["p99_us"] = chatBenchPercentile(micros, 0.99);
}
BENCHMARK(BM_ReplyOfTenToolCalls)->Unit(benchmark::kMillisecond);

void BM_RequestOfFortyMessages(benchmark::State& bm) {
    // Two system messages of the sizes a 200-fixture show gives, then 38 turns.
    std::vector<Json> messages{Json{{"role", "system"}, {"content", std::string(9'100, 's')}},
                               Json{{"role", "system"}, {"content", std::string(59'500, 'd')}}};
    // Each round adds a user request, the assistant's tool call and the tool's answer, the last
    // two tied by the same call id. The count goes 2, 5, 8 and so on to 38, and the thirteenth
    // round takes it to 41.
    for (int k = 0; messages.size() < 40; ++k) {
        messages.push_back(Json{{"role", "user"}, {"content", fmt::format("Make step {} warmer and slower", k)}});
        messages.push_back(Json{{"role", "assistant"},
                                {"tool_calls", Json::array({Json{{"id", fmt::format("call_{}", k)},
                                                                 {"type", "function"},
                                                                 {"function", Json{{"name", "modify_scene"},
                                                                                   {"arguments", R"({"operations":[]})"}}}}})}});
        messages.push_back(Json{{"role", "tool"},
                                {"tool_call_id", fmt::format("call_{}", k)},
                                {"content", R"({"success":true,"result":"Modified scene \"Warm\" — 1 operation"})"}});
    }
    // Drops the one message too many, the last tool answer, so the conversation ends on an
    // assistant tool call. The size counts here, not the sense of the exchange.
    messages.resize(40);
    // Held by reference outside the loop: the catalogue is ready beforehand, while wrapping its
    // tools is repeated for every request and therefore measured.
    const auto& catalogue = SceneEditingFunctions::allTools();
    std::vector<double> micros;
    std::size_t bytes = 0;
    for (auto _ : bm) {
        const auto begin = std::chrono::steady_clock::now();
        std::vector<Json> tools;
        // One allocation for the whole list, so the sample is not burdened with the vector
        // growing.
        tools.reserve(catalogue.size());
        for (const Json& schema : catalogue)
            tools.push_back(SceneChatWire::wrapTool(schema));
        const QByteArray body = SceneChatWire::requestBody("gpt-4.1", messages, tools, 4096);
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count());
        // Identical for each iteration since the inputs do not change, so keeping the last value
        // is enough.
        bytes = std::size_t(body.size());
        benchmark::DoNotOptimize(body);
    }
    bm.counters["median_us"] = chatBenchPercentile(micros, 0.5);
    bm.counters["p99_us"] = chatBenchPercentile(micros, 0.99);
    // In units of 1000 bytes. The two system messages alone account for 68.6, so they set the
    // scale of the body.
    bm.counters["body_kB"] = double(bytes) / 1000.0;
}
BENCHMARK(BM_RequestOfFortyMessages)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velumbra

int main(int argc, char** argv) {
    // The state's queued work is run through this object's event processing, so it has to be there
    // before the benchmarks start.
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("com.velumbra.*.debug=false\ncom.velumbra.*.info=false"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

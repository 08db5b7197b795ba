// The console routes over a real application state (500 moving heads in 50 groups of 10, and
// one group of 100) whose console store writes an embedded document database file:
// "GET /state/vc" for a full 32 x 24 page (768 widgets, a quarter of them XY pads resolving
// their group's heads) and "POST /vc/setXY" on the 100-head group, one drag step per request.
// Microseconds per request, run through the route table on the main thread as the server runs
// it (HTTP framing left out).
//
// Run: build/bench/console_routes_bench
#include "bridge/mcp_bridge_handlers.h"
#include "bridge/mcp_bridge_replies.h"
#include "bridge/mcp_route_table.h"
#include "dmx/output/physical_output_provider.h"
#include "dmx/output/siudi_interface.h"
#include "dmx/output/usb_dmx_interface.h"
#include "model/patched_fixture_store.h"
#include "platform/document_database_embedded.h"
#include "platform/format.h"
#include "platform/local_object_store.h"
#include "platform/user_defaults.h"
#include "show/console/virtual_console_store.h"
#include "show/scenes/fixture_group.h"
#include "show/scenes/show_record_store.h"
#include "state/app_state.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace velumbra {
namespace {

// Must be a multiple of kGroups for the groups to cover each head, and at least 496, because the
// group of 100 reaches up to head-495.
constexpr int kHeads = 500;
constexpr int kGroups = 50;

// Makes setCurrentShow reachable from the fixture, which can then put a show in place without a
// sign-in or a cloud.
class ConsoleBenchShows final : public ShowService {
public:
    void publish(CurrentShow show) { setCurrentShow(std::move(show)); }
};

// Runs the event loop until the condition holds or the time is up. The condition is tested before
// events are processed, so an answer that is already there costs no event turn; it is tested again
// at the end, so the result reflects the last events handled.
bool consoleWaitFor(const std::function<bool()>& done, int timeoutMs = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

// The application state and route table shared by both benchmarks. The folder, defaults and store
// are declared before the state, so they are destroyed after it; the state works on the store and
// holds the defaults by plain pointer.
struct ConsoleBench {
    QTemporaryDir folder;
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::unique_ptr<LocalObjectStore> store = LocalObjectStore::inMemory(
        {patchedFixtureEntitySchema(), lightingSceneEntitySchema(), fixtureGroupEntitySchema(), cueListEntitySchema()});
    std::shared_ptr<ConsoleBenchShows> shows = std::make_shared<ConsoleBenchShows>();
    std::unique_ptr<AppState> state;
    MCPRouteTable routes;
    std::string padId;
    // Stays false when the console does not load or its page is not written in time; the
    // benchmarks check it before sending requests.
    bool ready = false;

    ConsoleBench() {
        // 34 heads of 15 channels per universe, over 15 universes.
        for (int i = 0; i < kHeads; ++i)
            storePatchedFixture(*store, PatchedFixture("head-" + std::to_string(i), "Head", "vireo-spot-230",
                                                       1 + (i % 34) * 15, 1 + i / 34, true, std::nullopt, "15ch"));
        // Head 33 sits at address 496 and ends at 510, so a 35th head of 15 channels would not
        // fit; head 34 starts universe 2. The last, head 499, is at address 346 of universe 15.
        store->save();
        EmbeddedDocumentDatabaseOptions options;
        options.filePath = folder.filePath(QStringLiteral("CloudDocuments.sqlite"));
        AppStateServices services;
        services.defaults = defaults.get();
        services.shows = shows;
        services.database = std::make_shared<EmbeddedDocumentDatabase>(options);
        services.outputs = std::make_shared<PhysicalOutputProvider>(
            *defaults, std::make_shared<USBDMXInterface>(), std::make_shared<SIUDIInterface>());
        state = std::make_unique<AppState>(*store, std::move(services));
        // The current show is published before the state switches to it, and both calls use the
        // same show id.
        shows->publish(CurrentShow{"bench-show", "Bench", std::nullopt});
        state->switchToShow("bench-show", "bench-user");
        MCPBridgeHandlers::registerConsoleHandlers(routes);

        std::vector<std::string> groupIds;
        // Consecutive heads form a group: group 3 holds head-30 to head-39. The ids are kept
        // because the pads refer to groups by id.
        for (int g = 0; g < kGroups; ++g) {
            std::vector<std::string> members;
            for (int i = 0; i < kHeads / kGroups; ++i)
                members.push_back("head-" + std::to_string(g * (kHeads / kGroups) + i));
            groupIds.push_back(state->addGroup("Group " + std::to_string(g), members)->id());
        }
        // Takes each fifth head, from head-0 to head-495, so the group spreads over all 15
        // universes and shares two heads with each group of ten.
        std::vector<std::string> hundred;
        for (int i = 0; i < 100; ++i)
            hundred.push_back("head-" + std::to_string(i * 5));
        const std::string bigGroup = state->addGroup("Hundred", hundred)->id();

        VirtualConsoleStore& console = state->virtualConsoleStore();
        // The page may be written only once the store has loaded. Returning here leaves ready
        // false, so the benchmarks are skipped with an error.
        if (!consoleWaitFor([&] { return console.isLoaded(); }))
            return;
        const VCPage page(QUuid::createUuid(), "Page 1", 0, 32, 24);
        std::vector<VCWidget> widgets;
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 32; ++x) {
                // Numbers the cells row by row from 0 to 767. The remainder by 4 picks the kind: 0
                // a cue button, 1 a blackout button, 2 a slider, 3 an XY pad, 192 of each.
                const int i = y * 32 + x;
                VCWidgetType type = VCWidgetType::button;
                VCWidgetAction action = VCWidgetAction::button(VCButtonAction::cueGo());
                if (i % 4 == 1) {
                    type = VCWidgetType::button;
                    action = VCWidgetAction::button(VCButtonAction::toggleBlackout());
                } else if (i % 4 == 2) {
                    type = VCWidgetType::slider;
                    // Sliders alternate: cells 2, 10, 18 set the scene speed, cells 6, 14, 22 the
                    // master intensity.
                    action = VCWidgetAction::slider(i % 8 == 2 ? VCSliderTarget::sceneSpeed : VCSliderTarget::masterIntensity);
                } else if (i % 4 == 3) {
                    type = VCWidgetType::xyPad;
                    // Only cell 3 drives the group of 100. The other pads have odd cell numbers,
                    // and 50 is even, so they use the 25 odd-numbered groups: cell 7 takes group
                    // 7, cell 51 group 1.
                    action = VCWidgetAction::xyPad(VCXYTarget{i == 3 ? bigGroup : groupIds[std::size_t(i % kGroups)]});
                }
                widgets.emplace_back(QUuid::createUuid(), page.id, type, action, x, y, 1, 1);
            }
        // Widget 3 is the pad of the 100-head group. Its id must be read before the list is moved
        // into persist.
        padId = MCPBridgeParams::uuidText(widgets[3].id);
        bool written = false;
        // An error leaves written false, so the wait below runs to its limit and ready stays
        // false.
        console.persist({page}, std::move(widgets), [&](std::optional<std::string> error) { written = !error; });
        ready = consoleWaitFor([&] { return written; });
    }

    // Sends one request through the route table and waits for the reply, which a handler may give
    // at once or on a later event turn. Without a reply within 20 seconds it returns a default
    // HTTPResponse.
    HTTPResponse route(const std::string& method, const std::string& path, const std::string& body = {}) {
        HTTPRequest request;
        request.method = method;
        request.path = path;
        request.body = body;
        std::optional<HTTPResponse> reply;
        routes.route(request, *state, [&](HTTPResponse r) { reply = std::move(r); });
        consoleWaitFor([&] { return reply.has_value(); });
        return reply.value_or(HTTPResponse{});
    }

    // Built at the first call, which happens inside a benchmark and thus after main has created
    // the QCoreApplication its event loop needs. Later calls reuse it, so the show is patched and
    // written once.
    static ConsoleBench& shared() {
        static ConsoleBench bench;
        return bench;
    }
};

void BM_StateVcFullPage(benchmark::State& bench) {
    ConsoleBench& fixture = ConsoleBench::shared();
    if (!fixture.ready) {
        bench.SkipWithError("the console could not be written");
        return;
    }
    std::size_t bytes = 0;
    int failed = 0;
    for (auto _ : bench) {
        const HTTPResponse reply = fixture.route("GET", "/state/vc");
        bytes = reply.jsonData.size();
        // Replies other than 200 are counted rather than ending the run; a failed counter above 0
        // means the time does not describe full pages.
        failed += reply.status == 200 ? 0 : 1;
    }
    bench.counters["reply_bytes"] = double(bytes);
    bench.counters["failed"] = failed;
}
BENCHMARK(BM_StateVcFullPage)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_SetXYOn100HeadGroup(benchmark::State& bench) {
    ConsoleBench& fixture = ConsoleBench::shared();
    if (!fixture.ready) {
        bench.SkipWithError("the console could not be written");
        return;
    }
    int failed = 0;
    double x = 0;
    for (auto _ : bench) {
        // Moves x by 0.001 per request and returns to 0 once it reaches 1, so each request differs
        // from the one before, as in a drag.
        x = x >= 1 ? 0 : x + 0.001;
        // Doubled braces are fmt's way of writing a literal one; the first body carries "x":0.001
        // and "y":0.5.
        const std::string body = fmt::format("{{\"widgetId\":\"{}\",\"x\":{},\"y\":0.5}}", fixture.padId, x);
        failed += fixture.route("POST", "/vc/setXY", body).status == 200 ? 0 : 1;
    }
    bench.counters["failed"] = failed;
}
BENCHMARK(BM_SetXYOn100HeadGroup)->Unit(benchmark::kMicrosecond)->UseRealTime();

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

// The timeline routes on a timeline of 16 tracks of 200 clips, over a real application state
// whose timeline store writes an embedded document database file: "GET /state/timeline" (the
// whole timeline written as JSON) and "POST /timeline/addClip" (its reply comes once the whole
// document has been written). Microseconds per request, run through the route table on the main
// thread as the server runs it (HTTP framing left out).
//
// Run: build/bench/timeline_routes_bench
#include "bridge/mcp_bridge_handlers.h"
#include "bridge/mcp_bridge_replies.h"
#include "bridge/mcp_route_table.h"
#include "dmx/output/physical_output_provider.h"
#include "dmx/output/siudi_interface.h"
#include "dmx/output/usb_dmx_interface.h"
#include "model/patched_fixture_store.h"
#include "platform/document_database_embedded.h"
#include "platform/local_object_store.h"
#include "platform/user_defaults.h"
#include "show/scenes/show_record_store.h"
#include "show/timeline/show_timeline_store.h"
#include "state/app_state.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace velumbra {
namespace {

// Both benchmarks use one TimelineBench, which the first of them to run builds and which then
// lasts for the rest of the process. Its constructor patches the fixtures, opens the show,
// registers the timeline handlers and persists the full timeline, setting ready only when that
// write has been confirmed. Requests then go through route(), which hands them to the route table
// and pumps Qt events until a reply has come. The document is shared, so clips added by BM_AddClip
// stay in it; BM_StateTimeline is registered first and, in the default order, reads the timeline
// before any are added.
constexpr int kTracks = 16;
constexpr int kClips = 200;

class BenchShows final : public ShowService {
public:
    void publish(CurrentShow show) { setCurrentShow(std::move(show)); }
};

// Tests the condition before each pump, so one that already holds returns without processing an
// event, and once more at the end, so the result tells whether it holds and not merely whether
// time was left.
bool waitFor(const std::function<bool()>& done, int timeoutMs = 20000) {
    QElapsedTimer timer;
    timer.start();
    // processEvents returns as soon as nothing is pending, so this loop polls instead of sleeping
    // and adds little delay to a timed request.
    while (!done() && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

// Members are destroyed in reverse order, so state goes before the shows, store and defaults it
// was given. AppState gets the store by reference and the defaults as a raw pointer; both must
// stay declared above it.
struct TimelineBench {
    QTemporaryDir folder;
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::unique_ptr<LocalObjectStore> store = LocalObjectStore::inMemory(
        {patchedFixtureEntitySchema(), lightingSceneEntitySchema(), fixtureGroupEntitySchema(), cueListEntitySchema()});
    std::shared_ptr<BenchShows> shows = std::make_shared<BenchShows>();
    std::unique_ptr<AppState> state;
    MCPRouteTable routes;
    std::string firstTrack;
    bool ready = false;

    TimelineBench() {
        // Start addresses are seven apart: f0 is at 1, f1 at 8 and f15 at 106. The tracks below
        // refer to these ids.
        for (int t = 0; t < kTracks; ++t)
            storePatchedFixture(*store, PatchedFixture("f" + std::to_string(t), "Par", "lumora-par-7x10-rgb", 1 + 7 * t, 1));
        store->save();
        EmbeddedDocumentDatabaseOptions options;
        // QTemporaryDir deletes the folder and this file with it when the bench is destroyed.
        options.filePath = folder.filePath(QStringLiteral("CloudDocuments.sqlite"));
        AppStateServices services;
        services.defaults = defaults.get();
        services.shows = shows;
        services.database = std::make_shared<EmbeddedDocumentDatabase>(options);
        services.outputs = std::make_shared<PhysicalOutputProvider>(
            *defaults, std::make_shared<USBDMXInterface>(), std::make_shared<SIUDIInterface>());
        state = std::make_unique<AppState>(*store, std::move(services));
        shows->publish(CurrentShow{"bench-show", "Bench", std::nullopt});
        state->switchToShow("bench-show", "bench-user");
        MCPBridgeHandlers::registerTimelineHandlers(routes);

        // Every clip names this one-step program by its id, as does the body that BM_AddClip
        // sends.
        SceneConfig program;
        program.id = "p";
        program.name = "p";
        program.fixtures["pars"] = SceneFixtureSlot("lumora-par-7x10-rgb", std::nullopt, 1);
        program.steps = {SceneStep("s", std::nullopt, 0, 1000,
                                   {{"pars", StepSlotValues(std::nullopt, std::nullopt, {{"dimmer", 255}})}})};
        state->saveSceneConfig(program);
        ShowTimelineStore& timeline = state->showTimelineStore();
        // The timeline is replaced only after the store has loaded. On a timeout the constructor
        // returns with ready still false, and both benchmarks skip with an error.
        if (!waitFor([&] { return timeline.hasLoaded(); }))
            return;
        ShowTimeline full;
        // 200 clips at 2000 ms apart make 400,000 ms; the last one starts at 398,000 and ends at
        // 399,000.
        full.durationMs = kClips * 2000;
        for (int t = 0; t < kTracks; ++t) {
            TimelineTrack track{QUuid::createUuid(), "T" + std::to_string(t), {"f" + std::to_string(t)}, {}, false};
            for (int c = 0; c < kClips; ++c)
                track.clips.emplace_back(QUuid::createUuid(), "p", c * 2000, 1000, 200, 200, "#4A90D9");
            full.tracks.push_back(std::move(track));
        }
        // Must be read before persist, because full is moved from there.
        firstTrack = MCPBridgeParams::uuidText(full.tracks.front().id);
        bool written = false;
        // A failed write leaves written false, so the wait below runs to its timeout and ready
        // stays false.
        timeline.persist(std::move(full), [&](std::optional<std::string> error) { written = !error; });
        ready = waitFor([&] { return written; });
    }

    // The reply may be set during the call to the route table, in which case the wait ends at
    // once, or later from the event loop.
    HTTPResponse route(const std::string& method, const std::string& path, const std::string& body = {}) {
        HTTPRequest request;
        request.method = method;
        request.path = path;
        request.body = body;
        std::optional<HTTPResponse> reply;
        routes.route(request, *state, [&](HTTPResponse r) { reply = std::move(r); });
        waitFor([&] { return reply.has_value(); });
        return reply.value_or(HTTPResponse{});
    }

    // The library may call a benchmark function several times while it settles the iteration
    // count; the local static keeps the setup to a single run, before the timed loop.
    static TimelineBench& shared() {
        static TimelineBench bench;
        return bench;
    }
};

void BM_StateTimeline(benchmark::State& bench) {
    TimelineBench& fixture = TimelineBench::shared();
    if (!fixture.ready) {
        bench.SkipWithError("the timeline could not be written");
        return;
    }
    std::size_t bytes = 0;
    for (auto _ : bench)
        bytes = fixture.route("GET", "/state/timeline").jsonData.size();
    bench.counters["reply_bytes"] = double(bytes);
}
// Wall-clock time decides the iteration count, since a request can spend time waiting that the
// thread's CPU time would not show.
BENCHMARK(BM_StateTimeline)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Each request adds a clip and waits for the whole document's write.
void BM_AddClip(benchmark::State& bench) {
    TimelineBench& fixture = TimelineBench::shared();
    if (!fixture.ready) {
        bench.SkipWithError("the timeline could not be written");
        return;
    }
    int failed = 0;
    // New clips begin at 400,000 ms, where the prepared timeline ends, and move on by 2000 each,
    // so within a run none overlaps another.
    std::int64_t start = kClips * 2000;
    for (auto _ : bench) {
        const std::string body = "{\"trackId\":\"" + fixture.firstTrack + "\",\"sceneConfigId\":\"p\",\"startMs\":"
                                 + std::to_string(start) + ",\"durationMs\":1000}";
        start += 2000;
        failed += fixture.route("POST", "/timeline/addClip", body).status == 200 ? 0 : 1;
    }
    bench.counters["failed"] = failed;
}
// The iteration count is fixed because each request makes the document larger. If all succeed, the
// first run takes the first track from 200 to 400 clips, and the figure is the average over that
// growth.
BENCHMARK(BM_AddClip)->Iterations(200)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace velumbra

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Turned off before any benchmark runs, since writing info messages would be counted in the
    // timings.
    QLoggingCategory::setFilterRules(QStringLiteral("com.velumbra.*.info=false\ncom.velumbra.app.*.info=false"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The fixture roster's costly moments: the overlap set of 512 one-channel fixtures in one
// universe, switching 500 fixtures off and on through the state (one save and one refresh),
// one paint of a universe grid whose 512 channels are all in use, and the roster's rebuild of
// its list from the store for 500 fixtures.

#include "dmx/output/physical_output_provider.h"
#include "dmx/output/siudi_interface.h"
#include "dmx/output/usb_dmx_interface.h"
#include "fixtures/ui/roster/fixture_roster_content.h"
#include "fixtures/ui/roster/roster_rules.h"
#include "fixtures/ui/roster/universe_channel_grid.h"
#include "model/patched_fixture_store.h"
#include "platform/local_object_store.h"
#include "platform/user_defaults.h"
#include "show/scenes/show_record_store.h"
#include "state/app_state.h"

#include <QApplication>
#include <QImage>
#include <QLoggingCategory>

#include <benchmark/benchmark.h>

#include <chrono>

namespace velumbra {
namespace {

// Times four layers of the roster separately: a pure rule, a state change, a list rebuild and a
// paint. The rule gets a lookup that answers 1 for each fixture, so it needs no library; at
// addresses 1 to 512 the fixtures touch but share no channel. The state and list benchmarks each
// create an application state over an empty in-memory store, then write the fixtures directly to
// the store and save. The paint needs neither store nor state, just spans and an image.
void BM_RosterOverlaps512(benchmark::State& bm) {
    std::vector<PatchedFixturePtr> fixtures;
    for (int i = 0; i < 512; ++i)
        fixtures.push_back(std::make_shared<PatchedFixture>("f" + std::to_string(i), "F", "one", 1 + i));
    const ChannelCountLookup one = [](const PatchedFixture&) { return std::optional<std::int64_t>(1); };
    for (auto _ : bm)
        benchmark::DoNotOptimize(overlappingFixtureIds(fixtures, one));
}
BENCHMARK(BM_RosterOverlaps512)->Unit(benchmark::kMicrosecond);

// Each id goes into both the list and the store, so the switch covers all 500. Fixtures are 4
// addresses apart, 128 to a universe: i = 499 starts at 461 in universe 4.
void BM_RosterSetFixturesEnabled500(benchmark::State& bm) {
    auto store = LocalObjectStore::inMemory(
        {patchedFixtureEntitySchema(), lightingSceneEntitySchema(), fixtureGroupEntitySchema(), cueListEntitySchema()});
    auto defaults = UserDefaults::inMemory();
    AppStateServices services;
    services.defaults = defaults.get();
    services.scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    services.outputs = std::make_shared<PhysicalOutputProvider>(*defaults, std::make_shared<USBDMXInterface>(),
                                                                std::make_shared<SIUDIInterface>());
    services.shows = std::make_shared<ShowService>();
    AppState state(*store, std::move(services));
    std::vector<std::string> ids;
    for (int i = 0; i < 500; ++i) {
        ids.push_back("f" + std::to_string(i));
        storePatchedFixture(*store, PatchedFixture(ids.back(), "F", "generic-rgb-par", 1 + (i % 128) * 4, 1 + i / 128));
    }
    store->save();
    bool on = false;
    for (auto _ : bm) {
        // Alternates from off, so each call after the first asks for the opposite of the one
        // before.
        state.setFixturesEnabled(ids, on);
        on = !on;
    }
}
BENCHMARK(BM_RosterSetFixturesEnabled500)->Unit(benchmark::kMillisecond);

// Reports two times: the benchmark's own covers the reload with the event work that follows,
// synchronous_ms the reload call alone, which is how long the caller is held up.
void BM_RosterReload500(benchmark::State& bm) {
    auto store = LocalObjectStore::inMemory(
        {patchedFixtureEntitySchema(), lightingSceneEntitySchema(), fixtureGroupEntitySchema(), cueListEntitySchema()});
    auto defaults = UserDefaults::inMemory();
    AppStateServices services;
    services.defaults = defaults.get();
    services.scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    services.outputs = std::make_shared<PhysicalOutputProvider>(*defaults, std::make_shared<USBDMXInterface>(),
                                                                std::make_shared<SIUDIInterface>());
    services.shows = std::make_shared<ShowService>();
    AppState state(*store, std::move(services));
    for (int i = 0; i < 500; ++i)
        storePatchedFixture(*store, PatchedFixture("f" + std::to_string(i), "Fixture " + std::to_string(i),
                                                   i % 2 ? "generic-rgb-par" : "vireo-wash-19", 1 + (i % 128) * 4,
                                                   1 + i / 128));
    store->save();
    FixtureRosterContent roster(state);
    roster.resize(320, 800);
    double synchronous = 0;
    for (auto _ : bm) {
        const auto start = std::chrono::steady_clock::now();
        roster.reload();
        synchronous += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        QApplication::processEvents();  // the remaining rows, a batch per turn
        // processEvents leaves deleteLater requests alone while no event loop is running; without
        // this line, objects released that way would pile up over the iterations.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Already divided by the iterations, so the counter needs no averaging flag: 250 ms over 100
    // passes show as 2.5.
    bm.counters["synchronous_ms"] = benchmark::Counter(synchronous / double(bm.iterations()));
}
BENCHMARK(BM_RosterReload500)->Unit(benchmark::kMillisecond);

void BM_RosterGridPaintFullUniverse(benchmark::State& bm) {
    std::vector<ChannelSpan> spans;
    // 42 spans of 12 end at channel 504, so a 43rd, starting at 505, is needed to fill the
    // universe. The palette must hold at least 8 colours for i % 8.
    for (int i = 0; i < 43; ++i)
        spans.push_back({"f" + std::to_string(i), "Fixture " + std::to_string(i), 1 + i * 12, 12,
                         channelMapPalette()[std::size_t(i) % 8], i % 5 != 0});
    UniverseChannelGrid grid(spans, {"f3"});
    // Full height for this width, so the render takes in the whole grid.
    grid.resize(300, grid.heightForWidth(300));
    // 600 pixels wide for 300 logical ones. Without the matching device pixel ratio the grid would
    // fill just the top left quarter.
    QImage image(grid.size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    for (auto _ : bm) {
        grid.render(&image);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_RosterGridPaintFullUniverse)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velumbra

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("com.velumbra.*.debug=false\ncom.velumbra.*.info=false"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

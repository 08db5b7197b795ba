// The inspector's raw channel faders: one refresh of a 154-channel fixture's faders from the
// engine, and one fader move written to 100 selected pars (aim: under 1 ms each).

#include "dmx/engine/dmx_engine.h"
#include "dmx/engine/dmx_state_manager.h"
#include "dmx/output/physical_output_provider.h"
#include "dmx/output/siudi_interface.h"
#include "dmx/output/usb_dmx_interface.h"
#include "fixtures/library/fixture_manager.h"
#include "fixtures/ui/inspector/horizontal_channel_fader.h"
#include "fixtures/ui/inspector/inline_channel_faders.h"
#include "model/patched_fixture_store.h"
#include "platform/document_database_embedded.h"
#include "platform/local_object_store.h"
#include "platform/user_defaults.h"
#include "show/scenes/show_record_store.h"
#include "state/app_state.h"

#include <QApplication>
#include <QLoggingCategory>

#include <benchmark/benchmark.h>

namespace velumbra {
namespace {

// Builds a whole application state in memory and times the inspector's faders against it in both
// directions: engine values read into the widgets, and a drag on a widget written out. The pars
// are stored and saved before the state is created over that store, since the benchmarks take its
// fixtures straight away without a refresh. They sit 7 addresses apart: par 49 covers 344 to 350,
// par 50 starts again at 1 in universe 2. The state receives the store by reference and the
// defaults as a raw pointer, so it is declared last and destroyed first.
struct InspectorBench {
    std::unique_ptr<LocalObjectStore> store = LocalObjectStore::inMemory(
        {patchedFixtureEntitySchema(), lightingSceneEntitySchema(), fixtureGroupEntitySchema(), cueListEntitySchema()});
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<ManualDelayedTaskScheduler> scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    std::unique_ptr<AppState> state;

    InspectorBench() {
        // 100 pars of 7 channels over two universes.
        for (int f = 0; f < 100; ++f)
            storePatchedFixture(*store, PatchedFixture("par-" + std::to_string(f), "Par", "lumora-par-7x10-rgb",
                                                       1 + (f % 50) * 7, 1 + f / 50));
        store->save();
        AppStateServices services;
        services.defaults = defaults.get();
        services.scheduler = scheduler;
        services.engineClock = scheduler->sharedClock();
        services.outputs = std::make_shared<PhysicalOutputProvider>(*defaults, std::make_shared<USBDMXInterface>(),
                                                                    std::make_shared<SIUDIInterface>());
        services.shows = std::make_shared<ShowService>();
        services.database = std::make_shared<EmbeddedDocumentDatabase>(EmbeddedDocumentDatabaseOptions{});
        state = std::make_unique<AppState>(*store, std::move(services));
    }
};

// Channel indexes count from 0 while the names count from 1, so index 153 is "Channel 154". The
// types repeat red, green, blue; 154 leaves a remainder of 1, so red occurs 52 times and the other
// two 51 times.
FixtureProfile wideProfile() {
    std::vector<ChannelDefinition> channels;
    for (int i = 0; i < 154; ++i) {
        ChannelDefinition channel;
        channel.index = i;
        channel.type = i % 3 == 0 ? ChannelType::red : i % 3 == 1 ? ChannelType::green : ChannelType::blue;
        channel.name = "Channel " + std::to_string(i + 1);
        channels.push_back(channel);
    }
    return FixtureProfile("wide-154", "Wide", "Bench", 154, std::move(channels), FixtureCategory::ledBar);
}

void BM_RefreshFaders154(benchmark::State& bm) {
    InspectorBench bench;
    InlineChannelFaders faders(*bench.state, bench.state->fixtures().front(), wideProfile());
    faders.resize(360, 8000);
    faders.show();
    QApplication::processEvents();
    DMXEngine& engine = bench.state->dmxStateManager().dmxEngine();
    // Wraps from 255 to 0, which still differs from the value written before it.
    std::uint8_t value = 0;
    for (auto _ : bm) {
        // Every channel changes, so every fader is set.
        ++value;
        // The engine counts universes from 0, the patch from 1. These 154 writes are part of the
        // measured time, together with the read.
        for (int address = 1; address <= 154; ++address)
            engine.setChannel(address, value, 0);
        faders.readEngine();
    }
}
BENCHMARK(BM_RefreshFaders154)->Unit(benchmark::kMicrosecond);

void BM_FaderMove100(benchmark::State& bm) {
    InspectorBench bench;
    const auto& fixtures = bench.state->fixtures();
    const auto profile = bench.state->fixtureManager().profile(*fixtures.front());
    InlineChannelFaders faders(*bench.state, fixtures.front(), *profile, fixtures);
    faders.resize(360, 800);
    faders.show();
    QApplication::processEvents();
    HorizontalChannelFader* dimmer = faders.faders().front();
    // Read after the events have run, since the layout gives the track its width.
    const double width = dimmer->track()->width();
    bool high = false;
    for (auto _ : bm) {
        // Swings between full width and 0, so no step repeats the position before it.
        high = !high;
        dimmer->dragTo(high ? width : 0.0);
    }
    dimmer->endDrag();
}
BENCHMARK(BM_FaderMove100)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velumbra

int main(int argc, char** argv) {
    // QApplication takes its own options out of argv before the benchmark library parses the rest.
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("com.velumbra.*.debug=false\ncom.velumbra.*.info=false"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

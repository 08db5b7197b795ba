// One slider change on the "DMX Mapping" page's "Behavior" section through the whole save path:
// the settings encoded into the lead, track, save of a 500-fixture SQLite show, the fixture list
// refreshed and the page updated from it.

#include "fixtures/ui/setup/behavior_section.h"
#include "fixtures/ui/setup/fixture_setup_view.h"
#include "dmx/output/physical_output_provider.h"
#include "dmx/output/siudi_interface.h"
#include "dmx/output/usb_dmx_interface.h"
#include "fixtures/library/fixture_manager.h"
#include "model/patched_fixture_store.h"
#include "platform/local_object_store.h"
#include "platform/user_defaults.h"
#include "show/scenes/show_record_store.h"
#include "state/app_state.h"
#include "ui/continuous_slider.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace velumbra {
namespace {

// Builds a show on disk, opens the setup view on its first fixture and plays a drag by emitting
// the slider's signal. Directly connected slots run inside that emit, so a clock around it
// captures the work they do; those samples give the median and 99th percentile. The benchmark's
// own time is larger, as it includes the event handling between steps. The setup depends on its
// order: fixtures saved, state refreshed, view built, events run, slider looked up.
constexpr int kFixtures = 500;

// Sorts its own copy and takes index floor(n * p), capped at the last. With fewer than 100 samples
// p = 0.99 therefore gives the largest one; an empty list gives 0.
double setupPercentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(double(values.size()) * p))];
}

void BM_BehaviorSliderChange(benchmark::State& bm) {
    // Declared before the store, so the database is closed before its folder is deleted.
    QTemporaryDir folder;
    auto store = LocalObjectStore::openFile(folder.filePath(QStringLiteral("LocalStore.sqlite")),
                                            {patchedFixtureEntitySchema(), lightingSceneEntitySchema(),
                                             fixtureGroupEntitySchema(), cueListEntitySchema()});
    auto defaults = UserDefaults::inMemory();
    AppStateServices services;
    services.defaults = defaults.get();
    services.scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    services.outputs = std::make_shared<PhysicalOutputProvider>(*defaults, std::make_shared<USBDMXInterface>(),
                                                                std::make_shared<SIUDIInterface>());
    services.shows = std::make_shared<ShowService>();
    AppState state(*store, std::move(services));
    for (int i = 0; i < kFixtures; ++i)
        storePatchedFixture(*store, PatchedFixture("f" + std::to_string(i), "F", "lumora-par-7x10-rgb",
                                                   1 + (i % 64) * 8, 1 + i / 64, true,
                                                   FixtureSettingsContainer(ParLightSettings{})));
    store->save();
    // The state was created while the store was empty, so the lead can be taken only after this.
    state.refreshFixtures();
    PatchedFixturePtr lead = state.fixtures().front();
    FixtureSetupView view(state, lead->id(), *state.fixtureManager().profile(*lead));
    view.resize(360, 1200);
    view.show();
    QApplication::processEvents();
    auto* gamma = view.behaviorSection()->findChild<QWidget*>(QStringLiteral("Gamma"));
    // Found through an object name, so a renamed control ends the run with an error instead of a
    // null pointer.
    auto* slider = gamma ? gamma->findChild<ContinuousSlider*>() : nullptr;
    if (!slider) {
        bm.SkipWithError("no gamma slider");
        return;
    }
    std::vector<double> micros;
    double value = 1.0;
    for (auto _ : bm) {
        // Climbs by 0.01 and starts over at 1.0 once it reaches 2.7, after about 170 steps, so
        // each emit carries a value different from the last.
        value = value >= 2.7 ? 1.0 : value + 0.01;
        const auto start = std::chrono::steady_clock::now();
        Q_EMIT slider->valueChanged(value);
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        // Between two drag steps the event loop runs: layout requests, the replaced patch section.
        QApplication::processEvents();
        // Needed besides processEvents, which does not carry out deleteLater requests while no
        // event loop runs.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    bm.counters["median_us"] = setupPercentile(micros, 0.5);
    bm.counters["p99_us"] = setupPercentile(micros, 0.99);
}
BENCHMARK(BM_BehaviorSliderChange)->Unit(benchmark::kMicrosecond);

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

// One paint of the scene-program grid at 64 steps by 16 slots, every cell with values (colours,
// dimmers, strobes, aims, features), in the visual and the raw look: the whole content at once
// (the worst case; on screen only the visible part is painted).

#include "dmx/output/physical_output_provider.h"
#include "dmx/output/siudi_interface.h"
#include "dmx/output/usb_dmx_interface.h"
#include "model/patched_fixture_store.h"
#include "platform/document_database_embedded.h"
#include "platform/local_object_store.h"
#include "platform/user_defaults.h"
#include "show/programs/ui/matrix_grid_view.h"
#include "show/scenes/show_record_store.h"
#include "state/app_state.h"

#include <QApplication>
#include <QImage>
#include <QLoggingCategory>
#include <QPainter>

#include <benchmark/benchmark.h>

namespace velumbra {
namespace {

// Builds an application state over in-memory stores, a scene program with a regular pattern of
// cell values, and the grid view on top of them, then times paintContent into an off-screen image.
// The constructor does all the set-up and paint() holds the timed loop, so each benchmark makes
// its own GridBench and only picks the display mode and the area. The pattern depends on the step
// and slot numbers alone, so every run paints the same content.
struct GridBench {
    // Member order matters: destruction runs backwards, so the grid goes before the state it was
    // given, and the state before the defaults and the store it was built on.
    std::unique_ptr<LocalObjectStore> store = LocalObjectStore::inMemory(
        {patchedFixtureEntitySchema(), lightingSceneEntitySchema(), fixtureGroupEntitySchema(), cueListEntitySchema()});
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<ManualDelayedTaskScheduler> scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    std::unique_ptr<AppState> state;
    matrix::GridDocument doc;
    std::unique_ptr<MatrixGridView> grid;

    GridBench() {
        for (int f = 0; f < 32; ++f)
            storePatchedFixture(*store, PatchedFixture("f" + std::to_string(f), "Par " + std::to_string(f),
                                                       "lumora-par-7x10-rgb", 1 + 7 * f, 1));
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
        doc.config.id = "bench";
        // The names "slot 0" to "slot 15" are also the keys of each step's values below; the two
        // must match.
        for (int s = 0; s < 16; ++s)
            doc.config.fixtures["slot " + std::to_string(s)] = SceneFixtureSlot("lumora-par-7x10-rgb", std::nullopt, 2);
        for (int i = 0; i < 64; ++i) {
            SceneStep step("step" + std::to_string(i), i % 3 ? std::nullopt : std::optional<std::string>("Cue"), 500, 1500);
            step.trackingMode = i % 5 == 0 ? StepTrackingMode::block : StepTrackingMode::track;
            for (int s = 0; s < 16; ++s) {
                // Skips every fourth cell along diagonals: step 0 leaves out slots 3, 7, 11 and
                // 15. That gives 12 cells with values per step, 768 of 1,024 in all.
                if ((i + s) % 4 == 3)
                    continue;  // some cells inherit
                // The factors keep each product within a byte for 64 steps and 16 slots: at most
                // 63 × 4 = 252 and 15 × 16 = 240. A 65th step would give 256, which the cast turns
                // into 0.
                StepSlotValues values(RGBColor{std::uint8_t(i * 4), std::uint8_t(s * 16), 200}, float(s) / 16.0f,
                                      {{"dimmer", std::uint8_t(i * 3)}, {"strobe", std::uint8_t(s * 15)}, {"pan", 40}});
                if (s % 3 == 0)
                    values.features = std::map<std::string, FeatureValue>{{"zoom", FeatureValue::numeric(0.5f)}};
                step.values["slot " + std::to_string(s)] = values;
            }
            doc.config.steps.push_back(std::move(step));
        }
        grid = std::make_unique<MatrixGridView>(*state, doc, MatrixGridView::Callbacks{});
        grid->resize(1200, 800);
    }

    // The whole content (`full`), or what a 1200 x 800 window shows.
    void paint(benchmark::State& bm, MatrixGridView::DisplayMode mode, bool full) {
        // Set before contentSize() is asked, so the image has the size that belongs to this mode.
        grid->setDisplayMode(mode);
        const QSize size = full ? grid->contentSize() : QSize(1200, 800);
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds uninitialised pixels. It is filled once, outside the timing, and
        // later iterations paint over the earlier result.
        image.fill(Qt::white);
        for (auto _ : bm) {
            // Ends with the iteration, since an image takes only one active painter at a time; its
            // set-up is part of the measured time.
            QPainter painter(&image);
            grid->paintContent(painter, QRect(QPoint(0, 0), size));
        }
        bm.counters["contentWidthPx"] = size.width();
        bm.counters["contentHeightPx"] = size.height();
    }
};

// The temporary lives until paint() returns, and its construction falls before the timed loop.
void BM_GridPaintVisual(benchmark::State& bm) { GridBench().paint(bm, MatrixGridView::DisplayMode::visual, false); }
BENCHMARK(BM_GridPaintVisual)->Unit(benchmark::kMillisecond);

void BM_GridPaintRaw(benchmark::State& bm) { GridBench().paint(bm, MatrixGridView::DisplayMode::raw, false); }
BENCHMARK(BM_GridPaintRaw)->Unit(benchmark::kMillisecond);

void BM_GridPaintVisualWholeContent(benchmark::State& bm) {
    GridBench().paint(bm, MatrixGridView::DisplayMode::visual, true);
}
BENCHMARK(BM_GridPaintVisualWholeContent)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velumbra

int main(int argc, char** argv) {
    // Has to come before QApplication, which picks its platform plugin when constructed. A value
    // already set in the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("com.velumbra.*.debug=false\ncom.velumbra.*.info=false"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

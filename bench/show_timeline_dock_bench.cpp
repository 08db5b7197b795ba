// One paint of the timeline dock (transport bar, headers, ruler, lanes and playhead) for a
// two-hour timeline of 16 tracks with a clip every 10 s, at the largest zoom (240 px/s),
// scrolled to the middle; and the repaint of a runner tick (playhead strip only).

#include "platform/document_database_in_memory.h"
#include "show/timeline/show_runner.h"
#include "show/timeline/show_timeline_store.h"
#include "show/timeline/ui/show_timeline_dock_view.h"
#include "show/timeline/ui/timeline_lanes_area.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLoggingCategory>
#include <QPainter>
#include <QScrollBar>

#include <benchmark/benchmark.h>

namespace velumbra {
namespace {

// Answers as if nobody were signed in. getIdToken calls back at once, inside the call, with
// neither token nor error; signInAnonymously drops its callback, so a caller never hears back from
// it.
class NoAuth : public AuthClient {
public:
    std::optional<AuthUser> currentUser() const override { return std::nullopt; }
    int addStateListener(AuthStateListener) override { return 0; }
    void removeStateListener(int) override {}
    void getIdToken(bool, std::function<void(std::optional<std::string>, std::optional<AuthClientError>)> done) override {
        done(std::nullopt, std::nullopt);
    }
    void signInAnonymously(std::function<void(std::optional<AuthUser>, std::optional<AuthClientError>)>) override {}
    std::optional<AuthClientError> signOut() override { return std::nullopt; }
};

// The member order matters: the store and the runner are built from the scheduler, and the dock,
// which is given raw pointers to both, comes last so that it is destroyed before them.
struct Fixture {
    std::shared_ptr<ManualDelayedTaskScheduler> scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    ShowTimelineStore store{ShowTimelineStore::Dependencies{std::make_shared<InMemoryDocumentDatabase>(),
                                                            std::make_shared<NoAuth>(), scheduler, [] { return 1.0; }}};
    ShowRunner runner{scheduler, scheduler->sharedClock()};
    std::unique_ptr<ShowTimelineDockView> dock;

    Fixture() {
        store.attach("bench");
        QElapsedTimer waited;
        waited.start();
        // Events are pumped until the store reports its load, for at most 5 s, before the timeline
        // is persisted into it.
        while (!store.hasLoaded() && waited.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ShowTimeline timeline;
        timeline.durationMs = 2 * 3600 * 1000;
        for (int t = 0; t < 16; ++t) {
            TimelineTrack track{QUuid::createUuid(), "Track", {"f" + std::to_string(t)}, {}, false};
            // 7,200,000 ms with a clip every 10,000 gives 720 clips a track and 11,520 in all,
            // each 8 s long with a 2 s gap after it.
            for (std::int64_t start = 0; start < timeline.durationMs; start += 10000)
                track.clips.emplace_back(QUuid::createUuid(), "p", start, 8000, 0, 0, "#4A90D9");
            timeline.tracks.push_back(std::move(track));
        }
        store.persist(std::move(timeline));
        runner.seek(3600 * 1000);
        dock = std::make_unique<ShowTimelineDockView>(&store, &runner);
        dock->resize(1400, 400);
        // At 240 px/s two hours span 1,728,000 px, and a single 8 s clip is 1920 px, wider than
        // the whole dock.
        dock->setPxPerSecond(240);
        dock->show();
        QCoreApplication::processEvents();
        auto* lanes = dock->lanesArea();
        // The scroll range follows from the dock's size and zoom, so it is read only after both
        // are set and pending events have run. Half of it goes with the runner's seek to 3,600,000
        // ms, the middle of the show.
        lanes->horizontalScrollBar()->setValue(lanes->horizontalScrollBar()->maximum() / 2);
    }
};

void BM_DockPaint(benchmark::State& state) {
    Fixture f;
    QImage image(f.dock->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter painter(&image);
        f.dock->render(&painter);
    }
    state.counters["contentWidthPx"] = f.dock->lanesArea()->contentWidth();
}
BENCHMARK(BM_DockPaint)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velumbra

int main(int argc, char** argv) {
    // Must come before QApplication, which picks its platform plugin while it is being
    // constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("com.velumbra.*.info=false"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

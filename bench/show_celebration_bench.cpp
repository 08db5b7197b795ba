// The rename celebration at 1920 × 1080: every frame of its three seconds at 60 Hz drawn onto a
// window-sized image, as the overlay paints over the window; the counters give the worst and
// the mean frame in milliseconds (the frame budget is 16 ms) and, apart, the first frame, which
// also draws the name, its glow and the label once for the size.

#include "cloud/shows/ui/show_rename_celebration_view.h"
#include "platform/delayed_task_scheduler.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLoggingCategory>
#include <QPainter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>

namespace velumbra {
namespace {

void BM_CelebrationFramesAt1080p(benchmark::State& state) {
    const QSize size(1920, 1080);
    auto scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    ShowRenameCelebrationView view(ShowRenameCelebration{QUuid::createUuid(), "Neon Nights at the Grand Hall", std::nullopt},
                                   {}, scheduler);
    QImage window(size, QImage::Format_ARGB32_Premultiplied);
    window.fill(QColor(28, 28, 30));
    // The first frame also sets the name, its glow and the label once per size: timed apart.
    QElapsedTimer prepare;
    prepare.start();
    {
        QPainter painter(&window);
        view.paintFrame(painter, 1.0, size);
    }
    state.counters["first_frame_ms"] = prepare.nsecsElapsed() / 1e6;
    double worst = 0;
    double worstAt = 0;
    double total = 0;
    int frames = 0;
    for (auto _ : state) {
        for (int frame = 0; frame <= 180; ++frame) {
            QElapsedTimer timer;
            timer.start();
            QPainter painter(&window);
            view.paintFrame(painter, frame / 60.0, size);
            painter.end();
            const double ms = timer.nsecsElapsed() / 1e6;
            if (ms > worst) {
                worst = ms;
                worstAt = frame / 60.0;
            }
            total += ms;
            ++frames;
        }
    }
    state.counters["worst_frame_ms"] = worst;
    state.counters["worst_frame_at_s"] = worstAt;
    state.counters["mean_frame_ms"] = total / std::max(frames, 1);
}
BENCHMARK(BM_CelebrationFramesAt1080p)->Unit(benchmark::kMillisecond)->Iterations(5);

// A new overlay's first frame, after the process's first.
void BM_CelebrationFirstFrame(benchmark::State& state) {
    const QSize size(1920, 1080);
    auto scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    QImage window(size, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        ShowRenameCelebrationView view(ShowRenameCelebration{QUuid::createUuid(), "Neon Nights at the Grand Hall", std::nullopt},
                                       {}, scheduler);
        QPainter painter(&window);
        view.paintFrame(painter, 0.3, size);
    }
}
BENCHMARK(BM_CelebrationFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace velumbra

int main(int argc, char** argv) {
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QLoggingCategory::setFilterRules(QStringLiteral("qt.*=false"));
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

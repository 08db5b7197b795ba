#include "app/stage_screen_capture.h"

#include "state/app_state.h"
#include "state/app_state_stage.h"

#include <QBuffer>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace velumbra {

namespace {

// The view when it is on screen in a shown window and has a size.
QWidget* shownStageView(AppState* state) {
    auto* view = state ? qobject_cast<QWidget*>(state->stage().stageWebView()) : nullptr;
    if (!view || !view->isVisible() || view->width() <= 0 || view->height() <= 0)
        return nullptr;
    QWidget* window = view->window();
    if (!window->isVisible() || !window->windowHandle() || !window->windowHandle()->isExposed() || !window->screen())
        return nullptr;
    return view;
}

std::optional<CapturedImage> grabOnScreen(QWidget* view) {
    QWidget* window = view->window();
    const QPoint at = view->mapTo(window, QPoint(0, 0));
    const QPixmap pixmap =
        window->screen()->grabWindow(window->winId(), at.x(), at.y(), view->width(), view->height());
    if (pixmap.isNull())
        return std::nullopt;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!pixmap.toImage().save(&buffer, "PNG") || png.isEmpty())
        return std::nullopt;
    return CapturedImage{png, view->width(), view->height()};
}

}  // namespace

StageScreenCapture::StageScreenCapture(AppState& state) : state_(&state) {}

void StageScreenCapture::captureStage(StageDone done) {
    QWidget* view = shownStageView(state_.data());
    if (!view) {
        done(std::nullopt);
        return;
    }
    // Pending updates are drawn first: the window paints what is due, then the screen is read
    // on a later turn of the loop.
    view->window()->update();
    QTimer::singleShot(0, [self = state_, done = std::move(done)] {
        QWidget* shown = shownStageView(self.data());
        done(shown ? grabOnScreen(shown) : std::nullopt);
    });
}

}  // namespace velumbra

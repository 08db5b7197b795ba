/*
 * Animates three dots with a chain of one-shot tasks, each scheduling the next while the view is
 * visible. Showing the view starts the chain; hiding or destroying it cancels the pending task.
 * The active index survives a hide, so the walk resumes where it stopped.
 */
#include "assistant/chat/ui/loading_dots_view.h"

#include "ui/theme.h"

#include <QPainter>

namespace velumbra {

LoadingDotsView::LoadingDotsView(std::shared_ptr<DelayedTaskScheduler> scheduler, QWidget* parent)
    : QWidget(parent), scheduler_(scheduler ? std::move(scheduler) : DelayedTaskScheduler::mainThread()) {
    setFixedSize(sizeHint());
}

LoadingDotsView::~LoadingDotsView() { stopTicking(); }

void LoadingDotsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A pending tick means a chain already runs; a second would double the pace.
    if (!tick_)
        scheduleTick();
}

void LoadingDotsView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    stopTicking();
}

void LoadingDotsView::scheduleTick() {
    tick_ = scheduler_->schedule(kTickSeconds, this, [this] {
        // This task's id is spent once it runs, so stopTicking must not cancel it.
        tick_ = 0;
        activeIndex_ = (activeIndex_ + 1) % 3;
        update();
        if (isVisible())
            scheduleTick();
    });
}

void LoadingDotsView::stopTicking() {
    if (tick_)
        scheduler_->cancel(tick_);
    tick_ = 0;
}

void LoadingDotsView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const double top = (height() - 6) / 2.0;
    for (int i = 0; i < 3; ++i) {
        painter.setBrush(themeColor(ColorToken::textSecondary, i == activeIndex_ ? 1.0 : 0.3));
        // The dots start at x 0, 10 and 20, so the last ends at the hinted width of 26.
        painter.drawEllipse(QRectF(i * 10.0, top, 6, 6));
    }
}

}  // namespace velumbra

#pragma once
// The assistant's three working dots: one bright dot walks left to right every 0.4 s. The tick
// runs on the given scheduler and only while the view is shown.

#include "platform/delayed_task_scheduler.h"

#include <QWidget>

#include <memory>

namespace velumbra {

class LoadingDotsView : public QWidget {
    Q_OBJECT
public:
    static constexpr double kTickSeconds = 0.4;

    explicit LoadingDotsView(std::shared_ptr<DelayedTaskScheduler> scheduler, QWidget* parent = nullptr);
    ~LoadingDotsView() override;

    int activeIndex() const { return activeIndex_; }
    bool isTicking() const { return tick_ != 0; }
    QSize sizeHint() const override { return QSize(26, 6); }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void scheduleTick();
    void stopTicking();

    std::shared_ptr<DelayedTaskScheduler> scheduler_;
    DelayedTaskScheduler::TaskId tick_ = 0;
    int activeIndex_ = 0;
};

}  // namespace velumbra

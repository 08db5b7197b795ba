#pragma once
// The toolbar's connection summary: one dot coloured by the worst enabled connection and
// "Connections healthy/enabled". A click opens the connections panel below it; while the panel
// is open a 2-second tick rereads the sync state, which announces no change of its own.

#include "app/connections_popover.h"
#include "app/ui/connection_status.h"
#include "platform/delayed_task_scheduler.h"

#include <QAbstractButton>
#include <QPointer>

#include <memory>
#include <optional>
#include <vector>

namespace velumbra {

class AppState;

class ConnectionsStatusIndicator : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(double scale READ scale WRITE setScale)
public:
    static constexpr double kTickSeconds = 2.0;

    ConnectionsStatusIndicator(AppState& state, QWidget* parent = nullptr,
                               std::shared_ptr<DelayedTaskScheduler> scheduler = DelayedTaskScheduler::mainThread());

    // The five rows in order: DMX, DJ Link, Mic BPM, MIDI, Sync; computed afresh on each call.
    std::vector<ConnectionRowState> rows() const;
    ConnectionRowState::Severity aggregateSeverity() const;
    QString summaryText() const;
    QString helpText() const;

    bool showingPopover() const { return popover_ != nullptr; }
    ConnectionsPopover* popover() const { return popover_; }
    int syncTick() const { return syncTick_; }
    bool isHovered() const { return isHovered_; }
    double scale() const { return scale_; }
    void setScale(double value);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void togglePopover();
    void scheduleTick();
    void refresh();

    AppState& state_;
    std::shared_ptr<DelayedTaskScheduler> scheduler_;
    QPointer<ConnectionsPopover> popover_;
    DelayedTaskScheduler::TaskId tick_ = 0;
    int syncTick_ = 0;
    bool isHovered_ = false;
    double scale_ = 1.0;
    // What the last repaint showed, so a refresh that changes nothing repaints nothing.
    QString paintedText_;
    std::optional<ConnectionRowState::Severity> paintedSeverity_;
};

}  // namespace velumbra

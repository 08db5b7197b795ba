#pragma once
// The toolbar's connections panel: one row per external connection (DMX output, the beat
// sources, MIDI, cloud sync) with its state, switch and action. The DMX row unfolds the DMX
// interface panel in place and scrolls its end into view. It owns no connection state: it
// reads the engines of the application state and redraws when they change.

#include "app/ui/connection_status.h"
#include "platform/delayed_task_scheduler.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace velumbra {

class AppState;
class BeatSourcesPanel;
class DMXStatusPopover;
class SwitchToggle;

// One line of the panel: icon coloured by severity, label over detail, an optional switch at
// the right edge and an optional text action under it.
class ConnectionPopoverRow : public QWidget {
    Q_OBJECT
public:
    ConnectionPopoverRow(const QString& icon, const QString& label, bool hasSwitch, const QString& actionTitle,
                         QWidget* parent = nullptr);

    void setState(const QString& detail, ConnectionRowState::Severity severity);
    void setSwitchOn(bool on);
    void setActionTitle(const QString& title);

    QString detail() const;
    ConnectionRowState::Severity severity() const { return severity_; }
    SwitchToggle* toggle() const { return switch_; }
    QPushButton* actionButton() const { return action_; }
    bool isHovered() const { return hovered_; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void paintIcon();

    QString icon_;
    ConnectionRowState::Severity severity_ = ConnectionRowState::Severity::idle;
    QLabel* iconLabel_ = nullptr;
    QLabel* detail_ = nullptr;
    SwitchToggle* switch_ = nullptr;
    QPushButton* action_ = nullptr;
    bool hovered_ = false;
};

class ConnectionsPopover : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 320;
    static constexpr int kHeight = 420;

    ConnectionsPopover(AppState& state, QWidget* parent = nullptr,
                       std::shared_ptr<DelayedTaskScheduler> scheduler = DelayedTaskScheduler::mainThread());

    // Rereads every engine (the indicator's sync tick calls it too).
    void refresh();

    ConnectionPopoverRow* dmxRow() const { return dmxRow_; }
    ConnectionPopoverRow* midiRow() const { return midiRow_; }
    ConnectionPopoverRow* syncRow() const { return syncRow_; }
    BeatSourcesPanel* beatSources() const { return beats_; }
    // The unfolded DMX interface panel, null while folded.
    DMXStatusPopover* dmxDetail() const { return dmxDetail_; }
    bool showDMXDetail() const { return dmxDetail_ != nullptr; }
    void setShowDMXDetail(bool show);
    // How often the list scrolled to the unfolded DMX panel's end.
    int dmxScrolls() const { return dmxScrolls_; }
    QScrollArea* scrollArea() const { return scroll_; }
    // The MIDI device lines' texts and the "Last: " line, empty when not shown.
    QStringList midiDeviceTexts() const;
    QString midiLastEventText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuildMIDIDevices();
    void cancelScrolls();

    AppState& state_;
    std::shared_ptr<DelayedTaskScheduler> scheduler_;
    QScrollArea* scroll_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    ConnectionPopoverRow* dmxRow_ = nullptr;
    QWidget* dmxDetailHost_ = nullptr;
    DMXStatusPopover* dmxDetail_ = nullptr;
    QWidget* dmxDetailBottom_ = nullptr;
    BeatSourcesPanel* beats_ = nullptr;
    ConnectionPopoverRow* midiRow_ = nullptr;
    QWidget* midiDevices_ = nullptr;
    ConnectionPopoverRow* syncRow_ = nullptr;
    DelayedTaskScheduler::TaskId scrollTasks_[2] = {0, 0};
    int dmxScrolls_ = 0;
};

}  // namespace velumbra

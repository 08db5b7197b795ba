#pragma once
// The beat sources as the toolbar's connections panel switches them: the DJ Link and
// microphone rows with their switches, and the tap-tempo section with its Tap and stop
// buttons and the choice of how the playing scene program follows the beat. It keeps no
// state: every change of the engines or the playback redraws it from them.

#include "show/programs/beat_sync_mode.h"

#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;
class QToolButton;

namespace velumbra {

class AppState;
class SegmentedControl;
class SwitchToggle;

class BeatSourcesPanel : public QWidget {
    Q_OBJECT
public:
    enum class Severity { idle, degraded, healthy };
    struct RowState {
        QString detail;
        Severity severity = Severity::idle;
        bool operator==(const RowState&) const = default;
    };

    explicit BeatSourcesPanel(AppState& state, QWidget* parent = nullptr);

    static RowState djLinkRow(bool listening, int deviceCount, std::optional<double> bpm);
    static RowState microphoneRow(bool listening, std::optional<double> bpm, double confidence,
                                  bool permissionGranted);
    static QString tapTempoDetail(std::optional<double> bpm);
    // The "Advance scene:" segment: 1 every beat, 2 every bar, 0 for none or every N beats.
    static int advanceSegment(const std::optional<BeatSyncMode>& mode);

    QString djLinkDetail() const;
    QString microphoneDetail() const;
    QString tapDetail() const;
    SwitchToggle* djLinkSwitch() const { return djLinkSwitch_; }
    SwitchToggle* microphoneSwitch() const { return micSwitch_; }
    QPushButton* grantButton() const { return grant_; }
    QPushButton* tapButton() const { return tap_; }
    QToolButton* stopButton() const { return stop_; }
    SegmentedControl* advancePicker() const { return advance_; }

private:
    void refresh();
    void chooseAdvance(int segment);

    AppState& state_;
    QLabel* djIcon_ = nullptr;
    QLabel* djDetail_ = nullptr;
    SwitchToggle* djLinkSwitch_ = nullptr;
    QLabel* micIcon_ = nullptr;
    QLabel* micDetail_ = nullptr;
    SwitchToggle* micSwitch_ = nullptr;
    QPushButton* grant_ = nullptr;
    QLabel* tapIcon_ = nullptr;
    QLabel* tapDetail_ = nullptr;
    QToolButton* stop_ = nullptr;
    QPushButton* tap_ = nullptr;
    SegmentedControl* advance_ = nullptr;
};

}  // namespace velumbra

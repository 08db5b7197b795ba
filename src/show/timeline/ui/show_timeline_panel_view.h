#pragma once
// The timeline's side panel: the track list, the selected track's name, deletion and
// fixtures, the selected clip's timing and deletion, and the scene programs as material for
// clips (dragged onto a lane as plain text, or added to the selected track at 0:00).

#include "show/timeline/show_timeline.h"
#include "show/timeline/ui/timeline_view_source.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace velumbra {

class ShowTimelineStore;
class TimelineHelpView;

// Increment and decrement arrows over an integer range; the value itself is not shown.
class TimelineStepper : public QWidget {
    Q_OBJECT

public:
    TimelineStepper(std::int64_t value, std::int64_t minimum, std::int64_t maximum, std::int64_t step,
                    QWidget* parent = nullptr);
    std::int64_t value() const { return value_; }
    QToolButton* incrementButton() const { return up_; }
    QToolButton* decrementButton() const { return down_; }

signals:
    void stepped(std::int64_t value);

private:
    std::int64_t value_, minimum_, maximum_, step_;
    QToolButton* up_ = nullptr;
    QToolButton* down_ = nullptr;
};

class ShowTimelinePanelView : public QWidget {
    Q_OBJECT

public:
    static constexpr std::int64_t stepperMaximum = 600000;
    static constexpr std::int64_t stepperStep = 250;

    explicit ShowTimelinePanelView(ShowTimelineStore* store, TimelineViewSource source = {}, QWidget* parent = nullptr);

    const QString& trackNameDraft() const { return trackNameDraft_; }
    bool showHelp() const { return showHelp_; }
    void setShowHelp(bool value);
    // Rebuilds from the store and the source.
    void refresh();

    QToolButton* addTrackButton() const { return addTrack_; }
    QToolButton* helpButton() const { return help_; }
    QLineEdit* trackNameField() const { return nameField_; }
    TimelineHelpView* helpCard() const { return helpCard_; }
    // The content rows, found by object name in tests ("trackRow:<name>", "fixtureRow:<id>",
    // "sceneRow:<id>", "stepper:Start", ...).
    QWidget* content() const { return content_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onSelectedTrackChanged();
    void scheduleRefresh();
    void addSceneClip(const SceneConfig& config);

    QPointer<ShowTimelineStore> store_;
    TimelineViewSource source_;
    QString trackNameDraft_;
    bool showHelp_ = false;
    bool refreshPending_ = false;
    QToolButton* help_ = nullptr;
    QToolButton* addTrack_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* content_ = nullptr;
    QLineEdit* nameField_ = nullptr;
    QLabel* error_ = nullptr;
    QLabel* loading_ = nullptr;
    TimelineHelpView* helpCard_ = nullptr;
};

}  // namespace velumbra

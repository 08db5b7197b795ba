#pragma once
// The timeline dock's transport strip: play/pause and stop of the show runner, the playhead
// against the timeline's length, and the zoom buttons of the dock's time axis.

#include "show/timeline/ui/timeline_view_source.h"

#include <QPointer>

#include <functional>
#include <QWidget>

#include <cstdint>

class QLabel;
class QToolButton;
class QPushButton;

namespace velumbra {

class ShowRunner;
class ShowTimelineStore;

class TimelineTransportBar : public QWidget {
    Q_OBJECT

public:
    static constexpr double minPxPerSecond = 10;
    static constexpr double maxPxPerSecond = 240;
    static constexpr double zoomStep = 1.25;

    TimelineTransportBar(ShowRunner* runner, ShowTimelineStore* store, QWidget* parent = nullptr);
    // What a press does to the runner acts through this (unset: at once).
    void setActOnStage(std::function<void(std::function<void()>)> actOnStage) { actOnStage_ = std::move(actOnStage); }
    // Pauses or resumes a timeline a relaunch is bringing back (TimelineViewSource::pauseOnStage).
    void setPauseOnStage(std::function<void(bool)> pauseOnStage) { pauseOnStage_ = std::move(pauseOnStage); }
    // A timeline on its way back shows where it comes back and whether it plays, as the runner
    // will; `refreshPlayhead` reads it again.
    void setPlayheadOnItsWay(std::function<std::optional<TimelineViewSource::Playhead>()> playhead);
    void refreshPlayhead();

    // "%d:%02d.%d": minutes (not wrapped into hours), seconds, truncated tenths.
    static QString formatTime(std::int64_t ms);
    static double zoomedIn(double pxPerSecond);
    static double zoomedOut(double pxPerSecond);

    double pxPerSecond() const { return pxPerSecond_; }
    // The dock's side of the binding.
    void setPxPerSecond(double value);

    QPushButton* playPauseButton() const { return playPause_; }
    QPushButton* stopButton() const { return stop_; }
    QToolButton* zoomInButton() const { return zoomIn_; }
    QToolButton* zoomOutButton() const { return zoomOut_; }
    QLabel* positionLabel() const { return position_; }
    QLabel* durationLabel() const { return duration_; }

signals:
    // A zoom button changed the value.
    void pxPerSecondChanged(double value);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool showsPlaying() const;
    void refreshTransport();
    void refreshPosition();
    void refreshDuration();
    void refreshIcons();
    void changeZoom(double value);

    QPointer<ShowRunner> runner_;
    std::function<void(std::function<void()>)> actOnStage_;
    std::function<void(bool)> pauseOnStage_;
    std::function<std::optional<TimelineViewSource::Playhead>()> playheadOnItsWay_;
    QPointer<ShowTimelineStore> store_;
    double pxPerSecond_ = 60;
    QPushButton* playPause_ = nullptr;
    QPushButton* stop_ = nullptr;
    QToolButton* zoomOut_ = nullptr;
    QToolButton* zoomIn_ = nullptr;
    QLabel* position_ = nullptr;
    QLabel* slash_ = nullptr;
    QLabel* duration_ = nullptr;
    QWidget* divider_ = nullptr;
};

}  // namespace velumbra

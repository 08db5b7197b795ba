#pragma once
// The transport panel of the scene program the playback coordinator plays: the current step,
// its timing (fading, the remaining hold or the programmed hold), the progress of the fade or
// hold, Previous, Play/Pause, Next, Stop and a warning indicator. It keeps no state: every
// change of the coordinator redraws it from the coordinator. Empty while nothing plays.

#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QProgressBar;
class QToolButton;

namespace velumbra {

class LightingCoordinator;
class SceneConfigPlaybackCoordinator;

class SceneConfigPlayerView : public QWidget {
    Q_OBJECT
public:
    // `pushLiveState` pushes the show's live state (after Stop); it runs later on the main thread.
    SceneConfigPlayerView(SceneConfigPlaybackCoordinator& playback, LightingCoordinator* lighting,
                          std::function<void()> pushLiveState, QWidget* parent = nullptr);

    // "%d:%02d" of whole minutes and seconds (75.9 gives 1:15).
    static QString formatTime(double seconds);
    // How far the running countdown has come, 0...1: against the countdown the coordinator
    // scheduled for the current step (its scaled hold, or its scaled fade when the hold is 0);
    // 0 when that length is 0.
    static double holdFraction(const SceneConfigPlaybackCoordinator& playback);

    // What is drawn now, for tests.
    QString positionText() const;
    QString stepNameText() const;  // "" when no name is shown
    QString durationText() const;
    QString durationCaption() const;  // "" when the caption is invisible
    QString durationGlyph() const;
    QString stripGlyph() const;
    double stripValue() const;
    QString percentText() const;
    QToolButton* previousButton() const { return previous_; }
    QToolButton* playPauseButton() const { return playPause_; }
    QToolButton* nextButton() const { return next_; }
    QToolButton* stopButton() const { return stop_; }
    QToolButton* warningButton() const { return warning_; }
    QString playPauseGlyph() const { return playPauseGlyph_; }

    // Runs what a button does to the stage when the application lets it (a relaunch's look
    // back); unset, at once.
    void setActOnStage(std::function<void(std::function<void()>)> actOnStage) { actOnStage_ = std::move(actOnStage); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void setGlyph(QLabel* label, const QString& symbol, int size, const QColor& color);

    SceneConfigPlaybackCoordinator& playback_;
    LightingCoordinator* lighting_;
    std::function<void()> pushLiveState_;
    std::function<void(std::function<void()>)> actOnStage_;

    QWidget* panel_ = nullptr;
    QLabel* position_ = nullptr;
    QLabel* stepName_ = nullptr;
    QLabel* ready_ = nullptr;
    QLabel* durationGlyph_ = nullptr;
    QLabel* time_ = nullptr;
    QLabel* timeCaption_ = nullptr;
    QToolButton* previous_ = nullptr;
    QToolButton* playPause_ = nullptr;
    QToolButton* next_ = nullptr;
    QToolButton* stop_ = nullptr;
    QToolButton* warning_ = nullptr;
    QLabel* stripGlyph_ = nullptr;
    QProgressBar* strip_ = nullptr;
    QLabel* percent_ = nullptr;
    QString durationGlyphName_;
    QString stripGlyphName_;
    QString playPauseGlyph_;
    bool captionVisible_ = false;
    double stripValue_ = 0;
};

}  // namespace velumbra

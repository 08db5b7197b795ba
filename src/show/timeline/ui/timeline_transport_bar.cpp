/*
 * Builds the transport strip's widgets and keeps them in step with two sources: the runner's
 * signals and an optional callback describing a timeline that is still being brought back, which
 * wins over the runner whenever it yields a value. The play/pause icon and the press handler both
 * ask showsPlaying, so a press does what the button showed. Runner and store are held by QPointer
 * and may be null, in which case the readout falls back to zero and the default duration. The zoom
 * value lives here too, and is signalled outward only when a button changes it.
 */
#include "show/timeline/ui/timeline_transport_bar.h"

#include "ui/button_style.h"
#include "ui/icons.h"
#include "ui/theme.h"
#include "show/timeline/show_runner.h"
#include "show/timeline/show_timeline_store.h"
#include "show/timeline/ui/timeline_palette.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace velumbra {

namespace {

// The system fonts here draw digits of equal width by default (Qt 6.4 has no font-feature
// switch), so the readout does not jitter while playing.
QFont readoutFont() {
    return themeFont(FontToken::captionStrong);
}

void setLabelColor(QLabel* label, ColorToken token) {
    // Works on a copy of the label's own palette so that only the text role changes and the other
    // roles stay as they were.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, themeColor(token));
    label->setPalette(palette);
}

}  // namespace

QString TimelineTransportBar::formatTime(std::int64_t ms) {
    // Both parts are truncated, not rounded, so the readout never runs ahead of the playhead:
    // 83456 ms is 83.456 s, whole 83, tenths 4, giving 1:23.4, and 59999 ms stays at 0:59.9.
    const double s = static_cast<double>(ms) / 1000.0;
    const auto whole = static_cast<std::int64_t>(std::trunc(s));
    const auto tenths = static_cast<std::int64_t>(std::trunc((s - static_cast<double>(whole)) * 10.0));
    return QString::fromStdString(fmt::format("{}:{:02}.{}", whole / 60, whole % 60, tenths));
}

double TimelineTransportBar::zoomedIn(double pxPerSecond) {
    // The clamp also pulls in values that start out of range. Near a limit the step is cut short,
    // so zooming out does not undo it: 200 goes to 240 rather than 250, and back out to 192.
    return std::clamp(pxPerSecond * zoomStep, minPxPerSecond, maxPxPerSecond);
}

double TimelineTransportBar::zoomedOut(double pxPerSecond) {
    return std::clamp(pxPerSecond / zoomStep, minPxPerSecond, maxPxPerSecond);
}

TimelineTransportBar::TimelineTransportBar(ShowRunner* runner, ShowTimelineStore* store, QWidget* parent)
    : QWidget(parent), runner_(runner), store_(store) {
    setObjectName("TimelineTransportBar");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(12);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    playPause_ = new QPushButton(this);
    playPause_->setFixedSize(30, 24);
    VelumbraButtonStyle(VelumbraButtonStyle::Style::primary).apply(playPause_);
    stop_ = new QPushButton(this);
    stop_->setFixedSize(26, 24);
    stop_->setToolTip("Stop");
    VelumbraButtonStyle(VelumbraButtonStyle::Style::secondary).apply(stop_);
    buttons->addWidget(playPause_);
    buttons->addWidget(stop_);
    row->addLayout(buttons);

    divider_ = new QWidget(this);
    divider_->setFixedSize(1, 18);
    divider_->setAutoFillBackground(true);
    row->addWidget(divider_);

    auto* readout = new QHBoxLayout;
    readout->setSpacing(4);
    position_ = new QLabel(this);
    slash_ = new QLabel("/", this);
    duration_ = new QLabel(this);
    for (QLabel* label : {position_, slash_, duration_}) {
        label->setFont(readoutFont());
        readout->addWidget(label);
    }
    row->addLayout(readout);
    row->addStretch(1);

    auto* zoom = new QHBoxLayout;
    zoom->setSpacing(4);
    zoomOut_ = new QToolButton(this);
    zoomOut_->setToolTip("Zoom out");
    zoomIn_ = new QToolButton(this);
    zoomIn_->setToolTip("Zoom in");
    for (QToolButton* button : {zoomOut_, zoomIn_}) {
        button->setAutoRaise(true);
        button->setIconSize(QSize(12, 12));
        zoom->addWidget(button);
    }
    row->addLayout(zoom);

    // Each press acts when the stage lets it; play or pause as the button offered it.
    const auto onStage = [this](std::function<void()> act) {
        // Looked up at the press, not when the handler is connected, so a callback set after
        // construction still takes effect.
        if (actOnStage_)
            actOnStage_(std::move(act));
        else
            act();
    };
    connect(playPause_, &QPushButton::clicked, this, [this, onStage] {
        if (!runner_)
            return;
        // Fixed at the moment of the press: the act below may run later, when the runner's state
        // is no longer what the user saw.
        const bool pause = showsPlaying();
        // The timeline coming back is paused or resumed as it comes, its wait left running.
        if (pauseOnStage_ && playheadOnItsWay_ && playheadOnItsWay_()) {
            pauseOnStage_(pause);
            return;
        }
        // The runner only offers a toggle, so the wanted state is compared with the current one
        // first. If Pause was pressed but the runner is already paused when the act runs, true is
        // compared with false and nothing happens. The captured QPointer copy turns null if the
        // runner is destroyed while the act waits.
        onStage([runner = runner_, pause] {
            if (runner && pause == (runner->isPlaying() && !runner->isPaused()))
                runner->togglePlayPause();
        });
    });
    connect(stop_, &QPushButton::clicked, this, [this, onStage] {
        onStage([runner = runner_] {
            if (runner)
                runner->stop();
        });
    });
    connect(zoomIn_, &QToolButton::clicked, this, [this] { changeZoom(zoomedIn(pxPerSecond_)); });
    connect(zoomOut_, &QToolButton::clicked, this, [this] { changeZoom(zoomedOut(pxPerSecond_)); });
    if (runner_) {
        // A tick changes only the readout's playhead text.
        connect(runner_, &ShowRunner::positionMsChanged, this, &TimelineTransportBar::refreshPosition);
        connect(runner_, &ShowRunner::isPlayingChanged, this, &TimelineTransportBar::refreshTransport);
        connect(runner_, &ShowRunner::isPausedChanged, this, &TimelineTransportBar::refreshTransport);
    }
    if (store_)
        connect(store_, &ShowTimelineStore::timelineChanged, this, &TimelineTransportBar::refreshDuration);
    connect(&Theme::shared(), &Theme::appearanceChanged, this, &TimelineTransportBar::refreshIcons);
    // Needs every button and label to exist already, and refreshes the play/pause button as well,
    // which is why refreshTransport is not called here separately.
    refreshIcons();
    refreshPosition();
    refreshDuration();
}

void TimelineTransportBar::setPxPerSecond(double value) {
    // Emits nothing, so a value handed down by the dock is not echoed back to it. The value is
    // taken as given, without the clamp the zoom buttons apply.
    pxPerSecond_ = value;
}

void TimelineTransportBar::changeZoom(double value) {
    // Stored before the signal goes out, so a slot that reads pxPerSecond() already gets the new
    // value.
    pxPerSecond_ = value;
    emit pxPerSecondChanged(value);
}

void TimelineTransportBar::setPlayheadOnItsWay(std::function<std::optional<TimelineViewSource::Playhead>()> playhead) {
    playheadOnItsWay_ = std::move(playhead);
    refreshPlayhead();
}

void TimelineTransportBar::refreshPlayhead() {
    refreshTransport();
    refreshPosition();
}

bool TimelineTransportBar::showsPlaying() const {
    // A timeline on its way back decides alone, even when it says paused; the runner is asked only
    // if there is none.
    if (const auto coming = playheadOnItsWay_ ? playheadOnItsWay_() : std::nullopt)
        return coming->playing;
    // Both flags are needed, since isPlaying by itself does not rule out a paused run.
    return runner_ && runner_->isPlaying() && !runner_->isPaused();
}

void TimelineTransportBar::refreshTransport() {
    const bool playing = showsPlaying();
    playPause_->setToolTip(playing ? "Pause" : "Play");
    playPause_->setProperty("symbol", playing ? "pause.fill" : "play.fill");
    playPause_->setIcon(Icons::icon(playing ? "pause.fill" : "play.fill"));
    playPause_->setIconSize(QSize(13, 13));
}

void TimelineTransportBar::refreshIcons() {
    refreshTransport();
    stop_->setIcon(Icons::icon("stop.fill"));
    stop_->setIconSize(QSize(12, 12));
    const QColor secondary = themeColor(ColorToken::textSecondary);
    // These pixmaps have the theme colour drawn into them, so they must be made again when the
    // appearance changes.
    zoomOut_->setIcon(QIcon(Icons::pixmap("minus.magnifyingglass", 12, secondary, devicePixelRatioF())));
    zoomIn_->setIcon(QIcon(Icons::pixmap("plus.magnifyingglass", 12, secondary, devicePixelRatioF())));
    setLabelColor(position_, ColorToken::textPrimary);
    setLabelColor(slash_, ColorToken::textTertiary);
    setLabelColor(duration_, ColorToken::textSecondary);
    update();
}

void TimelineTransportBar::refreshPosition() {
    // Follows the same precedence as showsPlaying, so that position and icon describe the same
    // timeline.
    const auto coming = playheadOnItsWay_ ? playheadOnItsWay_() : std::nullopt;
    position_->setText(formatTime(coming ? coming->positionMs : runner_ ? runner_->positionMs() : 0));
}

void TimelineTransportBar::refreshDuration() {
    duration_->setText(formatTime(store_ ? store_->timeline().durationMs : ShowTimeline::defaultDurationMs));
}

void TimelineTransportBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), TimelinePalette::surface());
    painter.fillRect(divider_->geometry(), TimelinePalette::border());
}

}  // namespace velumbra

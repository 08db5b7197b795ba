/*
 * Shows the playing program's step, time and progress, and lets the operator step, pause and stop
 * it. Control runs in a loop: a button passes a command to the playback coordinator, the
 * coordinator's changed signal calls refresh(), and refresh() reads the coordinator again and
 * rewrites the labels, icons and bar. The buttons therefore never update the display themselves.
 * Commands go through actOnStage_ when one is set, and may run later than the press. When nothing
 * plays, the panel is hidden, the size hint is empty and nothing is painted.
 */
#include "show/programs/ui/scene_config_player_view.h"

#include "ui/icons.h"
#include "ui/theme.h"
#include "platform/format.h"
#include "show/programs/playback/scene_config_playback_coordinator.h"
#include "show/scenes/lighting_coordinator.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace velumbra {
namespace {

// The style hint makes Qt pick a fixed-width font where no family called "monospace" exists.
// Digits of equal width keep the running time and the percentage from shifting as they change.
QFont systemFont(int px, QFont::Weight weight, bool mono = false) {
    QFont font = mono ? QFont(QStringLiteral("monospace")) : QFont();
    if (mono)
        font.setStyleHint(QFont::Monospace);
    font.setPixelSize(px);
    font.setWeight(weight);
    return font;
}

// Changes only the WindowText role, which QLabel draws its text with, and keeps the rest of the
// label's palette.
void setTextColor(QLabel* label, const QColor& color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

// A round button whose label is a symbol on a disc (or, without a disc, the bare symbol).
QToolButton* discButton(QWidget* parent, int disc) {
    // Border and background are switched off because the round shape is part of the icon that
    // discIcon draws. The parent owns the button.
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedSize(disc, disc);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    return button;
}

// Draws at twice the size and marks the pixmap with a ratio of 2, so it stays sharp on dense
// screens while the coordinates below remain in logical pixels: a disc of 32 is a 64 x 64 pixmap
// painted from 0 to 32.
QIcon discIcon(const QString& symbol, int glyph, int disc, const QColor& discColor, const QColor& glyphColor,
               double opacity) {
    QPixmap pixmap(disc * 2, disc * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(opacity);
    // A default-constructed QColor is invalid and means no disc; the warning symbol is drawn that
    // way.
    if (discColor.isValid()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(discColor);
        painter.drawEllipse(QRectF(0, 0, disc, disc));
    }
    // Centres the symbol: 12 on a disc of 32 leaves 10 on each side. The division is in floating
    // point because 11 on 16 leaves 2.5.
    const double inset = (disc - glyph) / 2.0;
    Icons::paint(painter, symbol, QRectF(inset, inset, glyph, glyph), glyphColor);
    return QIcon(pixmap);
}

}  // namespace

// Builds the widgets once; whatever depends on playback is filled in by refresh(), called at the
// end. The coordinator is kept by reference and must outlive the view as well as any press still
// waiting to act. The lighting coordinator may be null and pushLiveState may be empty; both are
// tested before use.
SceneConfigPlayerView::SceneConfigPlayerView(SceneConfigPlaybackCoordinator& playback, LightingCoordinator* lighting,
                                             std::function<void()> pushLiveState, QWidget* parent)
    : QWidget(parent), playback_(playback), lighting_(lighting), pushLiveState_(std::move(pushLiveState)) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // Holds the whole content, so refresh() can hide everything at once while the view itself
    // stays in its parent's layout.
    panel_ = new QWidget(this);
    outer->addWidget(panel_);

    auto* column = new QVBoxLayout(panel_);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(12);

    // Header: step column, space, duration column.
    auto* header = new QHBoxLayout;
    header->setSpacing(16);
    auto* stepColumn = new QVBoxLayout;
    stepColumn->setSpacing(4);
    auto* stepCaption = new QLabel(tr("STEP"), panel_);
    stepCaption->setFont(themeFont(FontToken::caption));
    // refresh() finds the captions to colour by object names ending in "Caption"; a caption
    // without such a name keeps its old colour when the theme changes.
    stepCaption->setObjectName(QStringLiteral("stepCaption"));
    stepColumn->addWidget(stepCaption);
    auto* stepRow = new QHBoxLayout;
    stepRow->setSpacing(8);
    position_ = new QLabel(panel_);
    position_->setFont(systemFont(18, QFont::DemiBold));
    stepName_ = new QLabel(panel_);
    stepName_->setFont(systemFont(14, QFont::Medium));
    // Shares the row with the position and name labels. refresh() shows it only when there is no
    // current step.
    ready_ = new QLabel(tr("Ready"), panel_);
    ready_->setFont(systemFont(14, QFont::Medium));
    stepRow->addWidget(position_);
    stepRow->addWidget(stepName_);
    stepRow->addWidget(ready_);
    stepRow->addStretch();
    stepColumn->addLayout(stepRow);
    header->addLayout(stepColumn);
    header->addStretch();

    auto* durationColumn = new QVBoxLayout;
    durationColumn->setSpacing(4);
    auto* durationCaption = new QLabel(tr("DURATION"), panel_);
    durationCaption->setFont(themeFont(FontToken::caption));
    durationCaption->setAlignment(Qt::AlignRight);
    durationCaption->setObjectName(QStringLiteral("durationCaption"));
    durationColumn->addWidget(durationCaption, 0, Qt::AlignRight);
    auto* durationRow = new QHBoxLayout;
    durationRow->setSpacing(4);
    durationGlyph_ = new QLabel(panel_);
    durationGlyph_->setFixedSize(12, 12);
    auto* timeColumn = new QVBoxLayout;
    timeColumn->setSpacing(0);
    time_ = new QLabel(panel_);
    time_->setFont(systemFont(16, QFont::DemiBold, true));
    time_->setAlignment(Qt::AlignRight);
    timeCaption_ = new QLabel(panel_);
    timeCaption_->setFont(systemFont(10, QFont::Normal));
    timeCaption_->setAlignment(Qt::AlignRight);
    timeColumn->addWidget(time_, 0, Qt::AlignRight);
    timeColumn->addWidget(timeCaption_, 0, Qt::AlignRight);
    durationRow->addStretch();
    durationRow->addWidget(durationGlyph_);
    durationRow->addLayout(timeColumn);
    durationColumn->addLayout(durationRow);
    header->addLayout(durationColumn);
    // A layout cannot be given a minimum height, so the header sits in a widget of its own. As
    // that widget's top layout it would take the style's default margins, hence the zero margins
    // set below.
    auto* headerBox = new QWidget(panel_);
    headerBox->setMinimumHeight(46);
    headerBox->setLayout(header);
    header->setContentsMargins(0, 0, 0, 0);
    column->addWidget(headerBox);

    // Transport.
    auto* transport = new QHBoxLayout;
    transport->setSpacing(12);
    previous_ = discButton(panel_, 32);
    previous_->setToolTip(tr("Previous Step"));
    playPause_ = discButton(panel_, 40);
    next_ = discButton(panel_, 32);
    next_->setToolTip(tr("Next Step"));
    stop_ = discButton(panel_, 32);
    stop_->setToolTip(tr("Stop"));
    warning_ = discButton(panel_, 16);
    warning_->setObjectName(QStringLiteral("warningIndicator"));
    // The icon contains the disc and must cover the whole button. The warning symbol has no disc
    // and gets a smaller size of its own.
    for (auto* button : {previous_, playPause_, next_, stop_})
        button->setIconSize(button->size());
    warning_->setIconSize(QSize(11, 11));
    transport->addWidget(previous_);
    transport->addStretch();
    transport->addWidget(playPause_);
    transport->addStretch();
    transport->addWidget(next_);
    transport->addStretch();
    transport->addWidget(stop_);
    transport->addWidget(warning_);
    column->addLayout(transport);

    // Progress strip.
    auto* stripBox = new QWidget(panel_);
    // paintEvent looks the box up by this name to draw the rounded background behind it.
    stripBox->setObjectName(QStringLiteral("progressStrip"));
    auto* strip = new QHBoxLayout(stripBox);
    strip->setContentsMargins(8, 8, 8, 8);
    strip->setSpacing(6);
    stripGlyph_ = new QLabel(stripBox);
    stripGlyph_->setFixedSize(10, 10);
    strip_ = new QProgressBar(stripBox);
    // QProgressBar counts in whole numbers, so a fraction is shown in thousandths: 0.437 becomes
    // 437.
    strip_->setRange(0, 1000);
    strip_->setTextVisible(false);
    strip_->setFixedHeight(4);
    percent_ = new QLabel(stripBox);
    percent_->setFont(systemFont(10, QFont::DemiBold, true));
    percent_->setFixedWidth(28);
    percent_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    strip->addWidget(stripGlyph_);
    strip->addWidget(strip_, 1);
    strip->addWidget(percent_);
    column->addWidget(stripBox);

    // Each press acts when the stage lets it, on what plays then; the undo state is taken as it acts.
    const auto onStage = [this](std::function<void()> act) {
        // Read at the moment of the press, so actOnStage_ can be set after construction. Without
        // one the action runs at once.
        if (actOnStage_)
            actOnStage_(std::move(act));
        else
            act();
    };
    connect(previous_, &QToolButton::clicked, this, [this, onStage] {
        // The action holds the coordinators and not the view, so one that is kept back does not
        // depend on the view still being there.
        onStage([playback = &playback_, lighting = lighting_] {
            // Saved before the step changes, as part of the action: undo then returns to the step
            // that was playing when the action ran, which may be later than the press.
            if (lighting)
                lighting->saveUndoState();
            playback->goBack();
        });
    });
    connect(next_, &QToolButton::clicked, this, [this, onStage] {
        onStage([playback = &playback_, lighting = lighting_] {
            if (lighting)
                lighting->saveUndoState();
            playback->goNext();
        });
    });
    // Pause or resume as pressed: what the button showed is what the operator chose.
    connect(playPause_, &QToolButton::clicked, this, [this, onStage] {
        // The direction is fixed at the press, unlike the rest of the action. If Pause is pressed
        // and playback has been paused by the time the action runs, it still pauses and does not
        // flip to resuming. No undo state is taken for either.
        onStage([playback = &playback_, resume = playback_.isPaused()] {
            if (resume)
                playback->resume();
            else
                playback->pause();
        });
    });
    connect(stop_, &QToolButton::clicked, this, [this, onStage] {
        // Copies the push function into the action and from there into the timer, so the delayed
        // call does not reach back into the view.
        onStage([playback = &playback_, push = pushLiveState_] {
            playback->deactivate();
            // The push follows the stop in its own turn of the event loop.
            if (push)
                QTimer::singleShot(0, [push] { push(); });
        });
    });
    // One signal serves every kind of change, so refresh() works out the whole display anew
    // instead of a single part.
    connect(&playback_, &SceneConfigPlaybackCoordinator::changed, this, &SceneConfigPlayerView::refresh);
    refresh();
}

QString SceneConfigPlayerView::formatTime(double seconds) {
    // Cuts off fractions instead of rounding, so 125.9 seconds gives 2:05. Negative, infinite and
    // undefined values become 0:00. Minutes are not turned into hours: 3600 seconds reads 60:00.
    const auto whole = static_cast<long long>(std::trunc(std::isfinite(seconds) ? std::max(0.0, seconds) : 0.0));
    return QString::fromStdString(fmt::format("{}:{:02}", whole / 60, whole % 60));
}

// Gives the part of the hold that has passed, from 0 to 1. With a scaled length of 4000 ms and 1
// second remaining it is 1 - 1/4 = 0.75. Without a current step it is 0.
double SceneConfigPlayerView::holdFraction(const SceneConfigPlaybackCoordinator& playback) {
    const SceneStep* step = playback.currentStep();
    if (!step)
        return 0;
    // A step with no hold of its own is measured against its fade time. If the scaled length is
    // still zero, the function returns before dividing by it.
    const std::int64_t lengthMs = playback.scaledMs(step->holdMs == 0 ? step->fadeMs : step->holdMs);
    if (lengthMs <= 0)
        return 0;
    const double fraction = 1.0 - playback.holdTimeRemaining() / (double(lengthMs) / 1000.0);
    // Tested before the clamp, because std::clamp passes an undefined value through unchanged.
    if (!std::isfinite(fraction))
        return 0;
    return std::clamp(fraction, 0.0, 1.0);
}

void SceneConfigPlayerView::setGlyph(QLabel* label, const QString& symbol, int size, const QColor& color) {
    label->setPixmap(Icons::pixmap(symbol, size, color, 2.0));
}

// Rebuilds the display from the coordinator's current state and can be called at any time. It runs
// at construction, on each changed signal and when the palette changes, so colours are fetched
// from the theme every time and not stored.
void SceneConfigPlayerView::refresh() {
    const bool playing = playback_.isPlaying();
    panel_->setVisible(playing);
    // Leaves the labels with their last contents, hidden along with the panel. The parent layout
    // has to be told, because sizeHint() has just dropped to 0 x 0.
    if (!playing) {
        updateGeometry();
        return;
    }

    const QColor tertiary = themeColor(ColorToken::textTertiary);
    const QColor secondary = themeColor(ColorToken::textSecondary);
    const QColor primary = themeColor(ColorToken::textPrimary);
    const QColor accent = themeColor(ColorToken::accent);
    const QColor warning = themeColor(ColorToken::warning);
    for (auto* caption : panel_->findChildren<QLabel*>(QRegularExpression(QStringLiteral("Caption$"))))
        setTextColor(caption, tertiary);

    const SceneStep* step = playback_.currentStep();
    // There may be no active program, in which case the count is 0.
    const int stepCount = playback_.activeConfig() ? int(playback_.activeConfig()->steps.size()) : 0;
    position_->setVisible(step != nullptr);
    ready_->setVisible(step == nullptr);
    // A step without a name and one with an empty name are treated alike: the label is hidden.
    const bool named = step && step->name && !step->name->empty();
    stepName_->setVisible(named);
    if (step) {
        position_->setText(QString::fromStdString(fmt::format("{}/{}", playback_.currentStepIndex() + 1, stepCount)));
        setTextColor(position_, accent);
        stepName_->setText(named ? QString::fromStdString(*step->name) : QString());
        setTextColor(stepName_, primary);
    }
    setTextColor(ready_, secondary);

    // Duration column: the first matching state decides.
    QColor timeColor = tertiary;
    QColor glyphColor = tertiary;
    QString caption = QStringLiteral("remaining");
    captionVisible_ = false;
    // A fade comes before a remaining hold, so if both apply the column reads "Fading" and no
    // countdown is shown.
    if (playback_.isTransitioning()) {
        durationGlyphName_ = QStringLiteral("waveform.circle.fill");
        glyphColor = accent;
        time_->setText(tr("Fading"));
        timeColor = secondary;
    } else if (playback_.holdTimeRemaining() > 0) {
        durationGlyphName_ = QStringLiteral("hourglass.bottomhalf.fill");
        glyphColor = warning;
        time_->setText(formatTime(playback_.holdTimeRemaining()));
        timeColor = warning;
        captionVisible_ = true;
    } else if (step) {
        durationGlyphName_ = QStringLiteral("clock.fill");
        // With no countdown running, the column shows the hold written in the step: 4000 ms gives
        // 0:04.
        time_->setText(formatTime(double(step->holdMs) / 1000.0));
        timeColor = primary;
        caption = QStringLiteral("hold time");
        captionVisible_ = true;
    } else {
        durationGlyphName_ = QStringLiteral("clock.fill");
        time_->setText(QStringLiteral("-:-"));
    }
    setGlyph(durationGlyph_, durationGlyphName_, 12, glyphColor);
    setTextColor(time_, timeColor);
    timeCaption_->setText(caption);
    // The caption is made transparent and not hidden, so it keeps its place and the header does
    // not change height between states.
    setTextColor(timeCaption_, captionVisible_ ? tertiary : QColor(Qt::transparent));

    // Transport.
    const bool canBack = playback_.currentStepIndex() > 0;
    // Going back is possible from any step but the first; whether there is a next one is left to
    // the coordinator to decide.
    const bool canNext = playback_.canGoNext();
    const QColor disc = themeColor(ColorToken::surfaceActive);
    previous_->setEnabled(canBack);
    previous_->setIcon(discIcon(QStringLiteral("backward.fill"), 12, 32, disc, canBack ? accent : tertiary,
                                canBack ? 1.0 : 0.5));
    next_->setEnabled(canNext);
    next_->setIcon(discIcon(QStringLiteral("forward.fill"), 12, 32, disc,
                            canNext ? themeColor(ColorToken::success) : tertiary, canNext ? 1.0 : 0.5));
    // The symbol shows what a press will do, not the present state: a paused program shows the
    // play symbol.
    playPauseGlyph_ = playback_.isPaused() ? QStringLiteral("play.fill") : QStringLiteral("pause.fill");
    playPause_->setIcon(discIcon(playPauseGlyph_, 14, 40, accent, Qt::white, 1.0));
    playPause_->setToolTip(playback_.isPaused() ? tr("Resume") : tr("Pause"));
    stop_->setIcon(discIcon(QStringLiteral("stop.fill"), 12, 32, disc, themeColor(ColorToken::danger), 1.0));
    const auto& warnings = playback_.playbackWarnings();
    // The symbol is present only while there are warnings; its tool tip lists them one per line.
    warning_->setVisible(!warnings.empty());
    if (!warnings.empty()) {
        QStringList lines;
        for (const auto& line : warnings)
            lines << QString::fromStdString(line);
        warning_->setToolTip(lines.join(QLatin1Char('\n')));
        warning_->setIcon(discIcon(QStringLiteral("exclamationmark.triangle.fill"), 11, 16, QColor(), warning, 1.0));
    }

    // Progress strip.
    QColor tint = tertiary;
    // Tests the same conditions in the same order as the duration column above. Both have to
    // change together, or the two symbols would contradict each other.
    if (playback_.isTransitioning()) {
        stripGlyphName_ = QStringLiteral("waveform.circle.fill");
        tint = accent;
        stripValue_ = std::clamp(playback_.transitionProgress(), 0.0, 1.0);
        // Cut off instead of rounded, so 0.996 reads 99% and 100% appears only when the fade is
        // complete.
        percent_->setText(QString::fromStdString(fmt::format("{}%", int(std::trunc(stripValue_ * 100)))));
    } else if (playback_.holdTimeRemaining() > 0) {
        stripGlyphName_ = QStringLiteral("hourglass.bottomhalf.fill");
        tint = warning;
        stripValue_ = holdFraction(playback_);
        percent_->setText(QString::fromStdString(fmt::format("{}%", int(std::trunc(stripValue_ * 100)))));
    } else {
        stripGlyphName_ = QStringLiteral("play.circle");
        stripValue_ = 0;
        percent_->setText(QStringLiteral("\u2014"));
    }
    setGlyph(stripGlyph_, stripGlyphName_, 10, tint);
    // The bar rounds to the nearest thousandth, while the percentage beside it is cut off.
    strip_->setValue(int(std::lround(stripValue_ * 1000)));
    QPalette barPalette = strip_->palette();
    // Styles that follow the palette fill the bar with the Highlight role, so the bar takes the
    // colour of its symbol.
    barPalette.setColor(QPalette::Highlight, tint);
    strip_->setPalette(barPalette);
    setTextColor(percent_, secondary);
    // New texts can change the size the view needs, and update() repaints the box that paintEvent
    // draws behind the child widgets.
    updateGeometry();
    update();
}

// isVisibleTo asks whether the label would show if this view did, so the answer is right even off
// screen. With the panel hidden it is false, and the text is then that of the ready label.
QString SceneConfigPlayerView::positionText() const { return position_->isVisibleTo(this) ? position_->text() : ready_->text(); }
QString SceneConfigPlayerView::stepNameText() const { return stepName_->isVisibleTo(this) ? stepName_->text() : QString(); }
// After playback ends this still returns the last text shown, as refresh() leaves the label alone
// then.
QString SceneConfigPlayerView::durationText() const { return time_->text(); }
QString SceneConfigPlayerView::durationCaption() const { return captionVisible_ ? timeCaption_->text() : QString(); }
QString SceneConfigPlayerView::durationGlyph() const { return durationGlyphName_; }
QString SceneConfigPlayerView::stripGlyph() const { return stripGlyphName_; }
double SceneConfigPlayerView::stripValue() const { return stripValue_; }
QString SceneConfigPlayerView::percentText() const { return percent_->text(); }

QSize SceneConfigPlayerView::sizeHint() const {
    // An empty hint lets the surrounding layout give the space away while nothing plays. Otherwise
    // the hint is at least 320 wide.
    if (!playback_.isPlaying())
        return QSize(0, 0);
    return QWidget::sizeHint().expandedTo(QSize(320, 0));
}

void SceneConfigPlayerView::changeEvent(QEvent* event) {
    // Sent when the theme's palette changes. The palettes that refresh() sets go to child widgets
    // and do not send this event back to the view, so there is no loop.
    if (event->type() == QEvent::PaletteChange)
        refresh();
    QWidget::changeEvent(event);
}

void SceneConfigPlayerView::paintEvent(QPaintEvent*) {
    if (!playback_.isPlaying())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Leaves one pixel for the border, and three at the bottom so that the shadow, moved down by
    // two, still fits inside the widget.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -3);
    // Shadow: black at 10 %, 2 px down.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 26));
    painter.drawRoundedRect(box.translated(0, 2), 10, 10);
    QLinearGradient gradient(box.topLeft(), box.bottomRight());
    gradient.setColorAt(0, themeColor(ColorToken::surfaceSecondary));
    gradient.setColorAt(1, themeColor(ColorToken::surfaceSecondary, 0.95));
    painter.setBrush(gradient);
    painter.setPen(QPen(themeColor(ColorToken::border), 1));
    painter.drawRoundedRect(box, 10, 10);
    // The strip's background.
    if (auto* stripBox = panel_->findChild<QWidget*>(QStringLiteral("progressStrip"))) {
        // The strip's position is relative to the panel, so it is converted to this view's
        // coordinates, in which the painter works.
        const QRectF strip(stripBox->mapTo(this, QPoint(0, 0)), stripBox->size());
        painter.setPen(Qt::NoPen);
        painter.setBrush(themeColor(ColorToken::surfaceActive, 0.5));
        painter.drawRoundedRect(strip, 6, 6);
    }
}

}  // namespace velumbra

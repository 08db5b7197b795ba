/*
 * Lets the user filter, start and stop the built-in laser effects for one fixture. A pill or the
 * search field changes the filter and rebuilds the grid of cards from the effects library; a
 * card's button asks the effects engine to play or stop. The cards never mark themselves as
 * playing: the engine's signals lead to followEngine, which sets the cards and the now-playing bar
 * from the engine's current effect id. Play and stop requests go through the state's stage queue,
 * so they can run later than the click. Without a laser service the browser still lists and
 * filters, but nothing plays.
 */
#include "lasers/ui/laser_effects_browser.h"

#include "dmx/engine/dmx_state_manager.h"
#include "lasers/laser_effects_engine.h"
#include "lasers/laser_service.h"
#include "lasers/ui/laser_control_panel_model.h"
#include "lasers/ui/laser_view_support.h"
#include "state/app_state.h"
#include "ui/wording.h"
#include "ui/icons.h"
#include "ui/motion.h"
#include "ui/plain_button.h"
#include "ui/staggered_appear_modifier.h"
#include "ui/system_colors.h"
#include "ui/theme.h"
#include "ui/themed_label.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <cmath>

namespace velumbra {

namespace {

// A string view need not end in a zero byte, so the length is passed along with the pointer.
QString browserText(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// The filled play / stop button of a card.
class LaserEffectPlayButton final : public QAbstractButton {
public:
    LaserEffectPlayButton(QColor color, QWidget* parent) : QAbstractButton(parent), color_(std::move(color)) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    // Text, symbol and fill all follow this flag. The constructor sets no text, so the owner has
    // to call this once before the button is first shown.
    void setPlaying(bool playing) {
        playing_ = playing;
        setText(playing ? QStringLiteral("Stop") : QStringLiteral("Play"));
        update();
    }
    // The height follows the font, with 8 pixels of room above and below the text.
    QSize sizeHint() const override { return {120, QFontMetrics(themeFont(FontToken::captionStrong)).height() + 16}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 6, 6);
        painter.fillPath(shape, playing_ ? themeColor(ColorToken::danger) : color_);
        const QFont font = themeFont(FontToken::captionStrong);
        const int textWidth = QFontMetrics(font).horizontalAdvance(text());
        // Centres symbol, gap and text as one group. For a button 176 wide and a text of 26, the
        // group is 12 + 6 + 26 = 44, so the symbol starts at 66 and the text at 84.
        const double left = (width() - (12 + 6 + textWidth)) / 2.0;
        Icons::paint(painter, playing_ ? QStringLiteral("stop.fill") : QStringLiteral("play.fill"),
                     QRectF(left, (height() - 12) / 2.0, 12, 12), Qt::white);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(QRectF(left + 18, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }

private:
    QColor color_;
    bool playing_ = false;
};

// The green dot of the now-playing bar, fading 1.0 → 0.3 and back without end.
class LaserPulsingDot final : public QWidget {
public:
    explicit LaserPulsingDot(QWidget* parent) : QWidget(parent) { setFixedSize(8, 8); }
    // Called for each step of the browser's pulse animation. The dot has no timer of its own, so
    // it stays at full opacity when that animation never runs.
    void setOpacity(double opacity) {
        opacity_ = opacity;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(opacity_);
        painter.setPen(Qt::NoPen);
        painter.setBrush(SystemColor::green());
        painter.drawEllipse(QRectF(rect()));
    }

private:
    double opacity_ = 1.0;
};

// The now-playing bar's stop: a white square symbol on a 36-point danger circle.
class LaserStopCircleButton final : public QAbstractButton {
public:
    // The button shows a symbol and has no text, so the accessible name is what a screen reader
    // can announce.
    explicit LaserStopCircleButton(QWidget* parent) : QAbstractButton(parent) {
        setAccessibleName(QStringLiteral("Stop"));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        setFixedSize(36, 36);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(themeColor(ColorToken::danger));
        painter.drawEllipse(QRectF(rect()));
        // The 16-pixel symbol sits 10 pixels in on each side: 10 + 16 + 10 fills the 36.
        Icons::paint(painter, QStringLiteral("stop.fill"), QRectF(10, 10, 16, 16), Qt::white);
    }
};

// The symbol is drawn once with the theme colour of that moment; the label does not redraw it by
// itself.
QLabel* browserSymbol(const QString& symbol, int size, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(Icons::pixmap(symbol, size, themeColor(ColorToken::textTertiary), 2.0));
    label->setFixedSize(size, size);
    return label;
}

}  // namespace

namespace LaserEffectsBrowserRules {

// Both filters must match. No category and an empty search each let everything through, and the
// result keeps the library's order. The search ignores case, is not trimmed, and is satisfied by
// either the name or the description.
std::vector<LaserEffect> filteredEffects(std::optional<LaserEffectCategory> category, const QString& search) {
    std::vector<LaserEffect> effects;
    for (const auto& effect : LaserEffectsLibrary::allEffects()) {
        if (category && effect.category != *category)
            continue;
        if (!search.isEmpty() && !QString::fromStdString(effect.name).contains(search, Qt::CaseInsensitive)
            && !QString::fromStdString(effect.description).contains(search, Qt::CaseInsensitive))
            continue;
        effects.push_back(effect);
    }
    return effects;
}

// Cuts instead of rounding, so 100 appears only once the effect has really got there: 0.999 gives
// 99. Values outside the range are held to it, 1.2 gives 100 and -0.1 gives 0.
int progressPercent(double progress) {
    // NaN has to go first: it compares false with both limits, so the clamp would hand it on, and
    // converting it to int is undefined.
    if (std::isnan(progress))
        return 0;
    return int(std::clamp(std::trunc(progress * 100.0), 0.0, 100.0));
}

// One colour per category, shared by the pills and the cards so that both match. The gray after
// the switch serves a value cast from an integer that names no category.
QColor categoryColor(LaserEffectCategory category) {
    switch (category) {
    case LaserEffectCategory::beamShow: return SystemColor::green();
    case LaserEffectCategory::tunnel: return SystemColor::cyan();
    case LaserEffectCategory::aerial: return SystemColor::blue();
    case LaserEffectCategory::strobe: return SystemColor::yellow();
    case LaserEffectCategory::chase: return SystemColor::orange();
    case LaserEffectCategory::ambient: return QColor::fromRgbF(0xAF / 255.0, 0x52 / 255.0, 0xDE / 255.0);
    case LaserEffectCategory::impact: return SystemColor::red();
    }
    return SystemColor::gray();
}

}  // namespace LaserEffectsBrowserRules

using namespace LaserEffectsBrowserRules;

// ---------------------------------------------------------------------------------------
// Pill

LaserCategoryPill::LaserCategoryPill(QString name, QString iconName, QColor color, bool isSelected,
                                     std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), iconName_(std::move(iconName)), color_(std::move(color)), isSelected_(isSelected) {
    // The text is what sizeHint measures and paintEvent draws, so it has to be set even though the
    // base class's own painting is replaced.
    setText(name);
    setAccessibleName(name);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    // Calling an empty std::function throws, so a pill without an action gets no connection at
    // all.
    if (action)
        connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
}

// Changes the look only and runs no action. A click does not select the pill by itself; the
// browser calls this on all its pills whenever the category changes.
void LaserCategoryPill::setSelected(bool selected) {
    isSelected_ = selected;
    update();
}

// The parts are left margin 8, symbol 12, gap 4, text and right margin 8. A text 30 wide and 14
// high gives 62 by 22. paintEvent starts the text at 24, the sum of the first three, so the two
// have to change together.
QSize LaserCategoryPill::sizeHint() const {
    const QFontMetrics metrics(themeFont(FontToken::caption));
    return {8 + 12 + 4 + metrics.horizontalAdvance(text()) + 8, std::max(12, metrics.height()) + 8};
}

void LaserCategoryPill::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen is centred on its path. Moving the path in by half of the 1-pixel border keeps the
    // whole stroke inside the widget.
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = shape.height() / 2;
    // Selection wins over hover: a selected pill keeps its full colour under the mouse, and
    // another one gets a 20 % tint.
    QColor fill = themeColor(ColorToken::surfaceSecondary);
    if (isSelected_)
        fill = color_;
    else if (isHovered_)
        fill = QColor::fromRgbF(color_.redF(), color_.greenF(), color_.blueF(), 0.2);
    painter.setBrush(fill);
    painter.setPen(QPen(isSelected_ ? color_ : QColor::fromRgbF(color_.redF(), color_.greenF(), color_.blueF(), 0.3), 1));
    painter.drawRoundedRect(shape, radius, radius);
    const QColor foreground = isSelected_ ? QColor(Qt::white) : color_;
    Icons::paint(painter, iconName_, QRectF(8, (height() - 12) / 2.0, 12, 12), foreground);
    painter.setFont(themeFont(FontToken::caption));
    painter.setPen(foreground);
    painter.drawText(QRectF(24, 0, width() - 24, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

// The hover flag is kept here because paintEvent draws everything itself. The event still goes on
// to the base class, which does its own work with it.
void LaserCategoryPill::enterEvent(QEnterEvent* event) {
    isHovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void LaserCategoryPill::leaveEvent(QEvent* event) {
    isHovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

// ---------------------------------------------------------------------------------------
// Card

QString LaserEffectCard::formatDuration(std::int64_t milliseconds) {
    // From 1000 ms on the value is shown in seconds with one decimal: 999 gives "999ms", 1000
    // gives "1.0s" and 1540 gives "1.5s".
    if (milliseconds > 999)
        return QString::number(double(milliseconds) / 1000.0, 'f', 1) + QStringLiteral("s");
    return QString::number(milliseconds) + QStringLiteral("ms");
}

LaserEffectCard::LaserEffectCard(LaserEffect effect, bool isPlaying, std::function<void()> onPlay,
                                 std::function<void()> onStop, QWidget* parent)
    : QWidget(parent), effect_(std::move(effect)), isPlaying_(isPlaying) {
    // The category's colour marks the symbol, the badge and the play button; paintEvent looks it
    // up again for the playing frame.
    const QColor color = categoryColor(effect_.category);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);

    auto* header = new QHBoxLayout;
    header->addWidget(new LaserSymbol(browserText(effect_.iconName()), 24, color, 24, this));
    header->addStretch(1);
    auto* badge = new LaserTintLabel(browserText(displayName(effect_.category)), FontToken::caption, color, this);
    badge->setContentsMargins(6, 2, 6, 2);
    // The alpha of 51 out of 255 is a 20 % tint of the same colour the badge's text has.
    badge->setStyleSheet(QStringLiteral("background: rgba(%1,%2,%3,51); border-radius: 4px;")
                             .arg(color.red())
                             .arg(color.green())
                             .arg(color.blue()));
    header->addWidget(badge);
    column->addLayout(header);

    auto* name = new ThemedLabel(QString::fromStdString(effect_.name), FontToken::headline, ColorToken::textPrimary, this);
    name->setWordWrap(true);
    column->addWidget(name);
    auto* description =
        new ThemedLabel(QString::fromStdString(effect_.description), FontToken::caption, ColorToken::textTertiary, this);
    description->setWordWrap(true);
    // Limits the text to two lines, so that long descriptions do not stretch their card. Anything
    // beyond is cut off without an ellipsis.
    description->setMaximumHeight(QFontMetrics(themeFont(FontToken::caption)).lineSpacing() * 2);
    description->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    column->addWidget(description);

    auto* details = new QHBoxLayout;
    details->setSpacing(12);
    // Adds one symbol with its text to the details row and returns the label, so the duration and
    // step labels can be kept as members.
    const auto detail = [&](const QString& symbol, const QString& text) {
        auto* row = new QHBoxLayout;
        row->setSpacing(4);
        row->addWidget(browserSymbol(symbol, 10, this));
        auto* label = new ThemedLabel(text, FontToken::mono, ColorToken::textTertiary, this);
        row->addWidget(label);
        details->addLayout(row);
        return label;
    };
    duration_ = detail(QStringLiteral("clock"), formatDuration(effect_.totalDurationMs()));
    steps_ = detail(QStringLiteral("list.bullet"), countedNoun(qsizetype(effect_.steps.size()), QStringLiteral("step"), QStringLiteral("steps")));
    if (effect_.isLooping)
        details->addWidget(browserSymbol(QStringLiteral("repeat"), 10, this));
    details->addStretch(1);
    column->addLayout(details);

    // Kept under its own type until setPlaying has given it a text, then stored in play_ as a
    // plain button.
    auto* play = new LaserEffectPlayButton(color, this);
    play->setPlaying(isPlaying_);
    play_ = play;
    // The branch is taken at the time of the click, from the flag setPlaying last stored. The
    // click itself leaves the flag alone: the button turns to "Stop" once the engine reports the
    // effect, not before. Either callback may be empty.
    connect(play_, &QAbstractButton::clicked, this, [this, onPlay = std::move(onPlay), onStop = std::move(onStop)] {
        if (isPlaying_) {
            if (onStop)
                onStop();
        } else if (onPlay) {
            onPlay();
        }
    });
    column->addWidget(play_);
    setMinimumWidth(200);
}

void LaserEffectCard::setPlaying(bool playing) {
    isPlaying_ = playing;
    // The cast holds because the constructor puts nothing but a LaserEffectPlayButton into play_.
    static_cast<LaserEffectPlayButton*>(play_)->setPlaying(playing);
    update();
}

void LaserEffectCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor color = categoryColor(effect_.category);
    QColor fill = themeColor(ColorToken::surfaceSecondary);
    QColor border = themeColor(ColorToken::border, 0.5);
    double width = 1;
    // Playing comes before hover, so the card that is running keeps its coloured frame under the
    // mouse.
    if (isPlaying_) {
        fill = QColor::fromRgbF(color.redF(), color.greenF(), color.blueF(), 0.1);
        border = color;
        width = 2;
    } else if (isHovered_) {
        fill = themeColor(ColorToken::surfaceTertiary);
        border = themeColor(ColorToken::border);
    }
    // Half the border width on each side keeps the stroke inside the widget: 1 pixel for the
    // playing card's border of 2, half a pixel otherwise.
    const QRectF shape = QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2);
    painter.setBrush(fill);
    painter.setPen(QPen(border, width));
    painter.drawRoundedRect(shape, 8, 8);
}

void LaserEffectCard::enterEvent(QEnterEvent* event) {
    isHovered_ = true;
    update();
    QWidget::enterEvent(event);
}

void LaserEffectCard::leaveEvent(QEvent* event) {
    isHovered_ = false;
    update();
    QWidget::leaveEvent(event);
}

// ---------------------------------------------------------------------------------------
// Browser

LaserEffectsBrowser::LaserEffectsBrowser(AppState& state, PatchedFixturePtr fixture, FixtureProfile profile,
                                         QWidget* parent)
    : QWidget(parent), state_(state), fixture_(std::move(fixture)), profile_(std::move(profile)) {
    // The background comes from paintEvent, which fills the sheet with the theme's surface colour.
    setAutoFillBackground(false);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(12, 12, 12, 12);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(new ThemedLabel(QStringLiteral("Laser Effects"), FontToken::title, ColorToken::textPrimary, header));
    titles->addWidget(
        new ThemedLabel(QString::fromStdString(fixture_->name()), FontToken::caption, ColorToken::textTertiary, header));
    headerRow->addLayout(titles);
    headerRow->addStretch(1);
    auto* close = new PlainButton(QString(), QStringLiteral("xmark.circle.fill"), ColorToken::textTertiary,
                                  FontToken::caption, header);
    close->setSymbolSize(24);
    close->setAccessibleName(QStringLiteral("Close"));
    close_ = close;
    // The browser does not close itself; it emits the signal and leaves the closing to whoever
    // shows it.
    connect(close_, &QAbstractButton::clicked, this, &LaserEffectsBrowser::closeRequested);
    headerRow->addWidget(close_);
    column->addWidget(header);
    column->addWidget(new Divider(this));

    auto* pillScroll = new QScrollArea(this);
    pillScroll->setFrameShape(QFrame::NoFrame);
    pillScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    pillScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    pillScroll->setWidgetResizable(true);
    pillScroll->viewport()->setAutoFillBackground(false);
    // Created without a parent because the scroll area takes ownership in setWidget.
    auto* pillRowWidget = new QWidget;
    pillRowWidget->setAutoFillBackground(false);
    auto* pillRow = new QHBoxLayout(pillRowWidget);
    pillRow->setContentsMargins(12, 8, 12, 8);
    pillRow->setSpacing(8);
    // "All" has to stay at index 0 and the categories have to follow in enum order, since
    // setCategory finds the selected pill by its position.
    pills_.push_back(new LaserCategoryPill(QStringLiteral("All"), QStringLiteral("square.grid.2x2"),
                                           themeColor(ColorToken::accent), true, [this] { setCategory(std::nullopt); },
                                           pillRowWidget));
    // Walks the enum by value from 0, with impact as the last one. A category added after it would
    // get no pill until this limit moves.
    for (int i = 0; i <= int(LaserEffectCategory::impact); ++i) {
        const auto category = LaserEffectCategory(i);
        pills_.push_back(new LaserCategoryPill(browserText(displayName(category)), browserText(iconName(category)),
                                               categoryColor(category), false, [this, category] { setCategory(category); },
                                               pillRowWidget));
    }
    for (auto* pill : pills_)
        pillRow->addWidget(pill);
    pillRow->addStretch(1);
    pillScroll->setWidget(pillRowWidget);
    // Takes the row's own height, so nothing scrolls vertically. A row wider than the sheet can
    // still be scrolled sideways although the bars are hidden.
    pillScroll->setFixedHeight(pillRowWidget->sizeHint().height());
    column->addWidget(pillScroll);

    auto* searchBox = new RoundedPanel(ColorToken::surfaceSecondary, 8, this);
    auto* searchRow = new QHBoxLayout(searchBox);
    searchRow->setContentsMargins(8, 8, 8, 8);
    searchRow->setSpacing(8);
    searchRow->addWidget(new SymbolView(QStringLiteral("magnifyingglass"), 14, ColorToken::textTertiary, searchBox));
    search_ = new QLineEdit(searchBox);
    search_->setPlaceholderText(QStringLiteral("Search effects..."));
    search_->setFrame(false);
    search_->setStyleSheet(QStringLiteral("background: transparent;"));
    searchRow->addWidget(search_, 1);
    auto* clear = new PlainButton(QString(), QStringLiteral("xmark.circle.fill"), ColorToken::textTertiary,
                                  FontToken::caption, searchBox);
    clear->setAccessibleName(QStringLiteral("Clear"));
    clearSearch_ = clear;
    clearSearch_->hide();
    // Clearing the field emits textChanged, which runs setSearchText; that hides this button again
    // and rebuilds the grid.
    connect(clearSearch_, &QAbstractButton::clicked, this, [this] { search_->clear(); });
    searchRow->addWidget(clearSearch_);
    connect(search_, &QLineEdit::textChanged, this, &LaserEffectsBrowser::setSearchText);
    auto* searchPad = new QVBoxLayout;
    searchPad->setContentsMargins(12, 0, 12, 8);
    searchPad->addWidget(searchBox);
    column->addLayout(searchPad);

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* gridHolder = new QWidget;
    gridHolder->setAutoFillBackground(false);
    auto* gridPad = new QVBoxLayout(gridHolder);
    gridPad->setContentsMargins(12, 12, 12, 12);
    // The 200 matches the cards' minimum width. rebuildGrid makes its replacement with the same
    // numbers, so a change here belongs there too.
    grid_ = new LaserAdaptiveGrid(200, 12, 12, gridHolder);
    gridPad->addWidget(grid_);
    // Takes up the spare height, so a few cards stay at the top of the view.
    gridPad->addStretch(1);
    scroll->setWidget(gridHolder);
    // The grid lies on the sheet's own colour, not the scroll area's.
    scroll->viewport()->setObjectName(QStringLiteral("laserEffectsViewport"));
    gridHolder->setObjectName(QStringLiteral("laserEffectsGrid"));
    scroll->setStyleSheet(
        QStringLiteral("#laserEffectsViewport, #laserEffectsGrid { background: transparent; }"));
    column->addWidget(scroll, 1);

    bar_ = new RoundedPanel(ColorToken::surfaceSecondary, 0, this);
    auto* barRow = new QHBoxLayout(bar_);
    barRow->setContentsMargins(12, 12, 12, 12);
    barRow->setSpacing(12);
    auto* live = new QHBoxLayout;
    live->setSpacing(4);
    // The animation's lambda needs the concrete type for setOpacity, so it captures this local
    // pointer and not the member.
    auto* dot = new LaserPulsingDot(bar_);
    dot_ = dot;
    live->addWidget(dot);
    live->addWidget(new ThemedLabel(QStringLiteral("Now Playing"), FontToken::caption, ColorToken::textTertiary, bar_));
    barRow->addLayout(live);
    playingName_ = new ThemedLabel(QString(), FontToken::headline, ColorToken::textPrimary, bar_);
    barRow->addWidget(playingName_);
    barRow->addStretch(1);
    playingProgress_ = new ThemedLabel(QString(), FontToken::mono, ColorToken::textSecondary, bar_);
    barRow->addWidget(playingProgress_);
    auto* stop = new LaserStopCircleButton(bar_);
    connect(stop, &QAbstractButton::clicked, this, &LaserEffectsBrowser::stopPlayback);
    barRow->addWidget(stop);
    column->addWidget(bar_);

    // One fade takes 800 ms, so the dot is back at full brightness after 1.6 s.
    pulse_ = new QVariantAnimation(this);
    pulse_->setStartValue(1.0);
    pulse_->setEndValue(0.3);
    pulse_->setDuration(800);
    pulse_->setEasingCurve(QEasingCurve::InOutQuad);
    connect(pulse_, &QVariantAnimation::valueChanged, this,
            [dot](const QVariant& value) { dot->setOpacity(value.toDouble()); });
    // Qt emits this when a run reaches its end, not when stop() cuts it short, so the stop in
    // followEngine really ends the pulse. The direction is turned before the start, which makes a
    // backward run begin at 0.3.
    connect(pulse_, &QVariantAnimation::finished, this, [this] {
        // Back and forth without end.
        pulse_->setDirection(pulse_->direction() == QAbstractAnimation::Forward ? QAbstractAnimation::Backward
                                                                                 : QAbstractAnimation::Forward);
        pulse_->start();
    });

    // Without an engine the browser opens with no live updates. The connections name the browser
    // as receiver, so they end with it while the engine lives on.
    if (auto* effects = engine()) {
        connect(effects, &LaserEffectsEngine::currentEffectIdChanged, this, &LaserEffectsBrowser::followEngine);
        connect(effects, &LaserEffectsEngine::isPlayingChanged, this, &LaserEffectsBrowser::followEngine);
        // Progress repaints only the bar's figure.
        connect(effects, &LaserEffectsEngine::playbackProgressChanged, this, &LaserEffectsBrowser::showProgress);
    }
    // The cards have to exist before followEngine marks them. That call also settles the bar:
    // hidden when nothing plays, filled in when an effect was already running as the browser
    // opened.
    rebuildGrid();
    followEngine();
    staggeredAppear(header, 0, true);
    staggeredAppear(pillScroll, 1, true);
    staggeredAppear(searchBox, 2, true);
}

void LaserEffectsBrowser::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), themeColor(ColorToken::surface));
}

// Looked up on each call and not stored, and null when there is no laser service, so callers check
// the result.
LaserEffectsEngine* LaserEffectsBrowser::engine() const {
    auto* service = LaserService::of(state_.dmxStateManager());
    return service ? &service->laserEffectsEngine() : nullptr;
}

void LaserEffectsBrowser::setCategory(std::optional<LaserEffectCategory> category) {
    category_ = category;
    // Pill 0 stands for no category, and pill i for the category with the value i - 1: the value 2
    // lights pill 3. With no category set, only pill 0 is lit.
    for (std::size_t i = 0; i < pills_.size(); ++i)
        pills_[i]->setSelected(i == 0 ? !category : category && int(*category) == int(i) - 1);
    rebuildGrid();
}

// Serves typing as well as calls from code. While typing, the field already holds the text and is
// left alone. A call from code sets the field, whose signal enters this method again with the same
// text; that inner call finds them equal, which ends the loop, and the grid is then built once in
// each call.
void LaserEffectsBrowser::setSearchText(const QString& text) {
    searchText_ = text;
    if (search_->text() != text)
        search_->setText(text);
    clearSearch_->setVisible(!text.isEmpty());
    rebuildGrid();
}

// Old cards are hidden at once because deleteLater waits for the event loop, and they would stay
// on screen until then. The list is cleared right away, so followEngine and card() cannot reach a
// card that is about to go.
void LaserEffectsBrowser::rebuildGrid() {
    for (auto* card : cards_) {
        card->hide();
        card->deleteLater();
    }
    cards_.clear();
    // The grid keeps its item list; a fresh one per filter change keeps it simple.
    auto* holder = grid_->parentWidget();
    auto* fresh = new LaserAdaptiveGrid(200, 12, 12, holder);
    // Puts the new grid in the old one's place, above the stretch. The cast relies on the holder
    // having the QVBoxLayout that the constructor gave it.
    static_cast<QVBoxLayout*>(holder->layout())->replaceWidget(grid_, fresh);
    grid_->hide();
    grid_->deleteLater();
    grid_ = fresh;
    // New cards take their playing state from the engine here, because changing a filter makes no
    // engine signal that would set it later.
    const auto* effects = engine();
    const std::optional<std::string> playing = effects ? effects->currentEffectId() : std::nullopt;
    for (const auto& effect : filteredEffects(category_, searchText_)) {
        // The lambda keeps its own copy of the effect, as the list being walked is gone after the
        // loop. The card gets no parent here and is handed to the grid on the next line.
        auto* card = new LaserEffectCard(
            effect, playing && *playing == effect.id, [this, effect] { playEffect(effect); },
            [this] { stopPlayback(); });
        grid_->addItem(card);
        cards_.push_back(card);
    }
}

// Searches the cards of the current filter, so an effect that exists in the library but is
// filtered out gives null.
LaserEffectCard* LaserEffectsBrowser::card(const std::string& effectId) const {
    for (auto* card : cards_)
        if (card->effect().id == effectId)
            return card;
    return nullptr;
}

QWidget* LaserEffectsBrowser::nowPlayingBar() const {
    // Asks whether the bar would show within the browser, which also works before the browser
    // itself is on screen; isVisible would be false then.
    return bar_->isVisibleTo(const_cast<LaserEffectsBrowser*>(this)) ? bar_ : nullptr;
}

// An effect started or stopped plays on the stage once a relaunch's look is back, in the order
// chosen with the other hand writes; it holds its own copies, not the browser.
void LaserEffectsBrowser::playEffect(const LaserEffect& effect) {
    AppState* state = &state_;
    // The fixture goes in as a shared pointer, so the raw pointer taken from it stays valid while
    // the action waits. The service is looked up when the action runs, and without one nothing
    // happens. The card lights up later, through the engine's signals.
    state_.whenStageIsBack([state, effect, fixture = fixture_, profile = profile_] {
        if (auto* service = LaserService::of(state->dmxStateManager()))
            service->laserEffectsEngine().play(effect, {LaserEffectTarget{fixture.get(), profile}},
                                               LaserPanelRules::laserSettings(*fixture));
    });
}

// Names no effect and no fixture: it stops whatever the engine is playing when the action runs,
// even if that was started elsewhere.
void LaserEffectsBrowser::stopPlayback() {
    AppState* state = &state_;
    state_.whenStageIsBack([state] {
        if (auto* service = LaserService::of(state->dmxStateManager()))
            service->laserEffectsEngine().stop();
    });
}

// Runs for a new effect id and for a change of the playing state, and reads everything afresh from
// the engine, so the order in which the two signals arrive does not matter.
void LaserEffectsBrowser::followEngine() {
    const auto* effects = engine();
    const std::optional<std::string> playing = effects ? effects->currentEffectId() : std::nullopt;
    for (auto* card : cards_)
        card->setPlaying(playing && *playing == card->effect().id);
    // The bar needs the effect's name, so an id the library does not know hides it in the same way
    // as no effect.
    const auto effect = playing ? LaserEffectsLibrary::effect(*playing) : std::nullopt;
    bar_->setVisible(effect.has_value());
    if (effect) {
        playingName_->setText(QString::fromStdString(effect->name));
        showProgress();
        // With animations off the pulse is not started and the dot stays steady. A pulse already
        // running is left to go on when one effect replaces another.
        if (Motion::animationsEnabled() && pulse_->state() != QAbstractAnimation::Running)
            pulse_->start();
    } else {
        // Stopping in the middle of a fade leaves the dot at that opacity, which goes unseen
        // because the bar was hidden above.
        pulse_->stop();
    }
}

void LaserEffectsBrowser::showProgress() {
    const auto* effects = engine();
    // With nothing playing the label keeps its last text; the bar around it is hidden by
    // followEngine.
    if (!effects || !effects->currentEffect())
        return;
    // A looping effect has no end to count towards, so it gets a word in place of a figure.
    // Otherwise a progress of 0.5 reads "50%".
    playingProgress_->setText(effects->currentEffect()->isLooping
                                  ? QStringLiteral("Looping")
                                  : QString::number(progressPercent(effects->playbackProgress())) + QStringLiteral("%"));
}

}  // namespace velumbra

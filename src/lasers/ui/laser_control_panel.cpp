/*
 * Builds the laser inspector panel: a column of cards chosen by what the fixture's profile offers,
 * plus two sheets opened on demand. User input goes from a control to a setter on the panel model,
 * and the model's changed signal runs refresh(), which reads the values back into the controls.
 * Engine frames take a second path through a throttle into followWire(), which updates the card
 * store and the live channel views. Slider rows keep their getter and formatter in rows_, so one
 * loop refreshes them. The destructor stops the frames before it deletes the widgets.
 */
#include "lasers/ui/laser_control_panel.h"

#include "dmx/engine/dmx_state_manager.h"
#include "platform/change_throttle.h"
#include "fixtures/ui/channel_controls_card.h"
#include "fixtures/ui/inspector_card.h"
#include "fixtures/ui/setup/dmx_channel_monitor.h"
#include "lasers/laser_effects_engine.h"
#include "lasers/ui/laser_card.h"
#include "lasers/ui/laser_components.h"
#include "lasers/ui/laser_effects_browser.h"
#include "lasers/ui/laser_view_support.h"
#include "state/app_state.h"
#include "ui/continuous_slider.h"
#include "ui/icons.h"
#include "ui/plain_button.h"
#include "ui/system_colors.h"
#include "ui/theme.h"
#include "ui/themed_label.h"
#include "ui/value_range_selector.h"
#include "ui/view_factories.h"

#include <QDialog>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

namespace velumbra {

using namespace LaserPanelRules;

namespace {
// How often the live views follow the engine's frames at most, in seconds.
constexpr double kWireRefreshInterval = 0.1;
}  // namespace

// The laser card's store: the panel model's dictionary, whose writes become the model's writes.
class LaserPanelCardStore final : public FixtureControlStore {
public:
    // Keeps its own copy of the profile, as an optional because profile() returns a reference to
    // one, and a cached copy of the card's channels. The model is held by reference and has to
    // outlive the store's use of it.
    LaserPanelCardStore(LaserControlPanelModel& model, QObject* parent)
        : FixtureControlStore(parent), model_(model), profile_(model.profile()) {
        // The cache is renewed before the signal goes out, so a listener that calls channels() in
        // response reads the new values. Unlike followWire(), this path reports without comparing
        // first.
        connect(&model, &LaserControlPanelModel::changed, this, [this] {
            channels_ = model_.cardChannels();
            Q_EMIT changed();
        });
        channels_ = model_.cardChannels();
    }
    // Takes the live values again; tells the card only when one changed.
    void followWire() {
        auto fresh = model_.cardChannels();
        if (fresh == channels_)
            return;
        channels_ = std::move(fresh);
        Q_EMIT changed();
    }
    const std::optional<FixtureProfile>& profile() const override { return profile_; }
    const ControlChannels& channels() const override { return channels_; }
    // Writes go to the model and leave channels_ alone. The cache catches up when the model emits
    // changed or when followWire() next reads the live values.
    void setChannels(ControlChannels channels) override { model_.setCardChannels(channels); }
    // This store carries no colour or intensity: the getters report no value and the setters drop
    // what they are given.
    std::optional<RGBColor> color() const override { return std::nullopt; }
    void setColor(std::optional<RGBColor>) override {}
    std::optional<float> intensity() const override { return std::nullopt; }
    void setIntensity(std::optional<float>) override {}

private:
    LaserControlPanelModel& model_;
    std::optional<FixtureProfile> profile_;
    ControlChannels channels_;
};

namespace {

// Works on a copy, so the caller's colour keeps its alpha. The opacity replaces the old alpha and
// isn't multiplied with it.
QColor panelOpacity(QColor color, double opacity) {
    color.setAlphaF(float(opacity));
    return color;
}

// A channel without value ranges gives an empty list, so callers that need a usable selector check
// valueRanges themselves.
std::vector<ValueRangeSelector::Range> panelRanges(const ChannelDefinition& channel) {
    std::vector<ValueRangeSelector::Range> ranges;
    for (const auto& range : channel.valueRanges.value_or(std::vector<ChannelValueRange>{}))
        ranges.push_back({range.minValue, range.maxValue, range.meaning});
    return ranges;
}

// Cuts the fraction off instead of rounding: 0.996 shows as 99%, and 100% appears only once the
// value reaches 1.
QString panelPercent(double value) {
    return QString::number(std::int64_t(std::trunc(value * 100))) + QStringLiteral("%");
}

// "DMX Channel Monitor": white on translucent green while hovered, else secondary on the card.
class LaserMonitorButton final : public QAbstractButton {
public:
    explicit LaserMonitorButton(QWidget* parent) : QAbstractButton(parent) {
        setText(QStringLiteral("DMX Channel Monitor"));
        setAccessibleName(text());
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override { return {240, QFontMetrics(themeFont(FontToken::body)).height() + 16}; }

protected:
    void enterEvent(QEnterEvent* event) override {
        hovered_ = true;
        update();
        QAbstractButton::enterEvent(event);
    }
    void leaveEvent(QEvent* event) override {
        hovered_ = false;
        update();
        QAbstractButton::leaveEvent(event);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setBrush(hovered_ ? themeColor(ColorToken::success, 0.3) : themeColor(ColorToken::surface));
        painter.setPen(QPen(themeColor(ColorToken::border), 1));
        painter.drawRoundedRect(shape, 8, 8);
        const QColor foreground = hovered_ ? QColor(Qt::white) : themeColor(ColorToken::textSecondary);
        Icons::paint(painter, QStringLiteral("gauge.with.dots.needle.67percent"), QRectF(12, (height() - 14) / 2.0, 14, 14),
                     foreground);
        painter.setFont(themeFont(FontToken::body));
        painter.setPen(foreground);
        // The text starts 8 pixels after the icon, which spans 12 to 26, and ends at width - 26, 2
        // pixels before the chevron.
        painter.drawText(QRectF(34, 0, width() - 60, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
        Icons::paint(painter, QStringLiteral("chevron.right"), QRectF(width() - 24, (height() - 12) / 2.0, 12, 12),
                     foreground);
    }

private:
    bool hovered_ = false;
};

// "Reset Fixture to Defaults": white on an orange, full-width rounded button.
class LaserFixtureResetButton final : public QAbstractButton {
public:
    explicit LaserFixtureResetButton(QWidget* parent) : QAbstractButton(parent) {
        setText(QStringLiteral("Reset Fixture to Defaults"));
        setAccessibleName(text());
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override { return {220, QFontMetrics(themeFont(FontToken::body)).height() + 16}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 6, 6);
        painter.fillPath(shape, isDown() ? SystemColor::orange().darker(115) : SystemColor::orange());
        const QFont font = themeFont(FontToken::body);
        const int textWidth = QFontMetrics(font).horizontalAdvance(text());
        // Centres the 14 pixel icon, a gap of 8 and the text as one block. With a width of 300 and
        // text 150 wide, left is (300 - 172) / 2 = 64 and the text starts at 86.
        const double left = (width() - (14 + 8 + textWidth)) / 2.0;
        Icons::paint(painter, QStringLiteral("arrow.counterclockwise"), QRectF(left, (height() - 14) / 2.0, 14, 14),
                     Qt::white);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(QRectF(left + 22, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }
};

// A head control mode: symbol and name, white on the accent when chosen, else secondary on the card.
class LaserHeadModeButton final : public QAbstractButton {
public:
    LaserHeadModeButton(QString symbol, const QString& text, QWidget* parent)
        : QAbstractButton(parent), symbol_(std::move(symbol)) {
        setText(text);
        setAccessibleName(text);
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override {
        const QFontMetrics metrics(themeFont(FontToken::body));
        // Mirrors the widths used in paintEvent(), icon 14 and gap 6, and adds 16 in each
        // direction as padding. A change to the icon or gap has to be made in both places.
        return {14 + 6 + metrics.horizontalAdvance(text()) + 16, std::max(14, metrics.height()) + 16};
    }

protected:
    // Left empty so that a click doesn't toggle the button. The checked look comes from
    // setChecked() in refresh(), which keeps both mode buttons in line with the model even when
    // the mode is clicked again.
    void nextCheckState() override {}
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 8, 8);
        painter.fillPath(shape, isChecked() ? themeColor(ColorToken::accent) : themeColor(ColorToken::surface));
        const QColor foreground = isChecked() ? QColor(Qt::white) : themeColor(ColorToken::textSecondary);
        const QFont font = themeFont(FontToken::body);
        const int textWidth = QFontMetrics(font).horizontalAdvance(text());
        const double left = (width() - (14 + 6 + textWidth)) / 2.0;
        Icons::paint(painter, symbol_, QRectF(left, (height() - 14) / 2.0, 14, 14), foreground);
        painter.setFont(font);
        painter.setPen(foreground);
        painter.drawText(QRectF(left + 20, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }

private:
    QString symbol_;
};

// "Browse All" followed by a small chevron, both in the accent colour.
class LaserBrowseAllButton final : public QAbstractButton {
public:
    explicit LaserBrowseAllButton(QWidget* parent) : QAbstractButton(parent) {
        setText(QStringLiteral("Browse All"));
        setAccessibleName(text());
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
    }
    QSize sizeHint() const override {
        const QFontMetrics metrics(themeFont(FontToken::caption));
        // Text, gap of 4, chevron of 10 and 2 spare pixels; paintEvent() places the chevron at
        // textWidth + 4 to match.
        return {metrics.horizontalAdvance(text()) + 4 + 10 + 2, metrics.height() + 4};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor accent = themeColor(ColorToken::accent);
        const int textWidth = QFontMetrics(themeFont(FontToken::caption)).horizontalAdvance(text());
        painter.setFont(themeFont(FontToken::caption));
        painter.setPen(accent);
        painter.drawText(QRectF(0, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
        Icons::paint(painter, QStringLiteral("chevron.right"), QRectF(textWidth + 4, (height() - 10) / 2.0, 10, 10),
                     accent);
    }
};

// Returns the widget and hands its layout back through the pointer, since callers go on filling
// it. Card bodies are made with a null parent and then passed to an InspectorCard.
QWidget* panelColumn(QWidget* parent, int spacing, QVBoxLayout** layout) {
    auto* widget = new QWidget(parent);
    auto* box = new QVBoxLayout(widget);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(spacing);
    *layout = box;
    return widget;
}

// A width of 0 leaves the label at its natural size. A positive width fixes it, so that sliders
// following captions of the same width start at the same place.
ThemedLabel* panelCaption(const QString& text, QWidget* parent, int width = 0) {
    auto* label = new ThemedLabel(text, FontToken::caption, ColorToken::textTertiary, parent);
    if (width > 0)
        label->setFixedWidth(width);
    return label;
}

}  // namespace

LaserControlPanel::LaserControlPanel(AppState& state, PatchedFixturePtr fixture, FixtureProfile profile,
                                     QWidget* parent)
    : TypePanel(state, std::move(fixture), std::move(profile), parent) {
    // The model has to exist before anything below: the store, the header and the slider rows read
    // from it while they are being built.
    model_ = new LaserControlPanelModel(state_, fixture_, profile_, this);
    store_ = new LaserPanelCardStore(*model_, this);
    std::vector<ControlPanelHeader::Badge> badges;
    for (const auto& [text, color] : headerBadges(profile_))
        badges.push_back({text, color});
    header_ = new ControlPanelHeader(state_, fixture_, profile_, QStringLiteral("laser.burst"), model_->accentColor(),
                                     model_->isLaserActive(), std::move(badges));

    addItem(buildMonitorButton(), 2);
    // For a single head this card is left out, along with its mode buttons, dots and selection
    // label. refresh() and modeButton() are written to cope with that.
    if (hasSeveralHeads(profile_))
        addItem(buildHeadsCard(), 3);
    card_ = new LaserCard(*store_, controls());
    addItem(card_, 4);
    addItem(buildPanTiltCard(), 5);
    if (hasMasterRGBDimming(profile_))
        addItem(buildMasterRGBCard(), 6);
    if (hasSizeHV(profile_))
        addItem(buildSizeCard(), 7);
    // One of the three channels is enough to show the card; buildAdvancedCard() tests each again
    // to decide which sections it gets.
    if (profile_.hasChannel(ChannelType::strobe) || profile_.hasChannel(ChannelType::laserBlanking)
        || profile_.hasChannel(ChannelType::safetyZone))
        addItem(buildAdvancedCard(), 8);
    const auto& types = dedicatedChannelTypes();
    // The card receives a function instead of an accessor, so it can ask the model for a fresh one
    // rather than hold on to the one from construction. The function captures the model pointer,
    // so the model has to outlive the card's use of it.
    extra_ = new ChannelControlsCard(
        state_, profile_, [model = model_] { return model->accessor(); },
        std::set<ChannelType>(types.begin(), types.end()), dedicatedSemanticNames(), QStringLiteral("Extra Controls"),
        themeColor(ColorToken::accentSecondary), controls());
    addItem(extra_, 10);
    if (hasBuiltInEffects(profile_))
        addItem(buildBuiltInEffectsCard(), 11);
    if (hasEffectsCard(profile_))
        addItem(buildEffectsCard(), 12);
    addItem(buildSafetyCard(), 13);
    column()->addStretch(1);

    // Connected only after the cards are built, because refresh() uses header_, panTilt_ and
    // extra_ without a null check.
    connect(model_, &LaserControlPanelModel::changed, this, &LaserControlPanel::refresh);
    connect(model_, &LaserControlPanelModel::effectStateChanged, this, &LaserControlPanel::refreshEffects);
    buildFrame(header_, [this] { model_->syncFromDMX(); });
    // Neither signal has to fire for the first display: these two calls replace the starting
    // values the widgets were built with, such as the default state in each head dot.
    refresh();
    refreshEffects();
    // The throttle is created before the subscription because the frame callback dereferences it.
    // The callback ignores the frame's contents and only triggers; followWire() reads the current
    // values itself, so frames merged by the throttle need no queue.
    wireThrottle_ = std::make_unique<ChangeThrottle>(kWireRefreshInterval, [this] { followWire(); }, this,
                                                     state_.scheduler());
    frames_ = state_.dmxStateManager().subscribeFrames(
        [this](int, const std::vector<std::uint8_t>&) { wireThrottle_->trigger(); });
}

// Handles engine frames, not model changes. It leaves the slider rows alone, as those are refilled
// by refresh().
void LaserControlPanel::followWire() {
    store_->followWire();
    showLiveValues();
}

// Reads raw channel bytes through the accessor instead of taking them from the model's values, so
// the selectors follow what other sources put on these channels.
void LaserControlPanel::showLiveValues() {
    const DMXChannelAccessor dmx = model_->accessor();
    // blanking_ is set only when the profile has a blanking channel with value ranges, so
    // firstOfType() finds a channel here and can be dereferenced. The same holds for safetyZone_
    // below.
    if (blanking_)
        blanking_->setCurrentValue(dmx.getValue(firstOfType(profile_, ChannelType::laserBlanking)->index));
    if (safetyZone_)
        safetyZone_->setCurrentValue(dmx.getValue(firstOfType(profile_, ChannelType::safetyZone)->index));
    // A hidden card isn't reloaded, which saves the work on each throttled update.
    if (extra_->isVisibleTo(this))
        extra_->reload();
}

LaserControlPanel::~LaserControlPanel() {
    // The frame callback reaches into the panel, so it is cancelled before anything it uses goes
    // away. The widgets are deleted while the body still runs, since store_ is a child of the
    // panel and is destroyed only afterwards.
    frames_.cancel();
    model_->retire();
    // The card holds the store; the sheets are children of the panel.
    delete frame();
}

// Lists the titled cards that aren't hidden, in the order they were built, with the extra card
// last wherever it stands in the column. card_ isn't part of cards_ and so doesn't appear.
// isHidden() ignores hidden parents, so the result also holds while the panel itself is off
// screen.
QStringList LaserControlPanel::cardTitles() const {
    QStringList titles;
    for (auto* card : cards_)
        if (card->title() && !card->isHidden())
            titles << *card->title();
    if (!extra_->isHidden())
        titles << QStringLiteral("Extra Controls");
    return titles;
}

// Finds a card whether or not it is hidden, unlike cardTitles(). A card without a title can't
// match, and an unknown title gives null. The extra card is handled apart because it isn't in
// cards_.
InspectorCard* LaserControlPanel::cardTitled(const QString& title) const {
    for (auto* card : cards_)
        if (card->title() == title)
            return card;
    return title == QStringLiteral("Extra Controls") ? extra_ : nullptr;
}

QAbstractButton* LaserControlPanel::modeButton(LaserHeadControlMode mode) const {
    // The list is empty for a fixture without the heads card. Otherwise it holds two buttons in
    // the order of allLaserHeadControlModes().
    return modeButtons_.empty() ? nullptr : modeButtons_.at(mode == LaserHeadControlMode::allHeads ? 0 : 1);
}

// Looks up a row by the name given to sliderRow(), for example "Pan Speed" or "Master R". Rows
// exist only for channels the profile offers, so callers have to expect null.
ContinuousSlider* LaserControlPanel::slider(const QString& name) const {
    for (const auto& row : rows_)
        if (row.name == name)
            return row.slider;
    return nullptr;
}

// The browser is a child of its sheet, so it can be found only while a sheet exists; otherwise the
// result is null.
LaserEffectsBrowser* LaserControlPanel::effectsBrowser() const {
    return browserSheet_ ? browserSheet_->findChild<LaserEffectsBrowser*>() : nullptr;
}

// Builds one row of leading widget, slider and value text, and registers it in rows_. The slider
// runs from 0 to upper, which is 1 for fractions and 255 for the strobe. get supplies the value
// now and at each refresh(), set receives the slider's changes, and text formats the label. All
// three are kept beyond this call, so they must not capture the caller's locals by reference.
QWidget* LaserControlPanel::sliderRow(const QString& name, QWidget* leading, const QColor& tint, double upper,
                                      std::function<double()> get, std::function<void(double)> set,
                                      std::function<QString(double)> text, int textWidth, FontToken font,
                                      ColorToken color) {
    auto* row = new QWidget;
    auto* box = new QHBoxLayout(row);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(8);
    // Callers create the leading widget without a parent, so the row takes ownership of it here.
    leading->setParent(row);
    box->addWidget(leading);
    auto* slider = new ContinuousSlider(get(), 0, upper, std::nullopt, tint, std::nullopt, row);
    slider->setAccessibleName(name);
    box->addWidget(slider, 1);
    auto* label = new ThemedLabel(text(get()), font, color, row);
    // The fixed width keeps the slider from shifting as the text grows or shrinks. Rows without a
    // text pass 0.
    label->setFixedWidth(textWidth);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    box->addWidget(label);
    connect(slider, &ContinuousSlider::valueChanged, this, [set = std::move(set)](double value) { set(value); });
    // get and text are moved only here, after their last use above; moving them earlier would
    // leave empty functions to be called.
    rows_.push_back({name, slider, label, std::move(get), std::move(text)});
    return row;
}

QWidget* LaserControlPanel::buildMonitorButton() {
    monitor_ = new LaserMonitorButton(controls());
    connect(monitor_, &QAbstractButton::clicked, this, &LaserControlPanel::openChannelMonitor);
    return monitor_;
}

InspectorCard* LaserControlPanel::buildHeadsCard() {
    QVBoxLayout* box = nullptr;
    QWidget* body = panelColumn(nullptr, 8, &box);
    box->addWidget(panelCaption(QStringLiteral("Control Mode"), body));
    auto* modes = new QHBoxLayout;
    modes->setSpacing(8);
    // The buttons go into modeButtons_ in list order, and modeButton() and refresh() rely on index
    // 0 being all heads.
    for (const auto mode : allLaserHeadControlModes()) {
        const bool all = mode == LaserHeadControlMode::allHeads;
        auto* button = new LaserHeadModeButton(all ? QStringLiteral("rectangle.fill") : QStringLiteral("rectangle.split.3x1"),
                                               all ? QStringLiteral("All Heads") : QStringLiteral("Individual"), body);
        // The click only tells the model. The button's checked look follows when the model's
        // change comes back through refresh().
        connect(button, &QAbstractButton::clicked, this, [this, mode] { model_->setHeadControlMode(mode); });
        modes->addWidget(button);
        modeButtons_.push_back(button);
    }
    box->addLayout(modes);
    auto* headerRow = new QHBoxLayout;
    headerRow->addWidget(panelCaption(QStringLiteral("Heads"), body));
    headerRow->addStretch(1);
    headSelected_ = new ThemedLabel(QString(), FontToken::caption, ColorToken::accent, body);
    headerRow->addWidget(headSelected_);
    box->addLayout(headerRow);
    auto* dots = new RoundedPanel(ColorToken::surface, 8, body);
    dots->setBorder(ColorToken::border);
    auto* dotRow = new QHBoxLayout(dots);
    dotRow->setContentsMargins(8, 8, 8, 8);
    dotRow->setSpacing(4);
    // heads is dereferenced without a test because the constructor builds this card only when
    // hasSeveralHeads() holds.
    for (std::size_t i = 0; i < profile_.heads->size(); ++i) {
        // Each dot starts with the default state, unselected and not interactive. refresh() fills
        // in the real state and enables the dots in individual mode. The index is captured by
        // value, so each dot selects its own head.
        auto* dot = new HeadIndicatorButton(int(i), LaserState::defaultState(), false, false,
                                            [this, i] { model_->selectHead(int(i)); }, dots);
        dot->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        dotRow->addWidget(dot);
        heads_.push_back(dot);
    }
    box->addWidget(dots);
    auto* card = new InspectorCard(QStringLiteral("Heads"), std::nullopt, std::nullopt, body, controls());
    cards_.push_back(card);
    return card;
}

// Built for every profile, even one without pan or tilt, because its visibility can change with
// the head control mode. refresh() decides whether it shows.
InspectorCard* LaserControlPanel::buildPanTiltCard() {
    QVBoxLayout* box = nullptr;
    QWidget* body = panelColumn(nullptr, 8, &box);
    // Turns a 0...1 position into signed degrees around the centre at 0.5. With a range of 180, 0
    // shows as -90°, 0.75 as 45° and 1 as 90°. Fractions are cut toward zero, so 0.503 still shows
    // 0°. The range is captured by value because the formatter is kept in rows_.
    const auto degrees = [](double range) {
        return [range](double value) {
            return QString::number(std::int64_t(std::trunc((value - 0.5) * range))) + QStringLiteral("°");
        };
    };
    // A profile without a tilt range is shown as if it had 180 degrees. The master tilt and the
    // head tilt share this value.
    const double tiltRange = profile_.tiltRange.value_or(180.0);
    const auto symbol = [](const char* name) {
        return new LaserSymbol(QString::fromLatin1(name), 14, SystemColor::orange(), 20);
    };
    const bool hasPan = profile_.hasChannel(ChannelType::pan);
    if (hasPan) {
        box->addWidget(panelCaption(QStringLiteral("Pan"), body));
        box->addWidget(sliderRow(QStringLiteral("Pan"), symbol("arrow.left.and.right"), SystemColor::orange(), 1,
                                 [this] { return model_->values().panPosition; },
                                 [this](double v) { model_->setPanPosition(v); }, degrees(180), 50, FontToken::mono,
                                 ColorToken::textPrimary));
        // The speed row depends on the pan channel as well: a profile with a pan speed but no pan
        // gets neither row.
        if (namedChannel(profile_, ChannelType::speed, "pan"))
            box->addWidget(sliderRow(QStringLiteral("Pan Speed"), panelCaption(QStringLiteral("Speed"), nullptr, 40),
                                     SystemColor::orange(0.6), 1, [this] { return model_->values().panSpeed; },
                                     [this](double v) { model_->setPanSpeed(v); }, panelPercent, 50, FontToken::caption,
                                     ColorToken::textTertiary));
    }
    if (namedChannel(profile_, ChannelType::tilt, "master")) {
        // The divider is added only when there is a pan section above it to separate.
        if (hasPan)
            box->addWidget(new Divider(body));
        box->addWidget(panelCaption(QStringLiteral("Tilt"), body));
        box->addWidget(sliderRow(QStringLiteral("Tilt"), symbol("arrow.up.and.down"), SystemColor::orange(), 1,
                                 [this] { return model_->values().allHeadsTilt; },
                                 [this](double v) { model_->setAllHeadsTilt(v); }, degrees(tiltRange), 50,
                                 FontToken::mono, ColorToken::textPrimary));
        if (namedChannel(profile_, ChannelType::speed, "tilt"))
            box->addWidget(sliderRow(QStringLiteral("Tilt Speed"), panelCaption(QStringLiteral("Speed"), nullptr, 40),
                                     SystemColor::orange(0.6), 1, [this] { return model_->values().tiltSpeed; },
                                     [this](double v) { model_->setTiltSpeed(v); }, panelPercent, 50,
                                     FontToken::caption, ColorToken::textTertiary));
    }
    if (hasSeveralHeads(profile_)) {
        QVBoxLayout* block = nullptr;
        // The divider, title and slider sit in a widget of their own so that refresh() can hide
        // them together when the mode offers no head tilt.
        headTiltBlock_ = panelColumn(body, 8, &block);
        block->addWidget(new Divider(headTiltBlock_));
        // Starts empty because the title names the selected head; refresh() fills it in and keeps
        // it current.
        headTiltTitle_ = panelCaption(QString(), headTiltBlock_);
        block->addWidget(headTiltTitle_);
        block->addWidget(sliderRow(QStringLiteral("Head Tilt"), symbol("arrow.up.and.down"), SystemColor::orange(), 1,
                                   [this] { return model_->values().selectedHeadTilt; },
                                   [this](double v) { model_->setSelectedHeadTilt(v); }, degrees(tiltRange), 50,
                                   FontToken::mono, ColorToken::textSecondary));
        box->addWidget(headTiltBlock_);
    }
    panTilt_ = new InspectorCard(QStringLiteral("Pan / Tilt"), std::nullopt, std::nullopt, body, controls());
    cards_.push_back(panTilt_);
    return panTilt_;
}

// Makes the three rows in one loop. The callbacks outlive the local table, so each captures its
// channel number by value.
InspectorCard* LaserControlPanel::buildMasterRGBCard() {
    QVBoxLayout* box = nullptr;
    QWidget* body = panelColumn(nullptr, 4, &box);
    const struct {
        const char* label;
        QColor color;
        int which;
    } masters[] = {{"R", SystemColor::red(), 0}, {"G", SystemColor::green(), 1}, {"B", SystemColor::blue(), 2}};
    for (const auto& master : masters) {
        auto* label = new LaserTintLabel(QString::fromLatin1(master.label), FontToken::caption,
                                         panelOpacity(master.color, 0.7));
        label->setFixedWidth(20);
        label->setAlignment(Qt::AlignCenter);
        const int which = master.which;
        box->addWidget(sliderRow(
            QStringLiteral("Master ") + QString::fromLatin1(master.label), label, panelOpacity(master.color, 0.6), 1,
            [this, which] {
                const auto& v = model_->values();
                return which == 0 ? v.masterRed : which == 1 ? v.masterGreen : v.masterBlue;
            },
            [this, which](double value) {
                // The model takes all three masters at once, so the two that aren't being moved
                // are sent again with their present values. Moving green to 0.5 with red at 1 and
                // blue at 0.2 calls setMasterRGB(1, 0.5, 0.2).
                const auto& v = model_->values();
                model_->setMasterRGB(which == 0 ? value : v.masterRed, which == 1 ? value : v.masterGreen,
                                     which == 2 ? value : v.masterBlue);
            },
            panelPercent, 40, FontToken::caption, ColorToken::textTertiary));
    }
    auto* card = new InspectorCard(QStringLiteral("Master RGB Dimming"), std::nullopt, std::nullopt, body, controls());
    cards_.push_back(card);
    return card;
}

// Unlike the master RGB rows, each axis passes only its own value to the model. The letters have
// the same fixed width so both sliders line up.
InspectorCard* LaserControlPanel::buildSizeCard() {
    QVBoxLayout* box = nullptr;
    QWidget* body = panelColumn(nullptr, 8, &box);
    const QColor mint = QColor::fromRgbF(0x00 / 255.0, 0xC7 / 255.0, 0xBE / 255.0);
    auto* h = new LaserTintLabel(QStringLiteral("H"), FontToken::mono, SystemColor::cyan());
    h->setFixedWidth(20);
    h->setAlignment(Qt::AlignCenter);
    box->addWidget(sliderRow(QStringLiteral("Horizontal Size"), h, SystemColor::cyan(), 1,
                             [this] { return model_->values().horizontalSize; },
                             [this](double v) { model_->setHorizontalSize(v); }, panelPercent, 45, FontToken::mono,
                             ColorToken::textSecondary));
    auto* vLabel = new LaserTintLabel(QStringLiteral("V"), FontToken::mono, mint);
    vLabel->setFixedWidth(20);
    vLabel->setAlignment(Qt::AlignCenter);
    box->addWidget(sliderRow(QStringLiteral("Vertical Size"), vLabel, mint, 1,
                             [this] { return model_->values().verticalSize; },
                             [this](double v) { model_->setVerticalSize(v); }, panelPercent, 45, FontToken::mono,
                             ColorToken::textSecondary));
    auto* card = new InspectorCard(QStringLiteral("Size (H/V)"), std::nullopt, std::nullopt, body, controls());
    cards_.push_back(card);
    return card;
}

InspectorCard* LaserControlPanel::buildAdvancedCard() {
    QVBoxLayout* box = nullptr;
    QWidget* body = panelColumn(nullptr, 8, &box);
    // Read once to give the selectors their starting values. The selector helper reaches it by
    // reference, which works because that helper runs only inside this method; the stored
    // callbacks ask the model for a new accessor or capture the channel instead.
    const DMXChannelAccessor dmx = model_->accessor();
    const bool hasStrobe = profile_.hasChannel(ChannelType::strobe);
    const bool hasBlanking = profile_.hasChannel(ChannelType::laserBlanking);
    if (hasStrobe) {
        box->addWidget(panelCaption(QStringLiteral("Strobe"), body));
        // The strobe row works on the raw 0...255 scale, so its text is the whole number and not a
        // percentage.
        box->addWidget(sliderRow(
            QStringLiteral("Strobe"), new LaserSymbol(QStringLiteral("bolt.fill"), 14, SystemColor::yellow(), 20),
            SystemColor::yellow(), 255, [this] { return model_->values().strobeLevel; },
            [this](double v) { model_->setStrobeLevel(v); },
            [](double v) { return QString::number(std::int64_t(std::trunc(v))); }, 40, FontToken::mono,
            ColorToken::textSecondary));
    }
    // A range selector over the live value, and a live 0...1 slider written as a byte.
    const auto liveSlider = [&](const ChannelDefinition& channel, const QString& label, int width, const QColor& tint) {
        // The index is copied because the getter lives on in rows_ after the channel reference is
        // gone. The getter divides the byte by 255, so 51 puts the slider at 0.2.
        const std::int64_t offset = channel.index;
        return sliderRow(
            label, panelCaption(label, nullptr, width), tint, 1,
            [this, offset] { return model_->accessor().getValue(offset) / 255.0; },
            [this, channel](double v) {
                // The fraction is turned back into a byte before it is written. refresh() follows
                // directly because this row reads the channel itself, so the display needn't wait
                // for a signal from the model.
                model_->writeChannel(channel, laserFractionByte(v));
                refresh();
            },
            [](double) { return QString(); }, 0, FontToken::caption, ColorToken::textTertiary);
    };
    const auto selector = [&](const ChannelDefinition& channel) {
        // The callback holds its own copy of the channel, since the definitions passed in are
        // locals of this method. The grid is returned so that the caller can store it for
        // showLiveValues().
        auto* grid = new ValueRangeSelector(
            panelRanges(channel), dmx.getValue(channel.index),
            [this, channel](std::uint8_t value) {
                model_->writeChannel(channel, value);
                refresh();
            },
            3, body);
        box->addWidget(grid);
        return grid;
    };
    if (hasBlanking) {
        if (hasStrobe)
            box->addWidget(new Divider(body));
        box->addWidget(panelCaption(QStringLiteral("Blanking"), body));
        const auto blanking = firstOfType(profile_, ChannelType::laserBlanking);
        // Without value ranges there is no selector and blanking_ stays unset, which
        // showLiveValues() checks for. The shift slider below doesn't depend on this.
        if (blanking->valueRanges)
            blanking_ = selector(*blanking);
        if (const auto shift = firstOfType(profile_, ChannelType::laserBlankShift))
            box->addWidget(liveSlider(*shift, QStringLiteral("Shift"), 40, themeColor(ColorToken::accentSecondary)));
    }
    if (profile_.hasChannel(ChannelType::safetyZone)) {
        // Either section above calls for a divider; as the first section in the card, the safety
        // zone gets none.
        if (hasStrobe || hasBlanking)
            box->addWidget(new Divider(body));
        box->addWidget(panelCaption(QStringLiteral("Safety Zone"), body));
        const auto zone = firstOfType(profile_, ChannelType::safetyZone);
        if (zone->valueRanges)
            safetyZone_ = selector(*zone);
        if (const auto intensity = firstOfType(profile_, ChannelType::safetyZoneIntensity))
            box->addWidget(liveSlider(*intensity, QStringLiteral("Intensity"), 60, SystemColor::orange()));
    }
    auto* card = new InspectorCard(QStringLiteral("Advanced"), std::nullopt, std::nullopt, body, controls());
    cards_.push_back(card);
    return card;
}

// Builds up to two sections with one helper, one for the "self" pattern channel and one for the
// "effect" channel. Either may be missing, in which case the other stands alone.
InspectorCard* LaserControlPanel::buildBuiltInEffectsCard() {
    QVBoxLayout* box = nullptr;
    QWidget* body = panelColumn(nullptr, 8, &box);
    const QColor purple = QColor::fromRgbF(0xAF / 255.0, 0x52 / 255.0, 0xDE / 255.0);
    // The self flag chooses which model fields and selector member a section uses, while word
    // finds its matching speed channel. The stored callbacks capture the flag by value; only the
    // helper itself, which runs inside this method, refers to the locals.
    const auto block = [&](const ChannelDefinition& mode, const char* word, const QColor& tint, bool self) {
        box->addWidget(panelCaption(QString::fromStdString(mode.name), body));
        const auto get = [this, self] { return self ? model_->values().selfPropelledMode : model_->values().laserEffectMode; };
        const auto set = [this, self](std::uint8_t v) {
            self ? model_->setSelfPropelledMode(v) : model_->setLaserEffectMode(v);
        };
        // A missing list and an empty one are treated alike, since a selector without ranges would
        // offer nothing to pick. Both fall back to a slider.
        if (mode.valueRanges && !mode.valueRanges->empty()) {
            // The selector isn't part of rows_, so it is stored in a member of its own for
            // refresh() to update.
            auto* grid = new ValueRangeSelector(panelRanges(mode), get(), set, 3, body);
            (self ? selfSelector_ : effectSelector_) = grid;
            box->addWidget(grid);
        } else {
            // The mode is a byte while the slider runs from 0 to 1, so both directions convert: 51
            // is shown at 0.2, and a moved slider goes through laserFractionByte(). The empty
            // widget fills the leading place that sliderRow() requires.
            box->addWidget(sliderRow(
                QString::fromStdString(mode.name), new QWidget, tint, 1, [get] { return get() / 255.0; },
                [set](double v) { set(laserFractionByte(v)); }, [](double) { return QString(); }, 0,
                FontToken::caption, ColorToken::textTertiary));
        }
        // The speed row is independent of how the mode itself is shown and appears under a
        // selector as well as under a slider.
        if (namedChannel(profile_, ChannelType::speed, word))
            box->addWidget(sliderRow(
                QString::fromStdString(mode.name) + QStringLiteral(" Speed"),
                panelCaption(QStringLiteral("Speed"), nullptr, 40), panelOpacity(tint, 0.6), 1,
                [this, self] { return self ? model_->values().selfPropelledSpeed : model_->values().laserEffectSpeed; },
                [this, self](double v) { self ? model_->setSelfPropelledSpeed(v) : model_->setLaserEffectSpeed(v); },
                panelPercent, 50, FontToken::mono, ColorToken::textSecondary));
    };
    if (const auto self = namedChannel(profile_, ChannelType::laserPattern, "self"))
        block(*self, "self", purple, true);
    if (const auto effect = namedChannel(profile_, ChannelType::laserPattern, "effect"))
        block(*effect, "effect", SystemColor::cyan(), false);
    auto* card = new InspectorCard(QStringLiteral("Built-in Effects"), std::nullopt, std::nullopt, body, controls());
    cards_.push_back(card);
    return card;
}

InspectorCard* LaserControlPanel::buildEffectsCard() {
    QVBoxLayout* box = nullptr;
    QWidget* body = panelColumn(nullptr, 8, &box);
    auto* browseRow = new QHBoxLayout;
    browseRow->addStretch(1);
    browseAll_ = new LaserBrowseAllButton(body);
    connect(browseAll_, &QAbstractButton::clicked, this, &LaserControlPanel::openEffectsBrowser);
    browseRow->addWidget(browseAll_);
    box->addLayout(browseRow);
    // The row of buttons can be wider than the panel, so it sits in a scroll area. Both bars are
    // switched off to keep the strip as flat as the buttons.
    auto* scroll = new QScrollArea(body);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    auto* row = new QWidget;
    row->setAutoFillBackground(false);
    auto* buttons = new QHBoxLayout(row);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    // Starts active because nothing is assumed to be playing; refreshEffects() lights it whenever
    // no effect runs.
    stopEffect_ = new EffectQuickButton(QStringLiteral("Stop"), QStringLiteral("stop.fill"),
                                        themeColor(ColorToken::danger), true, [this] { model_->stopEffect(); }, row);
    buttons->addWidget(stopEffect_);
    for (const auto& id : quickEffectIds()) {
        const auto effect = LaserEffectsLibrary::effect(id);
        if (!effect)
            continue;
        const auto icon = iconName(effect->category);
        // The callback keeps its own copy of the effect, because the looked-up value ends with
        // this pass of the loop.
        auto* button = new EffectQuickButton(QString::fromStdString(effect->name),
                                             QString::fromUtf8(icon.data(), qsizetype(icon.size())),
                                             LaserEffectsBrowserRules::categoryColor(effect->category), false,
                                             [this, effect = *effect] { model_->playEffect(effect); }, row);
        buttons->addWidget(button);
        quickEffects_.push_back(button);
    }
    buttons->addStretch(1);
    scroll->setWidget(row);
    // Measured after the buttons are in, since their hints decide the height. With hints of 50 and
    // no margins the strip becomes 50 pixels high.
    scroll->setFixedHeight(row->sizeHint().height());
    box->addWidget(scroll);
    auto* card = new InspectorCard(QStringLiteral("Effects"), std::nullopt, std::nullopt, body, controls());
    cards_.push_back(card);
    return card;
}

InspectorCard* LaserControlPanel::buildSafetyCard() {
    QVBoxLayout* box = nullptr;
    QWidget* body = panelColumn(nullptr, 8, &box);
    // The settings are read once, when the card is built, and the three rows show them as text.
    // refresh() doesn't touch these labels.
    const LaserSettings settings = laserSettings(*fixture_);
    auto* panel = new RoundedPanel(ColorToken::surface, 6, body);
    auto* rows = new QVBoxLayout(panel);
    rows->setContentsMargins(8, 8, 8, 8);
    rows->setSpacing(4);
    const auto row = [&](const QString& label, const QString& value, const QColor& color) {
        auto* line = new QHBoxLayout;
        line->addWidget(panelCaption(label, panel));
        line->addStretch(1);
        line->addWidget(new LaserTintLabel(value, FontToken::mono, color, panel));
        rows->addLayout(line);
    };
    const float power = settings.maxPowerPercent;
    // Converting NaN or infinity to an integer is undefined, so such a power shows as 0%.
    // Otherwise the fraction is dropped: 79.9 shows as 79%, in yellow because it is below 100.
    row(QStringLiteral("Max Power"),
        QString::number(std::isfinite(power) ? std::int64_t(power) : 0) + QStringLiteral("%"),
        power < 100 ? SystemColor::yellow() : themeColor(ColorToken::textSecondary));
    row(QStringLiteral("Safety Blanking"),
        settings.safetyBlankingEnabled ? QStringLiteral("Enabled") : QStringLiteral("Disabled"),
        settings.safetyBlankingEnabled ? SystemColor::green() : SystemColor::red());
    row(QStringLiteral("Audience Scanning"),
        settings.audienceScanning ? QStringLiteral("Allowed") : QStringLiteral("Disabled"),
        settings.audienceScanning ? SystemColor::yellow() : SystemColor::green());
    box->addWidget(panel);
    // The button exists only for profiles with a reset channel. Channel indexes start at 0 while
    // the tooltip counts from 1, so index 4 reads "Ch 5".
    if (const auto reset = resetChannel(profile_)) {
        reset_ = new LaserFixtureResetButton(body);
        reset_->setToolTip(QStringLiteral("Sends reset command to fixture (Ch %1)").arg(reset->index + 1));
        connect(reset_, &QAbstractButton::clicked, model_, &LaserControlPanelModel::sendResetCommand);
        box->addWidget(reset_);
    }
    auto* card = new InspectorCard(QStringLiteral("Safety"), QStringLiteral("exclamationmark.triangle.fill"),
                                   SystemColor::yellow(), body, controls());
    cards_.push_back(card);
    return card;
}

// Brings the controls in line with the model. It runs on the model's changed signal, once at the
// end of construction, and straight after writes from the Advanced card. Widgets that depend on
// the profile are tested before use, so it works for any set of cards.
void LaserControlPanel::refresh() {
    const auto& v = model_->values();
    header_->setAccentColor(model_->accentColor());
    header_->setActive(model_->isLaserActive());
    for (const auto& row : rows_) {
        // The getter is called once per row, so the slider and its text show the same value.
        const double value = row.value();
        row.slider->setValue(value);
        row.text->setText(row.format(value));
    }
    const bool individual = v.headControlMode == LaserHeadControlMode::individual;
    // Exactly one of the two is checked. In all-heads mode, i = 0 gives false == false and is
    // checked, while i = 1 gives true == false and isn't; individual mode swaps them.
    for (std::size_t i = 0; i < modeButtons_.size(); ++i)
        modeButtons_[i]->setChecked((i == 1) == individual);
    if (headSelected_) {
        headSelected_->setVisible(individual);
        // Head indexes start at 0 in the model and are shown from 1. The text is set even while
        // the label is hidden, so it is right as soon as it appears.
        headSelected_->setText(QStringLiteral("Head %1 selected").arg(v.selectedHeadIndex + 1));
    }
    for (auto* dot : heads_) {
        const auto i = std::size_t(dot->headIndex());
        // The model may hold fewer states than the profile has heads; the dots beyond the end fall
        // back to the default state instead of reading past the list.
        dot->setState(i < v.headStates.size() ? v.headStates[i] : LaserState::defaultState());
        // The selected index also has a value in all-heads mode, so the mode is tested too;
        // otherwise one dot would look chosen while the controls act on all of them.
        dot->setSelected(individual && v.selectedHeadIndex == dot->headIndex());
        dot->setInteractive(individual);
    }
    if (headTiltBlock_) {
        // Visibility depends on the mode as well as the profile, which is why it is decided on
        // each refresh and not at build time. The same goes for the whole card below.
        headTiltBlock_->setVisible(hasHeadTilt(profile_, v.headControlMode));
        headTiltTitle_->setText(QStringLiteral("Head %1 Tilt").arg(v.selectedHeadIndex + 1));
    }
    panTilt_->setVisible(hasPanTiltCard(profile_, v.headControlMode));
    if (selfSelector_)
        selfSelector_->setCurrentValue(v.selfPropelledMode);
    if (effectSelector_)
        effectSelector_->setCurrentValue(v.laserEffectMode);
    showLiveValues();
}

// Bound to its own signal, so starting or stopping an effect doesn't refill the sliders. The stop
// button is lit while nothing plays.
void LaserControlPanel::refreshEffects() {
    const auto& v = model_->values();
    if (stopEffect_)
        stopEffect_->setActive(!v.isEffectPlaying);
    for (std::size_t i = 0; i < quickEffects_.size(); ++i)
        quickEffects_[i]->setActive(v.currentEffectId && *v.currentEffectId == quickEffectIds()[i]);
}

void LaserControlPanel::openEffectsBrowser() {
    // Keeps to one sheet at a time: a second click while it exists does nothing.
    if (browserSheet_)
        return;
    auto* sheet = new QDialog(this);
    sheet->setWindowModality(Qt::WindowModal);
    // show() returns at once, so the sheet has to live on the heap after this method ends. Closing
    // it deletes it together with the browser inside.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowTitle(QStringLiteral("Laser Effects"));
    sheet->resize(720, 560);
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* browser = new LaserEffectsBrowser(state_, fixture_, profile_, sheet);
    // The browser can't close its window itself; its request ends in accept(), which closes the
    // dialog and so also triggers the deletion.
    connect(browser, &LaserEffectsBrowser::closeRequested, sheet, &QDialog::accept);
    layout->addWidget(browser);
    browserSheet_ = sheet;
    sheet->show();
}

// Follows the same pattern as openEffectsBrowser(), with one modal sheet that deletes itself on
// closing.
void LaserControlPanel::openChannelMonitor() {
    if (monitorSheet_)
        return;
    auto* sheet = new QDialog(this);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowTitle(QStringLiteral("DMX Channel Monitor"));
    sheet->setMinimumSize(700, 600);
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    // The monitor is given the DMX engine and the scheduler directly and doesn't go through the
    // panel's model. The sheet is its parent, so both end together.
    layout->addWidget(new DMXChannelMonitor(fixture_, profile_, state_.dmxStateManager().dmxEngine(),
                                            state_.scheduler(), sheet));
    monitorSheet_ = sheet;
    sheet->show();
}

}  // namespace velumbra

VELUMBRA_REGISTER_VIEWS([](velumbra::ViewFactories&) {
    using namespace velumbra;
    // Registers a factory under the laser kind, so code that asks the registry for a panel needn't
    // know this class. The new panel gets the caller's widget as its parent, which then owns it.
    InspectorPanelRegistry::shared().registerPanel(
        InspectorPanelKind::laser,
        [](AppState& state, PatchedFixturePtr fixture, FixtureProfile profile, QWidget* parent) -> InspectorTypePanel* {
            return new LaserControlPanel(state, std::move(fixture), std::move(profile), parent);
        });
});

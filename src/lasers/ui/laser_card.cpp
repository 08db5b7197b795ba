/*
 * Builds the control card for a laser fixture and keeps it in step with a control store.
 * LaserCardRules derives colours, patterns and texts from the profile, channels and features
 * without changing them; LaserCardActions turns clicks and drags into store writes. The
 * constructor chooses the sections once from the profile, and the channel keys must be known
 * before the sections that use them are built. Widgets write to the store, and its change signal
 * runs refresh, which copies the stored values back into whichever widgets exist.
 */
#include "lasers/ui/laser_card.h"

#include "fixtures/ui/cards/card_rows.h"
#include "fixtures/ui/cards/channel_fraction_binding.h"
#include "fixtures/ui/inspector_card.h"
#include "lasers/ui/laser_components.h"
#include "lasers/ui/laser_parameter_sliders.h"
#include "lasers/ui/laser_view_support.h"
#include "lasers/ui/pattern_selector_grid.h"
#include "platform/format.h"
#include "ui/continuous_slider.h"
#include "ui/plain_button.h"
#include "ui/system_colors.h"
#include "ui/theme.h"
#include "ui/themed_label.h"
#include "ui/value_range_selector.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace velumbra {

namespace LaserCardRules {

// Profile order decides when several channels share a type. The result is a copy, so callers may
// keep it apart from the profile.
std::optional<ChannelDefinition> firstChannel(const std::optional<FixtureProfile>& profile, ChannelType type) {
    if (!profile)
        return std::nullopt;
    for (const auto& channel : profile->channels())
        if (channel.type == type)
            return channel;
    return std::nullopt;
}

bool hasType(const std::optional<FixtureProfile>& profile, ChannelType type) {
    return profile && profile->channelIndex(type).has_value();
}

// Covers three cases at once: no channel, no range list, and an empty list. The selectors
// dereference the list straight after this test, so it must come first.
bool hasRanges(const std::optional<ChannelDefinition>& channel) {
    return channel && channel->valueRanges && !channel->valueRanges->empty();
}

// Plain blue counts here beside the laser colours. A profile whose only colour is such a channel
// still gets the colour controls.
bool hasColorChannels(const std::optional<FixtureProfile>& profile) {
    return hasType(profile, ChannelType::laserRed) || hasType(profile, ChannelType::laserGreen)
           || hasType(profile, ChannelType::laserBlue) || hasType(profile, ChannelType::blue);
}

bool hasBlue(const std::optional<FixtureProfile>& profile) {
    return profile && hasBlueChannel(*profile);
}

// Blue is forced to 0 when the profile has no blue channel, so a value left under that key cannot
// tint the preview with light the fixture does not have.
QColor laserColor(const ControlChannels& channels, const std::optional<FixtureProfile>& profile) {
    const double blue = hasBlue(profile) ? channelValue(channels, kLaserBlueKey) / 255.0 : 0.0;
    return QColor::fromRgbF(channelValue(channels, kLaserRedKey) / 255.0, channelValue(channels, kLaserGreenKey) / 255.0,
                            blue, 1.0);
}

// Blue matters only if the profile has it: red 0, green 0 and a stored blue of 200 count as off on
// a red and green laser.
bool isLaserColorOff(const ControlChannels& channels, const std::optional<FixtureProfile>& profile) {
    return channelValue(channels, kLaserRedKey) == 0 && channelValue(channels, kLaserGreenKey) == 0
           && (!hasBlue(profile) || channelValue(channels, kLaserBlueKey) == 0);
}

// With all colours at 0 the laser colour would be black and hard to see as a dot or highlight, so
// the theme's accent takes its place.
QColor displayColor(const ControlChannels& channels, const std::optional<FixtureProfile>& profile) {
    return isLaserColorOff(channels, profile) ? themeColor(ColorToken::accent) : laserColor(channels, profile);
}

// Returns a word only if the "pattern" feature exists and holds a semantic value. A feature of
// another kind gives the same empty result as a missing one.
std::optional<std::string> semanticPattern(const std::optional<ControlFeatures>& features) {
    if (!features)
        return std::nullopt;
    const auto found = features->find("pattern");
    if (found == features->end())
        return std::nullopt;
    if (const std::string* word = found->second.asSemantic())
        return *word;
    return std::nullopt;
}

// Compares without regard to case, against both the id and the name of each pattern. Returns
// nothing when no pattern fits, which the callers treat as a custom pattern.
std::optional<LaserPatternDefinition> matchingPattern(const std::string& word,
                                                      const std::optional<FixtureProfile>& profile) {
    if (!profile)
        return std::nullopt;
    const QString w = QString::fromStdString(word).toLower();
    const auto patterns = StandardLaserPatterns::patterns(*profile);
    // One pass goes through the whole list with a single test, so a stricter match late in the
    // list beats a looser one near its start. With "Big Circle" listed before "Circle", the word
    // "circle" finds "Circle" in the first pass.
    const auto pass = [&](auto&& test) -> std::optional<LaserPatternDefinition> {
        for (const auto& pattern : patterns)
            if (test(QString::fromStdString(pattern.id).toLower()) || test(QString::fromStdString(pattern.name).toLower()))
                return pattern;
        return std::nullopt;
    };
    if (auto found = pass([&](const QString& text) { return text == w; }))
        return found;
    if (auto found = pass([&](const QString& text) { return text.startsWith(w); }))
        return found;
    // The loosest test comes last, because a short word can occur inside several names and the
    // first of them would win.
    return pass([&](const QString& text) { return text.contains(w); });
}

// A word is custom when no standard pattern matches it. Without a profile there is nothing to
// match against, so any word counts as custom.
bool hasCustomPattern(const std::optional<ControlFeatures>& features, const std::optional<FixtureProfile>& profile) {
    const auto word = semanticPattern(features);
    return word && !matchingPattern(*word, profile);
}

// The channel comes first: a value above 0 that falls into a pattern's range names that pattern. A
// value of 0, or one outside all ranges, leaves the decision to the semantic word. A word without
// a match gives an empty id, so that no standard pattern is reported, and "off" remains for the
// case with neither.
std::string currentPatternId(const ControlChannels& channels, const std::optional<ControlFeatures>& features,
                             const std::optional<FixtureProfile>& profile) {
    if (const auto value = channels.find(kLaserPatternKey); value != channels.end() && value->second != 0 && profile)
        for (const auto& pattern : StandardLaserPatterns::patterns(*profile))
            if (pattern.contains(value->second))
                return pattern.id;
    if (const auto word = semanticPattern(features)) {
        const auto match = matchingPattern(*word, profile);
        return match ? match->id : std::string();
    }
    return "off";
}

// Tells whether the effect channel currently overrides manual mixing. Without an effect channel or
// a red laser channel there is no manual mode to return to, so the answer is false.
bool colorPresetsActive(const ControlChannels& channels, const std::optional<FixtureProfile>& profile) {
    const auto effect = firstChannel(profile, ChannelType::laserColorEffect);
    if (!effect || !hasType(profile, ChannelType::laserRed))
        return false;
    const auto value = channels.find(effect->valueKey(*profile));
    // A profile that names its manual range is read by it; others by the fixed threshold.
    if (const auto manual = effect->manualColorRange()) {
        // A missing value is read as 0 here. With a manual range of 0 to 9 that means manual, with
        // one of 200 to 255 it means presets are active.
        const std::uint8_t current = value == channels.end() ? 0 : value->second;
        return current < manual->minValue || current > manual->maxValue;
    }
    // Under the fixed threshold a missing value counts as presets active, and the threshold itself
    // already counts as manual.
    return value == channels.end() || value->second < kLaserManualColorValue;
}

// Falls back to the fixed value in two cases: no effect channel, or one that names no manual
// value. That fallback equals the threshold in colorPresetsActive, which tests with "less than",
// so writing it ends the preset state.
std::uint8_t manualColorValue(const std::optional<FixtureProfile>& profile) {
    const auto effect = firstChannel(profile, ChannelType::laserColorEffect);
    return effect ? effect->manualColorValue().value_or(kLaserManualColorValue) : kLaserManualColorValue;
}

// Needs exact equality; one step off in a colour deselects the preset. Without blue that byte is
// ignored, so presets that differ only in blue are selected together.
bool isPresetSelected(LaserColorPreset preset, const ControlChannels& channels,
                      const std::optional<FixtureProfile>& profile) {
    const RGBColor c = rgb(preset);
    return channelValue(channels, kLaserRedKey) == c.r && channelValue(channels, kLaserGreenKey) == c.g
           && (!hasBlue(profile) || channelValue(channels, kLaserBlueKey) == c.b);
}

// Converts a point on the pad into an x and a y byte. The negated comparison also refuses a side
// that is not a number, and an empty result tells the caller to write nothing.
std::optional<std::pair<std::uint8_t, std::uint8_t>> positionBytes(QPointF location, double side) {
    if (!(side > 0) || !std::isfinite(side))
        return std::nullopt;
    // Points outside the pad stick to the nearest edge. With a side of 200, 250 gives 255, -10
    // gives 0, and 100 gives 127.5, cut to 127.
    const auto byte = [side](double coordinate) -> std::uint8_t {
        const double f = coordinate / side;
        if (f >= 1.0)
            return 255;
        // Written as a negation so that a coordinate that is not a number also ends at 0. The
        // limits are handled before the cast because converting an out-of-range double to a byte
        // is undefined.
        if (!(f >= 0.0))
            return 0;
        return std::uint8_t(std::clamp(std::trunc(255.0 * f), 0.0, 255.0));
    };
    return std::pair{byte(location.x()), byte(location.y())};
}

// Shows the byte as an offset from the middle, from -100% to 100%. The cast cuts towards zero, so
// 127 (-0.39) and 128 (0.39) both read 0%, and 191 gives 49.8, shown as 49%.
QString positionPercentText(std::uint8_t byte) {
    return QString::number(static_cast<int>((byte / 255.0 - 0.5) * 200)) + QStringLiteral("%");
}

// Two decimals of the full range, so 128 on the x axis reads "X: 0.50".
QString padReadout(const char* axis, std::uint8_t byte) {
    return QString::fromUtf8(axis) + QStringLiteral(": ") + QString::fromStdString(formatFixed(byte / 255.0, 2));
}

// Few ranges fill the row and more wrap at three: 2 ranges give 2 columns, 7 give 3. No ranges
// would give 0 columns, so callers check for ranges first.
int modeColumns(std::size_t rangeCount) {
    return int(std::min<std::size_t>(rangeCount, 3));
}

}  // namespace LaserCardRules

namespace LaserCardActions {

// Writes the middle of the pattern's range, which keeps the value away from the neighbouring
// patterns. An id that is not in the profile's list changes nothing.
void selectPattern(FixtureControlStore& store, const std::string& patternId) {
    if (!store.profile())
        return;
    for (const auto& pattern : StandardLaserPatterns::patterns(*store.profile())) {
        if (pattern.id != patternId)
            continue;
        setChannelValue(store, kLaserPatternKey, pattern.centerValue());
        // A leftover word would go on describing a pattern the user has replaced. The features are
        // written back only if a word was actually removed, and an emptied set is stored as no
        // features at all.
        if (auto features = store.features(); features && features->erase("pattern") > 0)
            store.setFeatures(features->empty() ? std::nullopt : std::move(features));
        return;
    }
}

// Removes just the "pattern" entry and keeps the other features. The channel value stays, so
// currentPatternId then depends on the channel alone.
void clearCustomPattern(FixtureControlStore& store) {
    auto features = store.features();
    if (!features)
        return;
    features->erase("pattern");
    store.setFeatures(features->empty() ? std::nullopt : std::move(features));
}

// Both axes come from one conversion, so an unusable side length writes neither of them.
void updatePosition(FixtureControlStore& store, QPointF location, double side) {
    const auto bytes = LaserCardRules::positionBytes(location, side);
    if (!bytes)
        return;
    setChannelValue(store, kLaserXKey, bytes->first);
    setChannelValue(store, kLaserYKey, bytes->second);
}

// 255 has no exact half. 128 is the value refresh also assumes for a missing axis, and it reads 0%
// and 0.50 in the two text forms.
void centerPosition(FixtureControlStore& store) {
    setChannelValue(store, kLaserXKey, 128);
    setChannelValue(store, kLaserYKey, 128);
}

// Writes only the colours the profile has, so a red and green laser gets no blue value it cannot
// use. The effect channel is not touched here; that is the task of enableRGB.
void applyPreset(FixtureControlStore& store, LaserColorPreset preset) {
    const auto& profile = store.profile();
    if (!profile)
        return;
    const RGBColor c = rgb(preset);
    if (LaserCardRules::hasType(profile, ChannelType::laserRed))
        setChannelValue(store, kLaserRedKey, c.r);
    if (LaserCardRules::hasType(profile, ChannelType::laserGreen))
        setChannelValue(store, kLaserGreenKey, c.g);
    if (LaserCardRules::hasBlue(profile))
        setChannelValue(store, kLaserBlueKey, c.b);
}

// The key must be the effect channel's value key, which the card looks up before it builds the
// button that calls this.
void enableRGB(FixtureControlStore& store, const std::string& key) {
    setChannelValue(store, key, LaserCardRules::manualColorValue(store.profile()));
}

}  // namespace LaserCardActions

using namespace LaserCardRules;

LaserXYPad::LaserXYPad(QWidget* parent) : QWidget(parent) {
    setFixedHeight(200);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::CrossCursor);
}

// The pad is a square at the widget's left edge. It shrinks with a narrow card and stops growing
// at 200, the widget's fixed height.
double LaserXYPad::side() const {
    return std::min<double>(width(), 200.0);
}

// Only stores and repaints. It does not emit dragged, so a refresh from the store cannot start
// another write.
void LaserXYPad::setPosition(std::uint8_t x, std::uint8_t y, const QColor& dotColor) {
    x_ = x;
    y_ = y;
    dot_ = dotColor;
    update();
}

// Maps the bytes back to pixels: with a side of 200, byte 128 lands at 100.4 and byte 255 exactly
// on the far edge.
QPointF LaserXYPad::dotCenter() const {
    return {side() * x_ / 255.0, side() * y_ / 255.0};
}

void LaserXYPad::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double s = side();
    // The half-pixel inset puts the one-pixel border on whole pixels and keeps it inside the
    // square.
    const QRectF pad(0.5, 0.5, s - 1, s - 1);
    QPainterPath shape;
    shape.addRoundedRect(pad, 6, 6);
    painter.fillPath(shape, themeColor(ColorToken::surface));
    painter.setPen(QPen(themeColor(ColorToken::border, 0.5), 0.5));
    painter.drawLine(QPointF(s / 2, 0), QPointF(s / 2, s));
    painter.drawLine(QPointF(0, s / 2), QPointF(s, s / 2));
    const QPointF centre = dotCenter();
    // The glow shares the dot's colour at 30 percent opacity and reaches 3 pixels past it, so it
    // has to be painted first.
    QColor glow = dot_;
    glow.setAlphaF(0.3);
    painter.setPen(Qt::NoPen);
    painter.setBrush(glow);
    painter.drawEllipse(centre, 11, 11);
    painter.setBrush(dot_);
    painter.drawEllipse(centre, 8, 8);
    // The border comes last so that it stays visible when the dot sits at an edge.
    painter.strokePath(shape, QPen(themeColor(ColorToken::border), 1));
}

// A plain click moves the dot as well, without a drag. The point is passed on as it is, and
// positionBytes holds it to the pad.
void LaserXYPad::mousePressEvent(QMouseEvent* event) {
    Q_EMIT dragged(event->position(), side());
}

// Mouse tracking is off by default, so moves arrive only while a button is held. They continue
// outside the widget during a drag.
void LaserXYPad::mouseMoveEvent(QMouseEvent* event) {
    Q_EMIT dragged(event->position(), side());
}

namespace {

QHBoxLayout* laserCardRow(int spacing = 8) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    return row;
}

// Hands back the body as the result and its layout through column, so the caller can fill the
// layout and then pass the body to addSection.
QWidget* laserCardSectionBody(QWidget* parent, QVBoxLayout*& column) {
    auto* body = new QWidget(parent);
    column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(InspectorCard::kSpacing);
    return body;
}

// A rounded, tinted row (the warning and the custom pattern row).
class LaserTintedPanel : public QWidget {
public:
    LaserTintedPanel(QColor fill, std::optional<QColor> stroke, QWidget* parent)
        : QWidget(parent), fill_(fill), stroke_(stroke) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // The inset of half a pixel keeps a one-pixel stroke inside the widget, where it would
        // otherwise be cut at the edges.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        painter.fillPath(shape, fill_);
        if (stroke_)
            painter.strokePath(shape, QPen(*stroke_, 1));
    }

private:
    QColor fill_;
    std::optional<QColor> stroke_;
};

// "Enable RGB": white semibold text on the accent.
class LaserFilledButton : public QAbstractButton {
public:
    LaserFilledButton(const QString& text, QColor fill, QWidget* parent) : QAbstractButton(parent), fill_(fill) {
        setText(text);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        QFont f = font();
        f.setPointSizeF(11);
        f.setWeight(QFont::DemiBold);
        setFont(f);
    }
    // Leaves 8 pixels on each side of the text and 4 above and below. It measures the font set in
    // the constructor, so a font change alters the hint.
    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        return {metrics.horizontalAdvance(text()) + 16, metrics.height() + 8};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 6, 6);
        painter.fillPath(shape, isDown() ? fill_.darker(115) : fill_);
        painter.setPen(Qt::white);
        painter.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    QColor fill_;
};

class LaserDot : public QWidget {
public:
    LaserDot(QColor color, int size, QWidget* parent) : QWidget(parent), color_(color) { setFixedSize(size, size); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color_);
        painter.drawEllipse(rect());
    }

private:
    QColor color_;
};

}  // namespace

// Chooses the sections from the profile, in the order they appear on screen. Without a profile the
// card stays empty and never connects to the store. The sections are not rebuilt later; refresh
// only updates their values.
LaserCard::LaserCard(FixtureControlStore& store, QWidget* parent) : QWidget(parent), store_(store) {
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(8);
    const auto& profile = store_.profile();
    if (!profile)
        return;

    if (const auto mode = firstChannel(profile, ChannelType::mode); hasRanges(mode)) {
        // The key is stored before the selector is created, because both its starting value and
        // its write callback use it.
        modeKey_ = mode->valueKey(*profile);
        modeSelector_ = new ValueRangeSelector(
            selectorRanges(*mode->valueRanges), channelValue(store_.channels(), modeKey_),
            [this](std::uint8_t value) { setChannelValue(store_, modeKey_, value); },
            modeColumns(mode->valueRanges->size()), this);
        addSection(QStringLiteral("Mode"), modeSelector_);
    }
    if (hasRanges(firstChannel(profile, ChannelType::laserPattern)))
        addSection(QStringLiteral("Pattern"), buildPatternSection());
    // Looked up even when the effect has no ranges, because the "Enable RGB" button writes to this
    // key. It has to be set before buildColorSection reads it for the selector.
    const auto effect = firstChannel(profile, ChannelType::laserColorEffect);
    if (effect)
        colorEffectKey_ = effect->valueKey(*profile);
    // A dimmer alone is enough for this section, and so is an effect channel with ranges; the
    // colour rows inside have their own condition.
    if (hasColorChannels(profile) || hasType(profile, ChannelType::dimmer) || hasRanges(effect))
        addSection(QStringLiteral("Color"), buildColorSection());
    // The pad needs both axes. A fixture with a single axis gets a slider under "Advanced"
    // instead, so an axis never appears in both places.
    if (hasType(profile, ChannelType::laserXPosition) && hasType(profile, ChannelType::laserYPosition))
        addSection(QStringLiteral("Position"), buildPositionSection());
    const bool rotation = hasType(profile, ChannelType::laserRotation);
    const bool size = hasType(profile, ChannelType::laserSize);
    if (rotation || size) {
        // Each getter and setter builds its binding when called, so it works on the store's
        // current values. The 128 is the fallback for a channel without a value, a middle
        // position.
        parameters_ = new LaserParameterSliders(
            {[this] { return channelFractionBinding(store_, "laserRotation", 128).get(); },
             [this](double v) { channelFractionBinding(store_, "laserRotation", 128).set(v); }},
            {[this] { return channelFractionBinding(store_, "laserSize", 128).get(); },
             [this](double v) { channelFractionBinding(store_, "laserSize", 128).set(v); }},
            rotation, size, {}, {}, this);
        addSection(QStringLiteral("Parameters"), parameters_);
    }
    // Comparing the two flags for inequality is true when exactly one axis exists, the case the
    // pad above leaves out.
    if (hasType(profile, ChannelType::laserScanSpeed)
        || hasType(profile, ChannelType::laserXPosition) != hasType(profile, ChannelType::laserYPosition))
        addSection(QStringLiteral("Advanced"), buildAdvancedSection());
    layout_->addStretch(1);
    // The widgets are built without their texts, so the direct call below fills them; the
    // connection alone would leave them blank until the first change.
    connect(&store_, &FixtureControlStore::changed, this, &LaserCard::refresh);
    refresh();
}

// Sections are kept in the order they are added, which is also the order sectionTitles reports.
InspectorCard* LaserCard::addSection(const QString& title, QWidget* content) {
    auto* card = new InspectorCard(title, std::nullopt, std::nullopt, content, this);
    layout_->addWidget(card);
    sections_.push_back(card);
    return card;
}

QStringList LaserCard::sectionTitles() const {
    QStringList titles;
    for (const InspectorCard* card : sections_)
        titles << card->title().value_or(QString());
    return titles;
}

// Gives null for a section this profile did not call for, so the result must be checked.
InspectorCard* LaserCard::section(const QString& title) const {
    for (InspectorCard* card : sections_)
        if (card->title() == title)
            return card;
    return nullptr;
}

// The custom row is always built and refresh decides whether it shows. Clearing writes to the
// store, and the row disappears through the refresh that follows.
QWidget* LaserCard::buildPatternSection() {
    QVBoxLayout* column = nullptr;
    QWidget* body = laserCardSectionBody(this, column);
    customRow_ = new LaserTintedPanel(themeColor(ColorToken::accentSecondary, 0.08), std::nullopt, body);
    auto* row = new QHBoxLayout(customRow_);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(4);
    row->addWidget(new LaserSymbol(QStringLiteral("sparkles"), 11, themeColor(ColorToken::accentSecondary), 11, customRow_));
    customLabel_ = new ThemedLabel(QString(), FontToken::caption, ColorToken::textSecondary, customRow_);
    row->addWidget(customLabel_);
    row->addStretch(1);
    clearCustom_ = new PlainButton(QStringLiteral("Clear"), QString(), ColorToken::textTertiary, FontToken::caption, customRow_);
    clearCustom_->setToolTip(QStringLiteral("Clear the custom pattern so a standard pattern can be selected"));
    connect(clearCustom_, &QAbstractButton::clicked, this, [this] { LaserCardActions::clearCustomPattern(store_); });
    row->addWidget(clearCustom_);
    column->addWidget(customRow_);
    // The selection binding reads from the store and its setter does nothing, because a choice
    // goes through the callback to selectPattern. That way the word and the channel are changed
    // together.
    grid_ = new PatternSelectorGrid(
        StandardLaserPatterns::patterns(*store_.profile()),
        {[this] { return currentPatternId(store_.channels(), store_.features(), store_.profile()); },
         [](const std::string&) {}},
        displayColor(store_.channels(), store_.profile()),
        [this](const std::string& id) { LaserCardActions::selectPattern(store_, id); }, 70, 8, body);
    column->addWidget(grid_);
    return body;
}

// Stacks up to four parts: dimmer, effect state, colour rows with presets, and the effect
// selector. Each depends on its own channels, so members such as dimmer_, preview_ and
// colorEffect_ stay null where the profile lacks them.
QWidget* LaserCard::buildColorSection() {
    const auto& profile = store_.profile();
    QVBoxLayout* column = nullptr;
    QWidget* body = laserCardSectionBody(this, column);
    if (hasType(profile, ChannelType::dimmer)) {
        auto* row = laserCardRow();
        row->addWidget(new LaserSymbol(QStringLiteral("sun.max.fill"), 14, SystemColor::yellow(), 20, body));
        dimmer_ = new ContinuousSlider(0, 0, 1, std::nullopt, SystemColor::yellow(), std::nullopt, body);
        connect(dimmer_, &ContinuousSlider::valueChanged, this,
                [this](double v) { setChannelValue(store_, "dimmer", laserFractionByte(v)); });
        row->addWidget(dimmer_, 1);
        dimmerText_ = new ThemedLabel(QString(), FontToken::mono, ColorToken::textSecondary, body);
        dimmerText_->setFixedWidth(50);
        dimmerText_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row->addWidget(dimmerText_);
        column->addLayout(row);
        column->addWidget(new Divider(body));
    }
    // The colour-effect state: the presets warning or the manual indicator.
    warning_ = new LaserTintedPanel(SystemColor::orange(0.1), SystemColor::orange(0.3), body);
    {
        auto* row = new QHBoxLayout(warning_);
        row->setContentsMargins(8, 8, 8, 8);
        row->setSpacing(8);
        row->addWidget(new LaserSymbol(QStringLiteral("exclamationmark.triangle.fill"), 12, SystemColor::orange(), 12, warning_));
        row->addWidget(new LaserTintLabel(QStringLiteral("Color presets active"), FontToken::caption, SystemColor::orange(), warning_));
        row->addStretch(1);
        auto* enable = new LaserFilledButton(QStringLiteral("Enable RGB"), themeColor(ColorToken::accent), warning_);
        // The key is read when the button is clicked, through the card, and not copied while
        // building.
        connect(enable, &QAbstractButton::clicked, this, [this] { LaserCardActions::enableRGB(store_, colorEffectKey_); });
        row->addWidget(enable);
        enableRGB_ = enable;
    }
    column->addWidget(warning_);
    manual_ = new QWidget(body);
    {
        auto* row = new QHBoxLayout(manual_);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        row->addWidget(new LaserDot(SystemColor::green(), 6, manual_));
        row->addWidget(new ThemedLabel(QStringLiteral("Manual RGB"), FontToken::caption, ColorToken::textTertiary, manual_));
        row->addStretch(1);
    }
    // The warning and this indicator share one place. refresh never shows both, and hides both if
    // there is no effect channel.
    column->addWidget(manual_);
    if (hasColorChannels(profile)) {
        preview_ = new LaserColorBar(body);
        column->addWidget(preview_);
        // Adds one colour row and records it in colorRows_, so that refresh and the lookups by
        // label can find it. These sliders work in raw bytes from 0 to 255, unlike the dimmer,
        // which works in fractions.
        const auto addRow = [&](const QString& label, const QColor& tint, const char* key) {
            auto* row = laserCardRow();
            auto* name = new LaserTintLabel(label, FontToken::mono, tint, body);
            name->setFixedWidth(20);
            row->addWidget(name);
            auto* slider = new ContinuousSlider(0, 0, 255, std::nullopt, tint, std::nullopt, body);
            // The callback outlives this function, so it keeps its own copy of the key; the
            // references captured by addRow would be gone by then.
            connect(slider, &ContinuousSlider::valueChanged, this,
                    [this, k = std::string(key)](double v) { setChannelValue(store_, k, laserRawByte(v)); });
            row->addWidget(slider, 1);
            auto* readout = new ThemedLabel(QString(), FontToken::mono, ColorToken::textSecondary, body);
            readout->setFixedWidth(40);
            readout->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            row->addWidget(readout);
            column->addLayout(row);
            colorRows_.push_back({label, key, slider, readout});
        };
        if (hasType(profile, ChannelType::laserRed))
            addRow(QStringLiteral("R"), SystemColor::red(), kLaserRedKey);
        if (hasType(profile, ChannelType::laserGreen))
            addRow(QStringLiteral("G"), SystemColor::green(), kLaserGreenKey);
        // Uses the wider blue test, so a profile whose blue is not a laser channel still gets this
        // row, under the same laser key.
        if (hasBlue(profile))
            addRow(QStringLiteral("B"), SystemColor::blue(), kLaserBlueKey);
        // The buttons are told whether the fixture has blue, the same condition applyPreset and
        // isPresetSelected use, so look, writes and selection agree.
        auto* presets = new LaserAdaptiveGrid(40, 8, 8, body);
        for (const auto preset : allLaserColorPresets()) {
            auto* button = new LaserColorButton(preset, false, hasBlue(profile),
                                                [this, preset] { LaserCardActions::applyPreset(store_, preset); });
            presets->addItem(button);
            presetButtons_.push_back(button);
        }
        column->addWidget(presets);
    }
    const auto effect = firstChannel(profile, ChannelType::laserColorEffect);
    if (hasRanges(effect)) {
        column->addWidget(new Divider(body));
        column->addWidget(new ThemedLabel(QStringLiteral("Color Effect"), FontToken::caption, ColorToken::textTertiary, body));
        colorEffect_ = new ValueRangeSelector(
            selectorRanges(*effect->valueRanges), channelValue(store_.channels(), colorEffectKey_),
            [this](std::uint8_t value) { setChannelValue(store_, colorEffectKey_, value); }, 3, body);
        column->addWidget(colorEffect_);
    }
    return body;
}

QWidget* LaserCard::buildPositionSection() {
    QVBoxLayout* column = nullptr;
    QWidget* body = laserCardSectionBody(this, column);
    column->addWidget(new ThemedLabel(QStringLiteral("X/Y Position"), FontToken::caption, ColorToken::textTertiary, body));
    pad_ = new LaserXYPad(body);
    // The drag writes to the store and does not move the dot itself. The dot follows when the
    // store's change reaches refresh and setPosition.
    connect(pad_, &LaserXYPad::dragged, this,
            [this](QPointF location, double side) { LaserCardActions::updatePosition(store_, location, side); });
    column->addWidget(pad_);
    auto* readouts = laserCardRow(0);
    xText_ = new ThemedLabel(QString(), FontToken::mono, ColorToken::textTertiary, body);
    yText_ = new ThemedLabel(QString(), FontToken::mono, ColorToken::textTertiary, body);
    readouts->addWidget(xText_);
    readouts->addStretch(1);
    readouts->addWidget(yText_);
    column->addLayout(readouts);
    center_ = new PlainButton(QStringLiteral("Center"), QString(), ColorToken::accent, FontToken::caption, body);
    center_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(center_, &QAbstractButton::clicked, this, [this] { LaserCardActions::centerPosition(store_); });
    column->addWidget(center_);
    return body;
}

// Holds the controls without a section of their own: a lone axis and the scan speed. The axis
// tests mirror the constructor's, so two axes leave only the scan speed here.
QWidget* LaserCard::buildAdvancedSection() {
    const auto& profile = store_.profile();
    QVBoxLayout* column = nullptr;
    QWidget* body = laserCardSectionBody(this, column);
    const bool hasX = hasType(profile, ChannelType::laserXPosition);
    const bool hasY = hasType(profile, ChannelType::laserYPosition);
    // Builds a label with its readout above a slider and records them in advanced_. The scanSpeed
    // flag decides in refresh whether the value reads as a plain percentage or as an offset from
    // the middle.
    const auto addBlock = [&](const QString& label, const char* key, const QColor& tint, bool scanSpeed) {
        auto* block = new QVBoxLayout;
        block->setSpacing(4);
        auto* header = laserCardRow(6);
        header->addWidget(new ThemedLabel(label, FontToken::caption, ColorToken::textTertiary, body));
        header->addStretch(1);
        auto* readout = new ThemedLabel(QString(), FontToken::mono, ColorToken::textSecondary, body);
        header->addWidget(readout);
        block->addLayout(header);
        // Starts at the same middle value refresh uses for a missing channel, so the slider does
        // not jump on the first refresh.
        auto* slider = new ContinuousSlider(128 / 255.0, 0, 1, std::nullopt, tint, std::nullopt, body);
        connect(slider, &ContinuousSlider::valueChanged, this,
                [this, k = std::string(key)](double v) { setChannelValue(store_, k, laserFractionByte(v)); });
        block->addWidget(slider);
        column->addLayout(block);
        advanced_.push_back({label, key, scanSpeed, slider, readout});
    };
    if (hasX && !hasY)
        addBlock(QStringLiteral("X Position"), kLaserXKey, SystemColor::orange(), false);
    if (hasY && !hasX)
        addBlock(QStringLiteral("Y Position"), kLaserYKey, SystemColor::orange(), false);
    if (hasType(profile, ChannelType::laserScanSpeed)) {
        // The divider separates two blocks, so it is added only if an axis slider stands above it.
        if (hasX != hasY)
            column->addWidget(new Divider(body));
        addBlock(QStringLiteral("Scan Speed"), "laserScanSpeed", SystemColor::yellow(), true);
    }
    return body;
}

// Labels serve as identifiers: "R", "G" and "B" here, the full titles for the advanced blocks. A
// row the profile did not call for gives null.
ContinuousSlider* LaserCard::colorSlider(const QString& label) const {
    for (const auto& row : colorRows_)
        if (row.label == label)
            return row.slider;
    return nullptr;
}

QLabel* LaserCard::colorReadout(const QString& label) const {
    for (const auto& row : colorRows_)
        if (row.label == label)
            return row.readout;
    return nullptr;
}

ContinuousSlider* LaserCard::advancedSlider(const QString& label) const {
    for (const auto& block : advanced_)
        if (block.label == label)
            return block.slider;
    return nullptr;
}

QLabel* LaserCard::advancedReadout(const QString& label) const {
    for (const auto& block : advanced_)
        if (block.label == label)
            return block.readout;
    return nullptr;
}

// Copies the store's state into the widgets in one pass. Each optional widget is tested first,
// because the profile decided which of them exist.
void LaserCard::refresh() {
    const auto& profile = store_.profile();
    const ControlChannels& channels = store_.channels();
    const auto features = store_.features();
    // Computed once so that the pattern grid and the pad's dot share the same colour, including
    // the accent fallback when all colours are 0.
    const QColor accent = displayColor(channels, profile);
    if (modeSelector_)
        modeSelector_->setCurrentValue(channelValue(channels, modeKey_));
    if (customRow_) {
        // hasCustomPattern is true only when a semantic word exists, and the dereference below
        // relies on that.
        const bool custom = hasCustomPattern(features, profile);
        customRow_->setVisible(custom);
        if (custom)
            customLabel_->setText(QStringLiteral("Custom pattern: ") + QString::fromStdString(*semanticPattern(features)));
    }
    if (grid_)
        grid_->setAccentColor(accent);
    if (dimmer_) {
        const std::uint8_t byte = channelValue(channels, "dimmer");
        dimmer_->setValue(byte / 255.0);
        dimmerText_->setText(bytePercent(byte));
    }
    if (warning_) {
        const bool warning = colorPresetsActive(channels, profile);
        warning_->setVisible(warning);
        // "Manual RGB" needs more than the absence of the warning: without effect ranges or a red
        // channel there is no preset mode to contrast it with, so neither is shown.
        manual_->setVisible(!warning && hasRanges(firstChannel(profile, ChannelType::laserColorEffect))
                            && hasType(profile, ChannelType::laserRed));
    }
    if (preview_)
        preview_->setColor(laserColor(channels, profile));
    for (const auto& row : colorRows_) {
        const std::uint8_t byte = channelValue(channels, row.key);
        row.slider->setValue(byte);
        row.readout->setText(QString::number(byte));
    }
    for (LaserColorButton* button : presetButtons_)
        button->setSelected(isPresetSelected(button->preset(), channels, profile));
    if (colorEffect_)
        colorEffect_->setCurrentValue(channelValue(channels, colorEffectKey_));
    if (pad_) {
        // An axis without a value reads as 128, so an untouched fixture shows its dot in the
        // middle and not in the top left corner.
        const std::uint8_t x = channelValue(channels, kLaserXKey, 128);
        const std::uint8_t y = channelValue(channels, kLaserYKey, 128);
        pad_->setPosition(x, y, accent);
        xText_->setText(padReadout("X", x));
        yText_->setText(padReadout("Y", y));
    }
    if (parameters_)
        parameters_->refresh();
    for (const auto& block : advanced_) {
        const std::uint8_t byte = channelValue(channels, block.key, 128);
        block.slider->setValue(byte / 255.0);
        // The same byte reads differently by block: 0 is the low end of the scan speed's
        // percentage but -100% for a position, whose middle is 0%.
        block.readout->setText(block.scanSpeed ? bytePercent(byte) : positionPercentText(byte));
    }
}

}  // namespace velumbra

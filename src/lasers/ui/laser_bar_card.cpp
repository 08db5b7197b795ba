/*
 * Builds the control card for a laser bar and keeps it in step with a FixtureControlStore. The
 * LaserBarRules functions find the relevant channels in the profile by type and name, and the
 * constructor adds a section only where matching channels exist. User input is written to the
 * store under a channel's value key, and the store's changed signal runs refresh, which reads the
 * shown values back from the store. Widgets, texts and keys live in members that stay null or
 * empty when their channel is absent, so refresh tests them before use. The master tilt value also
 * decides whether the card shows one tilt slider or one per head.
 */
#include "lasers/ui/laser_bar_card.h"

#include "fixtures/ui/cards/card_rows.h"
#include "fixtures/ui/cards/channel_fraction_binding.h"
#include "fixtures/ui/cards/head_color_card.h"
#include "fixtures/ui/inspector_card.h"
#include "lasers/ui/laser_components.h"
#include "lasers/ui/laser_view_support.h"
#include "ui/continuous_slider.h"
#include "ui/system_colors.h"
#include "ui/theme.h"
#include "ui/themed_label.h"
#include "ui/value_range_selector.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace velumbra {

// The text serves both as the button label and as the form read back by
// laserBarTiltModeFromRawValue, so rewording a label also changes which strings are recognised.
QString rawValue(LaserBarTiltMode mode) {
    return mode == LaserBarTiltMode::individual ? QStringLiteral("Individual") : QStringLiteral("Master All");
}

// Goes through rawValue for each mode, so both directions share one spelling. The comparison is
// exact: "Master All" is found, "master all" is not.
std::optional<LaserBarTiltMode> laserBarTiltModeFromRawValue(const QString& text) {
    for (const auto mode : {LaserBarTiltMode::individual, LaserBarTiltMode::master})
        if (rawValue(mode) == text)
            return mode;
    return std::nullopt;
}

namespace LaserBarRules {

namespace {

bool nameContains(const ChannelDefinition& channel, const QString& text) {
    return QString::fromStdString(channel.name).contains(text, Qt::CaseInsensitive);
}

// Returns a copy of the first match in profile order, which need not be the lowest index. A null
// name pointer means any name will do; otherwise the name must contain the text, ignoring case.
std::optional<ChannelDefinition> firstOfType(const std::optional<FixtureProfile>& profile, ChannelType type,
                                             const QString* named = nullptr) {
    if (!profile)
        return std::nullopt;
    for (const auto& channel : profile->channels())
        if (channel.type == type && (!named || nameContains(channel, *named)))
            return channel;
    return std::nullopt;
}

// Takes its argument by value so it can sort without touching the profile. Channels with equal
// indexes keep their profile order, which keeps head numbers stable.
std::vector<ChannelDefinition> sortedByIndex(std::vector<ChannelDefinition> channels) {
    std::stable_sort(channels.begin(), channels.end(),
                     [](const ChannelDefinition& a, const ChannelDefinition& b) { return a.index < b.index; });
    return channels;
}

}  // namespace

std::optional<ChannelDefinition> dimmerChannel(const std::optional<FixtureProfile>& profile) {
    return firstOfType(profile, ChannelType::dimmer);
}
std::optional<ChannelDefinition> strobeChannel(const std::optional<FixtureProfile>& profile) {
    return firstOfType(profile, ChannelType::strobe);
}
std::optional<ChannelDefinition> panChannel(const std::optional<FixtureProfile>& profile) {
    return firstOfType(profile, ChannelType::pan);
}
// Only the name tells the master tilt from the head tilts, so a channel called "Tilt Master"
// qualifies.
std::optional<ChannelDefinition> masterTiltChannel(const std::optional<FixtureProfile>& profile) {
    const QString master = QStringLiteral("Master");
    return firstOfType(profile, ChannelType::tilt, &master);
}

// The counterpart of masterTiltChannel: tilt channels without "Master" in the name. Sorting by
// index fixes the numbering, so the lowest index becomes head 1 on the card.
std::vector<ChannelDefinition> headTiltChannels(const std::optional<FixtureProfile>& profile) {
    std::vector<ChannelDefinition> out;
    if (profile)
        for (const auto& channel : profile->channels())
            if (channel.type == ChannelType::tilt && !nameContains(channel, QStringLiteral("Master")))
                out.push_back(channel);
    return sortedByIndex(std::move(out));
}

// Speed channels are told apart by a word in their name, so "Pan" finds a channel called "Pan
// Speed". If several match, the first one in the profile is used.
std::optional<ChannelDefinition> speedChannel(const std::optional<FixtureProfile>& profile, const QString& named) {
    return firstOfType(profile, ChannelType::speed, &named);
}

std::optional<ChannelDefinition> customChannel(const std::optional<FixtureProfile>& profile, const QString& named) {
    return firstOfType(profile, ChannelType::custom, &named);
}

// Sorted by index because the position in this list becomes the head number in the card's titles.
std::vector<ChannelDefinition> colorMacroChannels(const std::optional<FixtureProfile>& profile) {
    std::vector<ChannelDefinition> out;
    if (profile)
        for (const auto& channel : profile->channels())
            if (channel.type == ChannelType::colorMacro)
                out.push_back(channel);
    return sortedByIndex(std::move(out));
}

// The profile can be dereferenced here because a master channel is found only when a profile
// exists. Without one the value counts as 0, the same as an idle master.
std::uint8_t masterTiltValue(const ControlChannels& channels, const std::optional<FixtureProfile>& profile) {
    const auto master = masterTiltChannel(profile);
    return master ? channelValue(channels, master->valueKey(*profile)) : 0;
}

// A profile without a master tilt has no value to read the mode from, so the current mode stays.
// Otherwise 0 means individual and anything from 1 to 255 means master.
LaserBarTiltMode tiltModeFromMaster(LaserBarTiltMode current, const ControlChannels& channels,
                                    const std::optional<FixtureProfile>& profile) {
    if (!masterTiltChannel(profile))
        return current;
    return masterTiltValue(channels, profile) != 0 ? LaserBarTiltMode::master : LaserBarTiltMode::individual;
}

// Integer mean of the head values, rounded down: 10, 20 and 25 add up to 55 and give 18. The empty
// check also prevents a division by zero, and a mean of bytes fits into a byte again.
std::optional<std::uint8_t> matchedTilt(const ControlChannels& channels, const std::vector<std::string>& keys) {
    if (keys.empty())
        return std::nullopt;
    unsigned sum = 0;
    for (const auto& key : keys)
        sum += channelValue(channels, key);
    return std::uint8_t(sum / keys.size());
}

// A low byte means fast: 0 reads "100%" and 255 reads "0%". The cast cuts off the fraction, so
// 128, which works out at about 49.8, reads "49%".
QString inverseSpeedText(std::uint8_t byte) {
    return QString::number(static_cast<int>((1.0 - byte / 255.0) * 100)) + QStringLiteral("%");
}

// All three bytes must match exactly. Orange is 255, 127, 0, so a green value of 128 already
// leaves it unselected.
bool isPresetSelected(LaserColorPreset preset, const ControlChannels& channels) {
    const RGBColor c = rgb(preset);
    return channelValue(channels, "laserRed") == c.r && channelValue(channels, "laserGreen") == c.g
           && channelValue(channels, "laserBlue") == c.b;
}

}  // namespace LaserBarRules

using namespace LaserBarRules;

namespace {

QColor laserBarPurple(double opacity) {
    return QColor::fromRgbF(0xAF / 255.0, 0x52 / 255.0, 0xDE / 255.0, opacity);
}

// The layout has no parent yet; it is owned by nobody until the caller passes it to addLayout.
QHBoxLayout* laserBarRow(int spacing = 8) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    return row;
}

// Hands back two things: the widget as the result, and its layout through the column reference.
// The widget owns the layout, so callers only add to it.
QWidget* laserBarBody(QWidget* parent, QVBoxLayout*& column, int spacing = InspectorCard::kSpacing) {
    auto* body = new QWidget(parent);
    column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    return body;
}

// The text starts empty and is filled by refresh. The fixed width keeps the slider beside it from
// changing size as the number of digits changes.
QLabel* laserBarFixedText(QWidget* parent, FontToken font, ColorToken color, int width, Qt::Alignment align) {
    auto* label = new ThemedLabel(QString(), font, color, parent);
    label->setFixedWidth(width);
    label->setAlignment(align | Qt::AlignVCenter);
    return label;
}

}  // namespace

// The order of the steps matters: sections first, then the signal connection, then one refresh to
// fill in the values. Without a profile the constructor returns before connecting, so such a card
// stays empty.
LaserBarCard::LaserBarCard(FixtureControlStore& store, LaserBarTiltMode tiltMode, QWidget* parent)
    : QWidget(parent), store_(store), tiltMode_(tiltMode) {
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(8);
    const auto& profile = store_.profile();
    if (!profile)
        return;
    // Recording the present value before the first refresh keeps it from looking like a change.
    // The mode passed in therefore holds until the card is shown.
    lastMasterTilt_ = masterTiltValue(store_.channels(), profile);
    // The master section comes first for more than looks: its dimmer becomes the front entry of
    // fractionRows_, and refresh relies on that position.
    if (dimmerChannel(profile) || strobeChannel(profile))
        addSection(QStringLiteral("Master"), buildMasterSection());
    if (panChannel(profile) || !headTiltChannels(profile).empty() || masterTiltChannel(profile))
        addSection(QStringLiteral("Position"), buildPositionSection());
    if (!profile->fixtureColorChannelKeys().empty() || profile->hasHeadColorChannelGroups()
        || !colorMacroChannels(profile).empty())
        addSection(QStringLiteral("Color"), buildColorSection());
    if (customChannel(profile, QStringLiteral("self")) || customChannel(profile, QStringLiteral("laser effect")))
        addSection(QStringLiteral("Effects"), buildEffectsSection());
    // Takes up the spare height, so the cards stay at the top.
    layout_->addStretch(1);
    connect(&store_, &FixtureControlStore::changed, this, &LaserBarCard::refresh);
    refresh();
}

// Keeps the card in sections_ in display order; sectionTitles and section search that list and not
// the layout.
InspectorCard* LaserBarCard::addSection(const QString& title, QWidget* content) {
    auto* card = new InspectorCard(title, std::nullopt, std::nullopt, content, this);
    layout_->addWidget(card);
    sections_.push_back(card);
    return card;
}

QStringList LaserBarCard::sectionTitles() const {
    QStringList titles;
    for (const InspectorCard* card : sections_)
        titles << card->title().value_or(QString());
    return titles;
}

// Null when the profile had no channels for that section, or when the title is unknown. Titles are
// compared exactly.
InspectorCard* LaserBarCard::section(const QString& title) const {
    for (InspectorCard* card : sections_)
        if (card->title() == title)
            return card;
    return nullptr;
}

// Dimmer and strobe are independent, and either may be missing. The dimmer works on a fraction
// from 0 to 1, the strobe on the raw byte from 0 to 255.
QWidget* LaserBarCard::buildMasterSection() {
    const auto& profile = store_.profile();
    QVBoxLayout* column = nullptr;
    QWidget* body = laserBarBody(this, column);
    if (const auto dimmer = dimmerChannel(profile)) {
        auto* row = laserBarRow();
        row->addWidget(new LaserSymbol(QStringLiteral("sun.max.fill"), 14, SystemColor::yellow(), 20, body));
        dimmer_ = new ContinuousSlider(0, 0, 1, std::nullopt, SystemColor::yellow(), std::nullopt, body);
        row->addWidget(dimmer_, 1);
        dimmerText_ = laserBarFixedText(body, FontToken::mono, ColorToken::textSecondary, 45, Qt::AlignRight);
        row->addWidget(dimmerText_);
        column->addLayout(row);
        // The row goes into the shared list, through which refresh moves the slider. Its
        // percentage text is set separately from the front entry.
        fractionRows_.push_back({dimmer_, nullptr, dimmer->valueKey(*profile)});
    }
    if (const auto strobe = strobeChannel(profile)) {
        strobeKey_ = strobe->valueKey(*profile);
        auto* row = laserBarRow();
        row->addWidget(new LaserSymbol(QStringLiteral("bolt.fill"), 14, SystemColor::yellow(), 20, body));
        strobe_ = new ContinuousSlider(0, 0, 255, std::nullopt, SystemColor::yellow(0.7), std::nullopt, body);
        connect(strobe_, &ContinuousSlider::valueChanged, this,
                [this](double v) { setChannelValue(store_, strobeKey_, laserRawByte(v)); });
        row->addWidget(strobe_, 1);
        strobeText_ = new LaserTintLabel(QString(), FontToken::mono, SystemColor::yellow(), body);
        strobeText_->setFixedWidth(45);
        strobeText_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row->addWidget(strobeText_);
        column->addLayout(row);
    }
    // At this point the list holds at most the dimmer, because the speed rows are added by later
    // sections and connect themselves in speedRow. Running this loop after them would connect
    // those sliders twice.
    for (const auto& row : fractionRows_)
        connect(row.slider, &ContinuousSlider::valueChanged, this,
                [this, key = row.key](double v) { setChannelValue(store_, key, laserFractionByte(v)); });
    return body;
}

// Builds label, slider and readout in one widget, and returns the readout through the text
// reference so the caller can keep it in the member that refresh updates. The inverse flag changes
// only the look. The slider itself is not mirrored: it moves right as the byte grows, while an
// inverse readout falls from 100% to 0%.
QWidget* LaserBarCard::speedRow(QWidget* parent, const QString& label, const std::string& key, const QColor& tint,
                                bool inverse, QLabel*& text) {
    auto* holder = new QWidget(parent);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* name = new ThemedLabel(label, FontToken::caption, ColorToken::textTertiary, holder);
    name->setFixedWidth(40);
    name->setAlignment((inverse ? Qt::AlignLeft : Qt::AlignHCenter) | Qt::AlignVCenter);
    row->addWidget(name);
    auto* slider = new ContinuousSlider(0, 0, 1, std::nullopt, tint, std::nullopt, holder);
    // The key is captured by value because the handler outlives this call and its reference
    // parameter.
    connect(slider, &ContinuousSlider::valueChanged, this,
            [this, key](double v) { setChannelValue(store_, key, laserFractionByte(v)); });
    row->addWidget(slider, 1);
    text = laserBarFixedText(holder, inverse ? FontToken::caption : FontToken::mono,
                     inverse ? ColorToken::textTertiary : ColorToken::textSecondary, 45, Qt::AlignRight);
    row->addWidget(text);
    fractionRows_.push_back({slider, nullptr, key});
    return holder;
}

QWidget* LaserBarCard::buildPositionSection() {
    const auto& profile = store_.profile();
    QVBoxLayout* column = nullptr;
    QWidget* body = laserBarBody(this, column);
    const auto master = masterTiltChannel(profile);
    const auto heads = headTiltChannels(profile);
    // Shared by pan, master tilt and head tilts. These sliders stay out of fractionRows_ because
    // refresh also has to write a degree text for each of them. The inner handler copies the key,
    // since the outer captures end with this method.
    const auto orangeSlider = [&](double opacity, QWidget* parent, const std::string& key) {
        auto* slider = new ContinuousSlider(0, 0, 1, std::nullopt, SystemColor::orange(opacity), std::nullopt, parent);
        connect(slider, &ContinuousSlider::valueChanged, this,
                [this, key](double v) { setChannelValue(store_, key, laserFractionByte(v)); });
        return slider;
    };
    if (const auto pan = panChannel(profile)) {
        panKey_ = pan->valueKey(*profile);
        column->addWidget(new ThemedLabel(QStringLiteral("Pan"), FontToken::caption, ColorToken::textTertiary, body));
        auto* row = laserBarRow();
        row->addWidget(new LaserSymbol(QStringLiteral("arrow.left.and.right"), 14, SystemColor::orange(), 20, body));
        pan_ = orangeSlider(1.0, body, panKey_);
        row->addWidget(pan_, 1);
        panText_ = laserBarFixedText(body, FontToken::mono, ColorToken::textPrimary, 45, Qt::AlignRight);
        row->addWidget(panText_);
        column->addLayout(row);
        if (const auto speed = speedChannel(profile, QStringLiteral("Pan"))) {
            panSpeedKey_ = speed->valueKey(*profile);
            column->addWidget(speedRow(body, QStringLiteral("Speed"), panSpeedKey_, SystemColor::orange(0.6), true,
                                       panSpeedText_));
        }
        // The line separates pan from tilt, so it is drawn only if some tilt channel follows.
        if (!heads.empty() || master)
            column->addWidget(new Divider(body));
    }
    // The tilt block.
    auto* header = laserBarRow();
    header->addWidget(new ThemedLabel(QStringLiteral("Tilt"), FontToken::caption, ColorToken::textTertiary, body));
    header->addStretch(1);
    // The mode can be chosen only where both kinds of tilt exist. With just one kind modeButtons_
    // stays empty, and showTiltMode decides by what is present.
    if (!heads.empty() && master) {
        auto* picker = laserBarRow(4);
        for (const auto mode : {LaserBarTiltMode::individual, LaserBarTiltMode::master}) {
            auto* button = new LaserPillButton(rawValue(mode), ColorToken::textSecondary, false, body);
            connect(button, &QAbstractButton::clicked, this, [this, mode] { selectTiltMode(mode); });
            picker->addWidget(button);
            modeButtons_.emplace_back(mode, button);
        }
        header->addLayout(picker);
    }
    column->addLayout(header);
    if (master) {
        masterTiltKey_ = master->valueKey(*profile);
        // The row gets a widget of its own so that showTiltMode can hide it as a whole; a bare
        // layout cannot be hidden.
        masterRow_ = new QWidget(body);
        auto* row = new QHBoxLayout(masterRow_);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        row->addWidget(new LaserSymbol(QStringLiteral("arrow.up.and.down"), 14, SystemColor::orange(), 20, masterRow_));
        masterTilt_ = orangeSlider(1.0, masterRow_, masterTiltKey_);
        row->addWidget(masterTilt_, 1);
        masterTiltText_ = laserBarFixedText(masterRow_, FontToken::mono, ColorToken::textPrimary, 45, Qt::AlignRight);
        row->addWidget(masterTiltText_);
        column->addWidget(masterRow_);
    }
    if (!heads.empty()) {
        headList_ = new QWidget(body);
        auto* list = new QVBoxLayout(headList_);
        list->setContentsMargins(0, 0, 0, 0);
        list->setSpacing(8);
        // The three vectors filled here run in parallel: entry i holds slider, text and key of the
        // same head. refresh walks them with one index, so they must grow together.
        for (std::size_t i = 0; i < heads.size(); ++i) {
            const std::string key = heads[i].valueKey(*profile);
            auto* row = laserBarRow();
            auto* number = laserBarFixedText(headList_, FontToken::mono, ColorToken::textTertiary, 14, Qt::AlignHCenter);
            number->setText(QString::number(i + 1));
            row->addWidget(number);
            auto* slider = orangeSlider(0.8, headList_, key);
            row->addWidget(slider, 1);
            auto* text = laserBarFixedText(headList_, FontToken::caption, ColorToken::textTertiary, 40, Qt::AlignRight);
            row->addWidget(text);
            list->addLayout(row);
            headTilts_.push_back(slider);
            headTiltTexts_.push_back(text);
            headTiltKeys_.push_back(key);
        }
        auto* match = new LaserPillButton(QStringLiteral("Match All"), ColorToken::accent, true, headList_);
        connect(match, &QAbstractButton::clicked, this, &LaserBarCard::matchAllHeadTilts);
        list->addWidget(match);
        matchAll_ = match;
        column->addWidget(headList_);
    }
    // The speed row is added to the body rather than to either tilt widget, so it stays visible in
    // both modes.
    if (const auto speed = speedChannel(profile, QStringLiteral("Tilt"))) {
        tiltSpeedKey_ = speed->valueKey(*profile);
        column->addWidget(
            speedRow(body, QStringLiteral("Speed"), tiltSpeedKey_, SystemColor::orange(0.6), true, tiltSpeedText_));
    }
    return body;
}

// Up to three blocks: the master RGB sliders with presets, the per-head colour card, and one macro
// selector per head. Each depends on its own kind of channel.
QWidget* LaserBarCard::buildColorSection() {
    const auto& profile = store_.profile();
    QVBoxLayout* column = nullptr;
    QWidget* body = laserBarBody(this, column);
    const bool masterGroup = !profile->fixtureColorChannelKeys().empty();
    if (masterGroup) {
        column->addWidget(new ThemedLabel(QStringLiteral("Master"), FontToken::caption, ColorToken::textTertiary, body));
        preview_ = new LaserColorBar(body);
        column->addWidget(preview_);
        const std::pair<const char*, QColor> rows[] = {
            {"R", SystemColor::red()}, {"G", SystemColor::green()}, {"B", SystemColor::blue()}};
        // refresh uses the same order of keys to fill colorSliders_ and colorTexts_ by index, so
        // both lists have to be changed together.
        const char* keys[] = {"laserRed", "laserGreen", "laserBlue"};
        for (int i = 0; i < 3; ++i) {
            auto* row = laserBarRow(6);
            auto* name = new LaserTintLabel(QString::fromUtf8(rows[i].first), FontToken::mono, rows[i].second, body);
            name->setFixedWidth(20);
            row->addWidget(name);
            auto* slider = new ContinuousSlider(0, 0, 255, std::nullopt, rows[i].second, std::nullopt, body);
            connect(slider, &ContinuousSlider::valueChanged, this,
                    [this, key = std::string(keys[i])](double v) { setChannelValue(store_, key, laserRawByte(v)); });
            row->addWidget(slider, 1);
            auto* text = laserBarFixedText(body, FontToken::mono, ColorToken::textSecondary, 40, Qt::AlignRight);
            row->addWidget(text);
            column->addLayout(row);
            colorSliders_.emplace_back(QString::fromUtf8(rows[i].first), slider);
            colorTexts_.push_back(text);
        }
        auto* presets = new LaserAdaptiveGrid(40, 8, 8, body);
        for (const auto preset : allLaserColorPresets()) {
            // One press writes the three colour channels one after the other. The button lights up
            // through isPresetSelected in refresh, once all three bytes match, and not through the
            // press itself.
            auto* button = new LaserColorButton(preset, false, true, [this, preset] {
                const RGBColor c = rgb(preset);
                setChannelValue(store_, "laserRed", c.r);
                setChannelValue(store_, "laserGreen", c.g);
                setChannelValue(store_, "laserBlue", c.b);
            });
            presets->addItem(button);
            presetButtons_.push_back(button);
        }
        column->addWidget(presets);
    }
    if (profile->hasHeadColorChannelGroups()) {
        if (masterGroup)
            column->addWidget(new Divider(body));
        column->addWidget(new HeadColorCard(store_, body));
    }
    const auto macros = colorMacroChannels(profile);
    if (!macros.empty()) {
        column->addWidget(new Divider(body));
        column->addWidget(new ThemedLabel(QStringLiteral("Per-Head"), FontToken::caption, ColorToken::textTertiary, body));
        // The offset counts all macro channels, including those skipped for lack of ranges. If the
        // second of three has none, the titles read "Head 1" and "Head 3", so a number always
        // belongs to the same channel.
        for (std::size_t offset = 0; offset < macros.size(); ++offset) {
            const auto& channel = macros[offset];
            if (!channel.valueRanges)
                continue;
            const std::string key = channel.valueKey(*profile);
            auto* block = new QVBoxLayout;
            block->setSpacing(4);
            const QString title = QStringLiteral("Head ") + QString::number(offset + 1);
            block->addWidget(new ThemedLabel(title, FontToken::caption, ColorToken::textTertiary, body));
            auto* selector = new ValueRangeSelector(
                selectorRanges(*channel.valueRanges), channelValue(store_.channels(), key),
                [this, key](std::uint8_t value) { setChannelValue(store_, key, value); }, 4, body);
            block->addWidget(selector);
            column->addLayout(block);
            // Title, selector and key are added together after the skip above, so refresh can pair
            // macros_ and macroKeys_ by index.
            macroTitles_ << title;
            macros_.emplace_back(int(offset), selector);
            macroKeys_.push_back(key);
        }
    }
    return body;
}

// Both program channels are of the custom type and are recognised only by a word in their name. A
// selector needs value ranges to offer, so a channel without them gets no controls here.
QWidget* LaserBarCard::buildEffectsSection() {
    const auto& profile = store_.profile();
    QVBoxLayout* column = nullptr;
    QWidget* body = laserBarBody(this, column);
    const auto autoChannel = customChannel(profile, QStringLiteral("self"));
    if (autoChannel && autoChannel->valueRanges) {
        // The key is stored first, because the selector reads its starting value through it and
        // the handler looks it up again on each choice.
        autoProgramKey_ = autoChannel->valueKey(*profile);
        column->addWidget(new ThemedLabel(QStringLiteral("Auto Programs"), FontToken::caption, ColorToken::textTertiary, body));
        autoPrograms_ = new ValueRangeSelector(
            selectorRanges(*autoChannel->valueRanges), channelValue(store_.channels(), autoProgramKey_),
            [this](std::uint8_t value) { setChannelValue(store_, autoProgramKey_, value); }, 3, body);
        column->addWidget(autoPrograms_);
        if (const auto speed = speedChannel(profile, QStringLiteral("self"))) {
            autoSpeedKey_ = speed->valueKey(*profile);
            column->addWidget(speedRow(body, QStringLiteral("Speed"), autoSpeedKey_, laserBarPurple(0.6), false,
                                       autoSpeedText_));
        }
        // The warning is built once and kept in a widget of its own; refresh shows or hides it
        // depending on the running program.
        warning_ = new QWidget(body);
        auto* row = new QHBoxLayout(warning_);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        row->addWidget(new LaserSymbol(QStringLiteral("exclamationmark.triangle.fill"), 10, SystemColor::yellow(), 10, warning_));
        row->addWidget(new LaserTintLabel(QStringLiteral("Pan/tilt overridden by auto program"), FontToken::caption,
                                          SystemColor::yellow(), warning_));
        row->addStretch(1);
        column->addWidget(warning_);
    }
    const auto effectChannel = customChannel(profile, QStringLiteral("laser effect"));
    if (effectChannel && effectChannel->valueRanges) {
        if (autoChannel) {
            column->addWidget(new Divider(body));
            effectsDivider_ = !autoPrograms_;
        }
        laserEffectKey_ = effectChannel->valueKey(*profile);
        column->addWidget(new ThemedLabel(QStringLiteral("Laser Effects"), FontToken::caption, ColorToken::textTertiary, body));
        laserEffects_ = new ValueRangeSelector(
            selectorRanges(*effectChannel->valueRanges), channelValue(store_.channels(), laserEffectKey_),
            [this](std::uint8_t value) { setChannelValue(store_, laserEffectKey_, value); }, 4, body);
        column->addWidget(laserEffects_);
        if (const auto speed = speedChannel(profile, QStringLiteral("effect"))) {
            effectSpeedKey_ = speed->valueKey(*profile);
            column->addWidget(speedRow(body, QStringLiteral("Speed"), effectSpeedKey_, SystemColor::cyan(0.6), false,
                                       effectSpeedText_));
        }
    }
    return body;
}

// Null when the card has no mode picker, which is the case unless the profile has both a master
// tilt and head tilts.
QAbstractButton* LaserBarCard::tiltModeButton(LaserBarTiltMode mode) const {
    for (const auto& [m, button] : modeButtons_)
        if (m == mode)
            return button;
    return nullptr;
}

// Labels are the row letters "R", "G" and "B". Without the master colour group there are no rows
// and the result is null.
ContinuousSlider* LaserBarCard::colorSlider(const QString& label) const {
    for (const auto& [name, slider] : colorSliders_)
        if (name == label)
            return slider;
    return nullptr;
}

// Searches by the stored offset and not by position in macros_: after a skipped channel the two
// differ, and the skipped offset itself gives null.
ValueRangeSelector* LaserBarCard::macroSelector(int offset) const {
    for (const auto& [o, selector] : macros_)
        if (o == offset)
            return selector;
    return nullptr;
}

// Any text other than "pan", "tilt" or "auto" yields the laser effect readout. The result is null
// if that speed channel does not exist.
QLabel* LaserBarCard::effectSpeedReadout(const QString& which) const {
    if (which == QStringLiteral("pan"))
        return panSpeedText_;
    if (which == QStringLiteral("tilt"))
        return tiltSpeedText_;
    if (which == QStringLiteral("auto"))
        return autoSpeedText_;
    return effectSpeedText_;
}

// Going to individual also sets the master tilt to 0. A value left above 0 would turn the card
// back to master the next time it is shown, since the mode is read from that value.
void LaserBarCard::selectTiltMode(LaserBarTiltMode mode) {
    tiltMode_ = mode;
    if (mode == LaserBarTiltMode::individual && !masterTiltKey_.empty())
        setChannelValue(store_, masterTiltKey_, 0);
    showTiltMode();
}

void LaserBarCard::matchAllHeadTilts() {
    // The mean is taken once, before the first write, so every head receives the same value. For
    // 100 and 201 that is 150. Without head tilts there is no mean and nothing is written.
    const auto mean = matchedTilt(store_.channels(), headTiltKeys_);
    if (!mean)
        return;
    for (const auto& key : headTiltKeys_)
        setChannelValue(store_, key, *mean);
}

// Unlike refresh, which reacts to changes only, this takes the mode from the current value in both
// directions: 0 selects individual, anything else master.
void LaserBarCard::syncTiltModeFromMaster() {
    tiltMode_ = tiltModeFromMaster(tiltMode_, store_.channels(), store_.profile());
    showTiltMode();
}

// The mode is brought up to date on each showing, so it also reflects master tilt values that were
// already set when the card was built.
void LaserBarCard::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    syncTiltModeFromMaster();
}

void LaserBarCard::showTiltMode() {
    // The cast holds because buildPositionSection alone fills this list, and it adds only
    // LaserPillButton objects.
    for (const auto& [mode, button] : modeButtons_)
        static_cast<LaserPillButton*>(button)->setSelected(mode == tiltMode_);
    // A fixture with a master tilt but no head tilts shows the master row in either mode. Where
    // both exist, exactly one of them is visible; with head tilts alone masterShown is false and
    // the list shows.
    const bool masterShown = masterRow_ && (tiltMode_ == LaserBarTiltMode::master || !headList_);
    if (masterRow_)
        masterRow_->setVisible(masterShown);
    if (headList_)
        headList_->setVisible(!masterShown);
}

// Reads everything from the store and keeps no values of its own apart from the last master tilt
// and the mode. Each widget is tested first because its section may not have been built.
void LaserBarCard::refresh() {
    const auto& profile = store_.profile();
    const ControlChannels& channels = store_.channels();
    // Covers the dimmer and the speed sliders, which all show a byte as a fraction: 51 becomes
    // 0.2.
    for (const auto& row : fractionRows_)
        row.slider->setValue(channelValue(channels, row.key) / 255.0);
    // A dimmer text exists only if the dimmer was built, and in that case its row is the first one
    // in the list.
    if (dimmerText_)
        dimmerText_->setText(bytePercent(channelValue(channels, fractionRows_.front().key)));
    if (strobe_) {
        // Bytes below 10 read "Off" in a muted colour, while the slider still shows the true
        // position: 9 reads "Off" and 10 reads "10".
        const std::uint8_t byte = channelValue(channels, strobeKey_);
        strobe_->setValue(byte);
        strobeText_->setText(byte < 10 ? QStringLiteral("Off") : QString::number(byte));
        strobeText_->setTextColor(byte < 10 ? themeColor(ColorToken::textTertiary) : SystemColor::yellow());
    }
    // The readout is in degrees, with a range of 180 assumed if the profile names none.
    if (pan_) {
        pan_->setValue(channelValue(channels, panKey_) / 255.0);
        panText_->setText(laserDegreesText(channelValue(channels, panKey_), profile->panRange.value_or(180.0)));
    }
    // One range serves the master and all head tilts, so equal bytes read as equal angles. It is
    // 90 degrees unless the profile says otherwise.
    const double tiltRange = profile ? profile->tiltRange.value_or(90.0) : 90.0;
    if (masterTilt_) {
        masterTilt_->setValue(channelValue(channels, masterTiltKey_) / 255.0);
        masterTiltText_->setText(laserDegreesText(channelValue(channels, masterTiltKey_), tiltRange));
    }
    for (std::size_t i = 0; i < headTilts_.size(); ++i) {
        headTilts_[i]->setValue(channelValue(channels, headTiltKeys_[i]) / 255.0);
        headTiltTexts_[i]->setText(laserDegreesText(channelValue(channels, headTiltKeys_[i]), tiltRange));
    }
    if (panSpeedText_)
        panSpeedText_->setText(inverseSpeedText(channelValue(channels, panSpeedKey_)));
    if (tiltSpeedText_)
        tiltSpeedText_->setText(inverseSpeedText(channelValue(channels, tiltSpeedKey_)));
    if (autoSpeedText_)
        autoSpeedText_->setText(bytePercent(channelValue(channels, autoSpeedKey_)));
    if (effectSpeedText_)
        effectSpeedText_->setText(bytePercent(channelValue(channels, effectSpeedKey_)));
    if (preview_)
        preview_->setColor(QColor::fromRgbF(channelValue(channels, "laserRed") / 255.0,
                                            channelValue(channels, "laserGreen") / 255.0,
                                            channelValue(channels, "laserBlue") / 255.0, 1.0));
    // Must match the order in which buildColorSection adds its rows. Without that section the
    // vector is empty and the loop does not run.
    const char* keys[] = {"laserRed", "laserGreen", "laserBlue"};
    for (std::size_t i = 0; i < colorSliders_.size(); ++i) {
        const std::uint8_t byte = channelValue(channels, keys[i]);
        colorSliders_[i].second->setValue(byte);
        colorTexts_[i]->setText(QString::number(byte));
    }
    for (LaserColorButton* button : presetButtons_)
        button->setSelected(isPresetSelected(button->preset(), channels));
    for (std::size_t i = 0; i < macros_.size(); ++i)
        macros_[i].second->setCurrentValue(channelValue(channels, macroKeys_[i]));
    if (autoPrograms_) {
        autoPrograms_->setCurrentValue(channelValue(channels, autoProgramKey_));
        // A direct lookup separates a missing value from a stored one: with no entry the warning
        // stays hidden. It appears only above the limit, not at the limit itself.
        const auto byte = channels.find(autoProgramKey_);
        warning_->setVisible(byte != channels.end() && byte->second > kAutoProgramWarningAbove);
    }
    if (laserEffects_)
        laserEffects_->setCurrentValue(channelValue(channels, laserEffectKey_));
    // The master tilt carries the mode: a change to a non-zero value switches to master.
    const std::uint8_t master = masterTiltValue(channels, profile);
    // Only a change counts. Going from 0 to 40 switches to master, but going from 40 to 0 leaves
    // the mode alone, so dragging the master slider down to 0 does not make its row vanish during
    // the drag.
    if (master != lastMasterTilt_) {
        lastMasterTilt_ = master;
        if (master != 0)
            tiltMode_ = LaserBarTiltMode::master;
    }
    // Runs last because the mode may just have changed, and it applies the visibility even when it
    // has not.
    showTiltMode();
}

}  // namespace velumbra

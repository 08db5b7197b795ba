/*
 * Works out from a fixture profile's channels, heads and notes what the fixture can do and which
 * channels carry its colours and gobos. Channel types and words in the channel names both serve as
 * evidence. capabilities gathers it and settles on one colour mode, and capabilitySummary turns
 * that result into a short text. The remaining methods pick out channels for colour heads, colour
 * wheels, CMY and gobos, and the colour wheel search also feeds the choice of mode.
 */
#include "model/fixture_capabilities.h"

#include "model/fixture_profile.h"
#include "model/text_utils.h"

#include <QString>

#include <set>

namespace velumbra {

std::string_view rawValue(FixtureCapabilities::ColorMode mode) {
    return enumName(mode);
}

std::optional<FixtureCapabilities::ColorMode> colorModeFromRawValue(std::string_view text) {
    return enumFromName<FixtureCapabilities::ColorMode>(text);
}

namespace {

constexpr std::string_view headPrefix = "head";

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}
// The length check comes first because the subtraction is unsigned: with a text shorter than the
// suffix it would wrap to a huge offset and substr would throw.
bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Splits the text after "head" into its leading run of numeric characters (any character
// with the Unicode numeric property) and the rest.
std::pair<QString, QString> numericRunAfterHead(std::string_view name) {
    // The caller must have checked the prefix, since substr throws on a name shorter than four
    // characters. "head12Red" gives "12" and "Red"; "headRed" gives an empty run and "Red".
    const auto rest = name.substr(headPrefix.size());
    const auto text = QString::fromUtf8(rest.data(), qsizetype(rest.size()));
    qsizetype end = 0;
    while (end < text.size() && text.at(end).isNumber())
        ++end;
    return {text.left(end), text.mid(end)};
}

}  // namespace

FixtureCapabilities FixtureProfile::capabilities() const {
    using Mode = FixtureCapabilities::ColorMode;
    FixtureCapabilities caps;

    std::set<ChannelType> types;
    std::set<std::string> semanticNames;
    for (const auto& channel : channels_) {
        types.insert(channel.type);
        if (channel.semanticName)
            semanticNames.insert(*channel.semanticName);
    }

    bool headRed = false;
    bool cmyName = false;
    bool strobeName = false;
    for (const auto& semantic : semanticNames) {
        headRed = headRed || (startsWith(semantic, headPrefix) && endsWith(semantic, "Red"));
        const auto lowered = text::lowercased(semantic);
        // A CMY word has to be the whole name, while "strobe" may be a part of it, as in
        // "strobeRate". Both are compared in lower case, unlike the head test above, which needs
        // "head" and "Red" in exactly that case.
        cmyName = cmyName || lowered == "cyan" || lowered == "magenta" || lowered == "yellow";
        strobeName = strobeName || text::contains(lowered, "strobe");
    }

    // Runs on the spot and gives false when the notes or their colorSystem entry are absent. The
    // check against end() has to come before the entry is read.
    const bool invertedCMYNote = [&] {
        if (!aiNotes)
            return false;
        auto it = aiNotes->find("colorSystem");
        return it != aiNotes->end() && text::contains(text::lowercased(it->second), "inverted cmy");
    }();

    // The first match wins, so the order decides for fixtures that fit several modes. The note
    // overrides what the channels suggest, and a fixture with red, green, blue and a colour wheel
    // is reported as colorMacro. Heads come before plain RGB because head channels can have the
    // types red, green and blue too.
    if (invertedCMYNote)
        caps.colorMode = Mode::cmyInverted;
    else if (cmyName)
        caps.colorMode = Mode::cmy;
    else if (hasChannel(ChannelType::colorMacro) || hasChannel(ChannelType::colorWheel) || colorWheelChannelIndex())
        caps.colorMode = Mode::colorMacro;
    else if (headRed)
        caps.colorMode = Mode::rgbPerHead;
    else if (hasRGB() || hasLaserColor())
        caps.colorMode = Mode::rgb;
    else
        caps.colorMode = Mode::none;

    caps.hasStrobe = types.count(ChannelType::strobe) > 0 || strobeName;
    caps.hasLaserPatterns = types.count(ChannelType::laserPattern) > 0 || semanticNames.count("laserPattern") > 0;

    // The set counts heads, not channels: head1Red, head1Green and head2Red leave head1 and head2.
    // A name without a number, such as headDimmer, adds nothing.
    std::set<QString> headNames;
    for (const auto& semantic : semanticNames) {
        if (!startsWith(semantic, headPrefix))
            continue;
        const auto run = numericRunAfterHead(semantic).first;
        if (!run.isEmpty())
            headNames.insert(QStringLiteral("head") + run);
    }
    const auto declared = heads ? static_cast<std::int64_t>(heads->size()) : 0;
    // The larger count wins: two numbered heads and four declared ones give 4. When neither
    // exceeds 1, the declared list decides, so a profile without a list has one head and one with
    // an empty list has 0.
    const auto n = std::max(static_cast<std::int64_t>(headNames.size()), declared);
    caps.headCount = n > 1 ? n : (heads ? declared : 1);

    caps.hasDimmer = hasChannel(ChannelType::dimmer);
    caps.hasMotion = hasPanTilt();
    if (caps.hasDimmer)
        caps.requiresForOutput.emplace_back("dimmer>0");
    // Asks for a channel of type strobe. A strobe known by its name alone sets hasStrobe but adds
    // no shutter requirement.
    if (types.count(ChannelType::strobe) > 0)
        caps.requiresForOutput.emplace_back("shutter=open");
    if (caps.hasLaserPatterns)
        caps.requiresForOutput.emplace_back("laserPattern>0");
    return caps;
}

// A fixture with RGB, pan/tilt, a dimmer and a channel of type strobe gives "RGB, pan/tilt,
// strobe, requires: dimmer>0, shutter=open". The text is empty when no part applies.
std::string FixtureProfile::capabilitySummary() const {
    using Mode = FixtureCapabilities::ColorMode;
    const auto caps = capabilities();
    std::vector<std::string> parts;
    // Without a default label, compilers can warn when a new mode has no case here.
    switch (caps.colorMode) {
        case Mode::rgb:
            parts.emplace_back("RGB");
            break;
        case Mode::rgbPerHead:
            parts.emplace_back("RGB-per-head");
            break;
        case Mode::colorMacro:
            parts.emplace_back("color-wheel");
            break;
        case Mode::cmy:
            parts.emplace_back("CMY");
            break;
        case Mode::cmyInverted:
            parts.emplace_back("CMY-inverted");
            break;
        case Mode::none:
            break;
    }
    if (caps.hasMotion)
        parts.emplace_back("pan/tilt");
    if (caps.hasLaserPatterns)
        parts.emplace_back("laser-patterns");
    if (caps.hasStrobe)
        parts.emplace_back("strobe");
    if (caps.headCount > 1)
        parts.push_back(std::to_string(caps.headCount) + "-head");
    if (!caps.requiresForOutput.empty()) {
        std::string requires_ = "requires: ";
        // The separator goes in front of the second and later items, so none is left at either
        // end.
        for (std::size_t i = 0; i < caps.requiresForOutput.size(); ++i)
            requires_ += (i ? ", " : "") + caps.requiresForOutput[i];
        parts.push_back(std::move(requires_));
    }
    std::string summary;
    for (std::size_t i = 0; i < parts.size(); ++i)
        summary += (i ? ", " : "") + parts[i];
    return summary;
}

// Groups channels by head number in an ordered map, so head 2 comes before head 10 whatever the
// channel order. Channels head1Red and head1Blue fill two slots of one group, and its green key
// stays empty.
std::vector<FixtureProfile::HeadColorChannelGroup> FixtureProfile::headColorChannelGroups() const {
    std::map<std::int64_t, HeadColorChannelGroup> byHead;
    for (const auto& channel : channels_) {
        if (!channel.semanticName)
            continue;
        const auto lowered = text::lowercased(*channel.semanticName);
        if (!startsWith(lowered, headPrefix))
            continue;
        const auto [run, rest] = numericRunAfterHead(lowered);
        bool ok = false;
        // The run may hold numeric characters that are not decimal digits, such as a superscript
        // two. The conversion then fails, as it does on overflow, and the channel is left out.
        const auto number = run.toLongLong(&ok);
        if (run.isEmpty() || !ok)
            continue;
        std::optional<std::string>* slot = nullptr;
        // This also creates a group for a name like head1Pan, which stays without colour keys and
        // is dropped at the end. The slot pointer stays valid because std::map does not move its
        // elements.
        auto& group = byHead[number];
        if (rest == QLatin1String("red"))
            slot = &group.redKey;
        else if (rest == QLatin1String("green"))
            slot = &group.greenKey;
        else if (rest == QLatin1String("blue"))
            slot = &group.blueKey;
        if (!slot)
            continue;
        // Names count heads from 1 and headIndex counts from 0: head3Blue gives index 2 and the
        // label "Head 3".
        group.headIndex = number - 1;
        group.label = "Head " + std::to_string(number);
        *slot = channel.valueKey(*this);
    }
    std::vector<HeadColorChannelGroup> groups;
    // The groups can be moved out because the local map is not read again.
    for (auto& [number, group] : byHead)
        if (group.hasAnyColorKey())
            groups.push_back(std::move(group));
    return groups;
}

std::vector<std::string> FixtureProfile::fixtureColorChannelKeys() const {
    using T = ChannelType;
    std::vector<std::string> keys;
    for (const auto& channel : channels_) {
        const bool colour = channel.type == T::red || channel.type == T::green || channel.type == T::blue
                            || channel.type == T::laserRed || channel.type == T::laserGreen
                            || channel.type == T::laserBlue;
        if (!colour)
            continue;
        // Names that start with "head" are left to headColorChannelGroups, so a head's red is not
        // listed as a colour of the whole fixture too. A channel without a semantic name counts as
        // an empty text and is kept.
        if (startsWith(text::lowercased(channel.semanticName.value_or(std::string())), headPrefix))
            continue;
        keys.push_back(channel.valueKey(*this));
    }
    return keys;
}

std::vector<ChannelDefinition> FixtureProfile::goboChannels() const {
    std::vector<ChannelDefinition> result;
    for (const auto& channel : channels_) {
        // The semantic name, where there is one, replaces the channel name and is not combined
        // with it. "Gobo Wheel" is kept, while "Gobo Speed" falls to the excluded words.
        const auto lowered = text::lowercased(channel.semanticName ? *channel.semanticName : channel.name);
        if (text::contains(lowered, "gobo") && !text::containsAny(lowered, {"fine", "time", "speed"}))
            result.push_back(channel);
    }
    return result;
}

// A channel of type colorWheel comes first. Failing that, the first custom channel whose name
// contains "color" or "colour" is taken, so a custom channel named "Color Macro" counts as the
// wheel.
std::optional<std::int64_t> FixtureProfile::colorWheelChannelIndex() const {
    if (auto index = channelIndex(ChannelType::colorWheel))
        return index;
    for (const auto& channel : channels_) {
        if (channel.type != ChannelType::custom)
            continue;
        const auto lowered = text::lowercased(channel.name);
        if (text::contains(lowered, "color") || text::contains(lowered, "colour"))
            return channel.index;
    }
    return std::nullopt;
}

std::optional<ChannelDefinition> FixtureProfile::colorWheelChannel() const {
    const auto index = colorWheelChannelIndex();
    if (!index)
        return std::nullopt;
    // Compares the index stored in the channel, not its position in channels_, and returns a copy,
    // so changes to the result do not reach the profile.
    for (const auto& channel : channels_)
        if (channel.index == *index)
            return channel;
    return std::nullopt;
}

std::optional<std::vector<ChannelValueRange>> FixtureProfile::colorWheelRanges() const {
    // Without a colour wheel channel the result is empty, and valueRanges must not be read.
    auto channel = colorWheelChannel();
    if (!channel)
        return std::nullopt;
    return channel->valueRanges;
}

std::vector<ChannelDefinition> FixtureProfile::cmyChannels() const {
    std::vector<ChannelDefinition> result;
    for (const auto& channel : channels_)
        if (channel.isCMYChannel())
            result.push_back(channel);
    return result;
}

bool FixtureProfile::hasRGB() const {
    return hasChannel(ChannelType::red) && hasChannel(ChannelType::green) && hasChannel(ChannelType::blue);
}

// Red or green is enough here, whereas hasRGB needs its three colours together. A fixture with
// laserBlue alone does not count.
bool FixtureProfile::hasLaserColor() const {
    return hasChannel(ChannelType::laserRed) || hasChannel(ChannelType::laserGreen);
}

}  // namespace velumbra

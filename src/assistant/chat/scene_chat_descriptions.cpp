// The one-thing-each describers: a stage element, a profile's channels, one slot's values in
// one step, what a slot can do, and the profile catalogue.

#include "assistant/chat/scene_chat_prompt.h"

#include "fixtures/library/channel_name_resolver.h"
#include "lasers/movement/preset_sequence_library.h"
#include "platform/format.h"
#include "platform/text_characters.h"
#include "show/programs/semantic/semantic_scene_resolver.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace velumbra::SceneChatPrompt {

namespace {

std::string describedQuoted(const std::string& text) { return "\"" + text + "\""; }

std::string describedJoined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i)
            out += separator;
        out += parts[i];
    }
    return out;
}

// The entry is the channel's name plus at most one detail: its value ranges in brackets when it
// has any, else its description in parentheses. A name whose index has no channel in the map stays
// as the bare name, so the list still carries it.
std::string channelEntry(const ChannelNameEntry& reference, const std::map<std::int64_t, const ChannelDefinition*>& byIndex) {
    const auto it = byIndex.find(reference.index);
    if (it == byIndex.end())
        return reference.name;
    const ChannelDefinition& channel = *it->second;
    if (channel.valueRanges && !channel.valueRanges->empty()) {
        const auto& ranges = *channel.valueRanges;
        std::string text;
        // Caps long range lists: 23 ranges print the first 20 and then ", ... +3 more", while
        // exactly 20 print in full with no tail.
        const std::size_t shown = std::min<std::size_t>(ranges.size(), 20);
        for (std::size_t i = 0; i < shown; ++i) {
            const auto& range = ranges[i];
            if (i)
                text += ", ";
            // A range that covers one value prints that value once, so 7 to 7 reads "7=" and not
            // "7-7=".
            if (range.minValue == range.maxValue)
                text += fmt::format("{}={}", range.minValue, range.meaning);
            else
                text += fmt::format("{}-{}={}", range.minValue, range.maxValue, range.meaning);
        }
        if (ranges.size() > 20)
            text += fmt::format(", ... +{} more", ranges.size() - 20);
        return reference.name + " [" + text + "]";
    }
    if (channel.channelDescription && !channel.channelDescription->empty())
        return reference.name + " (" + leadingCharacters(*channel.channelDescription, 80) + ")";
    return reference.name;
}

// Whole degrees, the fraction dropped; a range that is no finite number reads as 0.
std::string wholeDegrees(double value) {
    // Infinities and NaN must be turned away before the cast below, since std::clamp does not
    // bring NaN into range and casting it to an integer is undefined.
    if (!std::isfinite(value))
        return "0";
    // The clamp bounds lie inside the range of long long (about 9.22e18 either way), so the cast
    // is defined for every finite double. For example 540.9 prints as "540" and -0.5 as "0".
    return fmt::format("{}", static_cast<long long>(std::clamp(std::trunc(value), -9.0e18, 9.0e18)));
}

}  // namespace

std::string stageElementLine(const StageElement& element) {
    std::string line = "- " + describedQuoted(element.name) + " (" + std::string(enumName(element.type)) + ") at (" +
                       formatFixed(element.position.x, 1) + ", " + formatFixed(element.position.y, 1) + ", " +
                       formatFixed(element.position.z, 1) + "), " + formatFixed(element.width, 1) + "x" +
                       formatFixed(element.height, 1) + "x" + formatFixed(element.depth, 1) + "m";
    if (element.rotation != 0 || std::isnan(element.rotation))
        line += ", rot: " + formatFixed(element.rotation, 0) + "deg";
    // An element with no mounted fixtures says nothing about them; one gives ", 1 fixture mounted"
    // and three give ", 3 fixtures mounted".
    if (const auto count = element.mountedFixtureIds.size(); count > 0)
        line += fmt::format(", {} fixture{} mounted", count, count == 1 ? "" : "s");
    return line;
}

// ChannelNameResolver decides which names appear and in what order; the map built here only finds
// the channel behind each name, so that channelEntry can add its ranges or description.
std::string channelListText(const FixtureProfile& profile) {
    std::map<std::int64_t, const ChannelDefinition*> byIndex;
    for (const auto& channel : profile.channels())
        byIndex.emplace(channel.index, &channel);  // a repeated index keeps its first channel
    std::vector<std::string> entries;
    for (const auto& reference : ChannelNameResolver::availableChannelNames(profile))
        entries.push_back(channelEntry(reference, byIndex));
    return describedJoined(entries, ", ");
}

// Lists only what the step sets for this slot, in a fixed order: colour, intensity, aim, features,
// then raw channels. When nothing is set it returns none, and stepLine then leaves the slot out of
// the step altogether.
std::optional<std::string> slotValuesLine(const std::string& slotKey, const StepSlotValues& values) {
    std::vector<std::string> items;
    if (values.color)
        items.push_back(fmt::format("color: RGB({},{},{})", values.color->r, values.color->g, values.color->b));
    if (values.intensity)
        items.push_back("intensity: " + formatFixed(*values.intensity, 1));
    // An aim is written either as a quoted preset name or as coordinates; an aim that is neither
    // adds no item.
    if (values.aim) {
        if (const auto* preset = values.aim->asPreset()) {
            items.push_back("aim: " + describedQuoted(preset->name));
        } else if (const auto* point = values.aim->asCoordinates()) {
            std::string aim = "aim: (" + formatFixed(point->x, 2) + ", " + formatFixed(point->y, 2);
            // The closing bracket is added after the optional height, so x 0.5, y 0.25 and height
            // 1.5 read "aim: (0.50, 0.25, h=1.5)", and without a height "aim: (0.50, 0.25)".
            if (point->height)
                aim += ", h=" + formatFixed(*point->height, 1);
            items.push_back(aim + ")");
        }
    }
    if (values.features) {
        for (const auto& [name, value] : *values.features) {  // the map is sorted by name
            if (const auto* level = value.asNumeric())
                items.push_back(name + ": " + formatFixed(*level, 2));
            else if (const auto* word = value.asSemantic())
                items.push_back(name + ": " + describedQuoted(*word));
        }
    }
    for (const auto& [key, byte] : values.channels)
        items.push_back(fmt::format("{}: {}", key, byte));
    if (items.empty())
        return std::nullopt;
    return "  " + slotKey + ": " + describedJoined(items, ", ");
}

// Builds one block per slot: a header line, then lines for colour, movement, features and presets,
// each left out when the profile offers nothing for it. A profile id that is not in the map gives
// a single line naming that id, so the slot is still visible in the prompt.
std::string slotControlSummary(const std::string& slotKey, const SceneFixtureSlot& slot, const ProfileMap& profiles) {
    const auto found = profiles.find(slot.profileId);
    if (found == profiles.end())
        return "- " + describedQuoted(slotKey) + " (unknown profile: " + slot.profileId + ")";
    using Mode = FixtureCapabilities::ColorMode;
    // The slot's mode is applied before anything is read, so the channel count, heads, features
    // and presets below describe the profile in that mode and not as it is stored.
    const FixtureProfile profile = found->second.applyingMode(slot.modeId);
    const FixtureCapabilities caps = profile.capabilities();
    // A profile without a head list counts as 0 heads. Per-head wording below needs at least 2,
    // except in the rgbPerHead case, which prints the count as it is.
    const auto heads = profile.heads ? static_cast<std::int64_t>(profile.heads->size()) : 0;

    std::vector<std::string> lines;
    std::string header = fmt::format("- {} ({}, {}ch", describedQuoted(slotKey), profile.name, profile.channelCount);
    if (heads >= 2)
        header += fmt::format(", {} heads", heads);
    lines.push_back(header + ")");

    std::vector<std::string> color;
    switch (caps.colorMode) {
    case Mode::rgb: color.emplace_back("RGB"); break;
    case Mode::rgbPerHead: color.push_back(fmt::format("RGB per-head ({} heads)", heads)); break;
    case Mode::colorMacro: color.emplace_back("Color wheel/macro only"); break;
    case Mode::cmy: color.emplace_back("CMY"); break;
    case Mode::cmyInverted: color.emplace_back("CMY (inverted)"); break;
    case Mode::none: break;
    }
    // Plain RGB with several heads gets a second item, so four heads and a dimmer read "RGB |
    // per-head (4 heads) | Dimmer: yes". The rgbPerHead mode already carries its head count and is
    // not repeated here.
    if (caps.colorMode == Mode::rgb && heads >= 2)
        color.push_back(fmt::format("per-head ({} heads)", heads));
    // The dimmer shares the colour line, so a fixture with a dimmer and no colour mode still gets
    // "Color: Dimmer: yes".
    if (caps.hasDimmer)
        color.emplace_back("Dimmer: yes");
    if (!color.empty())
        lines.push_back("  Color: " + describedJoined(color, " | "));

    if (caps.hasMotion) {
        // Degrees appear only when the pan range is known. A missing tilt range then reads as 270,
        // so a pan of 540 alone gives "(540/270)".
        if (profile.panRange)
            lines.push_back("  Movement: pan/tilt (" + wholeDegrees(*profile.panRange) + "/" +
                            wholeDegrees(profile.tiltRange.value_or(270)) + ")");
        else
            lines.emplace_back("  Movement: pan/tilt");
        if (heads >= 2) {
            std::vector<std::string> tilts;
            // Head channels are numbered from 1. Only names that resolve on this profile are
            // collected, so the model is never told of a tilt channel that cannot be addressed by
            // name.
            for (std::int64_t k = 1; k <= heads; ++k) {
                const auto name = fmt::format("tilt{}", k);
                if (ChannelNameResolver::resolveChannelName(name, profile))
                    tilts.push_back(name);
            }
            if (!tilts.empty()) {
                lines.push_back(fmt::format("  Per-head: {} heads with individual tilts ({}). Use aim_fixture with "
                                            "heads array for per-head targeting.",
                                            heads, describedJoined(tilts, ", ")));
                // The warning sits inside the check for individual tilts because tiltAll matters
                // here only when there are such tilts to override.
                if (ChannelNameResolver::resolveChannelName("tiltAll", profile))
                    lines.emplace_back("  \u26A0\uFE0F tiltAll overrides individual tilts when non-zero. Set "
                                       "tiltAll=0 for per-head control.");
            }
        }
    }

    std::vector<std::string> features = SemanticSceneResolver::supportedFeatures(profile);
    if (const auto patterns = SemanticSceneResolver::supportedLaserFeatures(profile); !patterns.empty()) {
        std::string text = "patterns: ";
        // All patterns become one feature item holding the first 8 names; with 11 patterns it ends
        // in ", +3 more".
        const std::size_t shown = std::min<std::size_t>(patterns.size(), 8);
        text += describedJoined(std::vector<std::string>(patterns.begin(), patterns.begin() + std::ptrdiff_t(shown)), ", ");
        if (patterns.size() > 8)
            text += fmt::format(", +{} more", patterns.size() - 8);
        features.push_back(std::move(text));
    }
    if (!features.empty())
        lines.push_back("  Features: " + describedJoined(features, ", "));

    std::vector<std::string> presets;
    for (const auto type : PresetSequenceLibrary::availablePresets(caps, caps.headCount))
        presets.emplace_back(PresetSequenceLibrary::rawValue(type));
    if (!presets.empty())
        lines.push_back("  Presets (apply_preset): " + describedJoined(presets, ", "));
    return describedJoined(lines, "\n");
}

std::string profileCatalogLine(const FixtureProfile& profile) {
    std::string line = fmt::format("- {}: {} ({}, {}ch, {})", profile.id, profile.name, profile.manufacturer,
                                   profile.channelCount, displayName(profile.category));
    // A profile with one mode leaves nothing to choose, so the mode list and the advice on
    // choosing are added from two modes up.
    if (profile.modes && profile.modes->size() >= 2) {
        std::vector<const FixtureDMXMode*> modes;
        for (const auto& mode : *profile.modes)
            modes.push_back(&mode);
        // Sorts pointers, which leaves the profile's own mode order untouched. The text promises
        // smallest to largest, so the order must stay ascending; modes with equal channel counts
        // keep the profile's order.
        std::stable_sort(modes.begin(), modes.end(),
                         [](const auto* a, const auto* b) { return a->channelCount < b->channelCount; });
        std::vector<std::string> entries;
        for (const auto* mode : modes)
            entries.push_back(fmt::format("{}:{}ch", mode->id, mode->channelCount));
        line += " \u2014 modes (mode_id:channels, smallest\u2192largest): " + describedJoined(entries, ", ") +
                ". DEFAULT to the LARGEST mode (most control \u2014 per-head color/tilt); choose a SMALLER mode ONLY "
                "if count\u00D7largest would overflow the universe.";
    }
    return line;
}

// Takes the list by value because it is sorted here. The pointers must not be null and must stay
// valid for the length of the call.
std::string profileCatalogText(std::vector<const FixtureProfile*> profiles) {
    std::stable_sort(profiles.begin(), profiles.end(), [](const auto* a, const auto* b) { return a->name < b->name; });
    std::string text;
    for (std::size_t i = 0; i < profiles.size(); ++i) {
        if (i)
            text += '\n';
        text += profileCatalogLine(*profiles[i]);
    }
    return text;
}

std::string profileCatalogText(const ProfileMap& profiles) {
    std::vector<const FixtureProfile*> all;
    all.reserve(profiles.size());
    for (const auto& [id, profile] : profiles)
        all.push_back(&profile);  // id order, so equal names keep a fixed order
    return profileCatalogText(std::move(all));
}

}  // namespace velumbra::SceneChatPrompt

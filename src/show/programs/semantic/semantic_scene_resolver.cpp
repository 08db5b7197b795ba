/*
 * Translates descriptive show values into DMX bytes for one fixture profile. An aim becomes a
 * stage point, is turned into the fixture's own frame, then into pan and tilt angles, and finally
 * into values from 0 to 1 that are split into coarse and fine bytes, with 0.5 as the middle of
 * travel. A feature name selects the laser pattern, strobe, beam size or general route, and each
 * route accepts a number or a word. Results are maps from channel key to byte, empty when the
 * profile has no matching channel. SlotSemanticResolver at the end applies these functions to the
 * values of one slot.
 */
#include "show/programs/semantic/semantic_scene_resolver.h"

#include "lasers/standard_laser_patterns.h"
#include "model/named_colors.h"
#include "model/text_utils.h"
#include "platform/log.h"
#include "show/programs/semantic/semantic_value_mapper.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace velumbra {

namespace SemanticSceneResolver {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Degrees of travel assumed when a profile gives no usable range of its own.
constexpr double kDefaultPanRange = 540;
constexpr double kDefaultTiltRange = 270;

const Logger& semanticSceneResolverLog() {
    static const Logger logger("com.velumbra", "SemanticSceneResolver");
    return logger;
}

void logUnknownPreset(const std::string& text) {
    semanticSceneResolverLog().error(fmt::format("Unknown aim preset: '{}', defaulting to center", text));
}

double degrees(double radians) {
    return radians * 180.0 / kPi;
}

// Two channels with the same key share one entry in the result maps, so the later one written
// wins.
std::string channelKey(const ChannelDefinition& channel) {
    return channel.semanticName ? *channel.semanticName : channel.name;
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so an accented letter stored
// in two bytes counts as one character.
std::size_t characterCount(std::string_view utf8) {
    return std::size_t(std::count_if(utf8.begin(), utf8.end(),
                                     [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Strips ASCII whitespace only. The result is a view into the caller's text and must not outlive
// it.
std::string_view trimmedWhitespace(std::string_view text) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

// The search resumes where the piece was cut out, so a match formed by the join with earlier text
// stays: removing "ab" from "aabb" leaves "ab". The piece must not be empty, or the loop would
// never advance.
void removeAll(std::string& text, std::string_view piece) {
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at))
        text.erase(at, piece.size());
}

// A range of 0 or less (or not a number) would divide the angle into nonsense: it counts as
// absent, like a profile that gives none.
double rangeOrDefault(const std::optional<double>& range, double fallback) {
    return range && *range > 0 ? *range : fallback;
}

// An angle beyond the fixture's travel stops at the end of the range instead of wrapping to
// another direction.
float unitClamped(double value) {
    const float single = static_cast<float>(value);
    if (std::isnan(single))
        return single;  // coarseAndFine reads it as 1
    return std::clamp(single, 0.0f, 1.0f);
}

struct Rotated {
    double rx;
    double ry;
};

// Scales the normalised stage distance by width and depth, then turns it by the negative of the
// fixture's rotation. With a rotation of 90 and a target 1 unit to the right (dx 1, dy 0), the
// result is rx 0, ry -1, which the pan formula reads as straight ahead.
Rotated fixtureFrame(const StagePoint& target, const FixturePosition& position, const StageConfiguration& stage) {
    const double dx = (target.x - position.x) * stage.width;
    const double dy = (target.y - position.y) * stage.depth;
    const double theta = -position.rotation * kPi / 180.0;
    return {dx * std::cos(theta) - dy * std::sin(theta), dx * std::sin(theta) + dy * std::cos(theta)};
}

// Points outside the stage are pulled to its edge. The height is not limited, and a missing one
// means the floor.
StagePoint coordinatesTarget(const AimTarget::Coordinates& c) {
    return {std::clamp(c.x, 0.0, 1.0), std::clamp(c.y, 0.0, 1.0), c.height.value_or(0.0)};
}

// The standard column of the aim preset table; none for home and sweep.
std::optional<StagePoint> standardPresetTarget(OrientationPreset preset, const FixturePosition& p) {
    using P = OrientationPreset;
    switch (preset) {
    case P::home:
    case P::sweep: return std::nullopt;
    // Left and right are settled here, before the fixture-relative table, which has its own
    // slanted versions of them. Ten stage widths away at the fixture's own depth and height, the
    // target lies level and directly to the side.
    case P::horizontalLeft: return StagePoint{-10, p.y, p.height};
    case P::horizontalRight: return StagePoint{10, p.y, p.height};
    default: break;
    }
    if (auto fixed = stageTarget(preset))
        return fixed;
    return fixtureRelativeAimTarget(preset, p);
}

struct ChannelBytePair {
    std::uint8_t coarse;
    std::uint8_t fine;
};

// Spreads one pan and one tilt value over every pan and tilt channel, coarse and fine; channels of
// other types get no entry. With zeroTiltAll, a tilt channel whose key contains "all" in any case
// is held at 0, while the remaining tilt channels carry the angle.
ChannelBytes aimOutput(const FixtureProfile& profile, float pan, float tilt, bool zeroTiltAll) {
    const auto [panCoarse, panFine] = coarseAndFine(pan);
    const auto [tiltCoarse, tiltFine] = coarseAndFine(tilt);
    bool anyTiltAll = false;
    if (zeroTiltAll) {
        for (const auto& channel : profile.channels())
            if (channel.type == ChannelType::tilt && text::contains(text::lowercased(channelKey(channel)), "all"))
                anyTiltAll = true;
    }
    ChannelBytes bytes;
    for (const auto& channel : profile.channels()) {
        switch (channel.type) {
        case ChannelType::pan: bytes[channelKey(channel)] = panCoarse; break;
        case ChannelType::panFine: bytes[channelKey(channel)] = panFine; break;
        case ChannelType::tilt: {
            const auto key = channelKey(channel);
            bytes[key] = anyTiltAll && text::contains(text::lowercased(key), "all") ? std::uint8_t(0) : tiltCoarse;
            break;
        }
        case ChannelType::tiltFine: bytes[channelKey(channel)] = tiltFine; break;
        default: break;
        }
    }
    return bytes;
}

// NaN is caught first because converting it to an integer is undefined. Rounding is to nearest:
// 63.75 gives 64.
std::uint8_t roundedByte(double value) {
    if (std::isnan(value))
        return 0;
    return static_cast<std::uint8_t>(std::clamp(std::round(value), 0.0, 255.0));
}

// The first channel in profile order that passes either test wins, so one recognised by its
// semantic name can come ahead of one typed as a laser pattern. The pointer refers to an element
// of the profile's channels and must not outlive them.
const ChannelDefinition* patternChannel(const FixtureProfile& profile) {
    for (const auto& channel : profile.channels()) {
        if (channel.type == ChannelType::laserPattern)
            return &channel;
        if (channel.semanticName) {
            const auto lower = text::lowercased(*channel.semanticName);
            if (text::contains(lower, "pattern") || text::contains(lower, "lasereffect"))
                return &channel;
        }
    }
    return nullptr;
}

const ChannelDefinition* firstOfType(const FixtureProfile& profile, ChannelType type) {
    for (const auto& channel : profile.channels())
        if (channel.type == type)
            return &channel;
    return nullptr;
}

ChannelBytes resolveLaserPattern(const FeatureValue& value, const FixtureProfile& profile) {
    const auto* channel = patternChannel(profile);
    if (!channel)
        return {};
    // A feature value is used as either a number or a word throughout: when asNumeric gives
    // nothing, asSemantic is dereferenced without a check.
    const std::uint8_t byte = value.asNumeric() ? SemanticValueMapper::levelByte(*value.asNumeric())
                                                : patternValue(*value.asSemantic(), *channel);
    return {{channelKey(*channel), byte}};
}

ChannelBytes resolveStrobe(const FeatureValue& value, const FixtureProfile& profile) {
    const auto* channel = firstOfType(profile, ChannelType::strobe);
    if (!channel)
        return {};
    if (const auto* level = value.asNumeric())
        return {{channelKey(*channel), SemanticValueMapper::levelByte(*level)}};
    const auto word = text::lowercased(*value.asSemantic());
    // These words ask for steady light, so they take the start of the first range described as
    // open, or 0 without one. They must be handled before the general word table, which reads
    // "open" as wide and does not know "steady" at all.
    if (word == "off" || word == "open" || word == "steady") {
        std::uint8_t open = 0;
        if (channel->valueRanges) {
            for (const auto& range : *channel->valueRanges) {
                if (text::contains(text::lowercased(range.meaning), "open")) {
                    open = range.minValue;
                    break;
                }
            }
        }
        return {{channelKey(*channel), open}};
    }
    const auto semantic = semanticValueForWord(word);
    std::optional<std::uint8_t> byte;
    // The channel's own ranges come first; the feature's default value applies when there are none
    // or none fits.
    if (channel->valueRanges)
        byte = SemanticValueMapper::rangeValue(semantic, *channel->valueRanges);
    return {{channelKey(*channel), byte.value_or(SemanticValueMapper::defaultValue(semantic, FixtureFeature::strobeRate))}};
}

// Inverted (0 = largest), not inverted, or none when the direction cannot be known.
std::optional<bool> sizeInversion(const ChannelDefinition& channel) {
    // Several ranges mean the channel is not one continuous run from small to large, so a level
    // cannot be scaled onto it.
    if (channel.valueRanges && channel.valueRanges->size() > 1)
        return std::nullopt;
    const auto description = channel.channelDescription ? text::lowercased(*channel.channelDescription) : std::string();
    if (text::containsAny(description, {"width only", "height only", "mirror", "collapsed"}))
        return std::nullopt;
    // Reached only when the description has not ruled the channel out. These two types count as
    // inverted even if their description says nothing about direction.
    if (channel.type == ChannelType::laserHorizontalSize || channel.type == ChannelType::laserVerticalSize)
        return true;
    if (text::containsAny(description, {"inverted", "0 = widest", "0 = tallest", "0 = largest", "0 = biggest"}))
        return true;
    return false;
}

std::vector<const ChannelDefinition*> sizeChannels(const FixtureProfile& profile) {
    std::vector<const ChannelDefinition*> channels;
    for (const auto& channel : profile.channels()) {
        const auto key = text::lowercased(channelKey(channel));
        // Channels are chosen by exact key, not by type, so a size channel under another name is
        // not driven by beam size.
        if (key == "horizontalsize" || key == "verticalsize" || key == "lasersize")
            channels.push_back(&channel);
    }
    return channels;
}

ChannelBytes resolveBeamSize(const FeatureValue& value, const FixtureProfile& profile) {
    const auto channels = sizeChannels(profile);
    if (channels.empty())
        return {};
    float level;
    // A numeric NaN counts as the smallest size; it has to be caught here because clamping would
    // let it through.
    if (const auto* numeric = value.asNumeric())
        level = std::isnan(*numeric) ? 0.0f : std::clamp(*numeric, 0.0f, 1.0f);
    else
        level = beamSizeLevel(semanticValueForWord(*value.asSemantic()));
    ChannelBytes bytes;
    for (const auto* channel : channels) {
        const auto inverted = sizeInversion(*channel);
        if (!inverted)
            continue;
        // A level of 0.25 gives 191 on an inverted channel (0.75 * 255 = 191.25) and 64 on a
        // direct one (63.75).
        const double scaled = *inverted ? (1.0 - double(level)) * 255.0 : double(level) * 255.0;
        bytes[channelKey(*channel)] = roundedByte(scaled);
    }
    return bytes;
}

// An unknown feature name and a profile without the matching channel end the same way: an error in
// the log and no bytes.
ChannelBytes resolveGenericFeature(const std::string& name, const FeatureValue& value, const FixtureProfile& profile) {
    const auto feature = featureForName(text::lowercased(name));
    const ChannelDefinition* channel = feature ? SemanticValueMapper::channelForFeature(*feature, profile) : nullptr;
    if (!channel) {
        semanticSceneResolverLog().error(fmt::format("Unsupported feature '{}' for profile '{}'", name, profile.id));
        return {};
    }
    // Without a semantic name the key is the raw name of the feature's channel type, not the
    // channel's own name as in channelKey.
    const std::string key = channel->semanticName ? *channel->semanticName
                                                  : std::string(rawValue(SemanticValueMapper::channelType(*feature)));
    if (const auto* level = value.asNumeric())
        return {{key, SemanticValueMapper::levelByte(*level)}};
    const auto word = text::lowercased(*value.asSemantic());
    // An exact semantic value name takes precedence; other words go through the synonym table,
    // where an unknown one becomes medium.
    const auto semantic = semanticValueFromRawValue(word).value_or(semanticValueForWord(word));
    return {{key, SemanticValueMapper::dmxValue(semantic, *feature, *channel)}};
}

}  // namespace

// Lower-cases and drops spaces, underscores and hyphens for the lookup, so "Front_Left" becomes
// "frontleft" and returns "front-left". Text without an entry comes back exactly as it was given,
// not in its stripped form.
std::string canonicalAimPreset(const std::string& text) {
    std::string key;
    for (char c : text::lowercased(text))
        if (c != ' ' && c != '_' && c != '-')
            key.push_back(c);
    static const std::map<std::string, std::string, std::less<>> synonyms = {
        {"straightdown", "down"},
        {"floordown", "down"},
        {"floor", "down"},
        {"straightup", "up"},
        {"ceilingup", "up"},
        {"ceiling", "up"},
        {"center", "home"},
        {"centre", "home"},
        {"middle", "home"},
        {"neutral", "home"},
        {"level", "horizontal"},
        {"flat", "horizontal"},
        {"straightahead", "horizontal"},
        {"straightout", "horizontal"},
        {"horizontalleft", "horizontal-left"},
        {"horizontalright", "horizontal-right"},
        {"horizontalforward", "horizontal-forward"},
        {"horizontalback", "horizontal-back"},
        {"frontleft", "front-left"},
        {"frontright", "front-right"},
        {"backleft", "back-left"},
        {"backright", "back-right"},
    };
    const auto it = synonyms.find(key);
    return it == synonyms.end() ? text : it->second;
}

// Looks for direction words anywhere in the text, with left tested before right and front before
// back. "front-left" gives x 0.25, y 0.2 on the floor; "left" alone keeps the middle depth of 0.5.
std::optional<StagePoint> stageWordTarget(std::string_view text) {
    auto lower = text::lowercased(text);
    std::replace(lower.begin(), lower.end(), '-', ' ');
    std::replace(lower.begin(), lower.end(), '_', ' ');
    const double x = text::contains(lower, "left") ? 0.25 : text::contains(lower, "right") ? 0.75 : 0.5;
    std::optional<double> y;
    if (text::contains(lower, "front") || text::contains(lower, "downstage"))
        y = 0.2;
    else if (text::contains(lower, "back") || text::contains(lower, "upstage"))
        y = 0.8;
    // The exact comparison is sound because x is one of three constants. A direction word wins
    // over the audience test below, which needs the whole text to match.
    if (y || x != 0.5)
        return StagePoint{x, y.value_or(0.5), 0};
    if (lower == "audience")
        return StagePoint{0.5, 0.0, 1.5};
    return std::nullopt;
}

// Horizontal positions are fractions of the stage while heights are not scaled, so -10 lies ten
// stage depths in front. The slanted pair moves 3 stage widths sideways: from mid-depth on a
// square stage that is atan(3 / 10.5), about 16 degrees off straight ahead.
std::optional<StagePoint> fixtureRelativeAimTarget(OrientationPreset preset, const FixturePosition& p) {
    using P = OrientationPreset;
    switch (preset) {
    case P::up: return StagePoint{p.x, p.y, p.height + 100};
    case P::down: return StagePoint{p.x, p.y, 0};
    case P::horizontal:
    case P::horizontalForward: return StagePoint{p.x, -10, p.height};
    case P::horizontalBack: return StagePoint{p.x, 10, p.height};
    case P::horizontalLeft: return StagePoint{p.x - 3, -10, p.height};
    case P::horizontalRight: return StagePoint{p.x + 3, -10, p.height};
    default: return std::nullopt;
    }
}

// Cannot fail: a word missing from the table counts as medium, so callers that need to tell
// unknown words apart must check before calling.
SemanticValue semanticValueForWord(std::string_view word) {
    static const std::map<std::string, SemanticValue, std::less<>> words = {
        {"none", SemanticValue::off},        {"off", SemanticValue::off},         {"closed", SemanticValue::off},
        {"stop", SemanticValue::off},        {"stopped", SemanticValue::off},     {"on", SemanticValue::on},
        {"active", SemanticValue::on},       {"enabled", SemanticValue::on},      {"slow", SemanticValue::slow},
        {"smooth", SemanticValue::slow},     {"fast", SemanticValue::fast},       {"quick", SemanticValue::fast},
        {"rapid", SemanticValue::fast},      {"wide", SemanticValue::wide},       {"open", SemanticValue::wide},
        {"broad", SemanticValue::wide},      {"flood", SemanticValue::wide},      {"narrow", SemanticValue::narrow},
        {"tight", SemanticValue::narrow},    {"spot", SemanticValue::narrow},     {"focused", SemanticValue::narrow},
        {"sharp", SemanticValue::sharp},     {"crisp", SemanticValue::sharp},     {"hard", SemanticValue::sharp},
        {"soft", SemanticValue::soft},       {"diffused", SemanticValue::soft},   {"blur", SemanticValue::soft},
        {"fuzzy", SemanticValue::soft},      {"low", SemanticValue::low},         {"dim", SemanticValue::low},
        {"high", SemanticValue::high},       {"bright", SemanticValue::high},     {"min", SemanticValue::minimum},
        {"minimum", SemanticValue::minimum}, {"max", SemanticValue::maximum},     {"maximum", SemanticValue::maximum},
        {"full", SemanticValue::maximum},
    };
    const auto it = words.find(text::lowercased(word));
    return it == words.end() ? SemanticValue::medium : it->second;
}

// Splits 0 to 1 over two bytes: 0.5 scales to 127.5 and gives coarse 127, fine 128, while 1 gives
// 255 and 0. A fraction that would round up to 256 stays at 255 rather than carrying into the
// coarse byte. NaN is treated as 1.
std::pair<std::uint8_t, std::uint8_t> coarseAndFine(float value) {
    const float v = std::isnan(value) ? 1.0f : std::clamp(value, 0.0f, 1.0f);
    const double scaled = double(v) * 255.0;
    const double coarse = std::clamp(std::trunc(scaled), 0.0, 255.0);
    const double fine = std::clamp(std::round((scaled - coarse) * 256.0), 0.0, 255.0);
    return {static_cast<std::uint8_t>(coarse), static_cast<std::uint8_t>(fine)};
}

// Turns an aim into pan and tilt around a vertical pan axis; profiles whose body pans around x go
// to the other solver. Both angles are measured from the middle of travel, which is why 0.5 is
// added after dividing by the range.
ChannelBytes resolveAim(const AimTarget& aim, const FixturePosition& position, const FixtureProfile& profile,
                        const StageConfiguration& stage) {
    if (profile.physicalModel && profile.physicalModel->bodyPanAxis == "x")
        return resolveAimPanAxisX(aim, position, profile, stage);

    const double panRange = rangeOrDefault(profile.panRange, kDefaultPanRange);
    const double tiltRange = rangeOrDefault(profile.tiltRange, kDefaultTiltRange);
    // A floor-standing moving head with at most one head tilts the other way round from a hanging
    // one, so the sign of its elevation is flipped below. A profile that lists no heads counts as
    // single.
    const bool upright = profile.category == FixtureCategory::movingHead && !position.isOverhead
                         && (!profile.heads || profile.heads->size() <= 1);

    std::optional<StagePoint> target;
    if (const auto* coordinates = aim.asCoordinates()) {
        target = coordinatesTarget(*coordinates);
    } else {
        const auto& text = aim.asPreset()->name;
        if (const auto preset = orientationPresetFromRawValue(canonicalAimPreset(text))) {
            target = standardPresetTarget(*preset, position);  // none: home and sweep, the neutral aim
        } else {
            // Only text that is no known preset is tried as stage words, so a preset name keeps
            // its own meaning even when it contains a word such as "left".
            target = stageWordTarget(text);
            if (!target)
                logUnknownPreset(text);
        }
    }
    // Home, sweep and text that could not be read all end here, in the middle of both ranges.
    if (!target)
        return aimOutput(profile, 0.5f, 0.5f, false);

    const auto [rx, ry] = fixtureFrame(*target, position, stage);
    // Zero pan faces the front of the stage, where y is smaller. Directly above or below the
    // fixture the direction is undefined, so pan is held at 0 instead of following rounding noise.
    const double panAngle = std::abs(rx) < 0.001 && std::abs(ry) < 0.001 ? 0.0 : degrees(std::atan2(rx, -ry));
    // Positive when the target is below the fixture. For a hanging fixture, straight down is
    // elevation 90, tilt angle 0 and value 0.5; a level target is elevation 0, tilt angle 90 and,
    // over 270 degrees, 0.833. An upright head reaches 0.5 when aiming straight up.
    const double elevation = degrees(std::atan2(position.height - target->height, std::sqrt(rx * rx + ry * ry)));
    const double tiltAngle = (upright ? elevation : -elevation) + 90.0;
    return aimOutput(profile, unitClamped(panAngle / panRange + 0.5), unitClamped(tiltAngle / tiltRange + 0.5), false);
}

// For a body that turns around the x axis: pan swings the beam between front and back, and tilt
// leans it sideways out of that plane. Unlike resolveAim it always has a target, starting from the
// stage centre on the floor, which is what unreadable text ends up aiming at.
ChannelBytes resolveAimPanAxisX(const AimTarget& aim, const FixturePosition& position, const FixtureProfile& profile,
                                const StageConfiguration& stage) {
    const double panRange = rangeOrDefault(profile.panRange, kDefaultPanRange);
    const double tiltRange = rangeOrDefault(profile.tiltRange, kDefaultTiltRange);
    const StagePoint stageCentre{0.5, 0.5, 0};

    StagePoint target = stageCentre;
    if (const auto* coordinates = aim.asCoordinates()) {
        target = coordinatesTarget(*coordinates);
    } else {
        const auto& text = aim.asPreset()->name;
        if (const auto preset = orientationPresetFromRawValue(canonicalAimPreset(text))) {
            // The fixture-relative table comes first, so left and right are the slanted versions
            // here, not the purely sideways ones of resolveAim. A preset in neither table aims at
            // the stage centre.
            if (auto relative = fixtureRelativeAimTarget(*preset, position))
                target = *relative;
            else
                target = stageTarget(*preset).value_or(stageCentre);
        } else if (auto words = stageWordTarget(text)) {
            target = *words;
        } else {
            logUnknownPreset(text);
        }
    }

    const auto [rx, ry] = fixtureFrame(target, position, stage);
    const double dz = position.height - target.height;
    // Zero points straight down and positive angles lean towards the front. The mounting tilt, in
    // degrees, is added afterwards, so it counts even when the direction itself is undefined.
    double bodyAngle = std::abs(dz) < 0.001 && std::abs(ry) < 0.001 ? 0.0 : degrees(std::atan2(-ry, dz));
    bodyAngle += position.tilt;
    // Distance to the target within the plane the body swings in. With dz 3, rx 3 and ry 0, the
    // body stays at 0.5 and the sideways angle is 45 degrees, which over 270 gives 0.667.
    const double reach = std::sqrt(dz * dz + ry * ry);
    const double lateralAngle = std::abs(rx) < 0.001 && reach < 0.001 ? 0.0 : degrees(std::atan2(rx, reach));
    return aimOutput(profile, unitClamped(bodyAngle / panRange + 0.5), unitClamped(lateralAngle / tiltRange + 0.5),
                     true);
}

// Chooses the route by the lower-cased name. The special cases come first because featureForName
// knows neither patterns nor strobe.
ChannelBytes resolveFeature(const std::string& name, const FeatureValue& value, const FixtureProfile& profile) {
    const auto lower = text::lowercased(name);
    if (lower == "pattern" || lower == "laserpattern")
        return resolveLaserPattern(value, profile);
    // "strobeRate" is how supportedFeatures names a strobe channel; callers pass it back.
    if (lower == "strobe" || lower == "stroberate")
        return resolveStrobe(value, profile);
    // Size channels stand in for a zoom only when the profile has no zoom channel. If none of them
    // has a known direction, the result is empty and the general route below takes over.
    if ((lower == "zoom" || lower == "size" || lower == "width" || lower == "beamsize")
        && !profile.hasChannel(ChannelType::zoom)) {
        if (auto bytes = resolveBeamSize(value, profile); !bytes.empty())
            return bytes;
    }
    return resolveGenericFeature(name, value, profile);
}

std::optional<FixtureFeature> featureForName(std::string_view name) {
    const auto lower = text::lowercased(name);
    if (lower == "zoom")
        return FixtureFeature::zoom;
    if (lower == "gobo")
        return FixtureFeature::gobo;
    if (lower == "focus")
        return FixtureFeature::focus;
    if (lower == "prism")
        return FixtureFeature::prism;
    if (lower == "speed")
        return FixtureFeature::speed;
    if (lower == "goborotation" || lower == "gobo_rotation" || lower == "gobo rotation")
        return FixtureFeature::goboRotation;
    return std::nullopt;
}

// Reduces every semantic value to one of three sizes, with 1 as the largest; whether that means a
// high or a low byte is left to sizeInversion.
float beamSizeLevel(SemanticValue value) {
    switch (value) {
    case SemanticValue::medium:
    case SemanticValue::sharp:
    case SemanticValue::soft:
    case SemanticValue::slow:
    case SemanticValue::fast: return 0.5f;
    case SemanticValue::high:
    case SemanticValue::maximum:
    case SemanticValue::wide:
    case SemanticValue::on: return 1.0f;
    case SemanticValue::minimum:
    case SemanticValue::low:
    case SemanticValue::narrow:
    case SemanticValue::off: return 0.0f;
    }
    return 0.5f;
}

// Mirrors the conditions under which resolveFeature gets bytes from size channels: no zoom
// channel, and at least one size channel with a known direction. The two must change together, or
// zoom would be offered without having any effect.
bool hasBeamSizeControl(const FixtureProfile& profile) {
    if (profile.hasChannel(ChannelType::zoom))
        return false;
    const auto channels = sizeChannels(profile);
    return std::any_of(channels.begin(), channels.end(), [](auto* channel) { return sizeInversion(*channel).has_value(); });
}

// Tries ever looser matches: the whole name inside a range's meaning, then its single words, then
// the standard laser patterns. A channel without ranges gives 0 at once, without trying the
// standard table; a name nothing matches gives 0 and a log entry.
std::uint8_t patternValue(const std::string& name, const ChannelDefinition& channel) {
    const auto lower = text::lowercased(name);
    if (!channel.valueRanges)
        return 0;
    const auto& ranges = *channel.valueRanges;
    std::vector<std::string> meanings;
    meanings.reserve(ranges.size());
    for (const auto& range : ranges)
        meanings.push_back(text::lowercased(range.meaning));
    for (std::size_t i = 0; i < ranges.size(); ++i)
        if (text::contains(meanings[i], lower))
            return ranges[i].midValue();

    // The pieces are views into lower, which must stay unchanged while they are used.
    std::vector<std::string_view> pieces;
    std::string_view rest = lower;
    while (!rest.empty()) {
        const auto space = rest.find(' ');
        const auto piece = rest.substr(0, space);
        // Short words would match almost any meaning, so words under three characters are dropped,
        // as are the empty pieces between double spaces.
        if (characterCount(piece) >= 3)
            pieces.push_back(piece);
        if (space == std::string_view::npos)
            break;
        rest.remove_prefix(space + 1);
    }
    // Ranges are the outer loop, so the first range that matches any word wins, not the first
    // word. For "big circle", a range described as "pattern: circle" is found through "circle".
    for (std::size_t i = 0; i < ranges.size(); ++i)
        for (auto piece : pieces)
            if (text::contains(meanings[i], piece))
                return ranges[i].midValue();

    if (const auto standard = StandardLaserPatterns::pattern(lower))
        return standard->centerValue();
    semanticSceneResolverLog().error(fmt::format("Pattern '{}' not found in channel '{}' value ranges", name, channel.name));
    return 0;
}

// A range starting at 0 is never offered as a pattern, whatever its description says. Otherwise
// "Pattern: Circle" becomes "circle", a name patternValue can find again in the same description.
std::optional<std::string> patternName(const ChannelValueRange& range) {
    auto lower = text::lowercased(range.meaning);
    if (text::containsAny(lower, {"off", "no function", "blackout"}))
        return std::nullopt;
    if (range.minValue == 0)
        return std::nullopt;
    removeAll(lower, "pattern: ");
    removeAll(lower, "pattern ");
    return std::string(trimmedWhitespace(lower));
}

std::vector<std::string> supportedFeatures(const FixtureProfile& profile) {
    std::vector<std::string> names;
    for (auto feature : SemanticValueMapper::availableFeatures(profile))
        names.emplace_back(rawValue(feature));
    // Zoom is offered for size channels as well, and only once; resolveFeature accepts the name
    // and routes it to them.
    if (std::find(names.begin(), names.end(), "zoom") == names.end() && hasBeamSizeControl(profile))
        names.emplace_back("zoom");
    return names;
}

// Names come in the order of the channel's ranges, and repeated descriptions are kept.
std::vector<std::string> supportedLaserFeatures(const FixtureProfile& profile) {
    const auto* channel = patternChannel(profile);
    if (!channel || !channel->valueRanges)
        return {};
    std::vector<std::string> names;
    for (const auto& range : *channel->valueRanges)
        if (auto name = patternName(range))
            names.push_back(std::move(*name));
    return names;
}

// Case is ignored, but the name must otherwise match the table exactly; none when it does not.
std::optional<RGBColor> namedColor(std::string_view name) {
    const auto& colors = CommonColors::colors();
    const auto it = colors.find(text::lowercased(name));
    if (it == colors.end())
        return std::nullopt;
    return it->second;
}

// Accepts a colour name or an object in which r, g and b are all present and whole numbers. Values
// out of range are limited rather than refused, so 300 becomes 255 and -5 becomes 0, while 12.5 or
// a missing component makes the whole colour none.
std::optional<RGBColor> colorFromValue(const Json& value) {
    if (value.is_string())
        return namedColor(value.get_ref<const std::string&>());
    if (!value.is_object())
        return std::nullopt;
    std::uint8_t components[3];
    const char* keys[3] = {"r", "g", "b"};
    for (int i = 0; i < 3; ++i) {
        const auto it = value.find(keys[i]);
        if (it == value.end())
            return std::nullopt;
        double number;
        // Unsigned numbers are read as such because one above the signed 64-bit limit would
        // otherwise turn negative and be clamped to 0 instead of 255.
        if (it->is_number_integer())
            number = it->is_number_unsigned() ? double(it->get<std::uint64_t>()) : double(it->get<std::int64_t>());
        else if (it->is_number_float() && std::isfinite(it->get<double>())
                 && std::trunc(it->get<double>()) == it->get<double>())
            number = it->get<double>();
        else
            return std::nullopt;
        components[i] = static_cast<std::uint8_t>(std::clamp(number, 0.0, 255.0));
    }
    return RGBColor{components[0], components[1], components[2]};
}

}  // namespace SemanticSceneResolver

// None means there is nothing to aim with, because the slot has no aim or the position or stage is
// unknown. That differs from an empty map, which means the profile has no pan or tilt channels.
std::optional<std::map<std::string, std::uint8_t>> SlotSemanticResolver::resolveAim(const FixtureProfile& profile) const {
    if (!values_.aim || !position_ || !stage_)
        return std::nullopt;
    return SemanticSceneResolver::resolveAim(*values_.aim, *position_, profile, *stage_);
}

// A feature the slot does not set gives an empty map without a log entry, unlike one that is set
// but that the profile cannot carry out.
std::map<std::string, std::uint8_t> SlotSemanticResolver::resolveFeature(const std::string& feature,
                                                                         const FixtureProfile& profile) const {
    if (!values_.features)
        return {};
    const auto it = values_.features->find(feature);
    if (it == values_.features->end())
        return {};
    return SemanticSceneResolver::resolveFeature(feature, it->second, profile);
}

}  // namespace velumbra

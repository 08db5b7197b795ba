#include "model/fixture_profile.h"

#include "model/hashing.h"
#include "model/range_wording.h"

#include <fmt/format.h>

#include <algorithm>

namespace velumbra {

FixtureProfile::FixtureProfile(std::string id_, std::string name_, std::string manufacturer_,
                               std::int64_t channelCount_, std::vector<ChannelDefinition> channels,
                               FixtureCategory category_)
    : id(std::move(id_)),
      name(std::move(name_)),
      manufacturer(std::move(manufacturer_)),
      channelCount(channelCount_),
      category(category_),
      channels_(std::move(channels)),
      channelTypeIndex_(makeChannelTypeIndex(channels_)) {}

void FixtureProfile::setChannels(std::vector<ChannelDefinition> channels) {
    channels_ = std::move(channels);
    channelTypeIndex_ = makeChannelTypeIndex(channels_);
}

namespace {

const FixtureDMXMode* pickDefaultMode(const std::vector<FixtureDMXMode>& modes) {
    for (const auto& mode : modes)
        if (mode.isDefault)
            return &mode;
    return &modes.front();
}

}  // namespace

FixtureProfile FixtureProfile::applyingMode(const std::optional<std::string>& modeId) const {
    if (!modes || modes->empty())
        return *this;
    const FixtureDMXMode* mode = nullptr;
    if (modeId) {
        for (const auto& candidate : *modes) {
            if (candidate.id == *modeId) {
                mode = &candidate;
                break;
            }
        }
        if (!mode)
            return *this;
    } else {
        mode = pickDefaultMode(*modes);
    }
    FixtureProfile result = *this;
    result.channelCount = mode->channelCount;
    result.heads = mode->heads;
    result.setChannels(mode->channels);
    return result;
}

std::optional<FixtureDMXMode> FixtureProfile::defaultMode() const {
    if (!modes || modes->empty())
        return std::nullopt;
    return *pickDefaultMode(*modes);
}

std::optional<std::string> FixtureProfile::modeInUse(const std::optional<std::string>& modeId) const {
    if (!modes || modes->empty())
        return std::nullopt;
    return modeId ? modeId : std::optional<std::string>(pickDefaultMode(*modes)->id);
}

double FixtureProfile::effectivePanSpeed() const {
    return physicalModel && physicalModel->panSpeed ? *physicalModel->panSpeed : 180.0;
}

double FixtureProfile::effectiveTiltSpeed() const {
    return physicalModel && physicalModel->tiltSpeed ? *physicalModel->tiltSpeed : 150.0;
}

// ---------------------------------------------------------------------------------------
// JSON

void to_json(Json& j, const FixtureDMXMode& mode) {
    j = Json::object();
    j["id"] = mode.id;
    j["name"] = mode.name;
    j["channelCount"] = mode.channelCount;
    j["channels"] = mode.channels;
    j["isDefault"] = mode.isDefault;
    if (mode.heads)
        j["heads"] = *mode.heads;
}

std::int64_t checkedChannelCount(std::int64_t count) {
    if (count < 0 || count > kMaxFixtureChannelCount)
        throw DecodeError(fmt::format("Field \"channelCount\": {} channels is outside 0 to {}", count,
                                      kMaxFixtureChannelCount));
    return count;
}

void from_json(const Json& j, FixtureDMXMode& mode) {
    if (!j.is_object())
        throw DecodeError("Expected an object for FixtureDMXMode");
    mode.id = requireField<std::string>(j, "id");
    mode.name = requireField<std::string>(j, "name");
    mode.channelCount = checkedChannelCount(requireField<std::int64_t>(j, "channelCount"));
    mode.channels = requireField<std::vector<ChannelDefinition>>(j, "channels");
    mode.isDefault = requireField<bool>(j, "isDefault");
    mode.heads = optionalField<std::vector<HeadConfiguration>>(j, "heads");
}

void to_json(Json& j, const FixtureProfile& profile) {
    j = Json::object();
    j["id"] = profile.id;
    j["name"] = profile.name;
    j["manufacturer"] = profile.manufacturer;
    j["channelCount"] = profile.channelCount;
    j["channels"] = profile.channels();
    j["category"] = profile.category;
    putOptional(j, "beamAngle", profile.beamAngle);
    putOptional(j, "beamAngleMin", profile.beamAngleMin);
    putOptional(j, "beamAngleMax", profile.beamAngleMax);
    putOptional(j, "panRange", profile.panRange);
    putOptional(j, "tiltRange", profile.tiltRange);
    if (profile.heads)
        j["heads"] = *profile.heads;
    if (profile.modes)
        j["modes"] = *profile.modes;
    if (profile.physicalModel)
        j["physicalModel"] = *profile.physicalModel;
    if (profile.aiNotes)
        j["aiNotes"] = *profile.aiNotes;
    putOptional(j, "aiControlPrompt", profile.aiControlPrompt);
    putOptional(j, "pdfStoragePath", profile.pdfStoragePath);
    putOptional(j, "usdaStoragePath", profile.usdaStoragePath);
    putOptional(j, "version", profile.version);
}

void from_json(const Json& j, FixtureProfile& profile) {
    if (!j.is_object())
        throw DecodeError("Expected an object for FixtureProfile");
    FixtureProfile decoded(requireField<std::string>(j, "id"), requireField<std::string>(j, "name"),
                           requireField<std::string>(j, "manufacturer"),
                           checkedChannelCount(requireField<std::int64_t>(j, "channelCount")),
                           requireField<std::vector<ChannelDefinition>>(j, "channels"),
                           fieldOr<FixtureCategory>(j, "category", FixtureCategory::parLight));
    decoded.beamAngle = optionalField<double>(j, "beamAngle");
    decoded.beamAngleMin = optionalField<double>(j, "beamAngleMin");
    decoded.beamAngleMax = optionalField<double>(j, "beamAngleMax");
    decoded.panRange = optionalField<double>(j, "panRange");
    decoded.tiltRange = optionalField<double>(j, "tiltRange");
    decoded.heads = optionalField<std::vector<HeadConfiguration>>(j, "heads");
    decoded.modes = optionalField<std::vector<FixtureDMXMode>>(j, "modes");
    decoded.physicalModel = optionalField<PhysicalModel>(j, "physicalModel");
    decoded.aiNotes = optionalField<std::map<std::string, std::string>>(j, "aiNotes");
    decoded.aiControlPrompt = optionalField<std::string>(j, "aiControlPrompt");
    decoded.pdfStoragePath = optionalField<std::string>(j, "pdfStoragePath");
    decoded.usdaStoragePath = optionalField<std::string>(j, "usdaStoragePath");
    decoded.version = optionalField<std::int64_t>(j, "version");
    profile = std::move(decoded);
}

void to_json(Json& j, const FixtureProfilesContainer& container) {
    j = Json::object();
    j["profiles"] = container.profiles;
}

void from_json(const Json& j, FixtureProfilesContainer& container) {
    container.profiles = requireField<std::vector<FixtureProfile>>(j, "profiles");
}

namespace {

// A profile may come from anywhere, so what a channel does at rest is decided from what is
// positively known to be harmless, and everything else falls to the harmless side.

// Types whose default is kept: they aim, size, cool or pace, and emit or run nothing alone.
bool keepsDefault(ChannelType type) {
    using T = ChannelType;
    switch (type) {
        case T::pan:
        case T::panFine:
        case T::tilt:
        case T::tiltFine:
        case T::fan:
        case T::focus:
        case T::zoom:
        case T::speed:
        case T::laserXPosition:
        case T::laserXPositionFine:
        case T::laserYPosition:
        case T::laserYPositionFine:
        case T::laserSize:
        case T::laserSizeFine:
        case T::laserHorizontalSize:
        case T::laserVerticalSize:
        case T::laserScanSpeed:
        case T::laserColorSpeed:
        case T::ledColorSpeed:
        case T::builtInEffectSpeed:
        case T::safetyZone:
        case T::safetyZoneIntensity:
        case T::geometricCorrection:
        case T::laserInversion:
        case T::colorBalanceRed:
        case T::colorBalanceGreen:
        case T::colorBalanceBlue:
            return true;
        default:
            return false;
    }
}

bool isPositionOrFan(ChannelType type) {
    using T = ChannelType;
    return type == T::pan || type == T::panFine || type == T::tilt || type == T::tiltFine || type == T::fan;
}

// Channels that give light by their level.
bool isEmitter(ChannelType type) {
    using T = ChannelType;
    switch (type) {
        case T::red:
        case T::green:
        case T::blue:
        case T::white:
        case T::amber:
        case T::uv:
        case T::laserRed:
        case T::laserGreen:
        case T::laserBlue:
            return true;
        default:
            return false;
    }
}

// Where a channel rests, and whether that place is known to be harmless.
struct Rest {
    std::uint8_t byte = 0;
    bool confirmed = true;
};

// How well a byte rests, by the range the one lookup finds for it: 0 where it is no resting place.
int restRankAt(const ChannelDefinition& channel, std::uint8_t value) {
    const auto* range = channel.rangeAt(value);
    return range ? restRank(rangeSense(range->meaning)) : 0;
}

// The first byte the lookup reads through this range (an earlier range of an overlapping table
// may own the range's first bytes, or all of them).
std::optional<std::uint8_t> firstByteOf(const ChannelDefinition& channel, const ChannelValueRange& range) {
    for (int value = range.lowValue(); value <= range.highValue(); ++value)
        if (channel.rangeAt(std::uint8_t(value)) == &range)
            return std::uint8_t(value);
    return std::nullopt;
}

// Where a channel rests by what its ranges say. The best resting place the table offers (the
// output off, then a feature off, then manual or DMX control) wins, the default kept where it
// already lies in one as good. Where the table names none: a level rests at 0, its off; anything
// else keeps its default, since no byte is known to be better, unless the default runs a
// programme, then the first byte that runs none. Both are unconfirmed.
Rest restByRanges(const ChannelDefinition& channel, bool level) {
    // Without ranges nothing says what the default does: 0 is the harmless side (a macro or
    // pattern at 0 is usually off), but only a level is known to be dark there.
    if (!channel.valueRanges || channel.valueRanges->empty())
        return {0, level || channel.defaultValue == 0};
    const auto& ranges = *channel.valueRanges;
    int best = 0;
    std::optional<std::uint8_t> bestByte;
    for (const auto& range : ranges) {
        const int rank = restRank(rangeSense(range.meaning));
        if (rank > best)
            if (const auto first = firstByteOf(channel, range)) {
                best = rank;
                bestByte = first;
            }
    }
    if (bestByte)
        return {restRankAt(channel, channel.defaultValue) == best ? channel.defaultValue : *bestByte, true};
    if (level && !channel.runsProgrammeAt(0))
        return {0, true};
    if (!channel.runsProgrammeAt(channel.defaultValue))
        return {channel.defaultValue, false};
    for (int value = 0; value <= 255; ++value)
        if (!channel.runsProgrammeAt(std::uint8_t(value)))
            return {std::uint8_t(value), false};
    return {channel.defaultValue, false};
}

struct RestContext {
    bool atmosphericOrFlame = false;  // every channel off but a fan or the position
    bool hasEmitters = false;         // colour, not a master, that gives light by its level
};

Rest restOf(const ChannelDefinition& channel, ChannelType type, bool master, const RestContext& context) {
    const std::uint8_t byDefault = channel.defaultValue;
    const bool runningDefault = channel.runsProgrammeAt(byDefault);
    if (context.atmosphericOrFlame)
        return {isPositionOrFan(type) && !runningDefault ? byDefault : std::uint8_t(0), true};
    // Colour mixing and a colour wheel filter light and make none: they keep theirs.
    if ((keepsDefault(type) || channel.isCMYChannel() || type == ChannelType::colorWheel) && !runningDefault)
        return {byDefault, true};
    // Colour rests dark; a master over it (a dimmer, a bar's own colour above its heads') keeps
    // its default, since it lights nothing alone; a dimmer that is the only light (a lamp, a
    // dimmer pack) rests off.
    if (master)
        return context.hasEmitters && !runningDefault ? Rest{byDefault, true} : restByRanges(channel, true);
    if (isEmitter(type))
        return {0, true};
    if (type == ChannelType::strobe) {
        // A shutter rests open (or closed) but never flashing, so that a look which raises the
        // dimmer shows a steady beam.
        const auto steady = [&](std::uint8_t value) {
            if (!channel.valueRanges || channel.valueRanges->empty())
                return channel.shutterState(value) != ChannelDefinition::ShutterState::strobing;
            return restRankAt(channel, value) > 0;
        };
        if (steady(byDefault))
            return {byDefault, true};
        if (const std::uint8_t open = channel.shutterOpenValue(); steady(open))
            return {open, true};
        // Open before closed, as long as the word is known ("Open", "No strobe", "Off").
        if (channel.valueRanges)
            for (const auto& range : *channel.valueRanges)
                if (rangeSense(range.meaning) == RangeSense::featureOff)
                    if (const auto first = firstByteOf(channel, range))
                        return {*first, true};
        // Nothing known: its default, unless that flashes.
        const Rest rest = restByRanges(channel, false);
        if (strobesAt(rest.byte, channel.valueRanges))
            for (int value = 0; value <= 255; ++value)
                if (!strobesAt(std::uint8_t(value), channel.valueRanges) && !channel.runsProgrammeAt(std::uint8_t(value)))
                    return {std::uint8_t(value), false};
        return rest;
    }
    return restByRanges(channel, type == ChannelType::dimmer);
}

}  // namespace

FixtureProfile::RestingState FixtureProfile::restingState() const {
    const std::int64_t count = std::clamp<std::int64_t>(channelCount, 0, 512);
    RestingState state;
    state.bytes.assign(std::size_t(count), 0);
    state.confirmed.assign(std::size_t(count), true);
    // The type of each byte: a head's own reading of a channel names it more precisely than the
    // fixture's list does ("head1Pan" is only custom there).
    std::vector<const ChannelDefinition*> definitions(std::size_t(count), nullptr);
    std::vector<ChannelType> types(std::size_t(count), ChannelType::custom);
    for (const auto& channel : channels())
        if (channel.index >= 0 && channel.index < count && !definitions[std::size_t(channel.index)]) {
            definitions[std::size_t(channel.index)] = &channel;
            types[std::size_t(channel.index)] = channel.type;
        }
    std::vector<bool> inHead(std::size_t(count), false);
    bool headsGiveLight = false;
    if (heads)
        for (const auto& head : *heads)
            for (const auto& channel : head.channels()) {
                const std::int64_t at = head.channelOffset + channel.index;
                if (at < 0 || at >= count)
                    continue;
                inHead[std::size_t(at)] = true;
                if (!definitions[std::size_t(at)])
                    definitions[std::size_t(at)] = &channel;
                if (channel.type != ChannelType::custom)
                    types[std::size_t(at)] = channel.type;
                headsGiveLight = headsGiveLight || isEmitter(channel.type);
            }
    const auto isMaster = [&](std::size_t i) {
        return types[i] == ChannelType::dimmer || (isEmitter(types[i]) && headsGiveLight && !inHead[i]);
    };
    RestContext context;
    context.atmosphericOrFlame = isAtmosphericOrFlame(category);
    for (std::size_t i = 0; i < definitions.size(); ++i)
        if (definitions[i]) {
            const ChannelType t = types[i];
            context.hasEmitters = context.hasEmitters || (isEmitter(t) && !isMaster(i));
            context.atmosphericOrFlame = context.atmosphericOrFlame || t == ChannelType::flame
                                         || t == ChannelType::flameIgnition || t == ChannelType::smoke
                                         || t == ChannelType::haze;
        }
    for (std::size_t i = 0; i < definitions.size(); ++i)
        if (definitions[i]) {
            const auto rest = restOf(*definitions[i], types[i], isMaster(i), context);
            state.bytes[i] = rest.byte;
            state.confirmed[i] = rest.confirmed;
        }
    return state;
}

std::vector<std::uint8_t> FixtureProfile::restingValues() const {
    return restingState().bytes;
}

}  // namespace velumbra

std::size_t std::hash<velumbra::FixtureDMXMode>::operator()(const velumbra::FixtureDMXMode& mode) const noexcept {
    std::size_t seed = 0;
    velumbra::hashCombine(seed, mode.id);
    velumbra::hashCombine(seed, mode.name);
    velumbra::hashCombine(seed, mode.channelCount);
    for (const auto& channel : mode.channels)
        velumbra::hashCombine(seed, channel);
    velumbra::hashCombine(seed, mode.isDefault);
    velumbra::hashCombine(seed, mode.heads.has_value());
    if (mode.heads)
        for (const auto& head : *mode.heads)
            velumbra::hashCombine(seed, head);
    return seed;
}

std::size_t std::hash<velumbra::FixtureProfile::HeadColorChannelGroup>::operator()(
    const velumbra::FixtureProfile::HeadColorChannelGroup& group) const noexcept {
    std::size_t seed = 0;
    velumbra::hashCombine(seed, group.headIndex);
    velumbra::hashCombine(seed, group.label);
    velumbra::hashCombine(seed, group.redKey);
    velumbra::hashCombine(seed, group.greenKey);
    velumbra::hashCombine(seed, group.blueKey);
    return seed;
}

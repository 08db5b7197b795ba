#include "model/fixture_profile.h"

#include "model/hashing.h"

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

// Channels that make the fixture emit, fire or run something on their own: at rest they sit
// at 0 whatever the profile says, since a profile may come from anywhere.
bool restsAtZero(ChannelType type) {
    using T = ChannelType;
    switch (type) {
        case T::flame:
        case T::flameIgnition:
        case T::smoke:
        case T::haze:
        case T::laserPattern:
        case T::laserStrobe:
        case T::laserMacro:
        case T::ledStrobe:
        case T::ledPattern:
        case T::builtInEffect:
            return true;
        default:
            return false;
    }
}

std::uint8_t restingByte(const ChannelDefinition& channel) {
    const std::uint8_t byDefault = channel.defaultValue;
    if (restsAtZero(channel.type))
        return 0;
    if (channel.type == ChannelType::strobe) {
        // A shutter rests open (or closed) but never flashing.
        if (channel.shutterState(byDefault) != ChannelDefinition::ShutterState::strobing)
            return byDefault;
        const std::uint8_t open = channel.shutterOpenValue();
        return channel.shutterState(open) == ChannelDefinition::ShutterState::strobing ? 0 : open;
    }
    // A channel that picks automatic, sound or program modes rests outside them.
    if (channel.autoModeDefaultValue() && channel.valueRanges) {
        for (const auto& range : *channel.valueRanges)
            if (range.minValue <= byDefault && byDefault <= range.maxValue && isAutomaticModeText(range.meaning))
                return 0;
    }
    return byDefault;
}

}  // namespace

std::vector<std::uint8_t> FixtureProfile::restingValues() const {
    const std::int64_t count = std::clamp<std::int64_t>(channelCount, 0, 512);
    std::vector<std::uint8_t> bytes(std::size_t(count), 0);
    for (const auto& channel : channels())
        if (channel.index >= 0 && channel.index < count)
            bytes[std::size_t(channel.index)] = restingByte(channel);
    // A head's own channel may be typed where the fixture's list only names it (head1Flame).
    if (heads)
        for (const auto& head : *heads)
            for (const auto& channel : head.channels()) {
                const std::int64_t at = head.channelOffset + channel.index;
                if (at >= 0 && at < count && restingByte(channel) != channel.defaultValue)
                    bytes[std::size_t(at)] = restingByte(channel);
            }
    return bytes;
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

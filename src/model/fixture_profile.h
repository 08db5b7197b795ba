#pragma once
// A fixture type: its channels in channel order, category, measures, heads, DMX modes and
// physical model, with a cached channel-type index. Equality is by `id` only: never use it
// to detect a change of content.

#include "model/physical_model.h"
#include "model/channel_definition.h"
#include "model/channel_type.h"
#include "model/fixture_capabilities.h"
#include "model/fixture_category.h"
#include "model/head_configuration.h"
#include "platform/json_coding.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velumbra {

// The most channels a fixture or mode may declare: one universe.
inline constexpr std::int64_t kMaxFixtureChannelCount = 512;
// `count` when it lies in 0 to kMaxFixtureChannelCount, else a DecodeError naming the field.
std::int64_t checkedChannelCount(std::int64_t count);

struct FixtureDMXMode {
    std::string id;
    std::string name;
    std::int64_t channelCount = 0;
    std::vector<ChannelDefinition> channels;
    bool isDefault = false;
    std::optional<std::vector<HeadConfiguration>> heads;

    // Unlike profiles, modes compare every field.
    bool operator==(const FixtureDMXMode&) const = default;
};

class FixtureProfile {
public:
    // The RGB channels of one head, from semantic names such as "head1Red".
    struct HeadColorChannelGroup {
        std::int64_t headIndex = 0;  // N - 1 for head N
        std::string label;           // "Head N"
        std::optional<std::string> redKey;
        std::optional<std::string> greenKey;
        std::optional<std::string> blueKey;

        bool hasAnyColorKey() const { return redKey || greenKey || blueKey; }
        bool operator==(const HeadColorChannelGroup&) const = default;
    };

    FixtureProfile() = default;
    FixtureProfile(std::string id, std::string name, std::string manufacturer, std::int64_t channelCount,
                   std::vector<ChannelDefinition> channels, FixtureCategory category = FixtureCategory::parLight);

    std::string id;
    std::string name;
    std::string manufacturer;
    std::int64_t channelCount = 0;
    FixtureCategory category = FixtureCategory::parLight;
    std::optional<double> beamAngle;
    std::optional<double> beamAngleMin;
    std::optional<double> beamAngleMax;
    std::optional<double> panRange;
    std::optional<double> tiltRange;
    std::optional<std::vector<HeadConfiguration>> heads;
    std::optional<std::vector<FixtureDMXMode>> modes;
    std::optional<PhysicalModel> physicalModel;
    std::optional<std::map<std::string, std::string>> aiNotes;
    std::optional<std::string> aiControlPrompt;
    std::optional<std::string> pdfStoragePath;
    std::optional<std::string> usdaStoragePath;
    std::optional<std::int64_t> version;

    // The channels, in channel order. Replacing them rebuilds the channel-type index.
    const std::vector<ChannelDefinition>& channels() const { return channels_; }
    void setChannels(std::vector<ChannelDefinition> channels);
    const ChannelTypeIndex& channelTypeIndex() const { return channelTypeIndex_; }

    static ChannelTypeIndex makeChannelTypeIndex(const std::vector<ChannelDefinition>& channels) {
        return velumbra::makeChannelTypeIndex(channels);
    }

    // The `index` field of the first channel of this type (the offset from the start address).
    std::optional<std::int64_t> channelIndex(ChannelType type) const { return channelTypeIndex_.find(type); }

    // The profile as seen through a mode: the mode with this id (unchanged profile when none
    // matches), or the default mode when no id is given.
    FixtureProfile applyingMode(const std::optional<std::string>& modeId) const;
    // The first mode flagged default, else the first mode; none without modes.
    std::optional<FixtureDMXMode> defaultMode() const;
    // The mode a fixture naming `modeId` listens in: none named is the default, so naming the
    // default changes nothing. None without modes; a name no mode has stands for the whole profile.
    std::optional<std::string> modeInUse(const std::optional<std::string>& modeId) const;
    bool hasMultipleModes() const { return modes && modes->size() >= 2; }

    // ---- derived queries (computed on each call)
    FixtureCapabilities capabilities() const;
    std::string capabilitySummary() const;
    std::vector<HeadColorChannelGroup> headColorChannelGroups() const;
    bool hasHeadColorChannelGroups() const { return !headColorChannelGroups().empty(); }
    std::vector<std::string> fixtureColorChannelKeys() const;
    std::vector<ChannelDefinition> goboChannels() const;
    bool hasGobo() const { return !goboChannels().empty(); }
    std::optional<std::int64_t> colorWheelChannelIndex() const;
    bool hasColorWheel() const { return colorWheelChannelIndex().has_value(); }
    std::optional<ChannelDefinition> colorWheelChannel() const;
    std::optional<std::vector<ChannelValueRange>> colorWheelRanges() const;
    std::vector<ChannelDefinition> cmyChannels() const;

    bool hasChannel(ChannelType type) const { return channelTypeIndex_.contains(type); }
    // The fixture at rest, by channel index 0 to channelCount - 1 (at most 512), 0 where no channel
    // is defined: it emits, fires and runs nothing whatever the profile says. Only channels known
    // to be harmless keep their default (a head points level); colour rests dark under masters
    // kept up, a shutter open, everything else at the best resting place its ranges name (the
    // output off first), never in an automatic one. The one rule for the patch, playback, the editor and the slot inspector.
    std::vector<std::uint8_t> restingValues() const;
    // The resting bytes with, for each, whether it is known to be harmless. A byte is unconfirmed
    // where nothing the channel's ranges say is known (other words, other languages): the
    // profile's own default stands there (or, where that runs a programme, the first byte that
    // runs none), and the inspector says so.
    struct RestingState {
        std::vector<std::uint8_t> bytes;
        std::vector<bool> confirmed;
    };
    RestingState restingState() const;
    bool hasRGB() const;
    bool hasLaserColor() const;
    bool hasPanTilt() const { return hasChannel(ChannelType::pan) && hasChannel(ChannelType::tilt); }
    bool hasWhiteChannel() const { return hasChannel(ChannelType::white); }
    bool hasDimmerChannel() const { return hasChannel(ChannelType::dimmer); }
    bool hasSmokeChannel() const { return hasChannel(ChannelType::smoke); }
    bool hasHazeChannel() const { return hasChannel(ChannelType::haze); }
    std::int64_t declaredHeadCount() const { return heads ? static_cast<std::int64_t>(heads->size()) : 1; }
    bool isMultiHead() const { return heads && heads->size() >= 2; }
    double effectivePanSpeed() const;
    double effectiveTiltSpeed() const;

    // Identity: the id alone.
    bool operator==(const FixtureProfile& other) const { return id == other.id; }

private:
    std::vector<ChannelDefinition> channels_;
    ChannelTypeIndex channelTypeIndex_;
};

struct FixtureProfilesContainer {
    std::vector<FixtureProfile> profiles;
};

void to_json(Json& j, const FixtureDMXMode& mode);
void from_json(const Json& j, FixtureDMXMode& mode);
void to_json(Json& j, const FixtureProfile& profile);
void from_json(const Json& j, FixtureProfile& profile);
void to_json(Json& j, const FixtureProfilesContainer& container);
void from_json(const Json& j, FixtureProfilesContainer& container);

}  // namespace velumbra

template <>
struct std::hash<velumbra::FixtureProfile> {
    std::size_t operator()(const velumbra::FixtureProfile& profile) const noexcept {
        return std::hash<std::string>{}(profile.id);
    }
};
template <>
struct std::hash<velumbra::FixtureDMXMode> {
    std::size_t operator()(const velumbra::FixtureDMXMode& mode) const noexcept;
};
template <>
struct std::hash<velumbra::FixtureProfile::HeadColorChannelGroup> {
    std::size_t operator()(const velumbra::FixtureProfile::HeadColorChannelGroup& group) const noexcept;
};

/*
 * Gives laser view tests a control store that lives only in memory and a short way to build
 * profiles. A view under test reads channels and features from LaserStepStore and writes them
 * back; each write is counted, stored and announced with changed(), so the view sees its own edit
 * return. Tests then look at the public counters and the write log. preset() changes the same
 * state and emits the same signal, but leaves counters and log alone.
 */
#pragma once
// For the laser view tests: an in-memory store like a scene step's slot (channels and
// features, every write recorded in order) and profiles built from channel lists.

#include "fixtures/ui/fixture_control_store.h"

#include <string>
#include <utility>
#include <vector>

namespace velumbra::testing {

class LaserStepStore final : public FixtureControlStore {
public:
    explicit LaserStepStore(std::optional<FixtureProfile> profile) : profile_(std::move(profile)) {}

    const std::optional<FixtureProfile>& profile() const override { return profile_; }
    const ControlChannels& channels() const override { return channels_; }
    // The new map replaces the old one whole. The comparison has to run before the move, while the
    // old values are still there. Going from {dimmer 10, mode 0} to {dimmer 20, mode 0} logs only
    // dimmer 20, and a key that is missing from the new map is not logged. The counter goes up
    // even when nothing differs.
    void setChannels(ControlChannels channels) override {
        // Records the keys this write changed, in write order.
        for (const auto& [key, value] : channels)
            if (const auto old = channels_.find(key); old == channels_.end() || old->second != value)
                writes.emplace_back(key, value);
        ++channelWrites;
        channels_ = std::move(channels);
        Q_EMIT changed();
    }
    // Colour and intensity are not kept: reads give no value, and writes are dropped without a
    // signal.
    std::optional<RGBColor> color() const override { return std::nullopt; }
    void setColor(std::optional<RGBColor>) override {}
    std::optional<float> intensity() const override { return std::nullopt; }
    void setIntensity(std::optional<float>) override {}
    std::optional<ControlFeatures> features() const override { return features_; }
    void setFeatures(std::optional<ControlFeatures> features) override {
        ++featureWrites;
        features_ = std::move(features);
        Q_EMIT changed();
    }

    // Sets values without counting them as writes.
    void preset(ControlChannels channels, std::optional<ControlFeatures> features = std::nullopt) {
        // Leaving out the features clears any set earlier. Both members are replaced before the
        // single signal, so a listener never sees a mix of old and new.
        channels_ = std::move(channels);
        features_ = std::move(features);
        Q_EMIT changed();
    }

    int channelWrites = 0;
    int featureWrites = 0;
    std::vector<std::pair<std::string, std::uint8_t>> writes;

private:
    std::optional<FixtureProfile> profile_;
    ControlChannels channels_;
    std::optional<ControlFeatures> features_;
};

struct LaserTestChannel {
    ChannelType type;
    std::string name;
    std::vector<ChannelValueRange> ranges = {};
    std::int64_t index = -1;  // -1: its place in the list
    std::optional<std::string> semanticName = std::nullopt;
};

// Channels without an explicit index take their place in the list: with 7 given for the second of
// three, the indices are 0, 7 and 2. Empty ranges leave the channel's valueRanges at its default.
// The channel count passed on is the length of the list.
inline FixtureProfile laserTestProfile(const std::vector<LaserTestChannel>& list,
                                       FixtureCategory category = FixtureCategory::laser) {
    std::vector<ChannelDefinition> channels;
    for (std::size_t i = 0; i < list.size(); ++i) {
        ChannelDefinition channel;
        channel.index = list[i].index >= 0 ? list[i].index : std::int64_t(i);
        channel.type = list[i].type;
        channel.name = list[i].name;
        channel.semanticName = list[i].semanticName;
        if (!list[i].ranges.empty())
            channel.valueRanges = list[i].ranges;
        channels.push_back(channel);
    }
    return FixtureProfile("laser-test", "Laser Test", "Test", std::int64_t(list.size()), std::move(channels), category);
}

}  // namespace velumbra::testing

#pragma once
// One fixture patched into the show: a stored record of the local object store, shared by
// reference (two holders see the same values). Each attribute write notifies the observers of
// that attribute only. Main thread only.

#include "model/fixture_settings_container.h"

#include <QByteArray>
#include <QObject>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace velumbra {

// A half-open range of 0-based channel indices [lowerBound, upperBound).
struct ChannelIndexRange {
    std::int64_t lowerBound = 0;
    std::int64_t upperBound = 0;

    bool isEmpty() const { return upperBound <= lowerBound; }
    std::int64_t count() const { return isEmpty() ? 0 : upperBound - lowerBound; }
    bool contains(std::int64_t index) const { return index >= lowerBound && index < upperBound; }
    bool overlaps(const ChannelIndexRange& other) const {
        return !isEmpty() && !other.isEmpty() && lowerBound < other.upperBound && other.lowerBound < upperBound;
    }
    bool operator==(const ChannelIndexRange&) const = default;
};

// The eight stored attributes as the object store keeps them.
struct PatchedFixtureAttributes {
    std::string id;
    std::string name;
    std::string profileId;
    std::int64_t dmxAddress = 1;
    std::int64_t universe = 1;
    bool isEnabled = true;
    std::optional<QByteArray> settingsData;
    std::optional<std::string> selectedModeId;

    bool operator==(const PatchedFixtureAttributes&) const = default;
};

class PatchedFixture : public QObject {
    Q_OBJECT

public:
    // Stores every argument unchanged; `settings` is encoded into settingsData.
    PatchedFixture(std::string id, std::string name, std::string profileId, std::int64_t dmxAddress,
                   std::int64_t universe = 1, bool isEnabled = true,
                   std::optional<FixtureSettingsContainer> settings = std::nullopt,
                   std::optional<std::string> selectedModeId = std::nullopt, QObject* parent = nullptr);
    // Materialises a record from the store's data.
    explicit PatchedFixture(PatchedFixtureAttributes attributes, QObject* parent = nullptr);

    const std::string& id() const { return a_.id; }
    const std::string& name() const { return a_.name; }
    const std::string& profileId() const { return a_.profileId; }
    std::int64_t dmxAddress() const { return a_.dmxAddress; }
    std::int64_t universe() const { return a_.universe; }
    bool isEnabled() const { return a_.isEnabled; }
    const std::optional<QByteArray>& settingsData() const { return a_.settingsData; }
    const std::optional<std::string>& selectedModeId() const { return a_.selectedModeId; }
    const PatchedFixtureAttributes& attributes() const { return a_; }

    void setId(std::string value);
    void setName(std::string value);
    void setProfileId(std::string value);
    void setDmxAddress(std::int64_t value);
    void setUniverse(std::int64_t value);
    void setIsEnabled(bool value);
    void setSettingsData(std::optional<QByteArray> value);
    void setSelectedModeId(std::optional<std::string> value);

    // The decoded behaviour settings; absent when settingsData is absent or does not decode.
    std::optional<FixtureSettingsContainer> settings() const;
    // Encodes the container into settingsData (absent clears it).
    void setSettings(const std::optional<FixtureSettingsContainer>& settings);

    // 0-based universe index: max(universe - 1, 0).
    std::int64_t universeIndex() const { return a_.universe > 1 ? a_.universe - 1 : 0; }
    // The channels the fixture occupies in its universe, from dmxAddress - 1, `channelCount` long.
    ChannelIndexRange channelIndexRange(std::int64_t channelCount) const {
        return {a_.dmxAddress - 1, a_.dmxAddress - 1 + channelCount};
    }

    // Encodes a container the way settingsData holds it (compact JSON); none when it cannot
    // be encoded.
    static std::optional<QByteArray> encodeSettings(const FixtureSettingsContainer& settings);
    static std::optional<FixtureSettingsContainer> decodeSettings(const QByteArray& data);

signals:
    void idChanged();
    void nameChanged();
    void profileIdChanged();
    void dmxAddressChanged();
    void universeChanged();
    void isEnabledChanged();
    void settingsDataChanged();
    void selectedModeIdChanged();
    // Any attribute changed (after its own signal).
    void attributesChanged();

private:
    PatchedFixtureAttributes a_;
    // Decoded settings of the current settingsData, filled on first read.
    mutable std::optional<std::optional<FixtureSettingsContainer>> settingsCache_;
};

using PatchedFixturePtr = std::shared_ptr<PatchedFixture>;

}  // namespace velumbra

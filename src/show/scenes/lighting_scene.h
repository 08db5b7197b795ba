#pragma once
// A stored scene: a named look of the rig (a colour and level per patched fixture) and the fade
// that brings it up. A record of the local object store shared by reference, like
// PatchedFixture: each attribute write notifies the observers of that attribute. The states
// live as one JSON object in fixtureStatesData and are decoded afresh on every read. Main
// thread only.

#include "model/colors.h"
#include "platform/json_coding.h"
#include "show/scenes/stored_record.h"

#include <QByteArray>
#include <QObject>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velumbra {

// Explicit DMX values of single channels of a fixture, by channel number.
using ChannelOverrides = std::map<std::int64_t, std::uint8_t>;

struct FixtureSceneState {
    RGBWColor color;
    float intensity = 0.0f;  // 0...1
    std::optional<ChannelOverrides> channelOverrides;

    FixtureSceneState() = default;
    // Clamps intensity into 0...1 (NaN becomes 1); decoding keeps the stored value instead.
    FixtureSceneState(RGBWColor color, float intensity, std::optional<ChannelOverrides> channelOverrides);

    bool operator==(const FixtureSceneState&) const = default;
};

// Writes "color", "intensity" and "channelOverrides" (only when present), in this order.
void to_json(OrderedJson& j, const FixtureSceneState& state);
// "color" and "intensity" required; override keys must be decimal integers, values bytes.
void from_json(const Json& j, FixtureSceneState& state);

// Fixture id to state.
using FixtureSceneStates = std::map<std::string, FixtureSceneState>;

// The JSON object of fixtureStatesData (compact); none when a state cannot be encoded.
std::optional<QByteArray> encodeFixtureSceneStates(const FixtureSceneStates& states);
// Throws DecodeError when any entry does not decode.
FixtureSceneStates decodeFixtureSceneStates(const QByteArray& data);

// The stored attributes, in the entity's declaration order.
struct LightingSceneAttributes {
    std::string id;
    std::string name;
    std::optional<QByteArray> fixtureStatesData;
    std::int64_t transitionMs = 0;
    double createdAt = 0;  // seconds since 2001-01-01
    double updatedAt = 0;
    bool isFavorite = false;
    std::int64_t displayOrder = 0;

    bool operator==(const LightingSceneAttributes&) const = default;
};

class LightingScene;
using LightingScenePtr = std::shared_ptr<LightingScene>;

class LightingScene : public QObject, public StoredRecord {
    Q_OBJECT

public:
    // A new scene, not yet stored; createdAt and then updatedAt read the clock.
    LightingScene(std::string id, std::string name, const FixtureSceneStates& fixtureStates, std::int64_t transitionMs,
                  bool isFavorite, std::int64_t displayOrder, QObject* parent = nullptr);
    // Materialises a stored record.
    explicit LightingScene(LightingSceneAttributes attributes, QObject* parent = nullptr);

    // The six scenes a new store starts with, freshly built on every call.
    static std::vector<LightingScenePtr> builtInScenes();

    const std::string& id() const override { return a_.id; }
    const std::string& name() const { return a_.name; }
    const std::optional<QByteArray>& fixtureStatesData() const { return a_.fixtureStatesData; }
    std::int64_t transitionMs() const { return a_.transitionMs; }
    double createdAt() const { return a_.createdAt; }
    double updatedAt() const { return a_.updatedAt; }
    bool isFavorite() const { return a_.isFavorite; }
    std::int64_t displayOrder() const { return a_.displayOrder; }
    const LightingSceneAttributes& attributes() const { return a_; }

    void setId(std::string value);
    void setName(std::string value);
    void setFixtureStatesData(std::optional<QByteArray> value);
    void setTransitionMs(std::int64_t value);
    void setCreatedAt(double value);
    void setUpdatedAt(double value);
    void setIsFavorite(bool value);
    void setDisplayOrder(std::int64_t value);

    // Empty when the data is absent or does not decode (never a partial map).
    FixtureSceneStates fixtureStates() const;
    // Encodes into fixtureStatesData (absent when encoding fails); updatedAt is left alone.
    void setFixtureStates(const FixtureSceneStates& states);
    template <typename Change>
    void changeFixtureStates(Change&& change) {
        auto states = fixtureStates();
        change(states);
        setFixtureStates(states);
    }

    // The same stored record: the same object, or the same store and id.
    bool operator==(const LightingScene& other) const { return isSameRecord(other); }

signals:
    void idChanged();
    void nameChanged();
    void fixtureStatesDataChanged();
    void transitionMsChanged();
    void createdAtChanged();
    void updatedAtChanged();
    void isFavoriteChanged();
    void displayOrderChanged();
    // Any attribute changed (after its own signal).
    void attributesChanged();

private:
    LightingSceneAttributes a_;
};

}  // namespace velumbra

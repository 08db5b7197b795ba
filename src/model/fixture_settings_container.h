#pragma once
// The behaviour settings of one patched fixture: exactly one per-kind record, stored as
// {"caseName": {"_0": record}}.

#include "model/fixture_category.h"
#include "model/fixture_settings.h"
#include "platform/json_coding.h"

#include <variant>

namespace velumbra {

class FixtureSettingsContainer {
public:
    enum class Case : std::uint8_t {
        parLight,
        movingHead,
        laser,
        smokeMachine,
        hazeMachine,
        flameThrower,
        strobe,
        dimmerPack,
        ledBar,
        spotLight,
        effect,
        other,
    };

    // Alternatives in the order of `Case`.
    using Payload = std::variant<ParLightSettings, MovingHeadSettings, LaserSettings, SmokeMachineSettings,
                                 HazeMachineSettings, FlameThrowerSettings, StrobeSettings, DimmerPackSettings,
                                 LEDBarSettings, SpotLightSettings, EffectFixtureSettings, OtherFixtureSettings>;

    // The settings a new fixture of this category starts with (the same as defaultSettings).
    explicit FixtureSettingsContainer(FixtureCategory category);
    FixtureSettingsContainer(Payload payload) : payload_(std::move(payload)) {}

    static FixtureSettingsContainer defaultSettings(FixtureCategory category) {
        return FixtureSettingsContainer(category);
    }

    Case currentCase() const { return static_cast<Case>(payload_.index()); }
    // The case name ("parLight", "movingHead", ...).
    std::string_view caseName() const;
    const Payload& payload() const { return payload_; }
    Payload& payload() { return payload_; }

    // The category of the current case (blinder and cycLight settings report parLight).
    FixtureCategory category() const;
    // The record's curve, linear for records without one.
    DimmerCurve dimmerCurve() const;
    // The record's gamma for parLight and ledBar, 1.0 otherwise.
    float gammaCorrection() const;

    bool operator==(const FixtureSettingsContainer&) const = default;

private:
    Payload payload_;
};

// Throws DecodeError; a wrong number of case members fails with
// "Invalid number of keys found, expected one.".
void to_json(Json& j, const FixtureSettingsContainer& container);
FixtureSettingsContainer decodeFixtureSettingsContainer(const Json& j);

}  // namespace velumbra

namespace nlohmann {
template <>
struct adl_serializer<velumbra::FixtureSettingsContainer> {
    static velumbra::FixtureSettingsContainer from_json(const json& j) {
        return velumbra::decodeFixtureSettingsContainer(j);
    }
    static void to_json(json& j, const velumbra::FixtureSettingsContainer& value) { velumbra::to_json(j, value); }
};
}  // namespace nlohmann

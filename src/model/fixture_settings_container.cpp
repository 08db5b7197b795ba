/*
 * Maps the one record held by a container to and from its tagged JSON form, and answers questions
 * that cut across the record types. The variant index ties everything together: the Payload
 * alternatives, the Case enumerators and the name table must keep the same order. Encoding visits
 * the active record and wraps it under its case name. Decoding goes the other way, from name to
 * index to record type, and adds the path to errors on the way out.
 */
#include "model/fixture_settings_container.h"

#include <array>

namespace velumbra {

namespace {

// Position is meaning: entry 8, "ledBar", must line up with LEDBarSettings as alternative 8. A
// swapped pair would still compile but store records under the wrong name.
constexpr std::array<std::string_view, 12> caseNames{"parLight",    "movingHead",   "laser",  "smokeMachine",
                                                     "hazeMachine", "flameThrower", "strobe", "dimmerPack",
                                                     "ledBar",      "spotLight",    "effect", "other"};

// Turns a runtime index into a compile-time type by trying each alternative in turn. With index 2,
// I = 0 and I = 1 recurse, and I = 2 decodes a LaserSettings.
template <std::size_t I = 0>
FixtureSettingsContainer::Payload decodePayload(std::size_t index, const Json& j) {
    // Must be `if constexpr`: it ends the recursion, and naming alternative 12 of a 12-member
    // variant would not compile.
    if constexpr (I < std::variant_size_v<FixtureSettingsContainer::Payload>) {
        if (index == I) {
            using Record = std::variant_alternative_t<I, FixtureSettingsContainer::Payload>;
            // Starts from the in-class initial values, which is what lets an empty moving head
            // object decode to the defaults.
            Record record;
            from_json(j, record);
            return record;
        }
        return decodePayload<I + 1>(index, j);
    } else {
        // Reached only with an index past the last alternative, which the decoder below rules out
        // before calling.
        throw DecodeError("Unknown settings case");
    }
}

}  // namespace

// payload_ starts as the first alternative, ParLightSettings, and stays so for a value that no
// label matches. Leaving out a default label lets compilers warn when a new category is not
// handled.
FixtureSettingsContainer::FixtureSettingsContainer(FixtureCategory category) {
    switch (category) {
        case FixtureCategory::parLight:
        // These share the par record, so the container does not remember which of the three
        // categories it was built from.
        case FixtureCategory::blinder:
        case FixtureCategory::cycLight:
            payload_ = ParLightSettings::defaults;
            break;
        case FixtureCategory::movingHead:
            payload_ = MovingHeadSettings::defaults;
            break;
        case FixtureCategory::laser:
            payload_ = LaserSettings::defaults;
            break;
        case FixtureCategory::smokeMachine:
            payload_ = SmokeMachineSettings::defaults;
            break;
        case FixtureCategory::hazeMachine:
            payload_ = HazeMachineSettings::defaults;
            break;
        case FixtureCategory::flameThrower:
            payload_ = FlameThrowerSettings::defaults;
            break;
        case FixtureCategory::strobe:
            payload_ = StrobeSettings::defaults;
            break;
        case FixtureCategory::dimmerPack:
            payload_ = DimmerPackSettings::defaults;
            break;
        case FixtureCategory::ledBar:
            payload_ = LEDBarSettings::defaults;
            break;
        case FixtureCategory::spotLight:
        case FixtureCategory::profileSpot:
            payload_ = SpotLightSettings::defaults;
            break;
        case FixtureCategory::effect:
            payload_ = EffectFixtureSettings::defaults;
            break;
        case FixtureCategory::other:
            payload_ = OtherFixtureSettings::defaults;
            break;
    }
}

std::string_view FixtureSettingsContainer::caseName() const {
    return caseNames[payload_.index()];
}

// Undoes the constructor except for shared records: a container made for profileSpot reports
// spotLight. Keep the original category elsewhere if it matters.
FixtureCategory FixtureSettingsContainer::category() const {
    switch (currentCase()) {
        case Case::parLight:
            return FixtureCategory::parLight;
        case Case::movingHead:
            return FixtureCategory::movingHead;
        case Case::laser:
            return FixtureCategory::laser;
        case Case::smokeMachine:
            return FixtureCategory::smokeMachine;
        case Case::hazeMachine:
            return FixtureCategory::hazeMachine;
        case Case::flameThrower:
            return FixtureCategory::flameThrower;
        case Case::strobe:
            return FixtureCategory::strobe;
        case Case::dimmerPack:
            return FixtureCategory::dimmerPack;
        case Case::ledBar:
            return FixtureCategory::ledBar;
        case Case::spotLight:
            return FixtureCategory::spotLight;
        case Case::effect:
            return FixtureCategory::effect;
        case Case::other:
            return FixtureCategory::other;
    }
    return FixtureCategory::other;
}

DimmerCurve FixtureSettingsContainer::dimmerCurve() const {
    return std::visit(
        [](const auto& record) {
            // Tests each record type at compile time for a member of this name. Both branches
            // yield DimmerCurve, as std::visit needs one return type for all alternatives.
            if constexpr (requires { record.dimmerCurve; })
                return record.dimmerCurve;
            else
                return DimmerCurve::linear;
        },
        payload_);
}

float FixtureSettingsContainer::gammaCorrection() const {
    if (const auto* par = std::get_if<ParLightSettings>(&payload_))
        return par->gammaCorrection;
    if (const auto* bar = std::get_if<LEDBarSettings>(&payload_))
        return bar->gammaCorrection;
    return 1.0f;
}

void to_json(Json& j, const FixtureSettingsContainer& container) {
    Json record;
    std::visit([&](const auto& value) { to_json(record, value); }, container.payload());
    j = encodeCase(container.caseName(), std::move(record));
}

FixtureSettingsContainer decodeFixtureSettingsContainer(const Json& j) {
    if (!j.is_object())
        throw DecodeError("Expected to decode FixtureSettingsContainer but found another kind of value");
    // 12 stands for "no case found" and must not be used as an index. The check on `matches`
    // guarantees that.
    std::size_t found = caseNames.size();
    const Json* body = nullptr;
    int matches = 0;
    for (auto it = j.begin(); it != j.end(); ++it) {
        for (std::size_t i = 0; i < caseNames.size(); ++i) {
            // Other members are skipped, so {"colour":1,"strobe":{...}} still decodes. The match
            // is case-sensitive, so "ParLight" counts as no case.
            if (it.key() == caseNames[i]) {
                found = i;
                body = &it.value();
                ++matches;
            }
        }
    }
    // Has to come before `body` and `found` are used: with no match, `body` is still null.
    if (matches != 1)
        throw DecodeError("Invalid number of keys found, expected one.");
    const std::string path = "Case \"" + std::string(caseNames[found]) + "\"";
    if (!body->is_object())
        throw DecodeError(path + ": expected an object");
    auto payload = body->find("_0");
    if (payload == body->end())
        throw DecodeError(path + ": Missing field \"_0\"");
    // Prefixes the record's own error with its place, giving for instance: Case "laser"."_0":
    // Missing field "safetyBlankingEnabled".
    try {
        return FixtureSettingsContainer(decodePayload(found, *payload));
    } catch (const DecodeError& e) {
        throw DecodeError(path + ".\"_0\": " + e.what());
    }
}

}  // namespace velumbra

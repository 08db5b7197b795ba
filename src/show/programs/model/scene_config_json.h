#pragma once
// The JSON form of scene programs and bindings ("schemaVersion" 2). Keys are written in a
// fixed order (OrderedJson); absent optionals are left out. Three types differ from the
// general record rules: slot values hold their channels as keys of their own beside seven
// reserved keys, an aim is an object with "type" and the case's fields, and a feature value is
// a bare string or number.
//
// Reading is all or nothing: a reading error (DecodeError naming what failed) and no value.
// Out-of-range numbers are corrected where the format says so (intensity and numeric features
// into 0 to 1, channel values into 0 to 255, negative fades and holds to 0). Writing throws
// EncodeError only for numbers JSON cannot carry (NaN, infinities) and dates outside the
// years 1 to 9999 in ISO form.
//
// Dates: the caller picks the form, ISO 8601 text (cloud records, the built-in programs) or
// seconds since 2001 (the bridge, the assistant's copy); see platform/date_codec.h.

#include "platform/date_codec.h"
#include "platform/json_coding.h"
#include "show/programs/model/scene_config.h"

#include <array>
#include <string_view>

namespace velumbra {

namespace SceneConfigJson {

// The keys of a slot-values object that are not channel names.
inline constexpr std::array<std::string_view, 7> reservedSlotValueKeys = {
    "color", "intensity", "aim", "features", "colorPaletteId", "positionPaletteId", "goboPaletteId"};
bool isReservedSlotValueKey(std::string_view key);

// A channel value as a byte: whole numbers limited to 0 to 255, other numbers rounded half away
// from zero first; nothing for a value that is not a number.
std::optional<std::uint8_t> channelByte(const Json& value);

OrderedJson encode(const SceneConfig& config, DateForm dates);
OrderedJson encode(const SceneBinding& binding, DateForm dates);
OrderedJson encode(const SceneStep& step);
OrderedJson encode(const SceneFixtureSlot& slot);
// Channels named like a reserved key are left out (and logged): written, they would be read
// as that key, or make the whole document unreadable.
OrderedJson encode(const StepSlotValues& values);
OrderedJson encode(const AimTarget& aim);
OrderedJson encode(const FeatureValue& feature);

SceneConfig decodeSceneConfig(const Json& json, DateForm dates);
SceneBinding decodeSceneBinding(const Json& json, DateForm dates);
SceneStep decodeSceneStep(const Json& json);
SceneFixtureSlot decodeSceneFixtureSlot(const Json& json);
StepSlotValues decodeStepSlotValues(const Json& json);
AimTarget decodeAimTarget(const Json& json);
// Throws DecodeError("FeatureValue must be a string or number") for anything else.
FeatureValue decodeFeatureValue(const Json& json);

}  // namespace SceneConfigJson

}  // namespace velumbra

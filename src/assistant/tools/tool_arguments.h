#pragma once
// The lenient reading of a tool call's arguments, shared by every tool reader: a key reads when
// its value has the expected JSON kind, and anything else (missing, null, another kind) counts
// as absent without a message. Unlike the strict decoders of platform/json_coding.h nothing
// here throws. Booleans never read as numbers and numbers never as booleans.

#include "model/semantic_slot_values.h"
#include "platform/json_coding.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velumbra::ToolArguments {

// The member's value; nullptr when `args` is not an object, the key is missing or the value is null.
const Json* member(const Json& args, std::string_view key);
// The key is there at all, null included ("values" absent falls back to "slots"; null does not).
bool hasKey(const Json& args, std::string_view key);

// A JSON string.
std::optional<std::string> readString(const Json& args, std::string_view key);
// A JSON number with a whole value that fits a signed 64-bit integer (2 and 2.0; not 2.5).
std::optional<std::int64_t> integerValue(const Json& value);
std::optional<std::int64_t> readInteger(const Json& args, std::string_view key);
// Any finite JSON number.
std::optional<double> numberValue(const Json& value);
std::optional<double> readNumber(const Json& args, std::string_view key);
// A number that stays finite in single precision: 1e39 does not read, since a stored infinity
// could never be written back.
std::optional<float> floatValue(const Json& value);
std::optional<float> readFloat(const Json& args, std::string_view key);
std::optional<bool> readBoolean(const Json& args, std::string_view key);
// A JSON object.
const Json* readObject(const Json& args, std::string_view key);
// A JSON array whose every element is an object (strings, for the second); one other element
// refuses the whole array.
std::optional<std::vector<const Json*>> objectArrayValue(const Json& value);
std::optional<std::vector<const Json*>> readObjectArray(const Json& args, std::string_view key);
std::optional<std::vector<std::string>> readStringArray(const Json& args, std::string_view key);
// A JSON array of any elements.
const Json* readArray(const Json& args, std::string_view key);
// A JSON object whose every value is an object; the members in the parsed order.
bool isObjectOfObjects(const Json& value);
const Json* readObjectOfObjects(const Json& args, std::string_view key);

// Any JSON number truncated toward zero (2.7 gives 2, -1.5 gives -1); beyond the 64-bit range it
// clamps to the range. Addresses and universes read this way.
std::optional<std::int64_t> readWholeNumber(const Json& args, std::string_view key);
// The same, with true and false as 1 and 0: the console's grid numbers only.
std::optional<std::int64_t> readGridNumber(const Json& args, std::string_view key);
// A list of colours: a text is a colour name, {"r","g","b"} whole numbers are bytes (each
// clamped); any other item is skipped. Absent or not an array: empty.
std::vector<ColorInput> readColorList(const Json& args, std::string_view key);

// A channel value: a whole number clamps to 0...255; any other number rounds half away from
// zero and then clamps. Not a number: none.
std::optional<std::uint8_t> channelByte(const Json& value);

}  // namespace velumbra::ToolArguments

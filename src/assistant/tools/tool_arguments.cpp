/*
 * Turns loosely typed JSON arguments into typed optionals, pointers or lists. A keyed reader first
 * looks its key up through one lookup that folds a non-object, a missing key and a null into
 * "absent", then hands the value to a conversion that checks kind and range before any cast.
 * Pointers that come back refer into the caller's JSON, so they hold only while that document
 * lives unchanged. Integers and floating values take separate paths because a double cannot hold
 * every 64-bit integer exactly.
 */
#include "assistant/tools/tool_arguments.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velumbra::ToolArguments {

const Json* member(const Json& args, std::string_view key) {
    if (!args.is_object())
        return nullptr;
    const auto it = args.find(key);
    // Folding null into missing here spares the readers built on this lookup a null test of their
    // own.
    if (it == args.end() || it->is_null())
        return nullptr;
    return &*it;
}

bool hasKey(const Json& args, std::string_view key) {
    // Looks the key up directly, since member() would hide a key whose value is null.
    return args.is_object() && args.find(key) != args.end();
}

std::optional<std::string> readString(const Json& args, std::string_view key) {
    const Json* value = member(args, key);
    if (!value || !value->is_string())
        return std::nullopt;
    return value->get<std::string>();
}

std::optional<std::int64_t> integerValue(const Json& value) {
    // The unsigned test has to come first: the JSON library also answers true to
    // is_number_integer() for unsigned values, and reading 9223372036854775808 as signed would
    // wrap it to a negative number.
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // Infinity equals its own truncation, so the finite test is needed beside the fraction
        // test. 2.5 truncates to 2 and is refused, 2.0 passes.
        if (!std::isfinite(d) || std::trunc(d) != d)
            return std::nullopt;
        // -2^63 is exact; 2^63 is the first value above the range.
        if (d < -0x1p63 || d >= 0x1p63)
            return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

std::optional<std::int64_t> readInteger(const Json& args, std::string_view key) {
    const Json* value = member(args, key);
    return value ? integerValue(*value) : std::nullopt;
}

std::optional<double> numberValue(const Json& value) {
    if (!value.is_number())
        return std::nullopt;
    // Integers convert as well; beyond 2^53 they may round to the nearest double.
    const double d = value.get<double>();
    if (!std::isfinite(d))
        return std::nullopt;
    return d;
}

std::optional<double> readNumber(const Json& args, std::string_view key) {
    const Json* value = member(args, key);
    return value ? numberValue(*value) : std::nullopt;
}

std::optional<float> floatValue(const Json& value) {
    const auto d = numberValue(value);
    // The range is tested in double before narrowing, because casting a double outside the float
    // range is undefined. A value such as 0.1 still loses precision without being refused.
    if (!d || std::fabs(*d) > static_cast<double>(std::numeric_limits<float>::max()))
        return std::nullopt;
    return static_cast<float>(*d);
}

std::optional<float> readFloat(const Json& args, std::string_view key) {
    const Json* value = member(args, key);
    return value ? floatValue(*value) : std::nullopt;
}

std::optional<bool> readBoolean(const Json& args, std::string_view key) {
    const Json* value = member(args, key);
    if (!value || !value->is_boolean())
        return std::nullopt;
    return value->get<bool>();
}

const Json* readObject(const Json& args, std::string_view key) {
    const Json* value = member(args, key);
    return value && value->is_object() ? value : nullptr;
}

// The pointers borrow from `value`; nothing is copied. An empty array gives an empty list, which
// is distinct from nullopt.
std::optional<std::vector<const Json*>> objectArrayValue(const Json& value) {
    if (!value.is_array())
        return std::nullopt;
    std::vector<const Json*> elements;
    elements.reserve(value.size());
    for (const Json& element : value) {
        if (!element.is_object())
            return std::nullopt;
        elements.push_back(&element);
    }
    return elements;
}

std::optional<std::vector<const Json*>> readObjectArray(const Json& args, std::string_view key) {
    const Json* value = member(args, key);
    return value ? objectArrayValue(*value) : std::nullopt;
}

std::optional<std::vector<std::string>> readStringArray(const Json& args, std::string_view key) {
    const Json* value = member(args, key);
    if (!value || !value->is_array())
        return std::nullopt;
    std::vector<std::string> texts;
    texts.reserve(value->size());
    for (const Json& element : *value) {
        if (!element.is_string())
            return std::nullopt;
        // Unlike the object list, the texts are copies and outlive the arguments.
        texts.push_back(element.get<std::string>());
    }
    return texts;
}

const Json* readArray(const Json& args, std::string_view key) {
    const Json* value = member(args, key);
    return value && value->is_array() ? value : nullptr;
}

bool isObjectOfObjects(const Json& value) {
    if (!value.is_object())
        return false;
    // An empty object has no member to fail and so passes.
    for (const auto& [key, element] : value.items())
        if (!element.is_object())
            return false;
    return true;
}

const Json* readObjectOfObjects(const Json& args, std::string_view key) {
    const Json* value = member(args, key);
    return value && isObjectOfObjects(*value) ? value : nullptr;
}

namespace {

// Precondition: `value` is a number and not NaN, which readWholeNumber checks first. NaN would
// slip past both range tests below and reach an undefined cast.
std::int64_t truncatedToInt64(const Json& value) {
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        return v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? std::numeric_limits<std::int64_t>::max()
                   : static_cast<std::int64_t>(v);
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    const double d = std::trunc(value.get<double>());
    // Clamps before the cast, which is undefined out of range; 1e300 and infinity both end here.
    if (d >= 0x1p63)
        return std::numeric_limits<std::int64_t>::max();
    if (d <= -0x1p63)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
}

}  // namespace

std::optional<std::int64_t> readWholeNumber(const Json& args, std::string_view key) {
    const Json* value = member(args, key);
    // NaN has no whole part and no side to clamp to, so it counts as absent, while an infinity is
    // let through to be clamped.
    if (!value || !value->is_number() || (value->is_number_float() && std::isnan(value->get<double>())))
        return std::nullopt;
    return truncatedToInt64(*value);
}

std::optional<std::int64_t> readGridNumber(const Json& args, std::string_view key) {
    const Json* value = member(args, key);
    // Booleans are caught before readWholeNumber, which would refuse them as not being numbers.
    if (value && value->is_boolean())
        return value->get<bool>() ? 1 : 0;
    return readWholeNumber(args, key);
}

std::vector<ColorInput> readColorList(const Json& args, std::string_view key) {
    std::vector<ColorInput> colors;
    const Json* list = readArray(args, key);
    if (!list)
        return colors;
    for (const Json& item : *list) {
        if (item.is_string()) {
            colors.push_back(ColorInput::named(item.get<std::string>()));
            continue;
        }
        if (!item.is_object())
            continue;
        // Components go through readInteger, so a fraction such as 127.5 or a missing component
        // drops the whole item, while 300 is kept and clamped to 255.
        const auto r = readInteger(item, "r");
        const auto g = readInteger(item, "g");
        const auto b = readInteger(item, "b");
        if (!r || !g || !b)
            continue;
        auto byte = [](std::int64_t v) { return static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, 0, 255)); };
        colors.push_back(ColorInput::rgb(byte(*r), byte(*g), byte(*b)));
    }
    return colors;
}

std::optional<std::uint8_t> channelByte(const Json& value) {
    if (const auto whole = integerValue(value))
        return static_cast<std::uint8_t>(std::clamp<std::int64_t>(*whole, 0, 255));
    // An unsigned value gets here only after integerValue refused it, so it exceeds the signed
    // maximum and its clamped result is known without converting it.
    if (value.is_number_unsigned())  // beyond the signed range
        return std::uint8_t(255);
    if (!value.is_number())
        return std::nullopt;
    // What is left is fractional, too large for 64 bits or not finite. 127.5 rounds to 128, -2.5
    // rounds to -3 and clamps to 0.
    const double d = value.get<double>();
    if (std::isnan(d))
        return std::nullopt;
    // std::round rounds halves away from zero; clamping in double holds for 1e300 too.
    return static_cast<std::uint8_t>(std::clamp(std::round(d), 0.0, 255.0));
}

}  // namespace velumbra::ToolArguments

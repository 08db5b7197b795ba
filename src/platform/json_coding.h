#pragma once
// The JSON conventions every stored record follows:
// - an enumeration without payload is its case name; an unknown name is a decode error;
// - an optional field is written only when present and reads as absent when missing or null;
// - an enumeration with payload is {"caseName": {"_0": payload}} (or the payload's fields);
// - records are strict (every field required) and ignore members that are not fields;
// - integer fields reject non-integers and out-of-range values;
// - NaN and infinities are never written.

#include <QString>

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace velumbra {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

class DecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class EncodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------------------------------
// Enumerations without payload

// Declares the strict name table of an enum class and its JSON coding, in declaration order:
//   VELUMBRA_JSON_ENUM(DimmerCurve, {{DimmerCurve::linear, "linear"}, {DimmerCurve::square, "square"}})
// Use it in the enum's own namespace.
#define VELUMBRA_JSON_ENUM(EnumType, ...)                                                            \
    inline const auto& velumbraEnumTable(EnumType) {                                                 \
        static const std::vector<std::pair<EnumType, std::string_view>> table = __VA_ARGS__;        \
        return table;                                                                                \
    }                                                                                                \
    inline constexpr std::string_view velumbraEnumTypeName(EnumType) { return #EnumType; }           \
    template <typename BasicJsonType>                                                                \
    void to_json(BasicJsonType& j, const EnumType& e) {                                              \
        j = std::string(::velumbra::enumName(e));                                                    \
    }                                                                                                \
    template <typename BasicJsonType>                                                                \
    void from_json(const BasicJsonType& j, EnumType& e) {                                            \
        e = ::velumbra::enumFromJson<EnumType>(j);                                                   \
    }

template <typename E>
std::string_view enumName(E value) {
    for (const auto& [v, name] : velumbraEnumTable(E{}))
        if (v == value)
            return name;
    return {};
}

template <typename E>
std::optional<E> enumFromName(std::string_view name) {
    for (const auto& [v, n] : velumbraEnumTable(E{}))
        if (n == name)
            return v;
    return std::nullopt;
}

// Every case, in declaration order.
template <typename E>
std::vector<E> allCases() {
    std::vector<E> cases;
    for (const auto& entry : velumbraEnumTable(E{}))
        cases.push_back(entry.first);
    return cases;
}

template <typename E, typename BasicJsonType>
E enumFromJson(const BasicJsonType& j) {
    if (!j.is_string())
        throw DecodeError(std::string("Expected a String value for ") + std::string(velumbraEnumTypeName(E{})));
    const auto& text = j.template get_ref<const std::string&>();
    if (auto value = enumFromName<E>(text))
        return *value;
    throw DecodeError("Cannot initialize " + std::string(velumbraEnumTypeName(E{})) + " from invalid String value "
                      + text);
}

// ---------------------------------------------------------------------------------------
// Scalars

template <typename T>
    requires std::integral<T> && (!std::same_as<T, bool>)
T decodeInteger(const Json& j, std::string_view what = "value") {
    auto fail = [&](const char* why) -> T {
        throw DecodeError(std::string(what) + ": " + why);
    };
    if (j.is_number_unsigned()) {
        const auto v = j.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
            return fail("number does not fit");
        return static_cast<T>(v);
    }
    if (j.is_number_integer()) {
        const auto v = j.get<std::int64_t>();
        if constexpr (std::is_unsigned_v<T>) {
            if (v < 0 || static_cast<std::uint64_t>(v) > std::numeric_limits<T>::max())
                return fail("number does not fit");
        } else {
            if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max())
                return fail("number does not fit");
        }
        return static_cast<T>(v);
    }
    if (j.is_number_float()) {
        // 2.0 is an integer written with a fraction; 2.5 is not an integer.
        const double d = j.get<double>();
        if (!std::isfinite(d) || std::trunc(d) != d)
            return fail("expected an integer");
        // The bounds are powers of two, exact as doubles: the minimum itself and the first
        // value above the maximum (double(INT64_MAX) rounds up to 2^63, which does not fit).
        const double upperExclusive = std::ldexp(1.0, std::numeric_limits<T>::digits);
        if (d < static_cast<double>(std::numeric_limits<T>::min()) || d >= upperExclusive)
            return fail("number does not fit");
        return static_cast<T>(d);
    }
    return fail("expected an integer");
}

inline double decodeDouble(const Json& j, std::string_view what = "value") {
    if (!j.is_number())
        throw DecodeError(std::string(what) + ": expected a number");
    const double d = j.get<double>();
    if (!std::isfinite(d))
        throw DecodeError(std::string(what) + ": number is not finite");
    return d;
}

// ---------------------------------------------------------------------------------------
// Reading outside input

// The deepest nesting of arrays and objects accepted from a file, a stored record or a peer.
// Every walk over a value recurses (copies, dumps, decoders, comparisons), so a deeper value
// could exhaust the stack; no record of ours comes near this.
inline constexpr std::size_t kMaxJsonDepth = 64;

// Parses JSON text read from disk or the network. Throws DecodeError when the text is not
// one JSON value or nests arrays and objects deeper than `maxDepth`.
Json parseJson(std::string_view text, std::size_t maxDepth = kMaxJsonDepth);
// The same for CBOR bytes.
Json parseCbor(std::string_view bytes, std::size_t maxDepth = kMaxJsonDepth);

// Throws EncodeError for NaN and infinities, which JSON cannot carry.
inline double finiteForJson(double value, std::string_view what = "value") {
    if (!std::isfinite(value))
        throw EncodeError(std::string(what) + ": a non-finite number cannot be written as JSON");
    return value;
}

// A Float as the shortest decimal that reads back as the same Float (0.3, not
// 0.30000001192092896); throws EncodeError for NaN and infinities.
Json shortestFloatJson(float value, std::string_view what = "value");

// Throws EncodeError when any number in the tree is not finite.
void requireFinite(const Json& j);
// Serialises after checking every number is finite.
std::string dumpJson(const Json& j, int indent = -1);

// Decodes any value with the strict rules above (integers, doubles, bools, strings, QString,
// enums and records through their from_json).
template <typename T>
T decodeValue(const Json& j, std::string_view what = "value") {
    if constexpr (std::same_as<T, bool>) {
        if (!j.is_boolean())
            throw DecodeError(std::string(what) + ": expected a Boolean");
        return j.get<bool>();
    } else if constexpr (std::integral<T>) {
        return decodeInteger<T>(j, what);
    } else if constexpr (std::floating_point<T>) {
        const double d = decodeDouble(j, what);
        // Narrowing a value beyond the type's range would give an infinity that cannot be written back.
        if (std::fabs(d) > static_cast<double>(std::numeric_limits<T>::max()))
            throw DecodeError(std::string(what) + ": number does not fit");
        return static_cast<T>(d);
    } else if constexpr (std::same_as<T, std::string>) {
        if (!j.is_string())
            throw DecodeError(std::string(what) + ": expected a String");
        return j.get<std::string>();
    } else if constexpr (std::same_as<T, QString>) {
        if (!j.is_string())
            throw DecodeError(std::string(what) + ": expected a String");
        return QString::fromStdString(j.get_ref<const std::string&>());
    } else {
        try {
            return j.get<T>();
        } catch (const DecodeError& e) {
            throw DecodeError(std::string(what) + ": " + e.what());
        } catch (const nlohmann::json::exception& e) {
            throw DecodeError(std::string(what) + ": " + e.what());
        }
    }
}

// ---------------------------------------------------------------------------------------
// Fields of records

// The value of a required field. Throws DecodeError when it is missing (null counts as
// missing for optional fields only) or of the wrong kind.
template <typename T>
T requireField(const Json& object, std::string_view key) {
    if (!object.is_object())
        throw DecodeError("Expected an object");
    auto it = object.find(key);
    if (it == object.end())
        throw DecodeError("Missing field \"" + std::string(key) + "\"");
    return decodeValue<T>(*it, "Field \"" + std::string(key) + "\"");
}

// The value of an optional field: absent when missing or null.
template <typename T>
std::optional<T> optionalField(const Json& object, std::string_view key) {
    if (!object.is_object())
        throw DecodeError("Expected an object");
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    return decodeValue<T>(*it, "Field \"" + std::string(key) + "\"");
}

// A field with a fallback when missing or null (lenient records).
template <typename T>
T fieldOr(const Json& object, std::string_view key, T fallback) {
    auto value = optionalField<T>(object, key);
    return value ? std::move(*value) : std::move(fallback);
}

template <typename T>
Json encodeValue(const T& value) {
    if constexpr (std::same_as<T, QString>) {
        return value.toStdString();
    } else if constexpr (std::floating_point<T>) {
        return finiteForJson(static_cast<double>(value));
    } else {
        return Json(value);
    }
}

// Writes `value` under `key` only when present.
template <typename T>
void putOptional(Json& object, std::string_view key, const std::optional<T>& value) {
    if (value)
        object[std::string(key)] = encodeValue(*value);
}

// ---------------------------------------------------------------------------------------
// Enumerations with payload: {"caseName": {"_0": payload}}

// {"name": {"_0": payload}}
Json encodeCase(std::string_view name, Json payload);
// {"name": fields} for cases with named fields, {"name": {}} for cases without.
Json encodeCaseFields(std::string_view name, Json fields = Json::object());

struct DecodedCase {
    std::string name;
    const Json* body;  // the object under the case name

    // The "_0" payload; throws DecodeError when missing.
    const Json& payload() const;
};

// Splits {"name": {...}}; throws DecodeError unless it is an object with exactly one member
// whose value is an object.
DecodedCase decodeCase(const Json& j, std::string_view typeName);

// Splits an object in which only the given case names count: other members are ignored, and
// anything but exactly one case name fails with "Invalid number of keys found, expected one.".
DecodedCase decodeCaseAmong(const Json& j, std::string_view typeName, std::initializer_list<std::string_view> caseNames);

}  // namespace velumbra

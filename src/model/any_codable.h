#pragma once
// One JSON value of any kind inside an otherwise typed record (log entry metadata).
// Decoding tries, in order: integer, double, Boolean, text, list, map; anything else is
// null. Values of kinds outside that table are written as their text.

#include "platform/json_coding.h"

#include <fmt/format.h>

#include <concepts>
#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

namespace velumbra {

class AnyCodable {
public:
    enum class Kind { integer, floating, boolean, text, list, map, null };

    AnyCodable() : value_(nullptr) {}
    AnyCodable(std::nullptr_t) : value_(nullptr) {}
    // The plain signed integers of this code base are 64-bit integers; other widths
    // (short, unsigned, char) are "another kind" and become text.
    template <typename T>
        requires(std::same_as<T, int> || std::same_as<T, long> || std::same_as<T, long long>)
    AnyCodable(T v) : value_(static_cast<std::int64_t>(v)) {}
    AnyCodable(double v) : value_(v) {}
    AnyCodable(bool v) : value_(v) {}
    AnyCodable(const char* v) : value_(std::string(v)) {}
    AnyCodable(std::string v) : value_(std::move(v)) {}
    AnyCodable(const std::vector<AnyCodable>& list);
    AnyCodable(const std::map<std::string, AnyCodable>& map);
    // Any other value: kept as its text description.
    static AnyCodable describing(std::string description);
    template <typename T>
        requires requires(const T& t) { fmt::format("{}", t); }
    static AnyCodable describing(const T& value) {
        return describing(fmt::format("{}", value));
    }

    // Builds from decoded JSON by the kind order above. Throws DecodeError for a value that
    // nests arrays and maps deeper than `kMaxJsonDepth`.
    static AnyCodable fromJson(const Json& j);

    Kind kind() const;
    // The held value as JSON (integers, doubles, Booleans, texts, arrays, objects, null).
    const Json& value() const { return value_; }

    // Throws EncodeError for a non-finite double.
    Json toJson() const;

private:
    Json value_;
};

inline void to_json(Json& j, const AnyCodable& v) { j = v.toJson(); }
inline void from_json(const Json& j, AnyCodable& v) { v = AnyCodable::fromJson(j); }

}  // namespace velumbra

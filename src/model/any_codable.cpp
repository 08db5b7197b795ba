/*
 * Holds a JSON value of any kind in one normal form and gives it back as JSON. Decoded input goes
 * through a recursive walk that rebuilds arrays and objects element by element, settles the number
 * kind and counts the nesting. The list and map constructors skip that walk and copy the values
 * their elements already hold. The kind is read from the stored JSON type, so it needs no tag of
 * its own that could drift from the value.
 */
#include "model/any_codable.h"

#include <limits>

namespace velumbra {
namespace {

void requireDepth(std::size_t depth) {
    // The outermost container has depth 0, so exactly kMaxJsonDepth levels pass and the next one
    // throws. Scalars are not checked, as they add no level.
    if (depth >= kMaxJsonDepth)
        throw DecodeError(fmt::format("The value nests deeper than {} levels", kMaxJsonDepth));
}

// Normalises a decoded JSON value: integers that fit a signed 64-bit integer stay integers,
// larger unsigned numbers become doubles (the integer reading fails, the double one succeeds).
// Values nested deeper than outside input may be are refused before the walk goes down.
Json normalise(const Json& j, std::size_t depth = 0) {
    switch (j.type()) {
    case Json::value_t::number_integer:
    case Json::value_t::number_float:
    case Json::value_t::boolean:
    case Json::value_t::string:
        return j;
    case Json::value_t::number_unsigned: {
        const auto u = j.get<std::uint64_t>();
        // 2 may arrive as unsigned and is stored signed; 18446744073709551615 is above the signed
        // maximum and becomes the double 1.8446744073709552e+19, losing its last digits.
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return Json(static_cast<std::int64_t>(u));
        return Json(static_cast<double>(u));
    }
    case Json::value_t::array: {
        requireDepth(depth);
        Json out = Json::array();
        for (const auto& element : j)
            out.push_back(normalise(element, depth + 1));
        return out;
    }
    case Json::value_t::object: {
        requireDepth(depth);
        Json out = Json::object();
        for (auto it = j.begin(); it != j.end(); ++it)
            out[it.key()] = normalise(it.value(), depth + 1);
        return out;
    }
    // Null lands here, as do the JSON library's binary and discarded kinds.
    default:
        return nullptr;
    }
}

}  // namespace

AnyCodable::AnyCodable(const std::vector<AnyCodable>& list) : value_(Json::array()) {
    for (const auto& element : list)
        value_.push_back(element.value_);
}

AnyCodable::AnyCodable(const std::map<std::string, AnyCodable>& map) : value_(Json::object()) {
    for (const auto& [key, element] : map)
        value_[key] = element.value_;
}

AnyCodable AnyCodable::describing(std::string description) {
    AnyCodable v;
    v.value_ = std::move(description);
    return v;
}

AnyCodable AnyCodable::fromJson(const Json& j) {
    AnyCodable v;
    v.value_ = normalise(j);
    return v;
}

AnyCodable::Kind AnyCodable::kind() const {
    switch (value_.type()) {
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        return Kind::integer;
    case Json::value_t::number_float:
        return Kind::floating;
    case Json::value_t::boolean:
        return Kind::boolean;
    case Json::value_t::string:
        return Kind::text;
    case Json::value_t::array:
        return Kind::list;
    case Json::value_t::object:
        return Kind::map;
    default:
        return Kind::null;
    }
}

Json AnyCodable::toJson() const {
    // Checked on the way out because JSON has no notation for NaN or infinity; holding such a
    // double is allowed, encoding it throws.
    requireFinite(value_);
    return value_;
}

}  // namespace velumbra

/*
 * Parses, checks and writes JSON values, and wraps and unwraps enumeration cases with payload.
 * Text and CBOR share one path: the parser sends events to a builder that assembles the value and
 * stops at a depth limit, and every failure leaves as a DecodeError. Writing goes the other way,
 * with a walk over the whole tree that refuses non-finite numbers before anything is serialised.
 * The case decoders return pointers into the value they were given, so that value must outlive
 * their result.
 */
#include "platform/json_coding.h"

#include <fmt/format.h>

#include <charconv>

namespace velumbra {

namespace {

// Builds the value from parser events like nlohmann's own DOM builder, and stops the parser
// before it descends past `maxDepth` (its binary readers recurse once per level).
class DepthLimitedBuilder {
public:
    DepthLimitedBuilder(Json& root, std::size_t maxDepth) : root_(root), maxDepth_(maxDepth) {}

    bool null() { return scalar(nullptr); }
    bool boolean(bool value) { return scalar(value); }
    bool number_integer(Json::number_integer_t value) { return scalar(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return scalar(value); }
    bool number_float(Json::number_float_t value, const Json::string_t&) { return scalar(value); }
    bool string(Json::string_t& value) { return scalar(std::move(value)); }
    bool binary(Json::binary_t& value) { return scalar(Json(std::move(value))); }

    // The size is ignored: the parser passes -1 when it is unknown, as for JSON text.
    bool start_object(std::size_t) { return open(Json::object()); }
    // Creates the member, or finds it when the key repeats, and the next value overwrites it:
    // {"a":1,"a":2} becomes {"a":2}.
    bool key(Json::string_t& name) {
        pendingMember_ = &(*stack_.back())[std::move(name)];
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_array() { return close(); }

    // Returning false makes sax_parse return false instead of throwing; the message is kept for
    // parseWithLimit.
    bool parse_error(std::size_t, const std::string&, const Json::exception& error) {
        error_ = error.what();
        return false;
    }

    const std::string& error() const { return error_; }

private:
    bool scalar(Json value) {
        put(std::move(value));
        return true;
    }
    // Stores a value where the parser currently stands (root, end of the open array, or pending
    // member) and returns its final address, which open() pushes on the stack. These addresses
    // stay valid because a parent array gets no new element while one of its children is open.
    Json* put(Json value) {
        if (stack_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Json& container = *stack_.back();
        if (container.is_array()) {
            container.push_back(std::move(value));
            return &container.back();
        }
        *pendingMember_ = std::move(value);
        return pendingMember_;
    }
    bool open(Json container) {
        // The stack holds the containers that are still open. With a limit of 2, [[1]] opens at
        // sizes 0 and 1 and passes, while a third "[" arrives at size 2 and is refused before the
        // parser descends.
        if (stack_.size() >= maxDepth_) {
            error_ = fmt::format("the value nests deeper than {} levels", maxDepth_);
            return false;
        }
        stack_.push_back(put(std::move(container)));
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }

    Json& root_;
    std::size_t maxDepth_;
    std::vector<Json*> stack_;
    Json* pendingMember_ = nullptr;
    std::string error_;
};

Json parseWithLimit(std::string_view input, std::size_t maxDepth, nlohmann::json::input_format_t format) {
    Json result;
    DepthLimitedBuilder builder(result, maxDepth);
    const char* begin = input.data();
    const char* end = input.data() + input.size();
    bool complete = false;
    // Failure comes in two forms: an exception from the library, or false after the builder
    // stopped or the input was malformed. Both become DecodeError, so callers have one type to
    // catch.
    try {
        complete = Json::sax_parse(begin, end, &builder, format);
    } catch (const Json::exception& e) {
        throw DecodeError(e.what());
    }
    if (!complete)
        throw DecodeError(builder.error().empty() ? std::string("the input is not complete") : builder.error());
    return result;
}

}  // namespace

Json parseJson(std::string_view text, std::size_t maxDepth) {
    return parseWithLimit(text, maxDepth, nlohmann::json::input_format_t::json);
}

Json parseCbor(std::string_view bytes, std::size_t maxDepth) {
    return parseWithLimit(bytes, maxDepth, nlohmann::json::input_format_t::cbor);
}

Json shortestFloatJson(float value, std::string_view what) {
    // Must come first, as "inf" and "nan" are texts that from_chars would read back without
    // complaint.
    finiteForJson(static_cast<double>(value), what);
    // Formatting as float gives the shortest digits for that type, and reading them as double
    // keeps them: 0.3f becomes "0.3" and then the double 0.3. A direct cast would carry the
    // float's rounding error into the output.
    const auto text = fmt::format("{}", value);
    double shortest = 0;
    std::from_chars(text.data(), text.data() + text.size(), shortest);
    return shortest;
}

void requireFinite(const Json& j) {
    switch (j.type()) {
    case Json::value_t::number_float:
        finiteForJson(j.get<double>());
        break;
    case Json::value_t::array:
    case Json::value_t::object:
        // Iterating over an object yields its member values, so one loop serves both arrays and
        // objects.
        for (const auto& element : j)
            requireFinite(element);
        break;
    default:
        break;
    }
}

std::string dumpJson(const Json& j, int indent) {
    // Without this check the library would write NaN and infinities as null, losing the number
    // silently.
    requireFinite(j);
    // Invalid UTF-8 in a string is replaced by U+FFFD; the library's default would throw. A
    // negative indent gives a single line.
    return j.dump(indent, ' ', false, Json::error_handler_t::replace);
}

// encodeCase("level", 3) gives {"level":{"_0":3}}.
Json encodeCase(std::string_view name, Json payload) {
    Json body = Json::object();
    body["_0"] = std::move(payload);
    Json out = Json::object();
    out[std::string(name)] = std::move(body);
    return out;
}

// The fields sit directly under the case name, without "_0", so payload() would throw for such a
// case; read its fields through `body`.
Json encodeCaseFields(std::string_view name, Json fields) {
    Json out = Json::object();
    out[std::string(name)] = std::move(fields);
    return out;
}

const Json& DecodedCase::payload() const {
    auto it = body->find("_0");
    if (it == body->end())
        throw DecodeError("Missing payload \"_0\" of case " + name);
    return *it;
}

DecodedCase decodeCase(const Json& j, std::string_view typeName) {
    // Exactly one member also guarantees that begin() below points at something.
    if (!j.is_object() || j.size() != 1)
        throw DecodeError("Expected an object with exactly one case for " + std::string(typeName));
    auto it = j.begin();
    if (!it.value().is_object())
        throw DecodeError("Expected an object under case " + it.key() + " of " + std::string(typeName));
    return DecodedCase{it.key(), &it.value()};
}

DecodedCase decodeCaseAmong(const Json& j, std::string_view typeName, std::initializer_list<std::string_view> caseNames) {
    if (!j.is_object())
        throw DecodeError("Expected an object for " + std::string(typeName));
    const Json* body = nullptr;
    std::string name;
    int found = 0;
    // Looks up the known names instead of walking the object, so {"level":{},"note":1} still
    // decodes as "level" when "note" is not among them.
    for (const auto caseName : caseNames) {
        auto it = j.find(caseName);
        if (it == j.end())
            continue;
        ++found;
        name = std::string(caseName);
        body = &*it;
    }
    // Has to stand before the next check: with no match `body` is still null, and with two it
    // would hold merely the last one found.
    if (found != 1)
        throw DecodeError("Invalid number of keys found, expected one.");
    if (!body->is_object())
        throw DecodeError("Expected an object under case " + name + " of " + std::string(typeName));
    return DecodedCase{std::move(name), body};
}

}  // namespace velumbra

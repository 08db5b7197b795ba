/*
 * Turns handler results and exceptions into HTTP replies, and reads typed parameters out of a
 * request's JSON. A reader fetches its member with find and checks or converts it. Required forms
 * answer a failure with an MCPHandlerError of status 400, while optional forms mostly return none.
 * errorResponse maps that exception back to its status and message, and other exceptions become a
 * 500.
 */
#include "bridge/mcp_bridge_replies.h"

#include <cmath>
#include <limits>

namespace velumbra {

namespace MCPBridgeReplies {

const Logger& modelsLog() {
    // Built at the first call and shared from then on, so it does not depend on the order in which
    // static objects of different files are initialised.
    static const Logger logger("com.velumbra", "MCPBridgeModels");
    return logger;
}

HTTPResponse failure(int status, std::string_view message) {
    HTTPResponse response;
    response.status = status;
    try {
        response.jsonData = writeJson(Json{{"ok", false}, {"error", std::string(message)}});
    } catch (const std::exception&) {
        // The other reply builders fall back on this function, so a message that cannot be written
        // as JSON must not throw again; the reply keeps its status and has an empty body.
        response.jsonData.clear();
    }
    return response;
}

HTTPResponse okResponse(Json result) {
    // Only an object can take the ok key. A list, a number or null is replaced by {} and its
    // content is dropped.
    if (!result.is_object())
        result = Json::object();
    // Set after the handler has finished, so an "ok" of its own is overwritten.
    result["ok"] = true;
    try {
        HTTPResponse response;
        response.jsonData = writeJson(result);
        return response;
    } catch (const std::exception& e) {
        return failure(500, std::string("Internal error: ") + e.what());
    }
}

HTTPResponse errorResponse(const std::exception& error) {
    // The cast also matches classes derived from MCPHandlerError, which keep their own status.
    if (const auto* handlerError = dynamic_cast<const MCPHandlerError*>(&error))
        return failure(handlerError->status(), handlerError->what());
    return failure(500, std::string("Internal error: ") + error.what());
}

HTTPResponse errorResponse(std::exception_ptr error) {
    try {
        // An exception_ptr cannot be inspected directly; rethrowing lets the catch clauses see the
        // real type. It must not be null, as rethrowing a null one is undefined.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return errorResponse(e);
    } catch (...) {
        return failure(500, "Internal error: unknown error");
    }
}

}  // namespace MCPBridgeReplies

namespace MCPBridgeParams {

namespace {

// The result points into params and is valid only while params lives unchanged. Params that are
// not an object act as if the key were absent. A key holding null is found, and the type checks of
// the readers then turn it down.
const Json* find(std::string_view key, const Json& params) {
    if (!params.is_object())
        return nullptr;
    const auto it = params.find(std::string(key));
    return it == params.end() ? nullptr : &*it;
}

// Because this never returns, the required readers can use their value right after the check.
[[noreturn]] void missing(std::string_view key, std::string_view suffix = "") {
    throw MCPHandlerError("Missing or invalid '" + std::string(key) + "'" + std::string(suffix), 400);
}

// A number or a boolean (1 or 0) as a double; none for any other JSON type.
std::optional<double> numberOf(const Json* value) {
    if (!value)
        return std::nullopt;
    if (value->is_boolean())
        return value->get<bool>() ? 1.0 : 0.0;
    if (!value->is_number())
        return std::nullopt;
    return value->get<double>();
}

std::optional<float> asFloat(std::optional<double> d) {
    // A value beyond float's range would become an infinity that no handler can use.
    if (!d || !std::isfinite(*d) || std::fabs(*d) > double(std::numeric_limits<float>::max()))
        return std::nullopt;
    // The range check has to come first, since casting a double such as 1e39 that float cannot
    // hold is undefined.
    return static_cast<float>(*d);
}

std::optional<std::int64_t> wholeOf(const Json* value) {
    if (!value)
        return std::nullopt;
    if (value->is_boolean())
        return value->get<bool>() ? 1 : 0;
    if (!value->is_number())
        return std::nullopt;
    // decodeInteger accepts 3.0 as 3 but throws for 12.5 and for 2^63. Turning that into none
    // leaves the caller to choose between a 400 and an empty optional.
    try {
        return decodeInteger<std::int64_t>(*value);
    } catch (const DecodeError&) {
        return std::nullopt;
    }
}

// None: not a list of strings. Throws the key's 400 for a list over the limit.
std::optional<std::vector<std::string>> stringsOf(std::string_view key, const Json* value) {
    if (!value || !value->is_array())
        return std::nullopt;
    // Checked before memory is reserved or an element is read, so the limit bounds the work spent
    // on one list.
    if (value->size() > kMaxListEntries)
        missing(key, ": at most " + std::to_string(kMaxListEntries) + " entries");
    std::vector<std::string> out;
    out.reserve(value->size());
    for (const Json& element : *value) {
        // One element of another type refuses the whole list: ["a",1] gives none, not ["a"].
        if (!element.is_string())
            return std::nullopt;
        out.push_back(element.get<std::string>());
    }
    return out;
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

std::string requireString(std::string_view key, const Json& params) {
    const Json* value = find(key, params);
    if (!value || !value->is_string())
        missing(key);
    return value->get<std::string>();
}

std::int64_t requireInt(std::string_view key, const Json& params) {
    const auto whole = wholeOf(find(key, params));
    if (!whole)
        missing(key);
    return *whole;
}

float requireFloat(std::string_view key, const Json& params) {
    const auto f = asFloat(numberOf(find(key, params)));
    if (!f)
        missing(key, " (number)");
    return *f;
}

double requireDouble(std::string_view key, const Json& params) {
    const auto d = numberOf(find(key, params));
    if (!d || !std::isfinite(*d))
        missing(key, " (number)");
    return *d;
}

std::vector<std::string> requireStringArray(std::string_view key, const Json& params) {
    auto strings = stringsOf(key, find(key, params));
    if (!strings)
        missing(key);
    // Without the move, returning the content of the optional would copy the whole list.
    return std::move(*strings);
}

std::optional<bool> optionalBool(std::string_view key, const Json& params) {
    const Json* value = find(key, params);
    if (!value)
        return std::nullopt;
    if (value->is_boolean())
        return value->get<bool>();
    if (value->is_number())
        return value->get<double>() != 0.0;
    return std::nullopt;
}

// Stricter than optionalBool: the number 1 gives none here and true there.
std::optional<bool> optionalBoolean(std::string_view key, const Json& params) {
    const Json* value = find(key, params);
    if (!value || !value->is_boolean())
        return std::nullopt;
    return value->get<bool>();
}

// An unusable value looks the same as an absent one: the text "0.5" and the number 1e39 both give
// none.
std::optional<float> optionalFloat(std::string_view key, const Json& params) {
    return asFloat(numberOf(find(key, params)));
}

std::optional<double> optionalDouble(std::string_view key, const Json& params) {
    const auto d = numberOf(find(key, params));
    if (!d || !std::isfinite(*d))
        return std::nullopt;
    return d;
}

std::optional<std::int64_t> optionalWhole(std::string_view key, const Json& params) {
    return wholeOf(find(key, params));
}

std::optional<std::int64_t> optionalTruncatedInt(std::string_view key, const Json& params) {
    const Json* value = find(key, params);
    // Integers skip the path through double, which would round those above 2^53: 9007199254740993
    // would come back as 9007199254740992.
    if (value && value->is_number_integer()) {
        if (value->is_number_unsigned()) {
            // Capped while still unsigned, because 2^63 fits uint64 but would turn negative when
            // cast to int64.
            const auto u = value->get<std::uint64_t>();
            return u > std::uint64_t(std::numeric_limits<std::int64_t>::max()) ? std::numeric_limits<std::int64_t>::max()
                                                                                : std::int64_t(u);
        }
        return value->get<std::int64_t>();
    }
    const auto d = numberOf(value);
    // Infinities pass on to the saturation below; only NaN has no limit to go to.
    if (!d || std::isnan(*d))
        return std::nullopt;
    // 2^63 is exact as a double; anything at or beyond it saturates.
    if (*d >= std::ldexp(1.0, 63))
        return std::numeric_limits<std::int64_t>::max();
    if (*d <= -std::ldexp(1.0, 63))
        return std::numeric_limits<std::int64_t>::min();
    // Both limits have been handled, so the cast is defined; -7.9 gives -7.
    return static_cast<std::int64_t>(std::trunc(*d));
}

std::optional<std::string> optionalString(std::string_view key, const Json& params) {
    const Json* value = find(key, params);
    if (!value || !value->is_string())
        return std::nullopt;
    return value->get<std::string>();
}

std::optional<std::vector<std::string>> optionalStringArray(std::string_view key, const Json& params) {
    return stringsOf(key, find(key, params));
}

// Lends a pointer into params rather than copying, so it must not be kept longer than params.
const Json* optionalObject(std::string_view key, const Json& params) {
    const Json* value = find(key, params);
    return value && value->is_object() ? value : nullptr;
}

std::optional<QUuid> parseUUID(std::string_view text) {
    // QUuid's own parser also takes other spellings, such as text in braces; the length and
    // position checks leave one form, with letter case free.
    if (text.size() != 36)
        return std::nullopt;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? text[i] != '-' : !isHexDigit(text[i]))
            return std::nullopt;
    }
    // fromString signals failure only by a null UUID, which is itself a possible value, so the
    // shape is settled beforehand. The length is passed because a string_view need not end in a
    // NUL.
    return QUuid::fromString(QLatin1String(text.data(), qsizetype(text.size())));
}

// Upper case however the id was first spelled, so two texts from here are equal exactly when their
// ids are.
std::string uuidText(const QUuid& id) {
    return id.toString(QUuid::WithoutBraces).toUpper().toStdString();
}

}  // namespace MCPBridgeParams

}  // namespace velumbra

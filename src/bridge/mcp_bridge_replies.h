#pragma once
// The replies of the bridge's routes ("ok": true with the result keys, or "ok": false with an
// error), the error handlers throw, the body-parameter readers, and the conversion of records
// to JSON for replies.

#include "bridge/http_message.h"
#include "platform/json_coding.h"
#include "platform/json_writer.h"
#include "platform/log.h"

#include <QUuid>

#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velumbra {

// A failure a handler reports to the client: the text under "error" and the status.
class MCPHandlerError : public std::runtime_error {
public:
    MCPHandlerError(std::string message, int status = 400) : std::runtime_error(message), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

namespace MCPBridgeReplies {

// Compact JSON as the replies write it (platform/json_writer.h).
using velumbra::writeJson;

// The handler's result object with "ok": true (replacing any "ok" it held), status 200. A
// result that cannot be written (a non-finite number) gives the 500 error reply instead of a
// success without a body.
HTTPResponse okResponse(Json result = Json::object());
// MCPHandlerError: its status and message; anything else: 500 "Internal error: " + what().
HTTPResponse errorResponse(const std::exception& error);
HTTPResponse errorResponse(std::exception_ptr error);
// {"ok": false, "error": message} with the given status.
HTTPResponse failure(int status, std::string_view message);

const Logger& modelsLog();

}  // namespace MCPBridgeReplies

// Body-parameter readers. The required ones throw MCPHandlerError 400 naming the key; the
// optional ones never fail: a value of another JSON type (null included) counts as absent.
// Numbers: true and false read as 1 and 0 in every number reader; a value that is not finite at
// the reader's width (1e39 as a float) is refused, or absent for an optional reader.
namespace MCPBridgeParams {

// A list longer than this is refused with the key's 400, optional or not: handlers match lists
// against the show and must not be made to walk millions of entries on the main thread.
inline constexpr std::size_t kMaxListEntries = 10000;

std::string requireString(std::string_view key, const Json& params);
// A whole value within the signed 64-bit range (3.0 passes; 12.5 and 2^63 do not).
std::int64_t requireInt(std::string_view key, const Json& params);
float requireFloat(std::string_view key, const Json& params);
double requireDouble(std::string_view key, const Json& params);
// A JSON array of strings (the empty one included), in order.
std::vector<std::string> requireStringArray(std::string_view key, const Json& params);

// true/false as themselves, a number as "not zero"; anything else none.
std::optional<bool> optionalBool(std::string_view key, const Json& params);
// A JSON boolean only.
std::optional<bool> optionalBoolean(std::string_view key, const Json& params);
std::optional<float> optionalFloat(std::string_view key, const Json& params);
std::optional<double> optionalDouble(std::string_view key, const Json& params);
// As requireInt accepts; a fractional or out-of-range number counts as absent.
std::optional<std::int64_t> optionalWhole(std::string_view key, const Json& params);
// Any number, its fraction dropped toward zero, saturated at the 64-bit limits.
std::optional<std::int64_t> optionalTruncatedInt(std::string_view key, const Json& params);
std::optional<std::string> optionalString(std::string_view key, const Json& params);
// As requireStringArray accepts; over kMaxListEntries still fails with the key's 400.
std::optional<std::vector<std::string>> optionalStringArray(std::string_view key, const Json& params);
// A JSON object.
const Json* optionalObject(std::string_view key, const Json& params);

// The one UUID text form requests may use: 36 characters, hyphens at 8, 13, 18 and 23, hex
// digits of either case elsewhere; nothing else (no braces, no blanks).
std::optional<QUuid> parseUUID(std::string_view text);
// The form UUIDs leave the bridge in: 36 characters, upper case.
std::string uuidText(const QUuid& id);

}  // namespace MCPBridgeParams

// A record as a JSON object or array for a reply, through its to_json. A record that cannot be
// written (a non-finite number, a root of the wrong kind) is logged and throws, so the route
// answers 500 "Internal error: " with the reason rather than a success without the record.
template <typename T>
Json encodableToDict(const T& record, std::string_view typeName) {
    Json value;
    try {
        value = record;
        requireFinite(value);
    } catch (const std::exception& e) {
        MCPBridgeReplies::modelsLog().error(
            QStringLiteral("encodableToDict failed for %1: %2")
                .arg(QString::fromUtf8(typeName.data(), qsizetype(typeName.size())), QString::fromUtf8(e.what())));
        throw EncodeError(std::string(typeName) + ": " + e.what());
    }
    if (!value.is_object()) {
        MCPBridgeReplies::modelsLog().error(QStringLiteral("encodableToDict: JSON root is not a dictionary for %1")
                                                .arg(QString::fromUtf8(typeName.data(), qsizetype(typeName.size()))));
        throw EncodeError(std::string(typeName) + ": JSON root is not a dictionary");
    }
    return value;
}

template <typename T>
Json encodableToArray(const std::vector<T>& records, std::string_view typeName) {
    Json value = Json::array();
    try {
        for (const T& record : records)
            value.push_back(Json(record));
        requireFinite(value);
    } catch (const std::exception& e) {
        MCPBridgeReplies::modelsLog().error(
            QStringLiteral("encodableToArray failed for %1: %2")
                .arg(QString::fromUtf8(typeName.data(), qsizetype(typeName.size())), QString::fromUtf8(e.what())));
        throw EncodeError(std::string(typeName) + ": " + e.what());
    }
    return value;
}

}  // namespace velumbra

#pragma once
// Values of document fields, carried in nlohmann::json:
// - strings, 64-bit integers, doubles, booleans, null, arrays and maps as themselves;
// - bytes as a JSON binary value (`bytesValue` / `bytesFromValue`);
// - time stamps as the one-member object {"__timestamp__": {"seconds": s, "nanoseconds": n}}
//   (`Timestamp` converts to and from it);
// - the write markers `FieldValue::serverTimestamp()` and `FieldValue::deleteField()` as
//   {"__fieldValue__": "serverTimestamp" | "delete"}.
// Field names of the form "__name__" are reserved for these forms and refused elsewhere.
//
// Records map onto documents through their own to_json/from_json: `encodeDocument` drops the
// identifier field, `decodeDocument` fills it from the document's identifier.
#include "platform/json_coding.h"

#include <QByteArray>
#include <QDateTime>

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velumbra {

struct Timestamp {
    std::int64_t seconds = 0;      // since 1970-01-01 00:00:00 UTC
    std::int32_t nanoseconds = 0;  // 0 ..< 1e9

    static Timestamp now();
    static Timestamp fromSecondsSince1970(double seconds);
    // Seconds since 2001-01-01 00:00:00 UTC, the reference date of stored local dates.
    static Timestamp fromSecondsSinceReferenceDate(double seconds);
    static Timestamp fromDateTime(const QDateTime& dateTime);

    double secondsSince1970() const;
    double secondsSinceReferenceDate() const;
    QDateTime toDateTime() const;

    auto operator<=>(const Timestamp&) const = default;
    bool operator==(const Timestamp&) const = default;
};

void to_json(Json& j, const Timestamp& timestamp);
// Throws DecodeError unless a time stamp value between the years 1 and 9999.
void from_json(const Json& j, Timestamp& timestamp);

// The time stamp of a time stamp value; nothing for any other value, including one whose
// seconds lie outside the years 1 to 9999 or whose nanoseconds lie outside 0 to 999,999,999.
std::optional<Timestamp> timestampFromValue(const Json& value) noexcept;
bool isTimestampValue(const Json& value);

namespace FieldValue {
// Replaced by the database's time at the moment the write is applied.
Json serverTimestamp();
// Removes the field; allowed in merged sets and updates only.
Json deleteField();
bool isServerTimestamp(const Json& value);
bool isDeleteField(const Json& value);
}  // namespace FieldValue

Json bytesValue(const QByteArray& bytes);
bool isBytesValue(const Json& value);
QByteArray bytesFromValue(const Json& value);  // throws DecodeError unless a bytes value

// Document fields as text to keep on this computer, and back: bytes travel as the one-member
// object {"__bytes__": "<base64>"} (plain JSON has no bytes), every other value as itself.
// Nothing when the text does not read as JSON.
std::string documentDataText(const Json& fields);
std::optional<Json> documentDataFromText(std::string_view text);

// The order of values in queries: null < booleans < numbers < time stamps < strings < bytes
// < arrays < maps; numbers compare by value across integers and doubles.
int valueTypeOrder(const Json& value);
std::strong_ordering compareValues(const Json& a, const Json& b);

// The deepest level of a field: top-level fields are level 1, and each map or array puts its
// members one level deeper (the cloud service's limit).
inline constexpr std::size_t kMaxDocumentDepth = 20;

// The largest document the cloud service stores, counted its way: the name (each segment's
// UTF-8 bytes plus one, plus 16), every field name (bytes plus one) and value (strings bytes
// plus one, bytes their length, numbers and time stamps 8, booleans and null 1), plus 32.
inline constexpr std::size_t kMaxDocumentBytes = 1048576;
std::size_t documentStorageSize(const std::vector<std::string>& pathSegments, const Json& fields);
// Why the fields of a write to `pathSegments` are too large, if they are.
std::optional<std::string> documentSizeError(const std::vector<std::string>& pathSegments, const Json& fields);

// Checks the fields of a write: an object at the top, no empty or reserved field names, no
// markers inside arrays, the deletion marker only where `allowDelete`, finite numbers, no
// field deeper than `kMaxDocumentDepth`. Returns the reason when refused.
std::optional<std::string> documentDataError(const Json& data, bool allowDelete);
// The same for one field's value written at `level` (the number of segments of its dotted path).
std::optional<std::string> fieldValueError(const Json& value, std::string_view fieldPath, std::size_t level,
                                           bool allowDelete);

// Splits a dotted field path ("collaborators.u1.role"); nothing when a segment is empty.
std::optional<std::vector<std::string>> splitFieldPath(std::string_view fieldPath);
// The value at a dotted path, or null pointer when absent.
const Json* valueAtFieldPath(const Json& data, const std::vector<std::string>& path);

// The document fields of a record: its JSON encoding without the identifier field.
template <typename T>
Json encodeDocument(const T& record, std::string_view idField = "id") {
    Json data = record;
    if (!data.is_object())
        throw EncodeError("A document record must encode to an object");
    data.erase(std::string(idField));
    requireFinite(data);
    return data;
}

// The record of a document's fields, its identifier field filled from `documentId`.
// Throws DecodeError when the fields do not decode.
template <typename T>
T decodeDocument(const Json& data, const std::string& documentId, std::string_view idField = "id") {
    if (!data.is_object())
        throw DecodeError("The document has no fields");
    Json withId = data;
    withId[std::string(idField)] = documentId;
    try {
        return withId.get<T>();
    } catch (const DecodeError&) {
        throw;
    } catch (const nlohmann::json::exception& e) {
        throw DecodeError(e.what());
    }
}

}  // namespace velumbra

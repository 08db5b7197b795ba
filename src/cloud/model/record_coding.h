#pragma once
// The field rules shared by the cloud records: dates as the database's time stamps (held as
// seconds since 2001), the "…Data" fields as bytes, and a fresh identifier for a model built
// from a record that has none.

#include "platform/date_codec.h"
#include "platform/document_value.h"
#include "platform/json_coding.h"

#include <QByteArray>

#include <optional>
#include <string>
#include <string_view>

namespace velumbra::CloudRecord {

inline Json dateValue(double referenceSeconds) {
    return DateCodec::encode(referenceSeconds, DateForm::documentTimestamp);
}

inline void putDate(Json& j, std::string_view key, double referenceSeconds) { j[std::string(key)] = dateValue(referenceSeconds); }

inline void putOptionalDate(Json& j, std::string_view key, const std::optional<double>& referenceSeconds) {
    if (referenceSeconds)
        putDate(j, key, *referenceSeconds);
}

inline void putOptionalBytes(Json& j, std::string_view key, const std::optional<QByteArray>& bytes) {
    if (bytes)
        j[std::string(key)] = bytesValue(*bytes);
}

double requireDate(const Json& j, std::string_view key);
std::optional<double> optionalDate(const Json& j, std::string_view key);
QByteArray requireBytes(const Json& j, std::string_view key);
std::optional<QByteArray> optionalBytes(const Json& j, std::string_view key);

// The record's identifier, or a new upper-case UUID text when it has none.
std::string idOrNew(const std::optional<std::string>& id);

// Compact JSON bytes of a value; none when it cannot be encoded.
std::optional<QByteArray> jsonBytes(const Json& value);
// The JSON value of bytes; none when they do not parse.
std::optional<Json> parseBytes(const QByteArray& bytes);

}  // namespace velumbra::CloudRecord

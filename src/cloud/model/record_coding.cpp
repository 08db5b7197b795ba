/*
 * Reads the date and byte fields of cloud records and packs nested values as JSON bytes. The field
 * readers throw a DecodeError that names the key, whereas the two byte converters swallow
 * exceptions and return no value, which lets callers choose a default.
 */
#include "cloud/model/record_coding.h"

#include <QUuid>

namespace velumbra::CloudRecord {

namespace {

std::string fieldName(std::string_view key) { return "Field \"" + std::string(key) + "\""; }

}  // namespace

// Only a missing key is caught here; a null goes on to the date decoder, while optionalDate takes
// it as absent.
double requireDate(const Json& j, std::string_view key) {
    auto it = j.find(key);
    if (it == j.end())
        throw DecodeError("Missing field \"" + std::string(key) + "\"");
    return DateCodec::decode(*it, DateForm::documentTimestamp, fieldName(key));
}

std::optional<double> optionalDate(const Json& j, std::string_view key) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null())
        return std::nullopt;
    return DateCodec::decode(*it, DateForm::documentTimestamp, fieldName(key));
}

QByteArray requireBytes(const Json& j, std::string_view key) {
    auto it = j.find(key);
    if (it == j.end())
        throw DecodeError("Missing field \"" + std::string(key) + "\"");
    if (!isBytesValue(*it))
        throw DecodeError(fieldName(key) + ": expected bytes");
    return bytesFromValue(*it);
}

// Absent and null both mean no value, but a value of another type still throws: optional does not
// mean unchecked.
std::optional<QByteArray> optionalBytes(const Json& j, std::string_view key) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null())
        return std::nullopt;
    if (!isBytesValue(*it))
        throw DecodeError(fieldName(key) + ": expected bytes");
    return bytesFromValue(*it);
}

std::string idOrNew(const std::optional<std::string>& id) {
    // An empty text counts as no identifier.
    if (id && !id->empty())
        return *id;
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
}

std::optional<QByteArray> jsonBytes(const Json& value) {
    try {
        return QByteArray::fromStdString(dumpJson(value));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<Json> parseBytes(const QByteArray& bytes) {
    try {
        return parseJson(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace velumbra::CloudRecord

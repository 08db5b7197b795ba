/*
 * Renders a log entry as a JSON line, a plain-text line or a CSV row, and reads the JSON line
 * back. jsonLine() and fromJsonLine() belong together: a change to the member names, the time
 * format or the level names in one has to be matched in the other, or existing log files can no
 * longer be read. The plain-text and CSV forms are one-way and share metadataValueText(), which
 * walks a metadata value recursively. Nothing here keeps state between calls.
 */
#include "logging/log_entry.h"

#include "platform/date_codec.h"
#include "platform/format.h"

#include <QTimeZone>

#include <cctype>

namespace velumbra {
namespace {

// T and Z are quoted and thus plain letters. The Z is true only if the time has been converted to
// UTC first.
const QString kWholeSecondsFormat = QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'");

// Cuts the fraction and does not round: 14:07:09.640 becomes 14:07:09Z.
std::string wholeSecondsText(const QDateTime& timestamp) {
    return timestamp.toUTC().toString(kWholeSecondsFormat).toStdString();
}

std::optional<QDateTime> parseWholeSeconds(const std::string& text) {
    // Exactly "yyyy-MM-ddTHH:mm:ssZ", read as UTC: a time that the local zone skips at a
    // daylight-saving change must still read back.
    if (text.size() != 20 || text[10] != 'T' || text[19] != 'Z')
        return std::nullopt;
    // The test above settles the length and two letters: a fraction such as ".123" makes 24
    // characters and is refused there. Digits and ranges are left to the codec, whose empty result
    // also means no match.
    const auto seconds = DateCodec::fromIso8601(text);
    if (!seconds)
        return std::nullopt;
    return ReferenceDate::toDateTime(*seconds);
}

void appendQuotedText(std::string& out, const std::string& text) {
    out += '"';
    for (const char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\0':
            out += "\\0";
            break;
        default:
            // The cast matters where char is signed: UTF-8 bytes would be negative there and be
            // taken for control characters. In the format string, doubled braces stand for literal
            // ones.
            if (static_cast<unsigned char>(c) < 0x20)
                out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
            else
                out += c;
        }
    }
    out += '"';
}

// `nested` decides how strings look: a string on its own is written bare, one inside a list or map
// is quoted. So x stays x, but a list holding 1 and x gives [1, "x"].
void appendValueText(std::string& out, const Json& value, bool nested) {
    switch (value.type()) {
    case Json::value_t::number_integer:
        out += std::to_string(value.get<std::int64_t>());
        return;
    // Kept apart from the signed case so that values above the signed 64-bit maximum do not turn
    // negative.
    case Json::value_t::number_unsigned:
        out += std::to_string(value.get<std::uint64_t>());
        return;
    case Json::value_t::number_float:
        out += formatNumber(value.get<double>());
        return;
    case Json::value_t::boolean:
        out += value.get<bool>() ? "true" : "false";
        return;
    case Json::value_t::string:
        if (nested)
            appendQuotedText(out, value.get_ref<const std::string&>());
        else
            out += value.get_ref<const std::string&>();
        return;
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const auto& element : value) {
            if (!first)
                out += ", ";
            first = false;
            appendValueText(out, element, true);
        }
        out += ']';
        return;
    }
    case Json::value_t::object: {
        // Written as [:] to differ from the empty list, which gives [].
        if (value.empty()) {
            out += "[:]";
            return;
        }
        out += '[';
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first)
                out += ", ";
            first = false;
            appendQuotedText(out, it.key());
            out += ": ";
            appendValueText(out, it.value(), true);
        }
        out += ']';
        return;
    }
    // JSON null ends up here.
    default:
        out += "<null>";
        return;
    }
}

// Doubles each quote as CSV requires, so a "b" becomes a ""b"". The surrounding quotes are added
// by the caller.
std::string doubledQuotes(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 2);
    for (const char c : text) {
        out += c;
        if (c == '"')
            out += '"';
    }
    return out;
}

}  // namespace

std::string uuidText(const QUuid& id) {
    return id.toString(QUuid::WithoutBraces).toUpper().toStdString();
}

std::string metadataValueText(const AnyCodable& value) {
    std::string out;
    appendValueText(out, value.value(), false);
    return out;
}

// Stores the timestamp as given, without converting it; the renderings convert to the zone they
// need.
LogEntry LogEntry::make(LogLevel level, std::string category, std::string message, std::optional<LogMetadata> metadata,
                        QDateTime timestamp) {
    return LogEntry{QUuid::createUuid(), std::move(timestamp), level, std::move(category), std::move(message),
                    std::move(metadata)};
}

// Members appear in the order they are assigned here. The compact dump escapes line feeds inside
// texts, so an entry takes exactly one line.
std::string LogEntry::jsonLine() const {
    OrderedJson j;
    j["id"] = uuidText(id);
    j["timestamp"] = wholeSecondsText(timestamp);
    j["level"] = std::string(rawValue(level));
    j["category"] = category;
    j["message"] = message;
    if (metadata) {
        // Created explicitly as an object, so an empty map is written as {} and not as null.
        // Without metadata the member is left out.
        OrderedJson values = OrderedJson::object();
        for (const auto& [key, value] : *metadata)
            values[key] = OrderedJson(value.toJson());
        j["metadata"] = std::move(values);
    }
    // Bytes that are not UTF-8 become U+FFFD, so such a message is kept rather than lost.
    return j.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

// Accepts members in any order and ignores unknown ones. Each failure gives an empty result
// instead of an exception, so a caller can skip one bad line and go on.
std::optional<LogEntry> LogEntry::fromJsonLine(std::string_view line) {
    try {
        const Json j = parseJson(line);
        LogEntry entry;
        const std::string id = requireField<std::string>(j, "id");
        entry.id = QUuid::fromString(QLatin1String(id.data(), qsizetype(id.size())));
        // Unreadable text gives a null UUID. The length check also refuses the form with braces,
        // which Qt would accept; lower-case digits are allowed.
        if (entry.id.isNull() || id.size() != 36)
            return std::nullopt;
        const auto timestamp = parseWholeSeconds(requireField<std::string>(j, "timestamp"));
        if (!timestamp)
            return std::nullopt;
        entry.timestamp = *timestamp;
        entry.level = requireField<LogLevel>(j, "level");
        entry.category = requireField<std::string>(j, "category");
        entry.message = requireField<std::string>(j, "message");
        // A null member counts as no metadata and {} as an empty map, while a list or a plain
        // value makes the whole line invalid.
        if (auto it = j.find("metadata"); it != j.end() && !it->is_null()) {
            if (!it->is_object())
                return std::nullopt;
            LogMetadata metadata;
            for (auto member = it->begin(); member != it->end(); ++member)
                metadata.emplace(member.key(), AnyCodable::fromJson(member.value()));
            entry.metadata = std::move(metadata);
        }
        return entry;
    } catch (const std::exception&) {
        // Reached for text that is not JSON, for a missing or mistyped field and for an unknown
        // level such as "Info".
        return std::nullopt;
    }
}

std::string LogEntry::plainTextLine() const {
    std::string line = "[";
    line += timestamp.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toStdString();
    line += "] [";
    // toupper() is undefined for negative values, hence the cast to unsigned char.
    for (const char c : displayName(level))
        line += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    line += "] [";
    line += category;
    line += "] ";
    line += message;
    if (metadata && !metadata->empty()) {
        line += " | ";
        bool first = true;
        // The map iterates in key order, so equal metadata gives equal text.
        for (const auto& [key, value] : *metadata) {
            if (!first)
                line += ", ";
            first = false;
            line += key;
            line += '=';
            line += metadataValueText(value);
        }
    }
    return line;
}

std::string LogEntry::csvRow() const {
    std::string metadataText;
    if (metadata) {
        bool first = true;
        for (const auto& [key, value] : *metadata) {
            if (!first)
                metadataText += "; ";
            first = false;
            metadataText += key;
            metadataText += ':';
            metadataText += metadataValueText(value);
        }
    }
    // The fields have to stay in the order of csvHeader.
    std::string row = uuidText(id);
    row += ',';
    // Keeps milliseconds, unlike the JSON line.
    row += timestamp.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'")).toStdString();
    row += ',';
    row += rawValue(level);
    row += ',';
    row += category;
    row += ",\"";
    row += doubledQuotes(message);
    row += "\",\"";
    // Quotes are doubled after joining, so those added around nested texts are covered too: ["x"]
    // becomes [""x""]. Without metadata the field is an empty pair of quotes.
    row += doubledQuotes(metadataText);
    row += '"';
    return row;
}

}  // namespace velumbra

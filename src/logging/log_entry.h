#pragma once
// One entry of the persistent log and its renderings: the JSON line of the log files,
// the plain-text line and the CSV row of the exports.

#include "logging/log_level.h"
#include "model/any_codable.h"

#include <QDateTime>
#include <QUuid>

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velumbra {

// Extra values of an entry. An empty map is kept apart from no metadata at all.
using LogMetadata = std::map<std::string, AnyCodable>;

struct LogEntry {
    QUuid id;
    QDateTime timestamp;  // UTC
    LogLevel level = LogLevel::info;
    std::string category;
    std::string message;
    std::optional<LogMetadata> metadata;

    // Entries are identified by `id` and ordered by `timestamp`.
    friend bool operator==(const LogEntry& a, const LogEntry& b) { return a.id == b.id; }
    friend bool operator<(const LogEntry& a, const LogEntry& b) { return a.timestamp < b.timestamp; }
    friend bool operator>(const LogEntry& a, const LogEntry& b) { return b < a; }
    friend bool operator<=(const LogEntry& a, const LogEntry& b) { return !(b < a); }
    friend bool operator>=(const LogEntry& a, const LogEntry& b) { return !(a < b); }

    // A new entry with a random identifier.
    static LogEntry make(LogLevel level, std::string category, std::string message,
                         std::optional<LogMetadata> metadata, QDateTime timestamp);

    // The compact JSON object of a log-file line, without the line feed. Time stamps keep
    // whole seconds. Throws EncodeError when a metadata number is not finite.
    std::string jsonLine() const;
    // Decodes one line; no value when it is not a valid entry.
    static std::optional<LogEntry> fromJsonLine(std::string_view line);

    // "[yyyy-MM-dd HH:mm:ss.SSS] [LEVEL] [category] message | key=value, ..." in local time.
    std::string plainTextLine() const;
    // id,timestamp,level,category,"message","key:value; ..." (quotes inside quoted fields doubled).
    std::string csvRow() const;
    static constexpr std::string_view csvHeader = "id,timestamp,level,category,message,metadata";
};

// Upper-case canonical text of a UUID (36 characters, no braces).
std::string uuidText(const QUuid& id);

// The text form of a metadata value in the plain-text and CSV renderings: bare texts,
// "<null>", lists as [1, "x"], maps as ["key": value] ("[:]" when empty).
std::string metadataValueText(const AnyCodable& value);

}  // namespace velumbra

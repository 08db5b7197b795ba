#pragma once
// Turns the persistent log into one file for the operator: JSON Lines, plain text, CSV or a
// zip archive of the log files. Runs on the caller's thread.

#include "platform/json_coding.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>
#include <string_view>

namespace velumbra {

class LogCollector;

enum class ExportFormat { json, plainText, csv, archive };

VELUMBRA_JSON_ENUM(ExportFormat, {{ExportFormat::json, "json"},
                                  {ExportFormat::plainText, "plainText"},
                                  {ExportFormat::csv, "csv"},
                                  {ExportFormat::archive, "archive"}})

inline std::string_view rawValue(ExportFormat format) { return enumName(format); }
inline std::optional<ExportFormat> exportFormatFromRawValue(std::string_view text) {
    return enumFromName<ExportFormat>(text);
}
// "JSON Lines", "Plain Text", "CSV", "Zip Archive".
std::string_view displayName(ExportFormat format);
// "jsonl", "txt", "csv", "zip".
std::string_view fileExtension(ExportFormat format);
// The MIME type of the saved file.
std::string_view contentType(ExportFormat format);

class LogExporter {
public:
    struct Options {
        QString zipExecutable = QStringLiteral("/usr/bin/zip");
        // Where the archive is built; empty means the system's temporary folder.
        QString temporaryFolder;
        // Local wall clock for file names; empty means the system clock.
        std::function<QDateTime()> now;
    };

    explicit LogExporter(LogCollector& collector);
    LogExporter(LogCollector& collector, Options options);

    // The complete file content, or nothing when there is nothing to export (or the archive failed).
    std::optional<QByteArray> exportData(ExportFormat format) const;
    std::optional<QByteArray> exportJSON() const;
    std::optional<QByteArray> exportPlainText() const;
    std::optional<QByteArray> exportCSV() const;
    std::optional<QByteArray> exportArchive() const;

    // "velumbra-logs-yyyyMMdd-HHmmss." + extension, in local time.
    QString generateFilename(ExportFormat format) const;

private:
    LogCollector& collector_;
    Options options_;
};

}  // namespace velumbra

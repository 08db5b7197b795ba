#pragma once
// Turns the persistent log into one file for the operator: JSON Lines, plain text, CSV or a
// zip archive of the log files.

#include "platform/delayed_task_scheduler.h"
#include "platform/json_coding.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>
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
    // Receives the complete file content, or nothing when there is nothing to export (or the
    // archive failed).
    using Completion = std::function<void(std::optional<QByteArray>)>;

    struct Options {
        QString zipExecutable = QStringLiteral("/usr/bin/zip");
        // Where the archive is built; empty means the system's temporary folder.
        QString temporaryFolder;
        // Local wall clock for file names; empty means the system clock.
        std::function<QDateTime()> now;
        // A zip run still going after this many seconds is stopped and the archive fails.
        double archiveTimeLimit = 60.0;
        // Runs the time limit; null means DelayedTaskScheduler::mainThread().
        std::shared_ptr<DelayedTaskScheduler> scheduler;
    };

    explicit LogExporter(LogCollector& collector);
    LogExporter(LogCollector& collector, Options options);

    // Builds an export without holding up the caller: the files are read on the collector's
    // queue, zip runs as a child process under the time limit. Call on the main thread;
    // `done` runs there later, unless `context` is destroyed first (which also stops zip).
    void exportAsync(ExportFormat format, QObject* context, Completion done) const;

    // The text formats, built on the caller's thread.
    std::optional<QByteArray> exportJSON() const;
    std::optional<QByteArray> exportPlainText() const;
    std::optional<QByteArray> exportCSV() const;

    // "velumbra-logs-yyyyMMdd-HHmmss." + extension, in local time.
    QString generateFilename(ExportFormat format) const;

private:
    void exportArchive(QObject* context, Completion done) const;

    LogCollector& collector_;
    Options options_;
};

}  // namespace velumbra

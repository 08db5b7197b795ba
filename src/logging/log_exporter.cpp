#include "logging/log_exporter.h"

#include "logging/log_collector.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUuid>

#include <cstdio>

namespace velumbra {
namespace {

void printLine(const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

std::optional<QByteArray> joinLines(const std::vector<std::string>& lines) {
    QByteArray out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            out += '\n';
        out += QByteArray::fromStdString(lines[i]);
    }
    return out;
}

// Removes the archive's folder on every way out.
struct FolderRemover {
    QString path;
    ~FolderRemover() { QDir(path).removeRecursively(); }
};

}  // namespace

std::string_view displayName(ExportFormat format) {
    switch (format) {
    case ExportFormat::json:
        return "JSON Lines";
    case ExportFormat::plainText:
        return "Plain Text";
    case ExportFormat::csv:
        return "CSV";
    case ExportFormat::archive:
        return "Zip Archive";
    }
    return {};
}

std::string_view fileExtension(ExportFormat format) {
    switch (format) {
    case ExportFormat::json:
        return "jsonl";
    case ExportFormat::plainText:
        return "txt";
    case ExportFormat::csv:
        return "csv";
    case ExportFormat::archive:
        return "zip";
    }
    return {};
}

std::string_view contentType(ExportFormat format) {
    switch (format) {
    case ExportFormat::json:
        return "application/json";
    case ExportFormat::plainText:
        return "text/plain";
    case ExportFormat::csv:
        return "text/csv";
    case ExportFormat::archive:
        return "application/zip";
    }
    return {};
}

LogExporter::LogExporter(LogCollector& collector) : LogExporter(collector, Options{}) {}

LogExporter::LogExporter(LogCollector& collector, Options options)
    : collector_(collector), options_(std::move(options)) {}

std::optional<QByteArray> LogExporter::exportData(ExportFormat format) const {
    switch (format) {
    case ExportFormat::json:
        return exportJSON();
    case ExportFormat::plainText:
        return exportPlainText();
    case ExportFormat::csv:
        return exportCSV();
    case ExportFormat::archive:
        return exportArchive();
    }
    return std::nullopt;
}

std::optional<QByteArray> LogExporter::exportJSON() const {
    const auto entries = collector_.readAllEntries();
    if (entries.empty())
        return std::nullopt;
    std::vector<std::string> lines;
    lines.reserve(entries.size());
    for (const auto& entry : entries) {
        try {
            lines.push_back(entry.jsonLine());
        } catch (const std::exception&) {
            // An entry that cannot be encoded is left out.
        }
    }
    return joinLines(lines);
}

std::optional<QByteArray> LogExporter::exportPlainText() const {
    const auto entries = collector_.readAllEntries();
    if (entries.empty())
        return std::nullopt;
    std::vector<std::string> lines;
    lines.reserve(entries.size());
    for (const auto& entry : entries)
        lines.push_back(entry.plainTextLine());
    return joinLines(lines);
}

std::optional<QByteArray> LogExporter::exportCSV() const {
    const auto entries = collector_.readAllEntries();
    if (entries.empty())
        return std::nullopt;
    std::vector<std::string> lines;
    lines.reserve(entries.size() + 1);
    lines.emplace_back(LogEntry::csvHeader);
    for (const auto& entry : entries)
        lines.push_back(entry.csvRow());
    return joinLines(lines);
}

std::optional<QByteArray> LogExporter::exportArchive() const {
    const QStringList files = collector_.logFiles();
    if (files.isEmpty())
        return std::nullopt;

    const QString temporaryRoot = options_.temporaryFolder.isEmpty() ? QDir::tempPath() : options_.temporaryFolder;
    const QString folder = temporaryRoot + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    if (!QDir().mkpath(folder)) {
        printLine(QStringLiteral("Error creating archive: could not create the folder \"%1\"").arg(folder));
        return std::nullopt;
    }
    const FolderRemover remover{folder};
    const QString archivePath = folder + QStringLiteral("/logs.zip");

    // The working folder comes from the listing already made, so clearing the logs meanwhile
    // cannot leave us without one. Names go in as "./name" so that none can pass for an option.
    QStringList arguments{QStringLiteral("-j"), archivePath};
    for (const auto& file : files)
        arguments << QStringLiteral("./") + QFileInfo(file).fileName();

    QProcess zip;
    zip.setProgram(options_.zipExecutable);
    zip.setArguments(arguments);
    zip.setWorkingDirectory(QFileInfo(files.first()).absolutePath());
    zip.setProcessChannelMode(QProcess::ForwardedChannels);
    zip.start();
    if (!zip.waitForStarted(-1)) {
        printLine(QStringLiteral("Error creating archive: ") + zip.errorString());
        return std::nullopt;
    }
    zip.waitForFinished(-1);
    if (zip.exitStatus() != QProcess::NormalExit || zip.exitCode() != 0 || !QFileInfo::exists(archivePath))
        return std::nullopt;

    QFile archive(archivePath);
    if (!archive.open(QIODevice::ReadOnly)) {
        printLine(QStringLiteral("Error creating archive: ") + archive.errorString());
        return std::nullopt;
    }
    return archive.readAll();
}

QString LogExporter::generateFilename(ExportFormat format) const {
    const QDateTime now = options_.now ? options_.now() : QDateTime::currentDateTime();
    const std::string_view extension = fileExtension(format);
    return QStringLiteral("velumbra-logs-") + now.toLocalTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))
           + QLatin1Char('.') + QString::fromLatin1(extension.data(), qsizetype(extension.size()));
}

}  // namespace velumbra

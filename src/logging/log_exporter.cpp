/*
 * Reads the log through the collector and hands the result to a callback on the main thread. The
 * three text formats read the entries on the collector's queue, turn them into lines and join
 * these. An archive starts on that queue, which lists the files and makes a folder, moves to the
 * main thread where ArchiveRun runs zip, and returns to the queue to read the zip file. Results,
 * good or empty, go through deliver(). The collector is held by reference or plain pointer
 * throughout, so it must outlive any export under way.
 */
#include "logging/log_exporter.h"

#include "logging/log_collector.h"
#include "platform/main_thread.h"
#include "platform/serial_queue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QUuid>

#include <fmt/format.h>

#include <cstdio>

namespace velumbra {
namespace {

void printExportLine(const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    // Flushed at once, so the line does not sit in stdout's buffer when the output goes to a pipe
    // or file.
    std::fflush(stdout);
}

// The newline goes between lines and not after the last, so "a" and "b" give three bytes.
std::optional<QByteArray> joinLines(const std::vector<std::string>& lines) {
    QByteArray out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            out += '\n';
        out += QByteArray::fromStdString(lines[i]);
    }
    return out;
}

// Hands a result to `done` on the main thread, unless `context` is gone by then. The check
// happens there, where the context lives.
void deliver(QPointer<QObject> context, LogExporter::Completion done, std::optional<QByteArray> data) {
    runOnMainThread([context = std::move(context), done = std::move(done), data = std::move(data)] {
        if (context)
            done(data);
    });
}

// One zip run on the main thread's event loop. It removes its folder on every way out but
// success, where the folder goes with the archive to the collector's queue to be read.
// Destroyed with its context, it stops zip.
class ArchiveRun final : public QObject {
public:
    struct Setup {
        LogCollector* collector;
        QString program;
        QStringList arguments;
        QString workingFolder;
        // Named by a fresh UUID, so it belongs to this run alone and can be removed whole.
        QString folder;
        QString archivePath;
        double timeLimit;
        std::shared_ptr<DelayedTaskScheduler> scheduler;
        LogExporter::Completion done;
    };

    // The context is also the parent, so Qt deletes the run with it. context_ tracks it separately
    // for the callback, which can come after the run itself is gone.
    ArchiveRun(Setup setup, QObject* context) : QObject(context), setup_(std::move(setup)), context_(context) {
        process_ = new QProcess(this);
        process_->setProgram(setup_.program);
        process_->setArguments(setup_.arguments);
        process_->setWorkingDirectory(setup_.workingFolder);
        process_->setProcessChannelMode(QProcess::ForwardedChannels);
        connect(process_, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
            if (status == QProcess::NormalExit && code == 0)
                succeed();
            else
                fail(std::nullopt);  // a failed zip run says nothing more
        });
        // A program that could not be started emits no finished signal, so that case has to end
        // here. A crash does emit it, with CrashExit, and is left to the handler above.
        connect(process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart)
                fail(QStringLiteral("Error creating archive: ") + process_->errorString());
        });
    }

    // After finish() the folder is already removed or handed to the queue, so it must not be
    // touched here. Otherwise zip is stopped first, since it could still be writing into the
    // folder.
    ~ArchiveRun() override {
        if (done_)
            return;
        setup_.scheduler->cancel(timeout_);
        stopProcess();
        QDir(setup_.folder).removeRecursively();
    }

    void start() {
        // The limit is set before zip starts, so a start that fails at once finds timeout_ filled
        // in and can cancel it.
        timeout_ = setup_.scheduler->schedule(setup_.timeLimit, this, [this] {
            timeout_ = 0;
            fail(QString::fromStdString(fmt::format("Error creating archive: zip did not finish within {} seconds",
                                                    setup_.timeLimit)));
        });
        process_->start();
    }

private:
    void stopProcess() {
        // Signals are cut first: killing zip makes it finish, and the handlers would then call
        // back into the run while it is closing down. The wait below blocks the main thread for at
        // most 1000 ms.
        process_->disconnect(this);
        if (process_->state() != QProcess::NotRunning) {
            process_->kill();
            process_->waitForFinished(1000);
        }
    }

    void finish() {
        done_ = true;
        setup_.scheduler->cancel(timeout_);
        // Deletion is put off because this can run inside a signal of process_, a child that would
        // otherwise be destroyed in the middle of its own emission.
        deleteLater();
    }

    void fail(std::optional<QString> message) {
        if (done_)
            return;
        stopProcess();
        if (message)
            printExportLine(*message);
        // Removed before the result is delivered, so a caller told of the failure finds no
        // leftovers.
        QDir(setup_.folder).removeRecursively();
        finish();
        deliver(context_, setup_.done, std::nullopt);
    }

    void succeed() {
        if (done_)
            return;
        // Marks the run done first, so that the destructor leaves the folder to the queue. The
        // task below copies what it needs, because this object may be deleted before the task
        // runs.
        finish();
        // Reading a large archive is disk work: it goes to the queue, off the UI thread.
        setup_.collector->queue().async(
            [folder = setup_.folder, path = setup_.archivePath, context = context_, done = setup_.done] {
                std::optional<QByteArray> data;
                QFile archive(path);
                if (!QFileInfo::exists(path)) {
                    // zip ended well but left nothing: no message
                } else if (!archive.open(QIODevice::ReadOnly)) {
                    printExportLine(QStringLiteral("Error creating archive: ") + archive.errorString());
                } else {
                    data = archive.readAll();
                }
                archive.close();
                QDir(folder).removeRecursively();
                deliver(context, done, std::move(data));
            });
    }

    Setup setup_;
    QPointer<QObject> context_;
    QProcess* process_ = nullptr;
    DelayedTaskScheduler::TaskId timeout_ = 0;
    bool done_ = false;
};

}  // namespace

// There is no default label, so a compiler can warn when a new format lacks a case. A value
// outside the enum ends at the empty view.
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

// Given without the dot, which generateFilename() puts in.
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

void LogExporter::exportAsync(ExportFormat format, QObject* context, Completion done) const {
    if (format == ExportFormat::archive) {
        exportArchive(context, std::move(done));
        return;
    }
    QPointer<QObject> guard(context);
    // The task works on a copy of the exporter, so the caller's own may go away meanwhile. The
    // copy still refers to the same collector.
    collector_.queue().async([exporter = *this, format, guard, done = std::move(done)] {
        std::optional<QByteArray> data;
        if (format == ExportFormat::json)
            data = exporter.exportJSON();
        else if (format == ExportFormat::plainText)
            data = exporter.exportPlainText();
        else
            data = exporter.exportCSV();
        deliver(guard, done, std::move(data));
    });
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
    // The header comes after the empty check, so a log without entries gives nothing rather than a
    // lone header.
    lines.emplace_back(LogEntry::csvHeader);
    for (const auto& entry : entries)
        lines.push_back(entry.csvRow());
    return joinLines(lines);
}

void LogExporter::exportArchive(QObject* context, Completion done) const {
    QPointer<QObject> guard(context);
    auto scheduler = options_.scheduler ? options_.scheduler : DelayedTaskScheduler::mainThread();
    collector_.queue().async([collector = &collector_, options = options_, scheduler = std::move(scheduler), guard,
                              done = std::move(done)] {
        const QStringList files = collector->logFiles();
        if (files.isEmpty()) {
            deliver(guard, done, std::nullopt);
            return;
        }
        const QString temporaryRoot = options.temporaryFolder.isEmpty() ? QDir::tempPath() : options.temporaryFolder;
        const QString folder =
            temporaryRoot + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        if (!QDir().mkpath(folder)) {
            printExportLine(QStringLiteral("Error creating archive: could not create the folder \"%1\"").arg(folder));
            deliver(guard, done, std::nullopt);
            return;
        }
        // The working folder comes from the listing already made, so clearing the logs
        // meanwhile cannot leave us without one. Names go in as "./name" so that none can
        // pass for an option.
        ArchiveRun::Setup setup{collector, options.zipExecutable, {QStringLiteral("-j"), folder + QStringLiteral("/logs.zip")},
                                QFileInfo(files.first()).absolutePath(), folder, folder + QStringLiteral("/logs.zip"),
                                options.archiveTimeLimit, scheduler, done};
        // With -j zip drops the folder part, so "./current.jsonl" is stored as "current.jsonl".
        // The names are relative to the first file's folder, so the listed files must all lie in
        // that one.
        for (const auto& file : files)
            setup.arguments << QStringLiteral("./") + QFileInfo(file).fileName();
        // A QObject and its parent must share a thread, so the run is made where the context
        // lives. If the context has died meanwhile, there is no ArchiveRun to clear up and the
        // folder is removed here.
        runOnMainThread([guard, setup = std::move(setup)]() mutable {
            if (!guard) {
                QDir(setup.folder).removeRecursively();
                return;
            }
            (new ArchiveRun(std::move(setup), guard))->start();
        });
    });
}

// For 5 March 2024, 09:04:07 local time, csv gives "velumbra-logs-20240305-090407.csv".
QString LogExporter::generateFilename(ExportFormat format) const {
    const QDateTime now = options_.now ? options_.now() : QDateTime::currentDateTime();
    const std::string_view extension = fileExtension(format);
    return QStringLiteral("velumbra-logs-") + now.toLocalTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))
           + QLatin1Char('.') + QString::fromLatin1(extension.data(), qsizetype(extension.size()));
}

}  // namespace velumbra

/*
 * Exercises LogExporter against a LogCollector that has its own scoped folder and in-memory
 * defaults. The tests put log files straight into the collector's folder, then export and compare
 * the outcome: text formats byte by byte, archives by listing them with unzip. run() turns the
 * asynchronous export into a plain call. Failures come from substitute programs in place of zip,
 * and the time limit from a scheduler advanced by hand, so no test waits a real minute.
 */
#include "logging/log_exporter.h"

#include "logging/log_collector.h"
#include "platform/delayed_task_scheduler.h"
#include "platform/serial_queue.h"
#include "platform/user_defaults.h"
#include "test_environment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimeZone>

#include <future>

namespace velumbra {
namespace {

class LogExporterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before the collector is built, so that it finds the key in place from the start.
        defaults->setValue(LogCollector::enabledDefaultsKey, true);
        LogCollector::Options options;
        options.defaults = defaults.get();
        collector = std::make_unique<LogCollector>(options);
    }

    // Goes around the collector's own writing, so a test controls the exact bytes. QFile makes no
    // folders, so the log directory must exist already. A failed ASSERT leaves this helper but not
    // the calling test.
    void writeFile(const QString& name, const QByteArray& bytes) {
        const QString folder = collector->logDirectory();
        QFile file(folder + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // A file line for an entry made at the given local time.
    static QByteArray line(const char* id, QDateTime local, const char* level, const char* message,
                           const char* metadata = nullptr) {
        // Message and metadata are pasted in as they are, so callers must pass text already
        // escaped for JSON. The timestamp is written in UTC with whole seconds.
        QByteArray out = QByteArray("{\"id\":\"") + id + "\",\"timestamp\":\""
                         + local.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'")).toLatin1()
                         + "\",\"level\":\"" + level + "\",\"category\":\"DMXEngine\",\"message\":\"" + message + "\"";
        if (metadata)
            out += QByteArray(",\"metadata\":") + metadata;
        return out + "}";
    }
    // Local time on a fixed day: plain text shows local time, so the expected "09:00:00.000" holds
    // in whatever time zone the tests run.
    static QDateTime at(int hour, int minute, int second) {
        return QDateTime(QDate(2024, 3, 5), QTime(hour, minute, second), Qt::LocalTime);
    }
    // The CSV form of a timestamp, with milliseconds: in a UTC zone at(9, 0, 0) becomes
    // 2024-03-05T09:00:00.000Z.
    static QString utcText(const QDateTime& local) {
        return local.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'"));
    }

    // Runs an export as the settings view does and waits for its result.
    static std::optional<QByteArray> run(const LogExporter& exporter, ExportFormat format) {
        QObject context;
        // The outer optional tells whether the callback ran, the inner one what it brought. A
        // plain optional could not tell an empty export from one still under way.
        std::optional<std::optional<QByteArray>> result;
        exporter.exportAsync(format, &context, [&](std::optional<QByteArray> data) { result.emplace(std::move(data)); });
        EXPECT_TRUE(testing::waitUntil([&] { return result.has_value(); }, std::chrono::seconds(20)));
        // A timeout also returns nothing, but the EXPECT above has already recorded it as a
        // failure.
        return result.value_or(std::nullopt);
    }

    // A stand-in for zip that never finishes on its own.
    QString stuckZip() {
        const QString path = tools.filePath(QStringLiteral("stuck-zip"));
        QFile script(path);
        EXPECT_TRUE(script.open(QIODevice::WriteOnly));
        // exec replaces the shell with sleep, so killing the process ends sleep itself and leaves
        // no child behind.
        script.write("#!/bin/sh\nexec sleep 30\n");
        // Closed before use, as Linux refuses to run a file that is still open for writing.
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    testing::ScopedAppSupportFolder folder;
    QTemporaryDir tools;
    // Members are destroyed in reverse order, so the collector goes before the defaults it was
    // given by raw pointer, and the scoped folder goes last.
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::unique_ptr<LogCollector> collector;
};

TEST_F(LogExporterTest, NothingToExportGivesNothing) {
    const LogExporter exporter(*collector);
    for (const auto format : allCases<ExportFormat>())
        EXPECT_FALSE(run(exporter, format)) << rawValue(format);
    // A file without a decodable line is no better.
    writeFile(QStringLiteral("current.jsonl"), "garbage\n");
    // The archive format is left out here because it packs files without decoding their lines.
    EXPECT_FALSE(exporter.exportCSV());
    EXPECT_FALSE(exporter.exportPlainText());
    EXPECT_FALSE(exporter.exportJSON());
}

TEST_F(LogExporterTest, TextFormatsMatchByteForByte) {
    const QByteArray newer = line("0F8FAD5B-D9CB-469F-A165-70867728950E", at(14, 7, 9), "error", "Say \\\"hi\\\", go",
                                  R"({"list":[1,"x"],"n":3})");
    const QByteArray older = line("00000000-0000-0000-0000-000000000001", at(9, 0, 0), "info", "Started");
    // The newer entry is in the current file and the older one in the file with a date in its
    // name, so the expected order, oldest first, differs from the order of writing.
    writeFile(QStringLiteral("current.jsonl"), newer + "\n");
    writeFile(QStringLiteral("log-20240305-090000.jsonl"), older + "\n");
    const LogExporter exporter(*collector);

    // Both files end in a newline, yet the export has just the one between the entries.
    EXPECT_EQ(run(exporter, ExportFormat::json), older + "\n" + newer);
    EXPECT_EQ(run(exporter, ExportFormat::plainText),
              QByteArray("[2024-03-05 09:00:00.000] [INFO] [DMXEngine] Started\n"
                         "[2024-03-05 14:07:09.000] [ERROR] [DMXEngine] Say \"hi\", go | list=[1, \"x\"], n=3"));
    // Quotes inside a quoted field are doubled, and an entry without metadata still gets an empty
    // quoted field, which keeps six columns in each row.
    EXPECT_EQ(run(exporter, ExportFormat::csv),
              QByteArray("id,timestamp,level,category,message,metadata\n00000000-0000-0000-0000-000000000001,")
                  + utcText(at(9, 0, 0)).toLatin1() + ",info,DMXEngine,\"Started\",\"\"\n"
                  + "0F8FAD5B-D9CB-469F-A165-70867728950E," + utcText(at(14, 7, 9)).toLatin1()
                  + ",error,DMXEngine,\"Say \"\"hi\"\", go\",\"list:[1, \"\"x\"\"]; n:3\"");

    // Entries still buffered are not exported.
    collector->log(LogLevel::info, "DMXEngine", "buffered");
    // A header and two rows are three lines with two newlines between them. The buffered entry
    // would have made it three.
    EXPECT_EQ(exporter.exportCSV()->count('\n'), 2);
}

TEST_F(LogExporterTest, ArchiveHoldsTheLogFilesAtTopLevel) {
    QTemporaryDir temporary;
    LogExporter::Options options;
    options.temporaryFolder = temporary.path();
    const LogExporter exporter(*collector, options);
    const QByteArray entry = line("00000000-0000-0000-0000-000000000001", at(9, 0, 0), "info", "Started") + "\n";
    // The name with a leading dash would read as an option if it reached zip without "./". All
    // three files hold the same bytes, so the listing below can pick them out by length.
    for (const char* name : {"current.jsonl", "log-20240305-090000.jsonl", "-x.jsonl"})
        writeFile(QString::fromLatin1(name), entry);
    writeFile(QStringLiteral("notes.txt"), "not a log");

    const auto archive = run(exporter, ExportFormat::archive);
    ASSERT_TRUE(archive);
    // The folder is removed on the queue before the result is delivered, so it must be gone by
    // now.
    EXPECT_TRUE(QDir(temporary.path()).isEmpty());

    QTemporaryDir out;
    QFile file(out.filePath(QStringLiteral("export.zip")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(*archive);
    file.close();
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-l"), file.fileName()});
    ASSERT_TRUE(unzip.waitForFinished());
    QStringList names;
    // Listing rows: length, date, time, name.
    for (const QString& row : QString::fromUtf8(unzip.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const QStringList fields = row.simplified().split(QLatin1Char(' '));
        // The totals row has three fields and the heading starts with a word, so neither passes
        // this test.
        if (fields.size() == 4 && fields[0] == QString::number(entry.size()))
            names << fields[3];
    }
    names.sort();
    EXPECT_EQ(names, (QStringList{"-x.jsonl", "current.jsonl", "log-20240305-090000.jsonl"}));
}

TEST_F(LogExporterTest, ArchiveFailuresLeaveNothingBehind) {
    QTemporaryDir temporary;
    writeFile(QStringLiteral("current.jsonl"), "{}\n");
    // A program that cannot be started is reported on stdout. One that runs and exits with a
    // nonzero code, as /bin/false does, fails without a message.
    const struct {
        const char* zip;
        bool printed;
    } cases[] = {{"/nonexistent/zip", true}, {"/bin/false", false}};
    for (const auto& c : cases) {
        LogExporter::Options options;
        options.temporaryFolder = temporary.path();
        options.zipExecutable = QString::fromLatin1(c.zip);
        ::testing::internal::CaptureStdout();
        EXPECT_FALSE(run(LogExporter(*collector, options), ExportFormat::archive)) << c.zip;
        const std::string printed = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(printed.starts_with("Error creating archive: "), c.printed) << printed;
        EXPECT_TRUE(QDir(temporary.path()).isEmpty()) << c.zip;
    }
}

TEST_F(LogExporterTest, TextExportsAreBuiltOnTheCollectorsQueue) {
    writeFile(QStringLiteral("current.jsonl"), line("00000000-0000-0000-0000-000000000001", at(9, 0, 0), "info", "Started") + "\n");
    const LogExporter exporter(*collector);
    std::promise<void> release;
    // Holds the queue until the promise is set, so the export behind it cannot begin. A shared
    // future can be copied, which lets the lambda holding it be copied too.
    collector->queue().async([gate = release.get_future().share()] { gate.wait(); });

    QObject context;
    std::optional<QByteArray> result;
    bool done = false;
    exporter.exportAsync(ExportFormat::plainText, &context, [&](std::optional<QByteArray> data) {
        result = std::move(data);
        done = true;
    });
    // The caller is not held up while the queue is busy.
    EXPECT_FALSE(testing::waitUntil([&] { return done; }, std::chrono::milliseconds(100)));
    release.set_value();
    ASSERT_TRUE(testing::waitUntil([&] { return done; }));
    EXPECT_EQ(result, exporter.exportPlainText());
}

TEST_F(LogExporterTest, AStuckZipIsStoppedAtTheTimeLimit) {
    QTemporaryDir temporary;
    writeFile(QStringLiteral("current.jsonl"), "{}\n");
    auto scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    LogExporter::Options options;
    options.temporaryFolder = temporary.path();
    options.zipExecutable = stuckZip();
    options.scheduler = scheduler;
    const LogExporter exporter(*collector, options);

    QObject context;
    std::optional<std::optional<QByteArray>> result;
    exporter.exportAsync(ExportFormat::archive, &context, [&](std::optional<QByteArray> data) { result.emplace(std::move(data)); });
    // ArchiveRun schedules its limit in start(), after the folder was made, so one pending task
    // means that the run has begun.
    ASSERT_TRUE(testing::waitUntil([&] { return scheduler->pendingCount() == 1; }));
    EXPECT_FALSE(QDir(temporary.path()).isEmpty());
    ::testing::internal::CaptureStdout();
    // With the default of 60 seconds this stops at 59, where nothing may happen yet. The next step
    // of 1 reaches the limit.
    scheduler->advance(options.archiveTimeLimit - 1);
    EXPECT_FALSE(testing::waitUntil([&] { return result.has_value(); }, std::chrono::milliseconds(100)));
    scheduler->advance(1);
    ASSERT_TRUE(testing::waitUntil([&] { return result.has_value(); }));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Error creating archive: zip did not finish within 60 seconds\n");
    EXPECT_FALSE(*result);
    EXPECT_TRUE(QDir(temporary.path()).isEmpty());

    // A context that goes away stops zip and hears nothing.
    bool called = false;
    {
        QObject shortLived;
        exporter.exportAsync(ExportFormat::archive, &shortLived, [&](std::optional<QByteArray>) { called = true; });
        // The first run's task has fired, so the one pending here belongs to the second run.
        ASSERT_TRUE(testing::waitUntil([&] { return scheduler->pendingCount() == 1; }));
    }
    // Leaving the block destroyed the context and with it the ArchiveRun, whose destructor clears
    // the folder at once, without help from the event loop.
    EXPECT_TRUE(QDir(temporary.path()).isEmpty());
    scheduler->advance(options.archiveTimeLimit);
    // Leaves time for a late callback to arrive, so that the check below means something.
    testing::waitUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_FALSE(called);
}

TEST_F(LogExporterTest, FormatsAndFileNames) {
    LogExporter::Options options;
    options.now = [] { return QDateTime(QDate(2024, 3, 5), QTime(9, 4, 7), Qt::LocalTime); };
    const LogExporter exporter(*collector, options);
    const std::pair<ExportFormat, const char*> names[] = {
        {ExportFormat::json, "velumbra-logs-20240305-090407.jsonl"},
        {ExportFormat::plainText, "velumbra-logs-20240305-090407.txt"},
        {ExportFormat::csv, "velumbra-logs-20240305-090407.csv"},
        {ExportFormat::archive, "velumbra-logs-20240305-090407.zip"},
    };
    for (const auto& [format, name] : names) {
        EXPECT_EQ(exporter.generateFilename(format), QString::fromLatin1(name));
        // The prefix has 14 characters and the time stamp 8 + 1 + 6 = 15, so the dot is at index
        // 29 for each format.
        EXPECT_EQ(exporter.generateFilename(format).indexOf(QLatin1Char('.')), 29);
    }
    EXPECT_EQ(exportFormatFromRawValue("plainText"), ExportFormat::plainText);
    EXPECT_FALSE(exportFormatFromRawValue("PlainText"));
    EXPECT_EQ(displayName(ExportFormat::archive), "Zip Archive");
}

}  // namespace
}  // namespace velumbra

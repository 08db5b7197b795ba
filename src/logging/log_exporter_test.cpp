#include "logging/log_exporter.h"

#include "logging/log_collector.h"
#include "platform/serial_queue.h"
#include "platform/user_defaults.h"
#include "test_environment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimeZone>

namespace velumbra {
namespace {

class LogExporterTest : public ::testing::Test {
protected:
    void SetUp() override {
        defaults->setValue(LogCollector::enabledDefaultsKey, true);
        LogCollector::Options options;
        options.defaults = defaults.get();
        collector = std::make_unique<LogCollector>(options);
    }

    void writeFile(const QString& name, const QByteArray& bytes) {
        const QString folder = collector->logDirectory();
        QFile file(folder + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // A file line for an entry made at the given local time.
    static QByteArray line(const char* id, QDateTime local, const char* level, const char* message,
                           const char* metadata = nullptr) {
        QByteArray out = QByteArray("{\"id\":\"") + id + "\",\"timestamp\":\""
                         + local.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'")).toLatin1()
                         + "\",\"level\":\"" + level + "\",\"category\":\"DMXEngine\",\"message\":\"" + message + "\"";
        if (metadata)
            out += QByteArray(",\"metadata\":") + metadata;
        return out + "}";
    }
    static QDateTime at(int hour, int minute, int second) {
        return QDateTime(QDate(2024, 3, 5), QTime(hour, minute, second), Qt::LocalTime);
    }
    static QString utcText(const QDateTime& local) {
        return local.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'"));
    }

    testing::ScopedAppSupportFolder folder;
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::unique_ptr<LogCollector> collector;
};

TEST_F(LogExporterTest, NothingToExportGivesNothing) {
    const LogExporter exporter(*collector);
    for (const auto format : allCases<ExportFormat>())
        EXPECT_FALSE(exporter.exportData(format)) << rawValue(format);
    // A file without a decodable line is no better.
    writeFile(QStringLiteral("current.jsonl"), "garbage\n");
    EXPECT_FALSE(exporter.exportCSV());
    EXPECT_FALSE(exporter.exportPlainText());
    EXPECT_FALSE(exporter.exportJSON());
}

TEST_F(LogExporterTest, TextFormatsMatchByteForByte) {
    const QByteArray newer = line("0F8FAD5B-D9CB-469F-A165-70867728950E", at(14, 7, 9), "error", "Say \\\"hi\\\", go",
                                  R"({"list":[1,"x"],"n":3})");
    const QByteArray older = line("00000000-0000-0000-0000-000000000001", at(9, 0, 0), "info", "Started");
    writeFile(QStringLiteral("current.jsonl"), newer + "\n");
    writeFile(QStringLiteral("log-20240305-090000.jsonl"), older + "\n");
    const LogExporter exporter(*collector);

    EXPECT_EQ(exporter.exportData(ExportFormat::json), older + "\n" + newer);
    EXPECT_EQ(exporter.exportData(ExportFormat::plainText),
              QByteArray("[2024-03-05 09:00:00.000] [INFO] [DMXEngine] Started\n"
                         "[2024-03-05 14:07:09.000] [ERROR] [DMXEngine] Say \"hi\", go | list=[1, \"x\"], n=3"));
    EXPECT_EQ(exporter.exportData(ExportFormat::csv),
              QByteArray("id,timestamp,level,category,message,metadata\n00000000-0000-0000-0000-000000000001,")
                  + utcText(at(9, 0, 0)).toLatin1() + ",info,DMXEngine,\"Started\",\"\"\n"
                  + "0F8FAD5B-D9CB-469F-A165-70867728950E," + utcText(at(14, 7, 9)).toLatin1()
                  + ",error,DMXEngine,\"Say \"\"hi\"\", go\",\"list:[1, \"\"x\"\"]; n:3\"");

    // Entries still buffered are not exported.
    collector->log(LogLevel::info, "DMXEngine", "buffered");
    EXPECT_EQ(exporter.exportCSV()->count('\n'), 2);
}

TEST_F(LogExporterTest, ArchiveHoldsTheLogFilesAtTopLevel) {
    QTemporaryDir temporary;
    LogExporter::Options options;
    options.temporaryFolder = temporary.path();
    const LogExporter exporter(*collector, options);
    const QByteArray entry = line("00000000-0000-0000-0000-000000000001", at(9, 0, 0), "info", "Started") + "\n";
    for (const char* name : {"current.jsonl", "log-20240305-090000.jsonl", "-x.jsonl"})
        writeFile(QString::fromLatin1(name), entry);
    writeFile(QStringLiteral("notes.txt"), "not a log");

    const auto archive = exporter.exportArchive();
    ASSERT_TRUE(archive);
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
        if (fields.size() == 4 && fields[0] == QString::number(entry.size()))
            names << fields[3];
    }
    names.sort();
    EXPECT_EQ(names, (QStringList{"-x.jsonl", "current.jsonl", "log-20240305-090000.jsonl"}));
}

TEST_F(LogExporterTest, ArchiveFailuresLeaveNothingBehind) {
    QTemporaryDir temporary;
    writeFile(QStringLiteral("current.jsonl"), "{}\n");
    const struct {
        const char* zip;
        bool printed;
    } cases[] = {{"/nonexistent/zip", true}, {"/bin/false", false}};
    for (const auto& c : cases) {
        LogExporter::Options options;
        options.temporaryFolder = temporary.path();
        options.zipExecutable = QString::fromLatin1(c.zip);
        ::testing::internal::CaptureStdout();
        EXPECT_FALSE(LogExporter(*collector, options).exportArchive()) << c.zip;
        const std::string printed = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(printed.starts_with("Error creating archive: "), c.printed) << printed;
        EXPECT_TRUE(QDir(temporary.path()).isEmpty()) << c.zip;
    }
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
        EXPECT_EQ(exporter.generateFilename(format).indexOf(QLatin1Char('.')), 29);
    }
    EXPECT_EQ(exportFormatFromRawValue("plainText"), ExportFormat::plainText);
    EXPECT_FALSE(exportFormatFromRawValue("PlainText"));
    EXPECT_EQ(displayName(ExportFormat::archive), "Zip Archive");
}

}  // namespace
}  // namespace velumbra

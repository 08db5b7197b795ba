/*
 * Exercises LogCollector against real files in a temporary folder, with in-memory settings and a
 * clock that stands still. Entries pass through log() into a buffer, flush() hands the buffer to
 * the collector's queue, and draining that queue makes the result on disk ready to inspect.
 * Settings and figures such as isEnabled(), lastError() and the file totals are polled with
 * waitUntil, because a drained queue alone does not promise that they have been updated. The cases
 * cover what starts a write, rotation, reading several files back in order, damaged input,
 * clearing and failed writes.
 */
#include "logging/log_collector.h"

#include "platform/serial_queue.h"
#include "platform/user_defaults.h"
#include "test_environment.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <QDir>
#include <QFile>
#include <QTimeZone>

#include <atomic>
#include <cerrno>
#include <system_error>

namespace velumbra {
namespace {

// Collectors keep a raw pointer to `defaults` and a clock that captures the fixture, so they have
// to be destroyed before it. Creating them as locals of the test bodies ensures that.
class LogCollectorTest : public ::testing::Test {
protected:
    // The ten-minute default interval keeps the timer out of the way, so a write comes from the
    // entry count, flush(), disabling or destruction. A test of the timer passes a short interval.
    std::unique_ptr<LogCollector> makeCollector(bool enabled = true,
                                                std::chrono::milliseconds interval = std::chrono::minutes(10)) {
        // Stored before the collector exists, since the collector takes its initial state from
        // this setting.
        defaults->setValue(LogCollector::enabledDefaultsKey, enabled);
        LogCollector::Options options;
        options.defaults = defaults.get();
        // Reads an atomic, so a call from the queue's thread is no data race.
        options.now = [this] { return QDateTime::fromMSecsSinceEpoch(nowMs.load(), QTimeZone::utc()); };
        options.flushInterval = interval;
        return std::make_unique<LogCollector>(options);
    }

    // Spelled out instead of being asked from the collector, so a changed location makes the tests
    // fail.
    QString logFolder() const { return folder.path() + QStringLiteral("/com.velumbra/logs"); }
    QString logPath(const QString& name) const { return logFolder() + QLatin1Char('/') + name; }

    // Replaces a file of the same name. A failed ASSERT leaves just this helper, not the test that
    // called it.
    void writeFile(const QString& name, const QByteArray& bytes) {
        QDir().mkpath(logFolder());
        QFile file(logPath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // Empties the file, then lets resize() extend it with zero bytes, so reaching the rotation
    // limit needs no large buffer.
    void makeFileOfSize(const QString& name, qint64 size) {
        writeFile(name, {});
        QFile file(logPath(name));
        ASSERT_TRUE(file.resize(size));
    }
    // One line of a log file.
    static QByteArray line(const char* id, const char* time, const std::string& message) {
        // The message goes through the JSON encoder and may hold characters that need escaping;
        // `id` and `time` are pasted in as they are and must not.
        return QByteArray("{\"id\":\"") + id + "\",\"timestamp\":\"" + time
               + "\",\"level\":\"info\",\"category\":\"c\",\"message\":" + QByteArray::fromStdString(Json(message).dump())
               + "}\n";
    }
    // The collector's text for a failed write, in whatever language the system speaks.
    static QString writeError(int code) {
        return QStringLiteral("Error writing logs: ") + QString::fromStdString(std::system_category().message(code));
    }
    // Keeps the given order, so comparing the result also checks how logFiles() sorts.
    static QStringList names(const QStringList& paths) {
        QStringList out;
        for (const auto& path : paths)
            out << QFileInfo(path).fileName();
        return out;
    }
    static std::vector<std::string> messages(const std::vector<LogEntry>& entries) {
        std::vector<std::string> out;
        for (const auto& entry : entries)
            out.push_back(entry.message);
        return out;
    }
    // The local time of the fake clock, as rotated files are named.
    QString stamp() const {
        // At UTC+1 the fixture's start time gives 20240305-150709; the milliseconds are dropped.
        return QDateTime::fromMSecsSinceEpoch(nowMs.load()).toLocalTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    }

    testing::ScopedAppSupportFolder folder;
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    // No test moves this clock, so two rotations in one test fall into the same second. The 250 ms
    // are there to be cut off when an entry is written.
    std::atomic<qint64> nowMs{QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9, 250), QTimeZone::utc()).toMSecsSinceEpoch()};
};

TEST_F(LogCollectorTest, TheFiftiethEntryStartsTheWrite) {
    auto collector = makeCollector();
    for (int i = 0; i < 49; ++i)
        collector->log(LogLevel::info, "DMXEngine", fmt::format("m{}", i));
    // Without the drain, a write that was queued too early might not have reached the disk yet,
    // and the check for a missing file would pass by luck.
    collector->queue().drain();
    EXPECT_FALSE(QFile::exists(logPath(QStringLiteral("current.jsonl"))));
    EXPECT_TRUE(collector->readAllEntries().empty());

    // Entry number 50, with no flush() call: the count alone has to start the write.
    collector->log(LogLevel::warning, "DMXEngine", "m49", LogMetadata{{"k", 1}});
    collector->queue().drain();
    const auto entries = collector->readAllEntries();
    ASSERT_EQ(entries.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(entries[i].message, fmt::format("m{}", i));
    EXPECT_EQ(entries.back().level, LogLevel::warning);
    EXPECT_EQ(metadataValueText(entries.back().metadata->at("k")), "1");
    // Whole seconds are kept.
    EXPECT_EQ(entries[0].timestamp, QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9), QTimeZone::utc()));

    QFile file(logPath(QStringLiteral("current.jsonl")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // One line feed per entry, the last one included, so a later batch can be appended directly.
    EXPECT_EQ(bytes.count('\n'), 50);
    EXPECT_TRUE(bytes.endsWith("\"message\":\"m49\",\"metadata\":{\"k\":1}}\n"));
}

// One entry is far from fifty and flush() is not called, which leaves the 10 ms timer as the
// trigger.
TEST_F(LogCollectorTest, TheTimerFlushesWhatWaits) {
    auto collector = makeCollector(true, std::chrono::milliseconds(10));
    collector->log(LogLevel::error, "LightingCoordinator", "one");
    EXPECT_TRUE(testing::waitUntil([&] { return collector->readAllEntries().size() == 1; }));
}

TEST_F(LogCollectorTest, DestroyingWritesWhatIsQueued) {
    {
        auto collector = makeCollector();
        collector->log(LogLevel::info, "c", "first");
        collector->flush();
        collector->log(LogLevel::info, "c", "second");
        // Deliberately not drained, so up to two batches are still pending when the scope ends.
        collector->flush();
        // Gone at once: the queue writes both batches while the collector is being destroyed.
    }
    // This second collector reads after the first one's destructor has returned, so that
    // destructor must have waited for both batches and kept their order. Being disabled does not
    // stop it from reading.
    EXPECT_EQ(messages(makeCollector(false)->readAllEntries()), (std::vector<std::string>{"first", "second"}));
}

TEST_F(LogCollectorTest, SwitchingOffKeepsNothingAndIsRemembered) {
    auto collector = makeCollector(false);
    EXPECT_FALSE(collector->isEnabled());
    // Dropped at once instead of being held back: neither the flush below nor enabling later
    // brings it to the file.
    collector->log(LogLevel::info, "c", "dropped");
    collector->flush();
    collector->queue().drain();
    EXPECT_FALSE(QFile::exists(logPath(QStringLiteral("current.jsonl"))));

    collector->enable();
    // The switch may take effect after enable() returns. Logging "kept" before that could lose it.
    ASSERT_TRUE(testing::waitUntil([&] { return collector->isEnabled(); }));
    EXPECT_TRUE(defaults->boolValue(LogCollector::enabledDefaultsKey));
    collector->log(LogLevel::info, "c", "kept");

    // Switching off writes out what waits.
    collector->disable();
    ASSERT_TRUE(testing::waitUntil([&] { return !collector->isEnabled(); }));
    EXPECT_FALSE(defaults->boolValue(LogCollector::enabledDefaultsKey));
    collector->queue().drain();
    // A list with "kept" alone also proves that "dropped" was not stored in memory and written
    // later.
    EXPECT_EQ(messages(collector->readAllEntries()), std::vector<std::string>{"kept"});
}

TEST_F(LogCollectorTest, RotatesAtTenMebibytes) {
    // One byte below the limit the batch is still appended; at the limit the file is rotated
    // first. The size is compared before the write, so a file can end up larger than the limit by
    // one batch.
    for (const qint64 size : {LogCollector::maxFileSize - 1, LogCollector::maxFileSize}) {
        auto collector = makeCollector();
        collector->clearLogs();
        // Both rounds share one folder. The queued clearing must finish before the next file is
        // prepared, or it would delete that file.
        collector->queue().drain();
        makeFileOfSize(QStringLiteral("current.jsonl"), size);
        collector->log(LogLevel::info, "c", "next");
        collector->flush();
        collector->queue().drain();
        const bool rotated = size >= LogCollector::maxFileSize;
        const QStringList expected = rotated ? QStringList{"current.jsonl", "log-" + stamp() + ".jsonl"}
                                             : QStringList{"current.jsonl"};
        EXPECT_EQ(names(collector->logFiles()), expected) << size;
        // Without rotation the file grows beyond `size`, so the comparison is false. After
        // rotation it holds a single short line, so the comparison is true.
        EXPECT_EQ(QFileInfo(logPath(QStringLiteral("current.jsonl"))).size() < size, rotated) << size;
    }
}

TEST_F(LogCollectorTest, RotationKeepsFiveRotatedFilesAndNeverCollides) {
    auto collector = makeCollector();
    // Five rotated files are already the maximum. The next rotation makes a sixth, and the one
    // with the lowest name, ending in 000001, has to go.
    for (int i = 1; i <= 5; ++i)
        writeFile(QStringLiteral("log-20240101-00000%1.jsonl").arg(i), {});
    makeFileOfSize(QStringLiteral("current.jsonl"), LogCollector::maxFileSize);
    collector->log(LogLevel::info, "c", "first");
    collector->flush();
    collector->queue().drain();
    const QString rotated = "log-" + stamp() + ".jsonl";
    EXPECT_EQ(names(collector->logFiles()),
              (QStringList{"current.jsonl", "log-20240101-000002.jsonl", "log-20240101-000003.jsonl",
                           "log-20240101-000004.jsonl", "log-20240101-000005.jsonl", rotated}));

    // A second rotation within the same second gets its own name, sorting after the first.
    makeFileOfSize(QStringLiteral("current.jsonl"), LogCollector::maxFileSize);
    collector->log(LogLevel::info, "c", "second");
    collector->flush();
    collector->queue().drain();
    // The suffix follows an underscore because '_' sorts after the '.' of the first name. A hyphen
    // would sort before it and put the newer file ahead of the older one.
    const QString again = "log-" + stamp() + "_01.jsonl";
    EXPECT_EQ(names(collector->logFiles()),
              (QStringList{"current.jsonl", "log-20240101-000003.jsonl", "log-20240101-000004.jsonl",
                           "log-20240101-000005.jsonl", rotated, again}));
    EXPECT_LT(QFileInfo(logPath(QStringLiteral("current.jsonl"))).size(), 1000);
    // The full file is moved aside unchanged; the batch that caused the rotation goes into the new
    // current file.
    EXPECT_EQ(QFileInfo(logPath(again)).size(), LogCollector::maxFileSize);
}

TEST_F(LogCollectorTest, ReadsEveryLogFileInTimeOrder) {
    // Time stamps are UTC whatever the local zone does: 02:30 on that day does not exist in Berlin.
    testing::ScopedTimeZone zone("Europe/Berlin");
    auto collector = makeCollector();
    // Rotated (older) file, a foreign log file, and "current.jsonl" with the newest entries.
    writeFile(QStringLiteral("log-20240101-000000.jsonl"),
              line("00000000-0000-0000-0000-000000000001", "2024-01-01T00:00:01Z", "old") + "not json\n\n"
                  + line("00000000-0000-0000-0000-000000000002", "2024-01-01T00:00:05Z", "same second, rotated")
                  + line("00000000-0000-0000-0000-000000000005", "2026-03-29T02:30:00Z", "skipped hour"));
    // Names that the collector did not choose are read too, as long as they end in .jsonl. The
    // fragment at the end is skipped without losing the line before it.
    writeFile(QStringLiteral("-x.jsonl"), line("00000000-0000-0000-0000-000000000003", "2024-01-01T00:00:03Z", "foreign")
                                              + "{\"id\":\"00000000-0000-0000-0000-00000000");  // cut while written
    // Shares its second with an entry of the rotated file. Such ties follow the file order, and
    // "current" sorts before "log-", so this one comes out first.
    writeFile(QStringLiteral("current.jsonl"),
              line("00000000-0000-0000-0000-000000000004", "2024-01-01T00:00:05Z", "same second, current"));
    // Line breaks other than LF stay inside a message.
    const std::string breaks = "a\u2028b\u2029c\u0085d\ve\ff\rg";
    // U+2028, U+2029 and U+0085 are written unescaped, so the reader may split at line feeds only.
    // The clock stamps this entry in March 2024, which places it between the January 2024 lines
    // and the one from 2026.
    collector->log(LogLevel::info, "c", breaks);
    collector->flush();
    collector->queue().drain();
    // Both of these files hold valid lines with the earliest time. If either were read, "h" or "t"
    // would lead the list below.
    writeFile(QStringLiteral(".hidden.jsonl"), line("00000000-0000-0000-0000-000000000006", "2024-01-01T00:00:00Z", "h"));
    writeFile(QStringLiteral("notes.txt"), line("00000000-0000-0000-0000-000000000007", "2024-01-01T00:00:00Z", "t"));

    EXPECT_EQ(names(collector->logFiles()),
              (QStringList{"-x.jsonl", "current.jsonl", "log-20240101-000000.jsonl"}));
    EXPECT_EQ(messages(collector->readAllEntries()),
              (std::vector<std::string>{"old", "foreign", "same second, current", "same second, rotated", breaks,
                                        "skipped hour"}));

    // Entries still buffered are not read.
    collector->log(LogLevel::info, "c", "buffered");
    EXPECT_EQ(collector->readAllEntries().size(), 6u);
}

TEST_F(LogCollectorTest, ALineCutShortByACrashLosesNoLaterEntry) {
    auto collector = makeCollector();
    // The fragment has no line feed. Appending straight after it would merge the new entry into
    // the broken line, and both would be unreadable.
    writeFile(QStringLiteral("current.jsonl"), line("00000000-0000-0000-0000-000000000001", "2024-01-01T00:00:01Z", "before")
                                                   + "{\"id\":\"00000000-0000-0000-0000-00000000");
    collector->log(LogLevel::info, "c", "after the crash");
    collector->flush();
    collector->queue().drain();
    // A second batch meets a file that ends properly, so no extra line feed may be added this
    // time.
    collector->log(LogLevel::info, "c", "next");
    collector->flush();
    collector->queue().drain();
    EXPECT_EQ(messages(collector->readAllEntries()), (std::vector<std::string>{"before", "after the crash", "next"}));
    QFile file(logPath(QStringLiteral("current.jsonl")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Four are the lines "before", the fragment, "after the crash" and "next".
    EXPECT_EQ(file.readAll().count('\n'), 4);  // one line feed ends the cut line, none is doubled
}

TEST_F(LogCollectorTest, AMessageThatIsNotUtf8IsKeptWithReplacementCharacters) {
    auto collector = makeCollector();
    // 0xFF and 0xFE can't occur in UTF-8, and 0xC3 opens a two-byte sequence that never continues.
    // Each of the three becomes one U+FFFD, in metadata as well as in the message.
    collector->log(LogLevel::error, "c", "name \xFF\xFE!", LogMetadata{{"path", "/tmp/\xC3"}});
    collector->flush();
    collector->queue().drain();
    const auto entries = collector->readAllEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message, "name \uFFFD\uFFFD!");
    EXPECT_EQ(metadataValueText(entries[0].metadata->at("path")), "/tmp/\uFFFD");
}

TEST_F(LogCollectorTest, ALineNestedTooDeeplyIsSkippedOnItsOwn) {
    auto collector = makeCollector();
    // Hides the fixture's line(), because these cases vary the metadata and keep the message
    // fixed.
    const auto line = [](const char* id, const QByteArray& metadata) {
        return QByteArray("{\"id\":\"") + id
               + "\",\"timestamp\":\"2024-01-01T00:00:01Z\",\"level\":\"info\",\"category\":\"c\",\"message\":\"m\","
                 "\"metadata\":{\"k\":"
               + metadata + "}}\n";
    };
    const int levels = 100'000;
    // The brackets are balanced, so the line is well-formed JSON and is refused for its depth
    // alone. Its neighbours have to survive, and reading it must not exhaust the stack.
    const QByteArray deep = QByteArray(levels, '[') + QByteArray(levels, ']');
    writeFile(QStringLiteral("current.jsonl"), line("00000000-0000-0000-0000-000000000001", "[[1]]")
                                                   + line("00000000-0000-0000-0000-000000000002", deep)
                                                   + line("00000000-0000-0000-0000-000000000003", "2"));
    const auto entries = collector->readAllEntries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(metadataValueText(entries[0].metadata->at("k")), "[[1]]");
    EXPECT_EQ(metadataValueText(entries[1].metadata->at("k")), "2");
}

TEST_F(LogCollectorTest, FiguresFollowWritesAndClearing) {
    auto collector = makeCollector();
    writeFile(QStringLiteral("log-20240101-000000.jsonl"), QByteArray(100, 'x'));
    // Not a .jsonl file: its 7 bytes and its name stay out of the figures, yet clearing removes it
    // with the rest.
    writeFile(QStringLiteral("other.bin"), QByteArray(7, 'x'));
    collector->log(LogLevel::info, "c", "m");
    collector->flush();
    collector->queue().drain();
    // The 100 bytes are not valid entries but still count, as the figures go by file size and not
    // by content.
    const qint64 expected = 100 + QFileInfo(logPath(QStringLiteral("current.jsonl"))).size();
    EXPECT_TRUE(testing::waitUntil([&] { return collector->totalLogFiles() == 2 && collector->currentLogSize() == expected; }));

    // Still buffered when clearing is requested. It must not turn up in a new file afterwards.
    collector->log(LogLevel::info, "c", "written before clearing");
    collector->clearLogs();
    collector->queue().drain();
    // Hidden and system entries are included in the filter, so leftovers of that kind would fail
    // the check.
    EXPECT_TRUE(QDir(logFolder()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
    EXPECT_TRUE(testing::waitUntil([&] { return collector->totalLogFiles() == 0 && collector->currentLogSize() == 0; }));
}

TEST_F(LogCollectorTest, AWriteFailureIsShownAndLackOfSpaceSwitchesOff) {
    auto collector = makeCollector();
    collector->log(LogLevel::info, "c", "first");
    collector->flush();
    collector->queue().drain();

    // The folder is not made again once it is gone.
    ASSERT_TRUE(QDir(logFolder()).removeRecursively());
    collector->log(LogLevel::info, "c", "lost");
    collector->flush();
    collector->queue().drain();
    EXPECT_TRUE(testing::waitUntil([&] { return collector->lastError().has_value(); }));
    // A missing folder is reported but leaves collection switched on, in contrast to the full disk
    // below.
    EXPECT_EQ(collector->lastError(), writeError(ENOENT));
    EXPECT_TRUE(collector->isEnabled());
    EXPECT_FALSE(QDir(logFolder()).exists());

    // A full disk: collection switches itself off and remembers it.
    QDir().mkpath(logFolder());
    // /dev/full is a Linux device whose writes fail with ENOSPC. Linking it in place of the
    // current file imitates a full disk.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"), logPath(QStringLiteral("current.jsonl"))));
    collector->log(LogLevel::info, "c", "no space");
    collector->flush();
    collector->queue().drain();
    EXPECT_TRUE(testing::waitUntil([&] { return !collector->isEnabled(); }));
    // Read without a wait of its own, so the new error has to be visible no later than the
    // switch-off.
    EXPECT_EQ(collector->lastError(), writeError(ENOSPC));
    EXPECT_FALSE(defaults->boolValue(LogCollector::enabledDefaultsKey, true));

    // The next successful batch clears the error.
    QFile::remove(logPath(QStringLiteral("current.jsonl")));
    collector->enable();
    ASSERT_TRUE(testing::waitUntil([&] { return collector->isEnabled(); }));
    collector->log(LogLevel::info, "c", "again");
    collector->flush();
    collector->queue().drain();
    EXPECT_TRUE(testing::waitUntil([&] { return !collector->lastError().has_value(); }));
}

}  // namespace
}  // namespace velumbra

#include "platform/app_paths.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/format.h"
#include "platform/json_coding.h"
#include "platform/main_thread.h"
#include "platform/safe_file_name.h"
#include "platform/serial_queue.h"
#include "platform/user_defaults.h"

#include "test_environment.h"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QSaveFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <sstream>
#include <thread>

namespace velumbra {
namespace {

TEST(Format, NumbersIgnoreACommaDecimalLocale) {
    testing::ScopedCommaDecimalLocale locale;
    if (!locale.active())
        GTEST_SKIP() << testing::ScopedCommaDecimalLocale::kNoCommaLocale;
    // The traps the helpers avoid: the C library and streams follow the process locale.
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%.1f", 12.5);
    EXPECT_STREQ(buffer, "12,5");
    EXPECT_EQ(std::strtod("22.5", nullptr), 22.0);
    std::ostringstream stream;
    stream << 12.5;
    EXPECT_EQ(stream.str(), "12,5");

    EXPECT_EQ(formatNumber(12.5), "12.5");
    EXPECT_EQ(formatFixed(12.5, 2), "12.50");
    EXPECT_EQ(qFormatNumber(12.5), QStringLiteral("12.5"));
    EXPECT_EQ(dumpJson(Json::parse("[22.5]")), "[22.5]");
}

// Prompt texts promise printf's "%.Nf": ties go to the even digit of the exact binary value.
TEST(Format, FixedDecimalsRoundAsPrintfDoes) {
    for (const double value : {0.5, 1.5, 2.5, -0.5, 0.125, 0.375, 0.75, 0.05, 0.15, 89.6, 540.5, 1e-9, -0.0, 12.6 / 2}) {
        for (const int decimals : {0, 1, 2}) {
            char buffer[64];
            std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
            std::string printed = buffer;
            std::replace(printed.begin(), printed.end(), ',', '.');  // the suite may run in a comma locale
            EXPECT_EQ(formatFixed(value, decimals), printed) << value << " " << decimals;
        }
    }
}

TEST(Format, ReferenceDateRoundTrip) {
    const QDateTime unixEpoch = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    EXPECT_DOUBLE_EQ(ReferenceDate::fromDateTime(unixEpoch), -978307200.0);
    EXPECT_EQ(ReferenceDate::toDateTime(0).toString(Qt::ISODate), QStringLiteral("2001-01-01T00:00:00Z"));
}

TEST(SafeFileName, MapsIdentifiersToNamesInsideTheFolder) {
    struct Case {
        const char* identifier;
        const char* name;
    };
    const Case cases[] = {
        {"profile-1", "profile-1"},
        {"../x", "%2E.%2Fx"},
        {"..", "%2E."},
        {".hidden", "%2Ehidden"},
        {"a/b\\c", "a%2Fb%5Cc"},
        {"50%", "50%25"},
        {"tab\there", "tab%09here"},
        {"Ünïcode ok", "Ünïcode ok"},
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identifier);
        EXPECT_EQ(safeFileName(QString::fromUtf8(c.identifier)), QString::fromUtf8(c.name));
        const QString path = safePathInside(dir.path(), QString::fromUtf8(c.identifier), ".json");
        EXPECT_EQ(QFileInfo(path).dir().absolutePath(), QDir(dir.path()).absolutePath());
    }
    EXPECT_THROW(safeFileName(QString()), UnsafeFileNameError);
    EXPECT_THROW(safePathInside(dir.path(), "x", "/../../etc"), UnsafeFileNameError);
    EXPECT_EQ(safeFileName(QString(QChar(0)) + "a"), QStringLiteral("%00a"));
}

TEST(SafeFileName, ShortenedNamesCollideWithNoOtherIdentifier) {
    const QString a200(200, QLatin1Char('a'));
    std::vector<QString> identifiers{
        a200,                                           // fits: kept as it is
        a200 + "a",                                     // one byte over: shortened
        QString(400, QLatin1Char('a')),
        QString(400, QLatin1Char('a')) + "b",           // same prefix, other hash
        QStringLiteral("../").repeated(80),             // escapes that the cut may split
        QString::fromUtf8("\U0001F39B").repeated(60),  // four-byte characters
        QString(199, QLatin1Char('a')) + QString::fromUtf8("\u00E9"),
    };
    // A shortened name used as an identifier of its own must not name the same file, nor
    // may any name reached that way: the crafted-identifier collision.
    for (std::size_t i = 0; i < identifiers.size() && identifiers.size() < 40; ++i) {
        const QString name = safeFileName(identifiers[i]);
        if (name != identifiers[i] && std::find(identifiers.begin(), identifiers.end(), name) == identifiers.end())
            identifiers.push_back(name);
    }
    std::map<QString, QString> owners;
    for (const auto& identifier : identifiers) {
        const QString name = safeFileName(identifier);
        EXPECT_LE(name.toUtf8().size(), 200) << identifier.toStdString();
        EXPECT_EQ(QString::fromUtf8(name.toUtf8()), name) << "not whole UTF-8: " << identifier.toStdString();
        const auto [owner, fresh] = owners.emplace(name, identifier);
        EXPECT_TRUE(fresh) << identifier.toStdString() << " and " << owner->second.toStdString() << " share "
                           << name.toStdString();
    }
    EXPECT_EQ(safeFileName(a200), a200);
}

TEST(SerialQueue, RunsWorkInOrderOnOneThread) {
    SerialQueue queue("com.velumbra.test");
    std::vector<int> seen;
    std::set<std::thread::id> threads;
    for (int i = 0; i < 100; ++i)
        queue.async([&, i] {
            seen.push_back(i);
            threads.insert(std::this_thread::get_id());
        });
    queue.drain();
    ASSERT_EQ(seen.size(), 100u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_EQ(*threads.begin() == std::this_thread::get_id(), false);

    bool nested = false;
    queue.sync([&] { queue.sync([&] { nested = true; }); });  // no deadlock from its own thread
    EXPECT_TRUE(nested);
}

TEST(SerialQueue, DestructionRunsQueuedWork) {
    std::atomic<int> ran = 0;
    {
        SerialQueue queue("q");
        for (int i = 0; i < 10; ++i)
            queue.async([&] { ++ran; });
    }
    EXPECT_EQ(ran.load(), 10);
}

// A database's last reference can be a task's capture: the queue then goes away on its own
// worker, which must neither join itself nor run work left for the owner being destroyed.
TEST(SerialQueue, TheLastOwnerLettingGoInsideItsOwnTaskEndsTheWorker) {
    std::atomic<bool> destroyed = false;
    std::atomic<int> ranAfter = 0;
    std::shared_ptr<SerialQueue> owner(new SerialQueue("q"), [&](SerialQueue* queue) {
        delete queue;
        destroyed = true;
    });
    SerialQueue* queue = owner.get();
    std::promise<void> release;
    auto released = release.get_future().share();
    queue->async([keep = owner, released] { released.wait(); });
    queue->async([&] { ++ranAfter; });
    owner.reset();  // the first task now holds the last reference
    release.set_value();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!destroyed && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(destroyed.load());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(ranAfter.load(), 0);
}

TEST(MainThread, WorkFromAnotherThreadRunsOnTheEventLoop) {
    std::atomic<bool> onMain = false;
    std::atomic<bool> done = false;
    std::thread worker([&] {
        runOnMainThread([&] {
            onMain = isMainThread();
            done = true;
        });
    });
    worker.join();
    EXPECT_FALSE(done.load());  // queued, not run inline
    EXPECT_TRUE(testing::waitUntil([&] { return done.load(); }));
    EXPECT_TRUE(onMain.load());
}

TEST(Clock, ManualClockMovesOnlyWhenTold) {
    ManualClock clock(10);
    EXPECT_EQ(clock.now(), 10);
    clock.advance(0.5);
    EXPECT_EQ(clock.now(), 10.5);
    const double a = SteadyClock::shared()->now();
    EXPECT_GE(SteadyClock::shared()->now(), a);
}

TEST(UserDefaults, KeysWithSlashesRoundTripThroughTheFile) {
    QTemporaryDir dir;
    const QString ini = dir.filePath("defaults.ini");
    {
        UserDefaults defaults(ini);
        defaults.setValue("dmx.portProtocol./dev/ttyUSB0", "openDMX");
        defaults.setValue("dmx.portProtocol.//dev/ttyUSB0", "other");
        defaults.setValue("errorLoggingEnabled", false);
        defaults.setValue("dmxState", QByteArray("{\"a\":1}"));
        defaults.sync();
    }
    UserDefaults reread(ini);
    EXPECT_EQ(reread.string("dmx.portProtocol./dev/ttyUSB0"), QStringLiteral("openDMX"));
    EXPECT_EQ(reread.string("dmx.portProtocol.//dev/ttyUSB0"), QStringLiteral("other"));
    EXPECT_FALSE(reread.boolValue("errorLoggingEnabled", true));
    EXPECT_TRUE(reread.boolValue("missing", true));
    EXPECT_EQ(reread.data("dmxState"), QByteArray("{\"a\":1}"));
    EXPECT_FALSE(reread.contains("dmx"));

    auto memory = UserDefaults::inMemory();
    memory->setValue("a/b", 3);
    EXPECT_EQ(memory->integer("a/b"), 3);
    memory->remove("a/b");
    EXPECT_FALSE(memory->contains("a/b"));
}

// Another process holding the file's lock (another instance writing its settings) holds up
// neither setting nor reading preferences: what is set is read back at once from memory, and
// reaches the file once the lock is free, beside everything the file held.
TEST(UserDefaults, ALockHeldByAnotherProcessHoldsNothingUp) {
    QTemporaryDir dir;
    const QString ini = dir.filePath("velumbra.ini");
    {
        UserDefaults seed(ini);
        seed.setValue("currentShowId", "show-1");
        seed.setValue("dmx.portProtocol./dev/ttyUSB0", "openDMX");
        seed.setValue("staleKey", 1);
        seed.sync();
    }
    const auto onDisk = [&] {
        QFile file(ini);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray before = onDisk();
    ASSERT_TRUE(before.contains("currentShowId=show-1")) << before.toStdString();

    testing::LockHeldElsewhere elsewhere(ini + ".lock");
    ASSERT_TRUE(elsewhere.held());
    UserDefaults defaults(ini);
    // The UI thread's part, on a thread of its own, so a wait on the lock shows as a failure.
    auto ui = std::async(std::launch::async, [&] {
        defaults.setValue("appTheme", "dark");
        defaults.remove("staleKey");
        defaults.sync();
        return std::make_pair(defaults.string("appTheme"), defaults.contains("staleKey"));
    });
    const bool returned = ui.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!returned)
        elsewhere.release();  // lets it go, to end the test
    ASSERT_TRUE(returned) << "setting a preference waited on another process's lock";
    const auto [theme, stale] = ui.get();
    EXPECT_EQ(theme, QStringLiteral("dark"));
    EXPECT_FALSE(stale);
    EXPECT_EQ(onDisk(), before);

    elsewhere.release();
    EXPECT_TRUE(testing::waitUntil([&] { return onDisk().contains("appTheme=dark"); })) << onDisk().toStdString();
    const QByteArray after = onDisk();
    for (const QByteArray& line : before.split('\n')) {
        if (line.startsWith("staleKey"))
            continue;
        EXPECT_TRUE(after.contains(line)) << line.toStdString() << " lost from\n" << after.toStdString();
    }
    EXPECT_FALSE(after.contains("staleKey")) << after.toStdString();
    EXPECT_TRUE(testing::waitUntil([&] { return !QFileInfo::exists(ini + ".lock"); }));
}

// Removed from outside, or put in place by a file without this store's keys, while nothing is
// set: the write at quit (sync) still leaves every setting on disk; a key the new file holds
// keeps its value there.
TEST(UserDefaults, ASyncAfterTheFileWentOrWasReplacedWritesEverySetting) {
    QTemporaryDir dir;
    const QString ini = dir.filePath("velumbra.ini");
    UserDefaults defaults(ini);
    defaults.setValue("currentShowId", "show-1");
    defaults.setValue("appTheme", "dark");
    ASSERT_TRUE(defaults.sync());
    const auto onDisk = [&] {
        QFile file(ini);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    struct Case {
        const char* name;
        std::function<void()> meanwhile;
        std::vector<const char*> lines;
    };
    const auto replace = [&] {
        QSaveFile file(ini);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[General]\nappTheme=light\nother=1\n");
        ASSERT_TRUE(file.commit());
    };
    const std::vector<Case> cases{
        {"removed", [&] { ASSERT_TRUE(QFile::remove(ini)); }, {"currentShowId=show-1", "appTheme=dark"}},
        {"replaced", replace, {"currentShowId=show-1", "appTheme=light", "other=1"}},
        // The look's copy written at quit before the settings' own write: it must not make the
        // replaced file this store's.
        {"replaced, then another key written through",
         [&] {
             replace();
             ASSERT_FALSE(defaults.writeThrough({{"dmxState", QVariant(QByteArray("{}"))}}));
             defaults.reload();
         },
         {"currentShowId=show-1", "appTheme=light", "other=1", "dmxState="}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.meanwhile();
        ASSERT_TRUE(defaults.sync());
        const QByteArray text = onDisk();
        for (const char* line : c.lines)
            EXPECT_TRUE(text.contains(line)) << line << " missing from\n" << text.toStdString();
    }
}

// What waits for a change is told once it is on disk, or why it did not get there.
TEST(UserDefaults, AWaitForAChangeEndsOnceItIsOnDisk) {
    QTemporaryDir dir;
    const QString ini = dir.filePath("velumbra.ini");
    UserDefaults defaults(ini);
    std::optional<std::optional<std::string>> told;
    defaults.whenWritten(defaults.changeCount(), [&](std::optional<std::string> error) { told = error; });
    ASSERT_TRUE(told);  // nothing to wait for
    EXPECT_EQ(*told, std::nullopt);

    told.reset();
    defaults.setValue("appTheme", "dark");
    bool onDiskWhenTold = false;
    defaults.whenWritten(defaults.changeCount(), [&](std::optional<std::string> error) {
        told = error;
        onDiskWhenTold = UserDefaults(ini).string("appTheme") == QStringLiteral("dark");
    });
    EXPECT_FALSE(told);
    ASSERT_TRUE(testing::waitUntil([&] { return told.has_value(); }));
    EXPECT_EQ(*told, std::nullopt);
    EXPECT_TRUE(onDiskWhenTold);

    told.reset();
    QLockFile elsewhere(ini + QStringLiteral(".lock"));
    ASSERT_TRUE(elsewhere.tryLock(10000));
    defaults.setValue("appTheme", "light");
    defaults.whenWritten(defaults.changeCount(), [&](std::optional<std::string> error) { told = error; });
    ASSERT_TRUE(testing::waitUntil([&] { return told.has_value(); }));
    ASSERT_TRUE(*told);
    EXPECT_NE((*told)->find("is locked by another process"), std::string::npos) << **told;
    elsewhere.unlock();
    EXPECT_TRUE(testing::waitUntil([&] { return UserDefaults(ini).string("appTheme") == QStringLiteral("light"); }));
}

// At quit what was set under another process's lock is written once the lock is let go within
// the patience given; a lock kept longer ends the wait with a failure, not a hang.
TEST(UserDefaults, ASyncWithinWaitsOutALockLetGoInTime) {
    QTemporaryDir dir;
    const QString ini = dir.filePath("velumbra.ini");
    UserDefaults defaults(ini);
    defaults.setValue("currentShowId", "show-1");
    ASSERT_TRUE(defaults.sync());
    {
        testing::LockHeldElsewhere elsewhere(ini + ".lock");
        ASSERT_TRUE(elsewhere.held());
        defaults.setValue("localAuth.signedIn", false);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(defaults.syncWithin(std::chrono::milliseconds(600)));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "the wait did not end";
        // The holder ends on its own a moment later (its QProcess belongs to this thread, which
        // the wait blocks; driven from another one it left a notifier behind that crashed a
        // later test's event loop).
        const qint64 holder = elsewhere.processId();
        auto letGo = std::async(std::launch::async, [holder] {
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            ::kill(pid_t(holder), SIGKILL);
        });
        EXPECT_TRUE(defaults.syncWithin(std::chrono::seconds(30)));
        letGo.get();
    }
    UserDefaults read(ini);
    EXPECT_EQ(read.boolValue("localAuth.signedIn", true), false);
    EXPECT_EQ(read.string("currentShowId"), QStringLiteral("show-1"));
}

// The file replaced by a folder, then gone: the store forgets nothing it read, and the file
// made again holds it all.
TEST(UserDefaults, AFileReplacedByAFolderAndThenGoneLosesNothing) {
    QTemporaryDir dir;
    const QString ini = dir.filePath("velumbra.ini");
    {
        UserDefaults seed(ini);
        seed.setValue("currentShowId", "show-1");
        seed.setValue("localAuth.signedIn", true);
        seed.sync();
    }
    UserDefaults defaults(ini);
    ASSERT_EQ(defaults.string("currentShowId"), QStringLiteral("show-1"));
    ASSERT_TRUE(QFile::remove(ini));
    ASSERT_TRUE(QDir().mkdir(ini));
    defaults.setValue("appTheme", "dark");
    defaults.sync();
    EXPECT_EQ(defaults.string("currentShowId"), QStringLiteral("show-1"));
    EXPECT_EQ(defaults.string("appTheme"), QStringLiteral("dark"));

    ASSERT_TRUE(QDir(ini).removeRecursively());
    defaults.setValue("syncDeviceId", "device-1");
    defaults.sync();
    EXPECT_EQ(defaults.string("currentShowId"), QStringLiteral("show-1"));
    QFile file(ini);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    for (const char* line : {"currentShowId=show-1", "localAuth.signedIn=true", "appTheme=dark", "syncDeviceId=device-1"})
        EXPECT_TRUE(text.contains(line)) << line << " lost from\n" << text.toStdString();
}

TEST(EnvironmentSwitches, EnvironmentThenArgumentsThenOverrides) {
    const QString name = "VELUMBRA_TEST_SWITCH";
    EXPECT_FALSE(EnvironmentSwitches::value(name));
    EnvironmentSwitches::setOverride(name, QStringLiteral("override"));
    EXPECT_EQ(EnvironmentSwitches::value(name), QStringLiteral("override"));
    EnvironmentSwitches::setArguments({"velumbra", "-VELUMBRA_TEST_SWITCH", "argument"});
    EXPECT_EQ(EnvironmentSwitches::value(name), QStringLiteral("argument"));
    qputenv("VELUMBRA_TEST_SWITCH", "environment");
    EXPECT_EQ(EnvironmentSwitches::value(name), QStringLiteral("environment"));
    // Empty values count as absent, down to the override, which is returned as it is.
    qputenv("VELUMBRA_TEST_SWITCH", "");
    EXPECT_EQ(EnvironmentSwitches::value(name), QStringLiteral("argument"));
    EnvironmentSwitches::setArguments({"velumbra", "-VELUMBRA_TEST_SWITCH", ""});
    EXPECT_EQ(EnvironmentSwitches::value(name), QStringLiteral("override"));
    EnvironmentSwitches::setOverride(name, QString());
    EXPECT_EQ(EnvironmentSwitches::value(name), QString());
    qunsetenv("VELUMBRA_TEST_SWITCH");
    EnvironmentSwitches::setArguments({});
    EnvironmentSwitches::setOverride(name, std::nullopt);
    EXPECT_FALSE(EnvironmentSwitches::isSet(name));
}

TEST(AppPaths, TestsNeverSeeTheRealHome) {
    const testing::ScopedAppSupportFolder folder;
    EXPECT_EQ(AppPaths::appSubfolder("logs"), folder.path() + "/com.velumbra/logs");
    EXPECT_TRUE(QDir(folder.path() + "/com.velumbra/logs").exists());
    EXPECT_TRUE(qEnvironmentVariable("HOME").contains("velumbra-test-"));
}

}  // namespace
}  // namespace velumbra

/*
 * Checks the launch decisions inside a single process: the derived bridge port, the switch to
 * secondary mode and the contest for the instance lock. The other copy is played by a made-up
 * RunningInstance, a second registry on the same folder or a lock file written by hand. The
 * registry tests each use a temporary folder, so they never meet a real running copy, while the
 * secondary-mode tests share process-wide switches that must be reset between cases.
 */
#include "app/app_launcher.h"

#include "platform/environment.h"
#include "test_environment.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velumbra {
namespace {

TEST(AppLauncher, SecondaryBridgePortsComeFromTheFnvHashOfThePath) {
    EXPECT_EQ(AppLauncher::secondaryBridgePort(QStringLiteral("a")), 19600);
    EXPECT_EQ(AppLauncher::secondaryBridgePort(QStringLiteral("/tmp/Build/Stage.app")), 19584);
    // With no bytes to mix in, the hash stays at its start value 2166136261, which leaves 21
    // modulo 40: 19560 + 42.
    EXPECT_EQ(AppLauncher::secondaryBridgePort(QString()), 19602);
}

class AutoSecondary : public ::testing::Test {
protected:
    // Overrides, environment variables and arguments all belong to the process, so whatever stays
    // set here would decide the next test.
    void TearDown() override {
        for (const char* name : {"VELUMBRA_TEST_INSTANCE", "VELUMBRA_BRIDGE_PORT"}) {
            EnvironmentSwitches::setOverride(QString::fromLatin1(name), std::nullopt);
            qunsetenv(name);
        }
        EnvironmentSwitches::setArguments({});
    }
    static std::optional<QString> value(const char* name) { return EnvironmentSwitches::value(QString::fromLatin1(name)); }
};

TEST_F(AutoSecondary, AnotherPathMakesATestInstanceOnItsOwnPort) {
    // Only the paths are compared; the process number plays no part.
    AppLauncher::detectAutoSecondaryInstance(RunningInstance{42, QStringLiteral("/opt/velumbra/velumbra")},
                                             QStringLiteral("a"));
    EXPECT_EQ(value("VELUMBRA_TEST_INSTANCE"), QStringLiteral("auto"));
    EXPECT_EQ(value("VELUMBRA_BRIDGE_PORT"), QStringLiteral("19600"));
}

TEST_F(AutoSecondary, AGivenPortIsKeptAndTheSamePathOrNoneIsNotSecondary) {
    EnvironmentSwitches::setArguments({"velumbra", "-VELUMBRA_BRIDGE_PORT", "19700"});
    AppLauncher::detectAutoSecondaryInstance(RunningInstance{42, QStringLiteral("/other")}, QStringLiteral("a"));
    EXPECT_EQ(value("VELUMBRA_TEST_INSTANCE"), QStringLiteral("auto"));
    EXPECT_EQ(value("VELUMBRA_BRIDGE_PORT"), QStringLiteral("19700"));
    // Clears the "auto" set above. Left in place, it would make the next calls return at their
    // first check and the expectation after them fail.
    TearDown();

    // Three cases that must change nothing: the same path, a copy whose path is unknown, and no
    // other copy.
    AppLauncher::detectAutoSecondaryInstance(RunningInstance{42, QStringLiteral("a")}, QStringLiteral("a"));
    AppLauncher::detectAutoSecondaryInstance(RunningInstance{42, QString()}, QStringLiteral("a"));
    AppLauncher::detectAutoSecondaryInstance(std::nullopt, QStringLiteral("a"));
    EXPECT_FALSE(value("VELUMBRA_TEST_INSTANCE"));

    // An explicit test instance is never re-detected and gets no derived port.
    qputenv("VELUMBRA_TEST_INSTANCE", "dev");
    AppLauncher::detectAutoSecondaryInstance(RunningInstance{42, QStringLiteral("/other")}, QStringLiteral("a"));
    EXPECT_EQ(value("VELUMBRA_TEST_INSTANCE"), QStringLiteral("dev"));
    EXPECT_FALSE(value("VELUMBRA_BRIDGE_PORT"));
}

TEST(InstanceRegistry, TheFirstCopyHoldsTheLockAndHearsTheSecond) {
    QTemporaryDir runtime;
    InstanceRegistry first(runtime.path());
    EXPECT_FALSE(first.otherRunningInstance());
    std::vector<QString> messages;
    ASSERT_TRUE(first.becomePrimary([&](const QString& message) { messages.push_back(message); }));

    // The lock is this process's own: a registry in the same process sees no other copy, and
    // cannot take it a second time.
    InstanceRegistry second(runtime.path());
    EXPECT_FALSE(second.otherRunningInstance());
    EXPECT_FALSE(second.becomePrimary({}));

    ASSERT_TRUE(InstanceRegistry::activate(runtime.path(), QStringLiteral("velumbra://invite/ABC123\nextra")));
    // Sender and receiver share this thread, so the line is read only once events are processed
    // during the wait.
    ASSERT_TRUE(testing::waitUntil([&] { return !messages.empty(); }));
    EXPECT_EQ(messages[0], QStringLiteral("velumbra://invite/ABC123 extra"));
    // Nothing listens in a fresh folder, so the connection fails and the message counts as not
    // delivered.
    EXPECT_FALSE(InstanceRegistry::activate(QTemporaryDir().path(), QStringLiteral("activate")));
}

// A lock left empty or unreadable by a copy killed while making it (or torn by a crash of the
// machine) stops no launch once it is a moment old; one being made this moment is another copy's.
TEST(InstanceRegistry, ALockNamingNobodyLeftByADeadCopyIsTakenOverButNotOneJustMade) {
    // Nothing, plain text and 40 zero bytes: the first is caught by its size, the other two
    // because no valid owner can be read from them.
    for (const QByteArray& content : {QByteArray(), QByteArray("not a lock\n"), QByteArray(40, '\0')})
        for (const bool aMomentOld : {true, false}) {
            SCOPED_TRACE(std::string(aMomentOld ? "a few seconds old, " : "just made, ") + std::to_string(content.size()) + " bytes");
            QTemporaryDir runtime;
            InstanceRegistry registry(runtime.path());
            QFile lock(registry.lockPath());
            ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
            lock.write(content);
            // Written out before the time is set back; otherwise the write at close would make the
            // file fresh again.
            lock.flush();
            if (aMomentOld)
                ASSERT_TRUE(lock.setFileTime(QDateTime::currentDateTime().addSecs(-5), QFileDevice::FileModificationTime));
            lock.close();
            // Whatever its age, a lock without an owner names no running copy. Age matters only
            // for taking it over: 5 s is past the one-second limit, a file just written is not.
            EXPECT_FALSE(registry.otherRunningInstance());
            EXPECT_EQ(registry.becomePrimary({}), aMomentOld);
        }
}

}  // namespace
}  // namespace velumbra

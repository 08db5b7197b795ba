// The velumbra executable itself: headless output to real receivers, the termination save on
// SIGTERM, and the single-instance rule between two copies.

#include "app/app_launcher.h"
#include "dmx/output/physical_output_store.h"
#include "model/patched_fixture_store.h"
#include "platform/app_paths.h"
#include "platform/document_database_embedded.h"
#include "platform/local_object_store.h"
#include "platform/user_defaults.h"
#include "test_environment.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>

namespace velumbra {
namespace {

// Datagrams to a fixed port on 127.0.0.1, as a node would receive them.
class PortReceiver {
public:
    explicit PortReceiver(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        int yes = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        timeval timeout{0, 100000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    ~PortReceiver() { ::close(fd_); }
    bool bound() const { return bound_; }
    int receiveFor(int milliseconds) {
        int count = 0;
        QElapsedTimer timer;
        timer.start();
        char buffer[2048];
        while (timer.elapsed() < milliseconds)
            count += ::recv(fd_, buffer, sizeof buffer, 0) > 0 ? 1 : 0;
        return count;
    }

private:
    int fd_ = -1;
    bool bound_ = false;
};

class AppProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        executable = QCoreApplication::applicationDirPath() + QStringLiteral("/../velumbra");
        ASSERT_TRUE(QFile::exists(executable)) << executable.toStdString();
        for (const char* sub : {"config", "data", "runtime", "support"})
            QDir(home.path()).mkpath(QString::fromLatin1(sub));
    }

    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
        env.insert(QStringLiteral("VELUMBRA_APP_SUPPORT_DIR"), home.filePath(QStringLiteral("support")));
        env.insert(QStringLiteral("VELUMBRA_HEADLESS"), QStringLiteral("1"));
        env.remove(QStringLiteral("VELUMBRA_TEST_INSTANCE"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.remove(QStringLiteral("DISPLAY"));
        return env;
    }

    QString iniPath() const { return home.filePath(QStringLiteral("config/velumbra/velumbra.ini")); }

    // A two-universe show with an Art-Net and an sACN unicast patch and three stored fixtures.
    void prepareShow() {
        UserDefaults defaults(iniPath());
        defaults.setValue(QStringLiteral("currentShowId"), QStringLiteral("show-1"));
        PhysicalOutputStore outputs(defaults);
        outputs.setActiveShow(QStringLiteral("show-1"));
        outputs.addPatch(UniverseOutputPatch::artNet("127.0.0.1", false, 0), 0);
        outputs.addPatch(UniverseOutputPatch::sacn(2, 100, "127.0.0.1"), 1);
        defaults.sync();

        const QString previous = AppPaths::overrideSupportRoot();
        AppPaths::setOverrideSupportRoot(home.filePath(QStringLiteral("support")));
        {
            EmbeddedDocumentDatabaseOptions options;
            options.filePath = EmbeddedDocumentDatabase::defaultFilePath();
            EmbeddedDocumentDatabase database(options);
            bool written = false;
            database.setData(DocumentPath::fromString("shows/show-1"),
                             Json::parse(R"({"name":"Show","rigTemplate":{"universes":[
                                 {"id":0,"name":"Universe 1"},{"id":1,"name":"Universe 2"}]}})"),
                             [&](const std::optional<DocumentDatabaseError>& error) { written = !error; });
            ASSERT_TRUE(testing::waitUntil([&] { return written; }));
            auto store = LocalObjectStore::openFile(LocalObjectStore::defaultFilePath(), {patchedFixtureEntitySchema()});
            storePatchedFixture(*store, PatchedFixture("F1", "Wash 1", "vireo-wash-19", 1, 1));
            storePatchedFixture(*store, PatchedFixture("F2", "Wash 2", "vireo-wash-19", 16, 1));
            storePatchedFixture(*store, PatchedFixture("F3", "Par", "lumora-par-12x8-rgbw", 1, 2));
            store->save();
        }
        AppPaths::setOverrideSupportRoot(previous);
    }

    std::unique_ptr<QProcess> launch(const QString& path) {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment());
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start(path, {});
        return process;
    }

    QTemporaryDir home;
    QString executable;
};

TEST_F(AppProcessTest, HeadlessSendsBothUniversesAndSavesOnSigterm) {
    PortReceiver artNet(6454), sacn(5568);
    if (!artNet.bound() || !sacn.bound())
        GTEST_SKIP() << "the Art-Net or sACN port is taken on this machine";
    prepareShow();
    auto process = launch(executable);
    ASSERT_TRUE(process->waitForStarted());

    // Both universes arrive. Nothing changes on this rig, so each is refreshed about once a
    // second after the first frame (a changed universe goes out on every 44 Hz tick).
    ASSERT_GT(artNet.receiveFor(5000), 0) << process->readAll().toStdString();
    EXPECT_GT(sacn.receiveFor(3000), 0);
    EXPECT_GE(artNet.receiveFor(2500), 1);

    process->terminate();  // SIGTERM
    ASSERT_TRUE(process->waitForFinished(10000));
    EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process->exitCode(), 0) << process->readAll().toStdString();
    UserDefaults written(iniPath());
    EXPECT_TRUE(written.contains(QStringLiteral("dmxState")));
}

TEST_F(AppProcessTest, ASecondCopyFromTheSamePathHandsOverAndExits) {
    auto first = launch(executable);
    ASSERT_TRUE(first->waitForStarted());
    ASSERT_TRUE(testing::waitUntil(
        [&] { return QFile::exists(home.filePath(QStringLiteral("runtime/velumbra/velumbra.sock"))); },
        std::chrono::seconds(10)));

    auto second = launch(executable);
    ASSERT_TRUE(second->waitForFinished(10000));
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_TRUE(second->readAll().contains("Another instance is already running, activating it"));
    ASSERT_TRUE(testing::waitUntil([&] { return first->readAll().contains("Activated by another copy"); },
                                   std::chrono::seconds(5)));

    // A copy at another path is a test instance on its own port and keeps running.
    const QString copy = home.filePath(QStringLiteral("velumbra-copy"));
    ASSERT_TRUE(QFile::copy(executable, copy));
    auto third = launch(copy);
    ASSERT_TRUE(third->waitForStarted());
    QByteArray output;
    const QString expected = QStringLiteral("auto-secondary mode (memory cache, bridge port %1)")
                                 .arg(AppLauncher::secondaryBridgePort(QFileInfo(copy).canonicalFilePath()));
    EXPECT_TRUE(testing::waitUntil(
        [&] {
            output += third->readAll();
            return output.contains(expected.toUtf8());
        },
        std::chrono::seconds(10)))
        << output.toStdString();
    EXPECT_EQ(third->state(), QProcess::Running);
    for (auto* process : {first.get(), third.get()}) {
        process->terminate();
        EXPECT_TRUE(process->waitForFinished(10000));
        EXPECT_EQ(process->exitCode(), 0);
    }
}

// Under a real X server (Xvfb): the window's launch reads the sample configuration once and
// names the identity service it will use, never its key.
TEST_F(AppProcessTest, AWindowedLaunchWithTheSampleConfigurationLogsItsIdentityService) {
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
        GTEST_SKIP() << "Xvfb is missing (scripts/install-deps installs xvfb)";
    QProcess xvfb;
    xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                        QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                                        QStringLiteral("tcp")});
    ASSERT_TRUE(xvfb.waitForStarted());
    QByteArray display;
    ASSERT_TRUE(testing::waitUntil(
        [&] {
            display += xvfb.readAllStandardOutput();
            return display.contains('\n');
        },
        std::chrono::seconds(20)));

    QProcessEnvironment env = environment();
    env.remove(QStringLiteral("VELUMBRA_HEADLESS"));
    env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":") + QString::fromLatin1(display.trimmed()));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    env.insert(QStringLiteral("VELUMBRA_CLOUD_CONFIG"), testing::sourceTreePath(QStringLiteral("tests/support/GoogleService-Info.plist")));
    env.insert(QStringLiteral("VELUMBRA_AUTH_EMULATOR_HOST"), QStringLiteral("127.0.0.1:9099"));
    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(executable, {});
    ASSERT_TRUE(app.waitForStarted());
    QByteArray output;
    const QByteArray expected = "[AppLauncher] Identity service: project demo-velumbra at 127.0.0.1:9099 (Auth emulator)";
    EXPECT_TRUE(testing::waitUntil(
        [&] {
            output += app.readAll();
            return output.contains(expected) && output.contains("[App] Velumbra");
        },
        std::chrono::seconds(60)))
        << output.toStdString();
    app.terminate();
    EXPECT_TRUE(app.waitForFinished(20000));
    output += app.readAll();
    EXPECT_EQ(output.count(expected), 1);
    EXPECT_FALSE(output.contains("emulator-api-key"));
    EXPECT_FALSE(output.contains("emulator-client-secret"));
    xvfb.terminate();
    xvfb.waitForFinished(5000);
}

}  // namespace
}  // namespace velumbra

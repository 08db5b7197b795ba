// The velumbra executable itself: headless output to real receivers, the termination save on
// SIGTERM, and the single-instance rule between two copies.

#include "app/app_launcher.h"
#include "app/signed_out_app_support.h"
#include "app/xvfb_display_support.h"
#include "cloud/model/scene_program_records.h"
#include "dmx/engine/dmx_state_storage.h"
#include "dmx/output/physical_output_store.h"
#include "model/patched_fixture_store.h"
#include "platform/app_paths.h"
#include "platform/document_database_embedded.h"
#include "platform/local_object_store.h"
#include "platform/user_defaults.h"
#include "stage/layout/layout_storage.h"
#include "test_environment.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace velumbra {
namespace {

// The nodes' own loopback address: the end-to-end checks that run alongside send to 127.0.0.1.
constexpr const char* nodeAddress = "127.0.0.61";

// Datagrams to a fixed port on the nodes' address, as a node would receive them.
class PortReceiver {
public:
    explicit PortReceiver(std::uint16_t port, const char* host = nodeAddress) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        int yes = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        int room = 4 << 20;  // seconds of frames at 44 Hz while the test is busy elsewhere
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        ::inet_pton(AF_INET, host, &address.sin_addr);
        address.sin_port = htons(port);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        timeval timeout{0, 100000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    ~PortReceiver() { ::close(fd_); }
    bool bound() const { return bound_; }
    // Every datagram waiting now (the receive timeout ends the wait).
    std::vector<std::vector<std::uint8_t>> drain() {
        std::vector<std::vector<std::uint8_t>> packets;
        std::uint8_t buffer[2048];
        for (ssize_t n; (n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0;)
            packets.emplace_back(buffer, buffer + n);
        return packets;
    }
    // Whether a datagram arrives within `milliseconds`; returns at the first.
    bool receiveWithin(int milliseconds) {
        QElapsedTimer timer;
        timer.start();
        char buffer[2048];
        while (timer.elapsed() < milliseconds)
            if (::recv(fd_, buffer, sizeof buffer, 0) > 0)
                return true;
        return false;
    }
    // The next datagram waiting, without waiting for one.
    std::optional<std::vector<std::uint8_t>> next() {
        std::uint8_t buffer[2048];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0)
            return std::nullopt;
        return std::vector<std::uint8_t>(buffer, buffer + n);
    }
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

    // The local guest the copy signs in (a fixed identifier) and a show it owns in the document
    // file, named as this machine's current show.
    void seedGuestShow(const std::string& showId, Json extra = Json::object()) {
        {
            UserDefaults defaults(iniPath());
            defaults.setValue(QStringLiteral("localAuth.guestUserId"), QStringLiteral("GUEST-1"));
            defaults.setValue(QStringLiteral("currentShowId"), QString::fromStdString(showId));
            defaults.sync();
        }
        const QString previous = AppPaths::overrideSupportRoot();
        AppPaths::setOverrideSupportRoot(home.filePath(QStringLiteral("support")));
        EmbeddedDocumentDatabaseOptions options;
        options.filePath = EmbeddedDocumentDatabase::defaultFilePath();
        EmbeddedDocumentDatabase database(options);
        const Json added = Timestamp::fromSecondsSince1970(1.7e9);
        Json fields{{"name", "Show"},
                    {"ownerId", "GUEST-1"},
                    {"collaborators", {{"GUEST-1", {{"role", "owner"}, {"status", "accepted"}, {"addedAt", added}}}}},
                    {"createdAt", added},
                    {"schemaVersion", 2}};
        fields.update(extra);
        bool written = false;
        database.setData(DocumentPath::fromString("shows/" + showId), fields,
                         [&](const std::optional<DocumentDatabaseError>& error) { written = !error; });
        EXPECT_TRUE(testing::waitUntil([&] { return written; }));
        AppPaths::setOverrideSupportRoot(previous);
    }

    // A two-universe show with an Art-Net and an sACN unicast patch and three stored fixtures.
    void prepareShow(const char* node = nodeAddress) {
        seedGuestShow("show-1", Json::parse(R"({"rigTemplate":{"universes":[
                                    {"id":0,"name":"Universe 1"},{"id":1,"name":"Universe 2"}]}})"));
        UserDefaults defaults(iniPath());
        PhysicalOutputStore outputs(defaults);
        outputs.setActiveShow(QStringLiteral("show-1"));
        outputs.addPatch(UniverseOutputPatch::artNet(node, false, 0), 0);
        outputs.addPatch(UniverseOutputPatch::sacn(2, 100, node), 1);
        defaults.sync();

        const QString previous = AppPaths::overrideSupportRoot();
        AppPaths::setOverrideSupportRoot(home.filePath(QStringLiteral("support")));
        {
            auto store = LocalObjectStore::openFile(LocalObjectStore::defaultFilePath(), {patchedFixtureEntitySchema()});
            storePatchedFixture(*store, PatchedFixture("F1", "Wash 1", "vireo-wash-19", 1, 1));
            storePatchedFixture(*store, PatchedFixture("F2", "Wash 2", "vireo-wash-19", 16, 1));
            storePatchedFixture(*store, PatchedFixture("F3", "Par", "lumora-par-12x8-rgbw", 1, 2));
            store->save();
        }
        AppPaths::setOverrideSupportRoot(previous);
    }

    // The show, as above, with its guest signed in as the operator left it.
    void prepareSignedInShow(const char* node) {
        prepareShow(node);
        UserDefaults defaults(iniPath());
        defaults.setValue(QStringLiteral("localAuth.signedIn"), true);
        defaults.sync();
    }

    std::unique_ptr<QProcess> launch(const QString& path, const QProcessEnvironment& env) {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(env);
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start(path, {});
        return process;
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

    // Both universes arrive (the start takes long on a loaded machine). Nothing changes on this
    // rig, so each is refreshed about once a second after the first frame (a changed universe
    // goes out on every 44 Hz tick).
    ASSERT_TRUE(artNet.receiveWithin(60000)) << process->readAll().toStdString();
    EXPECT_GT(sacn.receiveFor(3000), 0);
    EXPECT_GE(artNet.receiveFor(2500), 1);

    process->terminate();  // SIGTERM
    ASSERT_TRUE(process->waitForFinished(10000));
    EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process->exitCode(), 0) << process->readAll().toStdString();
    UserDefaults written(iniPath());
    EXPECT_TRUE(written.contains(QStringLiteral("dmxState")));

    // The sACN stream ended as E1.31 asks: its last three packets carry the stream-terminated
    // option (byte 112, bit 0x40) for universe 2, in sequence.
    const auto tail = sacn.drain();
    ASSERT_GE(tail.size(), 3u);
    for (std::size_t i = tail.size() - 3; i < tail.size(); ++i) {
        ASSERT_EQ(tail[i].size(), 638u);
        EXPECT_EQ(tail[i][112], 0x40) << i;
        EXPECT_EQ(tail[i][114], 2);
        if (i > tail.size() - 3)
            EXPECT_EQ(tail[i][111], tail[i - 1][111] == 255 ? 1 : tail[i - 1][111] + 1);
    }
    if (tail.size() > 3)
        EXPECT_EQ(tail[tail.size() - 4][112], 0x00) << "only the last three end the stream";
}

// One request to the bridge of a running copy; the reply's JSON body, or null when none came.
Json bridgeRequest(std::uint16_t port, const QByteArray& method, const QByteArray& path, const QByteArray& secret,
                   const Json& parameters = Json::object()) {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(1000))
        return nullptr;
    const QByteArray body = method == "POST" ? QByteArray::fromStdString(parameters.dump()) : QByteArray();
    socket.write(method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Velumbra-Secret: " + secret
                 + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
                 + "\r\n\r\n" + body);
    QByteArray reply;
    while (socket.waitForReadyRead(3000))
        reply += socket.readAll();
    const auto start = reply.indexOf("\r\n\r\n");
    if (!reply.startsWith("HTTP/1.1 200") || start < 0)
        return nullptr;
    return Json::parse(reply.mid(start + 4).toStdString(), nullptr, false);
}

TEST_F(AppProcessTest, ALayoutEditJustBeforeSigtermIsThereAtTheNextStart) {
    // Show 1 with two fixtures on a layout of its own, both standing in one corner.
    seedGuestShow("show-1");
    {
        UserDefaults defaults(iniPath());
        StageLayout layout("L1", "Corner", StageConfiguration::makeDefault());
        FixturePosition corner;
        corner.x = 0.95;
        corner.y = 0.95;
        layout.setPosition(corner, "F1");
        layout.setPosition(corner, "F2");
        ASSERT_TRUE(LayoutStorage(&defaults).saveLayouts({layout}));
        defaults.setValue(QString::fromLatin1(LayoutStorage::activeLayoutIdKey), QStringLiteral("L1"));
        defaults.sync();
        const QString previous = AppPaths::overrideSupportRoot();
        AppPaths::setOverrideSupportRoot(home.filePath(QStringLiteral("support")));
        auto store = LocalObjectStore::openFile(LocalObjectStore::defaultFilePath(), {patchedFixtureEntitySchema()});
        storePatchedFixture(*store, PatchedFixture("F1", "Wash 1", "vireo-wash-19", 1, 1));
        storePatchedFixture(*store, PatchedFixture("F2", "Wash 2", "vireo-wash-19", 16, 1));
        store->save();
        AppPaths::setOverrideSupportRoot(previous);
    }
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const std::uint16_t port = probe.serverPort();
    probe.close();
    const QByteArray secret = "process-test-secret";
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("VELUMBRA_BRIDGE_PORT"), QString::number(port));
    env.insert(QStringLiteral("VELUMBRA_BRIDGE_SECRET"), QString::fromLatin1(secret));
    auto positionOfF1 = [&] {
        const Json reply = bridgeRequest(port, "GET", "/state/layouts", secret);
        if (!reply.is_object() || !reply.contains("layouts"))
            return std::optional<std::pair<double, double>>();
        for (const Json& layout : reply["layouts"])
            if (layout.value("id", "") == "L1" && layout["fixturePositions"].contains("F1"))
                return std::make_optional(std::make_pair(layout["fixturePositions"]["F1"]["x"].get<double>(),
                                                         layout["fixturePositions"]["F1"]["y"].get<double>()));
        return std::optional<std::pair<double, double>>();
    };

    auto first = launch(executable, env);
    ASSERT_TRUE(first->waitForStarted());
    // The show's first sync reloads the layouts: the edit comes after it.
    QByteArray output;
    ASSERT_TRUE(testing::waitUntil(
        [&] {
            output += first->readAll();
            return output.contains("Cloud sync completed");
        },
        std::chrono::seconds(10)))
        << output.toStdString();
    std::optional<std::pair<double, double>> before;
    ASSERT_TRUE(testing::waitUntil([&] { return (before = positionOfF1()).has_value(); }, std::chrono::seconds(10)));
    EXPECT_EQ(*before, std::make_pair(0.95, 0.95));
    // Re-placing the rig waits 0.3 s to be stored; the quit comes first.
    ASSERT_TRUE(bridgeRequest(port, "POST", "/layouts/autoLayout", secret).is_object());
    const auto arranged = positionOfF1();
    ASSERT_TRUE(arranged);
    ASSERT_NE(*arranged, *before);
    QThread::msleep(50);
    first->terminate();
    ASSERT_TRUE(first->waitForFinished(10000));
    EXPECT_EQ(first->exitCode(), 0) << first->readAll().toStdString();

    auto second = launch(executable, env);
    ASSERT_TRUE(second->waitForStarted());
    std::optional<std::pair<double, double>> after;
    EXPECT_TRUE(testing::waitUntil([&] { return (after = positionOfF1()).has_value(); }, std::chrono::seconds(10)));
    EXPECT_EQ(after, arranged);
    second->terminate();
    EXPECT_TRUE(second->waitForFinished(10000));
}

// Scene programs of the running copy: the built-in ones at once, and a program that this test
// process writes into the show's document file as soon as the copy's listener sees it.
TEST_F(AppProcessTest, TheBridgeListsBuiltInProgramsAndOneAnotherProcessSaved) {
    seedGuestShow("show-1");
    const QString previous = AppPaths::overrideSupportRoot();
    AppPaths::setOverrideSupportRoot(home.filePath(QStringLiteral("support")));
    EmbeddedDocumentDatabaseOptions options;
    options.filePath = EmbeddedDocumentDatabase::defaultFilePath();
    AppPaths::setOverrideSupportRoot(previous);
    EmbeddedDocumentDatabase database(options);
    auto write = [&](const DocumentPath& path, Json fields) {
        bool written = false;
        database.setData(path, std::move(fields),
                         [&](const std::optional<DocumentDatabaseError>& error) { written = !error; });
        return testing::waitUntil([&] { return written; });
    };
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const std::uint16_t port = probe.serverPort();
    probe.close();
    const QByteArray secret = "process-test-secret";
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("VELUMBRA_BRIDGE_PORT"), QString::number(port));
    env.insert(QStringLiteral("VELUMBRA_BRIDGE_SECRET"), QString::fromLatin1(secret));
    auto listedIds = [&] {
        std::vector<std::string> ids;
        const Json reply = bridgeRequest(port, "GET", "/state/scenes", secret);
        if (reply.is_object() && reply.contains("sceneConfigs"))
            for (const Json& config : reply["sceneConfigs"])
                ids.push_back(config.value("id", ""));
        return ids;
    };

    auto app = launch(executable, env);
    ASSERT_TRUE(app->waitForStarted());
    std::vector<std::string> ids;
    ASSERT_TRUE(testing::waitUntil(
        [&] {
            ids = listedIds();
            return !ids.empty();
        },
        std::chrono::seconds(10)))
        << app->readAll().toStdString();
    EXPECT_EQ(ids, (std::vector<std::string>{"color-chase", "dramatic-reveal", "warm-wash"}));

    SceneConfig program;
    program.id = "from-another-process";
    program.name = "Another Process";
    program.fixtures["wash"] = SceneFixtureSlot("generic-rgb-par", std::nullopt, 1);
    program.steps = {SceneStep("s", std::nullopt, 0, 1000, {{"wash", StepSlotValues(std::nullopt, 1.0f)}})};
    ASSERT_TRUE(write(DocumentPath::fromString("shows/show-1/sceneConfigs/from-another-process"),
                      encodeDocument(FirestoreSceneConfig(program, std::string("test")))));
    EXPECT_TRUE(testing::waitUntil(
        [&] {
            ids = listedIds();
            return ids.size() == 4;
        },
        std::chrono::seconds(10)));
    EXPECT_EQ(ids, (std::vector<std::string>{"from-another-process", "color-chase", "dramatic-reveal", "warm-wash"}));
    app->terminate();
    EXPECT_TRUE(app->waitForFinished(10000));
}

TEST_F(AppProcessTest, TheBridgeListsTheGuestsShowAndARestartReopensIt) {
    seedGuestShow("show-7");
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const std::uint16_t port = probe.serverPort();
    probe.close();
    const QByteArray secret = "process-test-secret";
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("VELUMBRA_BRIDGE_PORT"), QString::number(port));
    env.insert(QStringLiteral("VELUMBRA_BRIDGE_SECRET"), QString::fromLatin1(secret));
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "first launch" : "after a restart");
        auto process = launch(executable, env);
        ASSERT_TRUE(process->waitForStarted());
        Json app;
        EXPECT_TRUE(testing::waitUntil(
            [&] {
                app = bridgeRequest(port, "GET", "/state/app", secret);
                return app.is_object() && app.value("currentScreen", "") == "main";
            },
            std::chrono::seconds(15)))
            << app.dump();
        EXPECT_EQ(app["currentShowId"], "show-7");
        const Json shows = bridgeRequest(port, "GET", "/state/shows", secret);
        ASSERT_TRUE(shows.is_object());
        EXPECT_EQ(shows["currentUserId"], "GUEST-1");
        ASSERT_EQ(shows["shows"].size(), 1u) << shows.dump();
        EXPECT_EQ(shows["shows"][0]["id"], "show-7");
        EXPECT_EQ(shows["shows"][0]["ownerId"], "GUEST-1");
        // The headless start brought up the conversation the chat routes talk to.
        const Json chat = bridgeRequest(port, "GET", "/state/chat", secret);
        EXPECT_EQ(chat["hasViewModel"], true) << chat.dump();
        EXPECT_EQ(chat["isOpen"], true);
        EXPECT_EQ(chat["messageCount"], 1);
        process->terminate();
        ASSERT_TRUE(process->waitForFinished(10000));
        EXPECT_EQ(process->exitCode(), 0);
    }
    // The restore itself writes nothing: this machine still names the show.
    UserDefaults written(iniPath());
    EXPECT_EQ(written.string(QStringLiteral("currentShowId")), QStringLiteral("show-7"));
}

// A copy launched while the one running quits does not hand its launch to a copy on its way
// out (which would leave nothing running): it waits for that copy to end and starts itself.
TEST_F(AppProcessTest, ACopyLaunchedWhileTheFirstQuitsStartsOnceItHasEnded) {
    const auto readUntil = [](QProcess& process, QByteArray& output, const char* text) {
        return testing::waitUntil(
            [&] {
                output += process.readAll();
                return output.contains(text);
            },
            std::chrono::seconds(60));
    };
    auto first = launch(executable);
    QByteArray firstOutput, secondOutput;
    ASSERT_TRUE(readUntil(*first, firstOutput, " started")) << firstOutput.toStdString();
    first->terminate();
    ASSERT_TRUE(readUntil(*first, firstOutput, "shutting down")) << firstOutput.toStdString();
    auto second = launch(executable);
    ASSERT_TRUE(first->waitForFinished(30000));
    EXPECT_EQ(first->exitCode(), 0);
    EXPECT_TRUE(readUntil(*second, secondOutput, " started")) << secondOutput.toStdString();
    EXPECT_EQ(second->state(), QProcess::Running) << secondOutput.toStdString();
    EXPECT_FALSE(firstOutput.contains("Activated by another copy"));
    second->terminate();
    ASSERT_TRUE(second->waitForFinished(30000));
    EXPECT_EQ(second->exitCode(), 0);
}

TEST_F(AppProcessTest, ASecondCopyFromTheSamePathHandsOverAndExits) {
    auto first = launch(executable);
    ASSERT_TRUE(first->waitForStarted());
    ASSERT_TRUE(testing::waitUntil(
        [&] { return QFile::exists(home.filePath(QStringLiteral("runtime/velumbra/velumbra.sock"))); },
        std::chrono::seconds(10)));

    // The socket is there before the first copy has built its application: the hand-over
    // arrives during its start-up, and is acted on once it is up.
    auto second = launch(executable);
    ASSERT_TRUE(second->waitForFinished(10000));
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_TRUE(second->readAll().contains("Another instance is already running, activating it"));
    QByteArray firstOutput;
    ASSERT_TRUE(testing::waitUntil(
        [&] {
            firstOutput += first->readAll();
            return firstOutput.contains("Activated by another copy");
        },
        std::chrono::seconds(30)))
        << firstOutput.toStdString();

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
        // Quitting saves the look and ends the streams; a loaded machine can take a while.
        EXPECT_TRUE(process->waitForFinished(30000));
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

// Under Xvfb: the scheme registered as scripts/run does it, `xdg-open` of an invite link starts
// a second copy that hands the link to the running one, which keeps the code pending and logs
// its length only.
TEST_F(AppProcessTest, AnInviteLinkOpenedWithXdgOpenIsPendingInTheRunningCopy) {
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty())
        GTEST_SKIP() << "Xvfb or xdg-open is missing (scripts/install-deps installs xvfb and xdg-utils)";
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
    env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));

    QProcess registration;
    registration.setProcessEnvironment(env);
    registration.start(testing::sourceTreePath(QStringLiteral("scripts/register-url-scheme")),
                       {QFileInfo(executable).absolutePath()});
    ASSERT_TRUE(registration.waitForFinished(30000));
    ASSERT_EQ(registration.exitCode(), 0) << registration.readAllStandardError().toStdString();

    auto app = launch(executable, env);
    ASSERT_TRUE(app->waitForStarted());
    QByteArray output;
    ASSERT_TRUE(testing::waitUntil(
        [&] {
            output += app->readAll();
            return output.contains("[App] Velumbra")
                   && QFile::exists(home.filePath(QStringLiteral("runtime/velumbra/velumbra.sock")));
        },
        std::chrono::seconds(60)))
        << output.toStdString();

    QProcess open;
    open.setProcessEnvironment(env);
    open.setProcessChannelMode(QProcess::MergedChannels);
    open.start(QStringLiteral("xdg-open"), {QStringLiteral("velumbra://invite/abc234")});
    ASSERT_TRUE(open.waitForFinished(30000));
    EXPECT_EQ(open.exitCode(), 0) << open.readAll().toStdString();
    EXPECT_TRUE(testing::waitUntil(
        [&] {
            output += app->readAll();
            return output.contains("[VelumbraApp] Invite code pending (6 characters)");
        },
        std::chrono::seconds(20)))
        << output.toStdString();
    app->terminate();
    EXPECT_TRUE(app->waitForFinished(20000));
    output += app->readAll();
    EXPECT_FALSE(output.toUpper().contains("ABC234")) << "the code itself is never logged";
    xvfb.terminate();
    xvfb.waitForFinished(5000);
}

// ---------------------------------------------------------------------------------------
// The look on the wire across every way of leaving it

// This test's own node address: its receivers share no port with the tests above.
constexpr const char* lookNodeAddress = "127.0.0.62";

// What the nodes hold: universe 0 over Art-Net and universe 2 over sACN, 512 values each.
struct WireLook {
    std::vector<std::uint8_t> artNet, sacn;
    bool operator==(const WireLook&) const = default;
};

std::string describeSlots(const std::vector<std::uint8_t>& values) {
    std::string text;
    for (std::size_t i = 0; i < values.size(); ++i)
        if (values[i] != 0)
            text += std::to_string(i + 1) + "=" + std::to_string(values[i]) + " ";
    return text.empty() ? std::string("all 0") : text;
}

// Both nodes, frame by frame as the packets arrive. The sACN packets that end a stream close it;
// they carry no look of their own and are left out.
class StageWire {
public:
    using Seen = std::function<void(char protocol, const std::vector<std::uint8_t>& values)>;

    explicit StageWire(const char* host = lookNodeAddress) : artNet_(6454, host), sacn_(5568, host) {}

    bool bound() const { return artNet_.bound() && sacn_.bound(); }
    // Reads for `milliseconds`, handing every frame to `seen`.
    void listen(int milliseconds, const Seen& seen = {}) {
        QElapsedTimer timer;
        timer.start();
        do {
            bool any = false;
            while (auto packet = artNet_.next()) {
                any = true;
                const auto& p = *packet;
                // "Art-Net", OpDmx (0x5000, little-endian), universe 0.
                if (p.size() < 18 || std::memcmp(p.data(), "Art-Net\0", 8) != 0 || p[8] != 0x00 || p[9] != 0x50
                    || p[14] != 0 || p[15] != 0)
                    continue;
                const std::size_t length = std::min<std::size_t>((std::size_t(p[16]) << 8) | p[17], p.size() - 18);
                std::vector<std::uint8_t> values(512, 0);
                std::copy_n(p.begin() + 18, std::min<std::size_t>(length, 512), values.begin());
                latest.artNet = values;
                if (seen)
                    seen('a', values);
            }
            while (auto packet = sacn_.next()) {
                any = true;
                const auto& p = *packet;
                // A data packet of universe 2 (bytes 113-114); byte 112 bit 0x40 ends the stream.
                if (p.size() != 638 || p[113] != 0 || p[114] != 2 || (p[112] & 0x40) != 0)
                    continue;
                sequences.push_back(p[111]);
                const std::vector<std::uint8_t> values(p.begin() + 126, p.end());
                latest.sacn = values;
                if (seen)
                    seen('s', values);
            }
            if (!any)
                QThread::msleep(5);
        } while (timer.elapsed() < milliseconds);
    }
    // Forgets what waits and what was seen: frames of before this moment.
    void drop() {
        while (artNet_.next() || sacn_.next()) {
        }
        latest = {};
        sequences.clear();
    }

    WireLook latest;
    std::vector<std::uint8_t> sequences;  // of the sACN data packets seen, in order

private:
    PortReceiver artNet_;
    PortReceiver sacn_;
};

// Whatever made the look on stage (a fixture edit, a held program that faded in, a cue that
// crossfaded, a palette, the console's fader, a program that ended dark, a blackout) and
// however the show was left (SIGTERM, a crash, Ctrl+Q in the window, sign-out and sign-in, a
// switch to another show and back), every frame the nodes get afterwards is the frame they had
// at the end: nothing older, nothing dark first. A guest's show, two outputs, a moving head pair
// on Art-Net and a par on sACN; the window's cases run under a private Xvfb.
TEST_F(AppProcessTest, TheLookOnTheWireAtTheEndIsWhatComesBackFirstHoweverItWasMadeAndLeft) {
    StageWire wire;
    if (!wire.bound())
        GTEST_SKIP() << "the Art-Net or sACN port is taken on this machine";
    const bool windowed = !QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()
                          && !QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty();
    // Where the sign-in screen's guest button sits in a 900 x 700 window.
    QPoint guestButton;
    if (windowed) {
        window_test::SignedOutApp signedOut;
        if (signedOut.root())
            guestButton = signedOut.centreOf(signedOut.root()->loginView()->guestButton());
    }

    seedGuestShow("show-2");
    prepareShow(lookNodeAddress);  // show 1 is this machine's current show
    {
        UserDefaults defaults(iniPath());
        defaults.setValue(QStringLiteral("localAuth.signedIn"), true);
        defaults.sync();
    }
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const std::uint16_t port = probe.serverPort();
    probe.close();
    const QByteArray secret = "look-test-secret";
    window_test::XvfbDisplay display;
    if (windowed)
        ASSERT_TRUE(display.start());

    std::unique_ptr<QProcess> app;
    QByteArray output;
    auto readOutput = [&] {
        if (app)
            output += app->readAll();
        return output;
    };
    auto get = [&](const char* path) { return bridgeRequest(port, "GET", path, secret); };
    auto post = [&](const char* path, const Json& body = Json::object()) {
        return bridgeRequest(port, "POST", path, secret, body);
    };
    auto showOpen = [&](const std::string& id) {
        const Json state = get("/state/app");
        return state.is_object() && state.value("currentScreen", "") == "main" && state.value("currentShowId", "") == id;
    };
    auto start = [&](bool inWindow) {
        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("VELUMBRA_BRIDGE_PORT"), QString::number(port));
        env.insert(QStringLiteral("VELUMBRA_BRIDGE_SECRET"), QString::fromLatin1(secret));
        if (inWindow) {
            env.remove(QStringLiteral("VELUMBRA_HEADLESS"));
            env.insert(QStringLiteral("DISPLAY"), display.name);
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
            env.insert(QStringLiteral("LIBGL_ALWAYS_SOFTWARE"), QStringLiteral("1"));
        }
        output.clear();
        app = launch(executable, env);
        ASSERT_TRUE(app->waitForStarted());
    };
    auto waitForShow = [&](const std::string& id) {
        ASSERT_TRUE(testing::waitUntil([&] { return showOpen(id); }, std::chrono::seconds(90)))
            << readOutput().toStdString();
    };
    // The window of a windowed copy, at the size the guest button's place was read in.
    auto mainWindow = [&] {
        QString window;
        EXPECT_TRUE(testing::waitUntil([&] { return !(window = display.window(QStringLiteral("Velumbra"), 0, 0)).isEmpty(); },
                                       std::chrono::seconds(30)));
        display.xdotool({QStringLiteral("windowsize"), window, QStringLiteral("900"), QStringLiteral("700")});
        EXPECT_TRUE(testing::waitUntil([&] { return !display.window(QStringLiteral("Velumbra"), 900, 700).isEmpty(); },
                                       std::chrono::seconds(20)));
        return window;
    };
    auto end = [&](bool crash) {
        if (crash)
            app->kill();
        else
            app->terminate();
        ASSERT_TRUE(app->waitForFinished(30000));
        if (!crash)
            EXPECT_EQ(app->exitCode(), 0) << readOutput().toStdString();
    };

    // Every frame from now until both outputs have sent and 2 s more is `expected`.
    auto expectOnlyFramesOf = [&](const WireLook& expected, const std::string& when) {
        int artNetFrames = 0, sacnFrames = 0;
        std::string first, wrong;
        const StageWire::Seen seen = [&](char protocol, const std::vector<std::uint8_t>& values) {
            const bool artNet = protocol == 'a';
            ++(artNet ? artNetFrames : sacnFrames);
            if (first.empty())
                first = std::string(artNet ? "Art-Net " : "sACN ") + describeSlots(values);
            if (wrong.empty() && values != (artNet ? expected.artNet : expected.sacn))
                wrong = std::string(artNet ? "Art-Net " : "sACN ") + describeSlots(values);
        };
        QElapsedTimer timer;
        timer.start();
        while ((artNetFrames == 0 || sacnFrames == 0) && timer.elapsed() < 90000)
            wire.listen(100, seen);
        wire.listen(2000, seen);
        EXPECT_GT(artNetFrames, 0) << when;
        EXPECT_GT(sacnFrames, 0) << when;
        EXPECT_EQ(wrong, "") << when << ": expected Art-Net " << describeSlots(expected.artNet) << "| sACN "
                             << describeSlots(expected.sacn) << "; the first frame was " << first;
    };

    // --- The show's programs, cue list and console fader, made once ---
    start(false);
    waitForShow("show-1");
    auto step = [](const char* id, int fadeMs, int holdMs, Json values) {
        return Json{{"id", id}, {"fadeMs", fadeMs}, {"holdMs", holdMs}, {"values", {{"heads", std::move(values)}}}};
    };
    auto program = [](const char* id, int heads, Json step, bool hold) {
        return Json{{"config",
                     {{"id", id}, {"schemaVersion", 2}, {"name", id},
                      {"fixtures", {{"heads", {{"profileId", "vireo-wash-19"}, {"count", heads}}}}},
                      {"steps", Json::array({std::move(step)})}, {"createdAt", 808000000}, {"updatedAt", 808000000},
                      {"loop", false}, {"holdLastStep", hold}}}};
    };
    for (const Json& config :
         {program("held-fade", 1, step("s", 3000, 1000, {{"dimmer", 255}}), true),
          program("cue-a", 1, step("s", 0, 1000, {{"dimmer", 255}, {"blue", 255}}), true),
          program("cue-b", 1, step("s", 2000, 1000, {{"dimmer", 180}, {"green", 255}, {"tilt", 40}}), true),
          program("ends-dark", 2, step("s", 0, 600, {{"dimmer", 255}, {"red", 90}}), false)})
        ASSERT_TRUE(post("/scenes/save", config).is_object()) << config.dump();
    // The held program's colour comes from a palette.
    ASSERT_TRUE(post("/palettes/assign", {{"sceneId", "held-fade"}, {"stepIndex", 0}, {"slotName", "heads"},
                                          {"kind", "color"}, {"paletteId", "builtin-color-red"}})
                    .is_object());
    const Json list = post("/cues/create", {{"name", "Looks"}});
    ASSERT_TRUE(list.is_object());
    const std::string listId = list.value("id", "");
    for (const char* config : {"cue-a", "cue-b"})
        ASSERT_TRUE(post("/cues/addCue", {{"listId", listId}, {"sceneConfigId", config}, {"name", config}}).is_object());
    const Json slider = post("/vc/addWidget", {{"type", "slider"}});
    ASSERT_TRUE(slider.is_object() && slider.contains("widget")) << slider.dump();
    const std::string fader = slider["widget"].value("id", "");

    // An output added elsewhere rebuilds the outputs; the sACN stream goes on in sequence.
    wire.drop();
    wire.listen(1500);
    ASSERT_TRUE(post("/output/addArtNet", {{"universe", 1}, {"host", "127.0.0.63"}, {"broadcast", false}}).is_object());
    wire.listen(2500);
    ASSERT_GE(wire.sequences.size(), 3u);
    for (std::size_t i = 1; i < wire.sequences.size(); ++i)
        EXPECT_EQ(wire.sequences[i], wire.sequences[i - 1] == 255 ? 1 : wire.sequences[i - 1] + 1)
            << "sACN packet " << i << " after a rebuild";

    // --- The ways a look is made ---
    auto stopEverything = [&] {
        post("/cues/deactivate");
        post("/scenes/deactivate");
        const Json dmx = get("/state/dmx");
        if (dmx.is_object() && dmx.value("isBlackout", false))
            post("/dmx/toggleBlackout");
        post("/dmx/setGlobalIntensity", {{"intensity", 1.0}});
    };
    auto cueIndex = [&](const std::string& config) {
        const Json cues = get("/state/cues");
        if (cues.is_object())
            for (const Json& each : cues["cueLists"])
                if (each.value("id", "") == listId)
                    for (std::size_t i = 0; i < each["cues"].size(); ++i)
                        if (each["cues"][i].value("sceneConfigId", "") == config)
                            return int(i);
        return -1;
    };
    struct Look {
        const char* name;
        std::function<void()> make;
        // Whether the frame shows what was made (so an empty look cannot pass).
        std::function<bool(const WireLook&)> shows;
        // The look Restore brings back, for a look made dark by a blackout.
        bool blackout = false;
    };
    WireLook beforeBlackout;
    const std::vector<Look> looks = {
        {"inspector colour and position, console fader, a held program fading in with a palette colour",
         [&] {
             post("/dmx/setFixtureColor", {{"fixtureId", "F3"}, {"r", 20}, {"g", 200}, {"b", 40}});
             post("/dmx/setFixtureColor", {{"fixtureId", "F2"}, {"r", 0}, {"g", 80}, {"b", 255}});
             post("/dmx/setPanTilt", {{"fixtureId", "F2"}, {"pan", 0.25}, {"tilt", 0.8}});
             post("/vc/setSlider", {{"widgetId", fader}, {"value", 0.6}});
             post("/scenes/activate", {{"id", "held-fade"}});
             wire.listen(4500);
         },
         [](const WireLook& l) { return l.artNet[5] > 0 && l.artNet[7] > 0 && l.artNet[15] != 128 && l.sacn[2] > 0; }},
        {"a cue crossfaded from the one before",
         [&] {
             post("/cues/activate", {{"id", listId}});
             post("/cues/jump", {{"index", cueIndex("cue-a")}});
             wire.listen(1500);
             post("/cues/go");
             wire.listen(3500);
         },
         [](const WireLook& l) { return l.artNet[5] == 180 && l.artNet[8] == 255 && l.artNet[9] == 0; }},
        {"a program that ended dark",
         [&] {
             post("/dmx/setFixtureColor", {{"fixtureId", "F3"}, {"r", 255}, {"g", 120}, {"b", 0}});
             post("/scenes/activate", {{"id", "ends-dark"}});
             wire.listen(3000);
         },
         [](const WireLook& l) { return l.artNet[5] == 0 && l.artNet[20] == 0 && l.sacn[0] > 0; }},
        {"a blackout over a lit look",
         [&] {
             post("/dmx/setFixtureColor", {{"fixtureId", "F1"}, {"r", 255}, {"g", 255}, {"b", 255}});
             post("/dmx/setFixtureColor", {{"fixtureId", "F3"}, {"r", 0}, {"g", 0}, {"b", 255}});
             wire.listen(1500);
             beforeBlackout = wire.latest;
             post("/dmx/toggleBlackout");
             wire.listen(1500);
         },
         [&](const WireLook& l) { return beforeBlackout.artNet[5] > 0 && beforeBlackout.sacn[3] > 0 && l.sacn[3] == 0; },
         true},
    };

    // --- The ways a show is left and found again ---
    struct Leave {
        const char* name;
        bool inWindow;
        std::function<void()> leaveAndReturn;
    };
    const std::vector<Leave> leaves = {
        {"SIGTERM and a restart", false,
         [&] {
             end(false);
             wire.drop();
             start(false);
         }},
        {"a crash 2 s after the change and a restart", false,
         [&] {
             wire.listen(2000);
             end(true);
             wire.drop();
             start(false);
         }},
        {"a switch to another show and back", false,
         [&] {
             wire.drop();
             ASSERT_TRUE(post("/shows/setCurrent", {{"showId", "show-2"}}).is_object());
             waitForShow("show-2");
             wire.listen(1000);
             ASSERT_TRUE(post("/shows/setCurrent", {{"showId", "show-1"}}).is_object());
         }},
        {"Ctrl+Q in the window and a restart", true,
         [&] {
             display.press(mainWindow(), QStringLiteral("ctrl+q"));
             if (!app->waitForFinished(30000)) {
                 ADD_FAILURE() << "Ctrl+Q did not quit";
                 end(true);
             }
             EXPECT_EQ(app->exitCode(), 0);
             wire.drop();
             start(true);
         }},
        {"sign-out and sign-in as the guest", true,
         [&] {
             const QString window = mainWindow();
             wire.drop();
             const auto screens = readOutput().count("[RootView] Screen: login");
             ASSERT_TRUE(post("/system/signOut").is_object());
             ASSERT_TRUE(testing::waitUntil([&] { return readOutput().count("[RootView] Screen: login") > screens; },
                                            std::chrono::seconds(30)))
                 << readOutput().toStdString();
             QThread::msleep(500);
             display.click(window, guestButton);
         }},
    };

    bool inWindow = false;
    for (const Leave& leave : leaves) {
        if (leave.inWindow && (!windowed || guestButton.isNull())) {
            std::cout << "[ SKIPPED  ] " << leave.name << ": needs Xvfb and xdotool\n";
            continue;
        }
        if (leave.inWindow != inWindow) {
            end(false);
            inWindow = leave.inWindow;
            start(inWindow);
            waitForShow("show-1");
        }
        for (const Look& look : looks) {
            const std::string when = std::string(look.name) + " / " + leave.name;
            SCOPED_TRACE(when);
            stopEverything();
            wire.listen(1000);
            look.make();
            wire.listen(1200);
            const WireLook atEnd = wire.latest;
            ASSERT_EQ(atEnd.artNet.size(), 512u);
            ASSERT_EQ(atEnd.sacn.size(), 512u);
            EXPECT_TRUE(look.shows(atEnd)) << "Art-Net " << describeSlots(atEnd.artNet) << "| sACN "
                                           << describeSlots(atEnd.sacn);
            leave.leaveAndReturn();
            if (::testing::Test::HasFatalFailure())
                return;
            expectOnlyFramesOf(atEnd, when);
            waitForShow("show-1");
            if (look.blackout) {
                post("/dmx/toggleBlackout");
                wire.listen(1500);
                EXPECT_EQ(wire.latest, beforeBlackout)
                    << "after Restore: Art-Net " << describeSlots(wire.latest.artNet) << "| sACN "
                    << describeSlots(wire.latest.sacn);
            }
        }
    }
    end(false);
}

// A relaunch brings back the show where it was, not only its look: a cue list at its third
// cue, a program held on a step and a running chase, each over a par set by hand, left with a
// clean quit or a crash. Afterwards GO, BACK and Stop give exactly the frames they give without
// the relaunch: the restored cue hands over what it lit and Stop takes it away; the chase runs on.
TEST_F(AppProcessTest, ARelaunchResumesTheShowWhereItWas) {
    constexpr const char* node = "127.0.0.64";
    StageWire wire(node);
    if (!wire.bound())
        GTEST_SKIP() << "the Art-Net or sACN port is taken on this machine";
    prepareSignedInShow(node);
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const std::uint16_t port = probe.serverPort();
    probe.close();
    const QByteArray secret = "relaunch-test-secret";
    std::unique_ptr<QProcess> app;
    auto get = [&](const char* path) { return bridgeRequest(port, "GET", path, secret); };
    auto post = [&](const char* path, const Json& body = Json::object()) {
        return bridgeRequest(port, "POST", path, secret, body);
    };
    auto start = [&] {
        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("VELUMBRA_BRIDGE_PORT"), QString::number(port));
        env.insert(QStringLiteral("VELUMBRA_BRIDGE_SECRET"), QString::fromLatin1(secret));
        app = launch(executable, env);
        ASSERT_TRUE(app->waitForStarted());
        ASSERT_TRUE(testing::waitUntil(
            [&] {
                const Json state = get("/state/app");
                return state.is_object() && state.value("currentShowId", "") == "show-1";
            },
            std::chrono::seconds(90)))
            << app->readAll().toStdString();
    };
    auto end = [&](bool crash) {
        if (crash)
            app->kill();
        else
            app->terminate();
        ASSERT_TRUE(app->waitForFinished(30000));
        if (!crash)
            EXPECT_EQ(app->exitCode(), 0) << app->readAll().toStdString();
    };
    // The look once it has stood still for 1.5 s (the outputs refresh an unchanged frame about
    // once a second).
    auto settled = [&] {
        WireLook last;
        QElapsedTimer still, total;
        still.start();
        total.start();
        while (total.elapsed() < 30000) {
            wire.listen(100);
            if (!(wire.latest == last)) {
                last = wire.latest;
                still.restart();
            } else if (still.elapsed() >= 1500 && last.artNet.size() == 512 && last.sacn.size() == 512) {
                break;
            }
        }
        return last;
    };
    // The distinct looks a running chase shows over `milliseconds` (its steps do not fade).
    auto looksOfChase = [&](int milliseconds) {
        std::vector<WireLook> looks;
        wire.listen(milliseconds, [&](char protocol, const std::vector<std::uint8_t>& values) {
            if (protocol != 'a' || wire.latest.sacn.size() != 512)
                return;
            const WireLook look{values, wire.latest.sacn};
            if (std::find(looks.begin(), looks.end(), look) == looks.end())
                looks.push_back(look);
        });
        std::sort(looks.begin(), looks.end(), [](const WireLook& a, const WireLook& b) { return a.artNet < b.artNet; });
        return looks;
    };

    start();
    if (HasFatalFailure())
        return;
    auto heads = [](int count, Json steps, bool loop, bool hold) {
        return Json{{"schemaVersion", 2}, {"fixtures", {{"heads", {{"profileId", "vireo-wash-19"}, {"count", count}}}}},
                    {"steps", std::move(steps)}, {"createdAt", 808000000}, {"updatedAt", 808000000},
                    {"loop", loop}, {"holdLastStep", hold}};
    };
    auto step = [](const char* id, int fadeMs, int holdMs, Json values) {
        return Json{{"id", id}, {"fadeMs", fadeMs}, {"holdMs", holdMs}, {"values", {{"heads", std::move(values)}}}};
    };
    const std::map<std::string, Json> programs = {
        {"cue-1", heads(1, Json::array({step("s", 0, 1000, {{"dimmer", 255}, {"blue", 255}})}), false, true)},
        {"cue-2", heads(1, Json::array({step("s", 400, 1000, {{"dimmer", 180}, {"green", 255}})}), false, true)},
        // The third cue alone lights the second head.
        {"cue-3", heads(2, Json::array({step("s", 400, 1000, {{"dimmer", 255}, {"red", 255}})}), false, true)},
        {"cue-4", heads(1, Json::array({step("s", 400, 1000, {{"dimmer", 200}, {"green", 120}})}), false, true)},
        // Each step holds for ten minutes: it waits for GO.
        {"held", heads(2, Json::array({step("a", 0, 600000, {{"dimmer", 255}, {"red", 255}}),
                                       step("b", 300, 600000, {{"dimmer", 255}, {"blue", 255}}),
                                       step("c", 300, 600000, {{"dimmer", 90}, {"green", 255}})}),
                       false, true)},
        {"chase", heads(2, Json::array({step("a", 0, 700, {{"dimmer", 255}, {"red", 255}}),
                                        step("b", 0, 700, {{"dimmer", 255}, {"blue", 255}}),
                                        step("c", 0, 700, {{"dimmer", 90}, {"green", 255}})}),
                        true, false)},
    };
    for (const auto& [id, fields] : programs) {
        Json config = fields;
        config["id"] = id;
        config["name"] = id;
        ASSERT_TRUE(post("/scenes/save", {{"config", config}}).is_object()) << id;
    }
    const Json list = post("/cues/create", {{"name", "Looks"}});
    ASSERT_TRUE(list.is_object());
    const std::string listId = list.value("id", "");
    for (const char* config : {"cue-1", "cue-2", "cue-3", "cue-4"})
        ASSERT_TRUE(post("/cues/addCue", {{"listId", listId}, {"sceneConfigId", config}, {"name", config}}).is_object());

    struct Case {
        const char* name;
        std::function<void()> setUp;  // from a stopped stage to the look that is left
        std::string program;          // what plays it (and the cue list, for a cue)
        bool cue;
        std::vector<const char*> actions;
        bool chase = false;  // the looks are those the chase runs through
    };
    const std::vector<Case> cases = {
        {"a cue list on its third cue",
         [&] {
             post("/cues/activate", {{"id", listId}});
             post("/cues/jump", {{"index", 2}});
         },
         "cue-3", true, {"/cues/go", "/cues/back", "/cues/back", "/cues/deactivate"}},
        {"a program held on its second step",
         [&] {
             post("/scenes/activate", {{"id", "held"}});
             post("/scenes/go");
         },
         "held", false, {"/scenes/go", "/scenes/back", "/scenes/deactivate"}},
        {"a running chase", [&] { post("/scenes/activate", {{"id", "chase"}}); }, "chase", false, {"/scenes/deactivate"},
         true},
    };
    // The show's own owner is back in charge (the operator's first action comes after it).
    auto ownerIsBack = [&](const Case& c) {
        return testing::waitUntil(
            [&] {
                const Json state = get("/state/app");
                return state.is_object() && state.value("activeSceneConfigId", "") == c.program
                       && state.value("activeCueListId", "") == (c.cue ? listId : std::string());
            },
            std::chrono::seconds(60));
    };
    // What the stage shows after each action, and the look itself, however it was reached.
    auto play = [&](const Case& c) {
        std::vector<std::vector<WireLook>> seen;
        seen.push_back(c.chase ? looksOfChase(4000) : std::vector<WireLook>{settled()});
        for (const char* action : c.actions) {
            post(action);
            seen.push_back({settled()});
        }
        return seen;
    };
    for (const Case& c : cases) {
        for (const bool crash : {false, true}) {
            const std::string when = std::string(c.name) + (crash ? " / kill -9" : " / clean quit");
            SCOPED_TRACE(when);
            post("/cues/deactivate");
            post("/scenes/deactivate");
            post("/dmx/setFixtureColor", {{"fixtureId", "F3"}, {"r", 20}, {"g", 200}, {"b", 40}});
            c.setUp();
            const auto without = play(c);
            ASSERT_FALSE(without.front().empty());
            post("/cues/deactivate");
            post("/scenes/deactivate");
            c.setUp();
            const WireLook left = c.chase ? wire.latest : settled();
            if (crash)
                wire.listen(4000);  // what is kept for a crash is at most a few seconds old
            end(crash);
            wire.drop();
            start();
            if (HasFatalFailure())
                return;
            if (!c.chase) {
                const WireLook back = settled();
                EXPECT_EQ(back, left) << "Art-Net " << describeSlots(back.artNet);
            }
            ASSERT_TRUE(ownerIsBack(c)) << get("/state/app").dump();
            const auto with = play(c);
            ASSERT_EQ(with.size(), without.size());
            for (std::size_t i = 0; i < with.size(); ++i) {
                const bool same = with[i] == without[i];
                EXPECT_TRUE(same) << (i == 0 ? std::string("the look itself") : std::string("after ") + c.actions[i - 1])
                                  << ": Art-Net " << (with[i].empty() ? "none" : describeSlots(with[i].front().artNet))
                                  << " (" << with[i].size() << " looks), without the relaunch "
                                  << (without[i].empty() ? "none" : describeSlots(without[i].front().artNet)) << " ("
                                  << without[i].size() << " looks)";
            }
        }
    }
    end(false);
}

// One application of an evening on its own node address, launched and left as the operator
// would: its bridge, and the looks it puts on the wire once they stand still, or while a chase
// runs.
class EveningProcess {
public:
    EveningProcess(QProcessEnvironment environment, QString executable, const char* node, QByteArray secret)
        : wire(node), environment_(std::move(environment)), executable_(std::move(executable)), secret_(std::move(secret)) {
        QTcpServer probe;
        if (probe.listen(QHostAddress::LocalHost))
            port_ = probe.serverPort();
    }

    Json get(const char* path) { return bridgeRequest(port_, "GET", path, secret_); }
    Json post(const char* path, const Json& body = Json::object()) { return bridgeRequest(port_, "POST", path, secret_, body); }

    // Launched headless or in `display`'s window; waits until "/state/app" is `ready`.
    void start(const std::function<bool(const Json&)>& ready, bool inWindow = false) {
        ASSERT_NE(port_, 0);
        QProcessEnvironment env = environment_;
        env.insert(QStringLiteral("VELUMBRA_BRIDGE_PORT"), QString::number(port_));
        env.insert(QStringLiteral("VELUMBRA_BRIDGE_SECRET"), QString::fromLatin1(secret_));
        if (inWindow) {
            env.remove(QStringLiteral("VELUMBRA_HEADLESS"));
            env.insert(QStringLiteral("DISPLAY"), display.name);
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
            env.insert(QStringLiteral("LIBGL_ALWAYS_SOFTWARE"), QStringLiteral("1"));
        }
        app = std::make_unique<QProcess>();
        output_.clear();
        app->setProcessEnvironment(env);
        app->setProcessChannelMode(QProcess::MergedChannels);
        app->start(executable_, {});
        ASSERT_TRUE(app->waitForStarted());
        ASSERT_TRUE(testing::waitUntil(
            [&] {
                const Json state = get("/state/app");
                return state.is_object() && ready(state);
            },
            std::chrono::seconds(90)))
            << app->readAll().toStdString();
    }
    // SIGTERM, or kill -9 for a crash.
    void end(bool crash) {
        if (crash)
            app->kill();
        else
            app->terminate();
        ASSERT_TRUE(app->waitForFinished(30000));
        if (!crash)
            EXPECT_EQ(app->exitCode(), 0) << app->readAll().toStdString();
    }
    // The look once it has stood still for 1.5 s (the outputs refresh an unchanged frame about
    // once a second).
    WireLook settled() {
        WireLook last;
        QElapsedTimer still, total;
        still.start();
        total.start();
        while (total.elapsed() < 30000) {
            wire.listen(100);
            if (!(wire.latest == last)) {
                last = wire.latest;
                still.restart();
            } else if (still.elapsed() >= 1500 && last.artNet.size() == 512 && last.sacn.size() == 512) {
                break;
            }
        }
        return last;
    }
    // The distinct looks a running chase shows over four seconds (its steps do not fade).
    std::vector<WireLook> looksOfChase() {
        std::vector<WireLook> looks;
        wire.listen(4000, [&](char protocol, const std::vector<std::uint8_t>& values) {
            if (protocol != 'a' || wire.latest.sacn.size() != 512)
                return;
            const WireLook look{values, wire.latest.sacn};
            if (std::find(looks.begin(), looks.end(), look) == looks.end())
                looks.push_back(look);
        });
        std::sort(looks.begin(), looks.end(), [](const WireLook& a, const WireLook& b) { return a.artNet < b.artNet; });
        return looks;
    }

    // The end of what the running application wrote, for a failure's message.
    std::string tail() {
        if (app) {
            app->waitForReadyRead(200);
            output_ += app->readAll();
        }
        return output_.right(8000).toStdString();
    }
    // How the launch went: what it restored, and in which order.
    std::string head() {
        tail();
        return output_.left(12000).toStdString();
    }

    StageWire wire;
    window_test::XvfbDisplay display;
    std::unique_ptr<QProcess> app;

private:
    QByteArray output_;
    QProcessEnvironment environment_;
    QString executable_;
    QByteArray secret_;
    std::uint16_t port_ = 0;
};

// One evening, left at chosen moments by Ctrl+Q in the window, SIGTERM and kill -9: a quit inside
// a cue's crossfade, a hand look over a held cue whose program runs, an undo after a GO, a
// program played from the list over a standing cue, a paused chase. After each relaunch every
// settled look for the rest of the evening is the one the same evening had without the quit.
TEST_F(AppProcessTest, AQuitAtAnyMomentLeavesTheRestOfTheEveningAsItWas) {
    constexpr const char* node = "127.0.0.65";
    EveningProcess evening(environment(), executable, node, "evening-test-secret");
    if (!evening.wire.bound())
        GTEST_SKIP() << "the Art-Net or sACN port is taken on this machine";
    prepareSignedInShow(node);
    const bool windowed = !QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()
                          && !QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty();
    if (windowed)
        ASSERT_TRUE(evening.display.start());
    const auto showOne = [](const Json& state) { return state.value("currentShowId", "") == "show-1"; };
    evening.start(showOne);
    if (HasFatalFailure())
        return;
    auto heads = [](int count, Json steps, bool loop, bool hold) {
        return Json{{"schemaVersion", 2}, {"fixtures", {{"heads", {{"profileId", "vireo-wash-19"}, {"count", count}}}}},
                    {"steps", std::move(steps)}, {"createdAt", 808000000}, {"updatedAt", 808000000},
                    {"loop", loop}, {"holdLastStep", hold}};
    };
    auto step = [](const char* id, int fadeMs, int holdMs, Json values) {
        return Json{{"id", id}, {"fadeMs", fadeMs}, {"holdMs", holdMs}, {"values", {{"heads", std::move(values)}}}};
    };
    // Both heads red, then one head blue over a four-second crossfade (the other fades out of
    // the first cue), then a chase; each cue holds until GO.
    const std::map<std::string, Json> programs = {
        {"wash", heads(2, Json::array({step("s", 0, -1, {{"dimmer", 255}, {"red", 255}})}), false, true)},
        {"single", heads(1, Json::array({step("s", 0, -1, {{"dimmer", 200}, {"blue", 255}})}), false, true)},
        {"once", heads(2, Json::array({step("a", 0, 1000, {{"dimmer", 255}, {"green", 255}}),
                                       step("b", 0, 1000, {{"dimmer", 120}, {"green", 90}})}),
                       false, false)},
        {"chase", heads(2, Json::array({step("a", 0, 700, {{"dimmer", 255}, {"red", 255}}),
                                        step("b", 0, 700, {{"dimmer", 255}, {"blue", 255}}),
                                        step("c", 0, 700, {{"dimmer", 90}, {"green", 255}})}),
                        true, false)},
    };
    for (const auto& [id, fields] : programs) {
        Json config = fields;
        config["id"] = id;
        config["name"] = id;
        ASSERT_TRUE(evening.post("/scenes/save", {{"config", config}}).is_object()) << id;
    }
    const Json list = evening.post("/cues/create", {{"name", "Evening"}});
    ASSERT_TRUE(list.is_object());
    const std::string listId = list.value("id", "");
    ASSERT_TRUE(evening.post("/cues/addCue", {{"listId", listId}, {"sceneConfigId", "wash"}, {"name", "Wash"}}).is_object());
    ASSERT_TRUE(evening.post("/cues/addCue", {{"listId", listId}, {"sceneConfigId", "single"}, {"name", "Single"},
                                      {"transitionOverride", 4000}})
                    .is_object());
    ASSERT_TRUE(evening.post("/cues/addCue", {{"listId", listId}, {"sceneConfigId", "chase"}, {"name", "Chase"}, {"loopCount", 0}})
                    .is_object());

    // Whether a head of the first universe (dimmer at slot 6 of each 15) is on its way between
    // two looks: the moment inside a crossfade.
    auto midFade = [&] {
        return testing::waitUntil(
            [&] {
                evening.wire.listen(20);
                const auto& a = evening.wire.latest.artNet;
                return a.size() == 512 && a[15 + 5] > 40 && a[15 + 5] < 215;
            },
            std::chrono::seconds(20));
    };
    const auto go = [&] { evening.post("/cues/go"); };
    struct Moment {
        const char* name;
        std::function<void()> reach;  // from a stopped stage
        std::vector<const char*> then;
        int crashAfter;                // ms from the moment to kill -9: what was kept by then
        bool ctrlQ = false;            // also left by Ctrl+Q in the window
        bool chaseAfterFirst = false;  // the first action sets a chase running
        // What the copy kept here holds before a kill -9, however long the loaded machine takes
        // to write it (none: whatever crashAfter found).
        std::function<bool(const PersistedDMXState&)> kept = {};
    };
    const std::vector<Moment> moments = {
        {"inside a cue's crossfade",
         [&] {
             evening.post("/cues/activate", {{"id", listId}});
             go();
             evening.settled();
             go();
             EXPECT_TRUE(midFade()) << "no crossfade seen";
         },
         {"/cues/deactivate"}, 300, true},
        {"a hand look over a held cue whose program runs",
         [&] {
             evening.post("/cues/activate", {{"id", listId}});
             go();
             evening.settled();
             evening.post("/dmx/setGlobalColor", {{"r", 0}, {"g", 0}, {"b", 255}});
             evening.settled();
         },
         {"/cues/go", "/cues/deactivate"}, 3500, true},
        {"a hand look over a cue's running chase",
         [&] {
             evening.post("/cues/activate", {{"id", listId}});
             go();
             evening.settled();
             go();
             evening.settled();
             go();
             evening.wire.listen(1000);
             evening.post("/dmx/setGlobalColor", {{"r", 0}, {"g", 0}, {"b", 255}});
             evening.settled();
         },
         {"/cues/deactivate"}, 3500, true},
        {"an undo after a GO",
         [&] {
             evening.post("/cues/activate", {{"id", listId}});
             go();
             evening.settled();
             go();
             evening.settled();
             evening.post("/system/undo");
         },
         {"/cues/deactivate"}, 3500},
        {"a program played from the list over a standing cue",
         [&] {
             evening.post("/cues/activate", {{"id", listId}});
             go();
             evening.settled();
             evening.post("/scenes/activate", {{"id", "once"}});
             evening.wire.listen(300);
         },
         {"/cues/go", "/cues/deactivate"}, 100},
        {"a paused chase",
         [&] {
             evening.post("/scenes/activate", {{"id", "chase"}});
             evening.wire.listen(1000);
             evening.post("/scenes/pause");
         },
         {"/scenes/resume", "/scenes/deactivate"}, 100, false, true,
         [](const PersistedDMXState& kept) { return kept.owner && kept.owner->programId && kept.owner->paused; }},
    };
    // What the stage shows once the moment has settled and after each action.
    auto play = [&](const Moment& m) {
        std::vector<std::vector<WireLook>> seen;
        seen.push_back({evening.settled()});
        for (std::size_t i = 0; i < m.then.size(); ++i) {
            evening.post(m.then[i]);
            seen.push_back(m.chaseAfterFirst && i == 0 ? evening.looksOfChase() : std::vector<WireLook>{evening.settled()});
        }
        return seen;
    };
    auto stopAll = [&] {
        evening.post("/cues/deactivate");
        evening.post("/scenes/deactivate");
        evening.post("/dmx/setGlobalColor", {{"r", 0}, {"g", 0}, {"b", 0}});
        evening.settled();
    };
    enum class Way { ctrlQ, sigterm, kill };
    bool inWindow = false;
    for (const Moment& m : moments) {
        stopAll();
        m.reach();
        const auto without = play(m);
        for (const Way way : {Way::sigterm, Way::kill, Way::ctrlQ}) {
            if (way == Way::ctrlQ && (!m.ctrlQ || !windowed))
                continue;
            const char* how = way == Way::ctrlQ ? "Ctrl+Q" : way == Way::sigterm ? "SIGTERM" : "kill -9";
            SCOPED_TRACE(std::string(m.name) + " / " + how);
            if ((way == Way::ctrlQ) != inWindow) {
                evening.end(false);
                inWindow = way == Way::ctrlQ;
                evening.start(showOne, inWindow);
                if (HasFatalFailure())
                    return;
            }
            stopAll();
            m.reach();
            // Who owns the stage as it is left: the relaunch is looked at once it has them back,
            // as an operator acts on the stage the relaunch shows.
            const Json owners = evening.get("/state/app");
            if (way == Way::ctrlQ) {
                QString window;
                ASSERT_TRUE(testing::waitUntil(
                    [&] { return !(window = evening.display.window(QStringLiteral("Velumbra"), 0, 0)).isEmpty(); },
                    std::chrono::seconds(30)));
                evening.display.press(window, QStringLiteral("ctrl+q"));
                ASSERT_TRUE(evening.app->waitForFinished(30000)) << "Ctrl+Q did not quit";
                EXPECT_EQ(evening.app->exitCode(), 0);
            } else {
                if (way == Way::kill) {
                    evening.wire.listen(m.crashAfter);
                    if (m.kept)
                        ASSERT_TRUE(testing::waitUntil(
                            [&] {
                                UserDefaults written(iniPath());
                                const auto kept = DMXStateStorage::load(written);
                                return kept && m.kept(*kept);
                            },
                            std::chrono::seconds(30)))
                            << "the moment was never kept";
                }
                evening.end(way == Way::kill);
            }
            evening.wire.drop();
            evening.start(showOne, inWindow);
            if (HasFatalFailure())
                return;
            EXPECT_TRUE(testing::waitUntil(
                [&] {
                    const Json state = evening.get("/state/app");
                    return state.is_object() && owners.is_object()
                           && state.value("activeSceneConfigId", "") == owners.value("activeSceneConfigId", "")
                           && state.value("activeCueListId", "") == owners.value("activeCueListId", "");
                },
                std::chrono::seconds(60)))
                << "the owner did not come back: " << evening.get("/state/app").dump();
            const auto with = play(m);
            ASSERT_EQ(with.size(), without.size());
            bool same = true;
            for (std::size_t i = 0; i < with.size(); ++i) {
                same = same && with[i] == without[i];
                EXPECT_TRUE(with[i] == without[i])
                    << (i == 0 ? std::string("the moment itself") : std::string("after ") + m.then[i - 1])
                    << ": Art-Net " << (with[i].empty() ? "none" : describeSlots(with[i].front().artNet)) << " ("
                    << with[i].size() << " looks), without the quit "
                    << (without[i].empty() ? "none" : describeSlots(without[i].front().artNet)) << " ("
                    << without[i].size() << " looks)";
            }
            if (!same)
                std::cout << "The relaunched application began:\n" << evening.head() << "\n...and ended:\n"
                          << evening.tail() << std::endl;
        }
    }
    evening.end(false);
}

// Signed out (the operator's own sign-out), the evening goes on; a SIGTERM or kill -9 and a launch
// nobody signs in to bring the same stage back on the wire: a cue list's looping chase, a paused
// program, a hand look over a held cue, the show timeline playing, each through the operator's
// next actions as without the quit. An undo from the relaunch has nothing to give back and says so.
TEST_F(AppProcessTest, ASignedOutRelaunchGoesOnWithTheKeptShow) {
    constexpr const char* node = "127.0.0.66";
    EveningProcess evening(environment(), executable, node, "signed-out-test-secret");
    if (!evening.wire.bound())
        GTEST_SKIP() << "the Art-Net or sACN port is taken on this machine";
    prepareSignedInShow(node);
    evening.start([](const Json& state) { return state.value("currentShowId", "") == "show-1"; });
    if (HasFatalFailure())
        return;
    auto heads = [](int count, Json steps, bool loop) {
        return Json{{"schemaVersion", 2}, {"fixtures", {{"heads", {{"profileId", "vireo-wash-19"}, {"count", count}}}}},
                    {"steps", std::move(steps)}, {"createdAt", 808000000}, {"updatedAt", 808000000},
                    {"loop", loop}, {"holdLastStep", !loop}};
    };
    auto step = [](const char* id, int holdMs, Json values) {
        return Json{{"id", id}, {"fadeMs", 0}, {"holdMs", holdMs}, {"values", {{"heads", std::move(values)}}}};
    };
    const std::map<std::string, Json> programs = {
        {"wash", heads(2, Json::array({step("s", -1, {{"dimmer", 255}, {"red", 255}})}), false)},
        {"chase", heads(2, Json::array({step("a", 700, {{"dimmer", 255}, {"red", 255}}),
                                        step("b", 700, {{"dimmer", 255}, {"blue", 255}}),
                                        step("c", 700, {{"dimmer", 90}, {"green", 255}})}),
                        true)},
    };
    for (const auto& [id, fields] : programs) {
        Json config = fields;
        config["id"] = id;
        config["name"] = id;
        ASSERT_TRUE(evening.post("/scenes/save", {{"config", config}}).is_object()) << id;
    }
    const Json list = evening.post("/cues/create", {{"name", "Evening"}});
    ASSERT_TRUE(list.is_object());
    const std::string listId = list.value("id", "");
    ASSERT_TRUE(evening.post("/cues/addCue", {{"listId", listId}, {"sceneConfigId", "wash"}, {"name", "Wash"}}).is_object());
    ASSERT_TRUE(evening.post("/cues/addCue", {{"listId", listId}, {"sceneConfigId", "chase"}, {"name", "Chase"}, {"loopCount", 0}})
                    .is_object());
    // A show timeline of one clip playing the chase over both heads.
    const Json track = evening.post("/timeline/addTrack", {{"name", "Heads"}, {"fixtureIds", {"F1", "F2"}}});
    ASSERT_TRUE(track.is_object() && track.contains("trackId")) << track.dump();
    ASSERT_TRUE(evening.post("/timeline/addClip", {{"trackId", track["trackId"]}, {"sceneConfigId", "chase"},
                                                   {"startMs", 0}, {"durationMs", 600000}})
                    .is_object());
    // The show's programs and timeline are kept on this computer once its listeners have them.
    ASSERT_TRUE(testing::waitUntil(
        [&] {
            const Json scenes = evening.get("/state/scenes");
            return scenes.dump().find("\"chase\"") != std::string::npos;
        },
        std::chrono::seconds(30)));
    evening.settled();
    ASSERT_TRUE(evening.post("/system/signOut").value("ok", false));
    const auto signedOut = [](const Json& state) {
        return state.value("currentScreen", "") == "login" && state.value("isEngineRunning", false);
    };
    ASSERT_TRUE(testing::waitUntil([&] { return signedOut(evening.get("/state/app")); }, std::chrono::seconds(30)));

    struct Moment {
        const char* name;
        std::function<void()> reach;  // from a stopped stage, signed out
        std::vector<const char*> then;
        int chaseAt;  // which look (0: the moment itself) is a running chase; -1: none
    };
    const std::vector<Moment> moments = {
        {"a cue list's chase looping",
         [&] {
             evening.post("/cues/activate", {{"id", listId}});
             evening.post("/cues/go");
             evening.settled();
             evening.post("/cues/go");
             evening.wire.listen(1000);
         },
         {"/cues/back", "/cues/deactivate"}, 0},
        {"a paused program",
         [&] {
             evening.post("/scenes/activate", {{"id", "chase"}});
             evening.wire.listen(1000);
             evening.post("/scenes/pause");
         },
         {"/scenes/resume", "/scenes/deactivate"}, 1},
        {"a hand look over a held cue",
         [&] {
             evening.post("/cues/activate", {{"id", listId}});
             evening.post("/cues/go");
             evening.settled();
             evening.post("/dmx/setGlobalColor", {{"r", 0}, {"g", 0}, {"b", 255}});
         },
         {"/cues/go", "/cues/deactivate"}, 1},
        {"the show timeline playing",
         [&] {
             evening.post("/timeline/play");
             evening.wire.listen(1000);
         },
         {"/timeline/stop"}, 0},
    };
    auto play = [&](const Moment& m) {
        std::vector<std::vector<WireLook>> seen;
        seen.push_back(m.chaseAt == 0 ? evening.looksOfChase() : std::vector<WireLook>{evening.settled()});
        for (std::size_t i = 0; i < m.then.size(); ++i) {
            evening.post(m.then[i]);
            seen.push_back(m.chaseAt == int(i) + 1 ? evening.looksOfChase() : std::vector<WireLook>{evening.settled()});
        }
        return seen;
    };
    auto stopAll = [&] {
        evening.post("/timeline/stop");
        evening.post("/cues/deactivate");
        evening.post("/scenes/deactivate");
        evening.post("/dmx/setGlobalColor", {{"r", 0}, {"g", 0}, {"b", 0}});
        evening.settled();
    };
    std::vector<WireLook> chaseWithout;
    for (const Moment& m : moments) {
        stopAll();
        m.reach();
        const auto without = play(m);
        ASSERT_FALSE(without.front().empty()) << m.name;
        if (m.chaseAt == 0)
            ASSERT_GE(without.front().size(), 3u) << m.name << ": the chase plays signed out";
        if (chaseWithout.empty())
            chaseWithout = without.front();
        for (const bool crash : {false, true}) {
            SCOPED_TRACE(std::string(m.name) + (crash ? " / kill -9" : " / SIGTERM"));
            stopAll();
            m.reach();
            evening.settled();
            if (crash)
                evening.wire.listen(4000);  // what is kept for a crash is at most a few seconds old
            evening.end(crash);
            evening.wire.drop();
            evening.start(signedOut);
            if (HasFatalFailure())
                return;
            // The undo history is not kept across launches: an undo now has nothing to give back.
            EXPECT_EQ(evening.post("/system/undo").value("undone", true), false) << "an undo with nothing to undo answered as done";
            const auto with = play(m);
            ASSERT_EQ(with.size(), without.size());
            for (std::size_t i = 0; i < with.size(); ++i)
                EXPECT_TRUE(with[i] == without[i])
                    << (i == 0 ? std::string("the moment itself") : std::string("after ") + m.then[i - 1])
                    << ": Art-Net " << (with[i].empty() ? "none" : describeSlots(with[i].front().artNet)) << " ("
                    << with[i].size() << " looks), without the quit "
                    << (without[i].empty() ? "none" : describeSlots(without[i].front().artNet)) << " ("
                    << without[i].size() << " looks)";
        }
    }
    // A windowed launch stays on the sign-in screen, and the kept show's stage goes on there too.
    if (!QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() && evening.display.start()) {
        stopAll();
        moments.front().reach();
        evening.settled();
        evening.end(false);
        evening.wire.drop();
        evening.start(signedOut, true);
        if (HasFatalFailure())
            return;
        EXPECT_TRUE(evening.looksOfChase() == chaseWithout) << "windowed, signed out: the cue list's chase is not on the wire";
    }
    evening.end(false);
}


// A show timeline playing at a SIGTERM or a kill -9 plays on after the relaunch from its
// playhead, and Stop then takes what it lit; a fixture removed under its clip goes dark at once
// while the clip plays on over the other.
TEST_F(AppProcessTest, AShowTimelinePlayingAtARelaunchPlaysOnAndStopTakesWhatItLit) {
    constexpr const char* node = "127.0.0.67";
    EveningProcess evening(environment(), executable, node, "timeline-test-secret");
    if (!evening.wire.bound())
        GTEST_SKIP() << "the Art-Net or sACN port is taken on this machine";
    prepareSignedInShow(node);
    const auto showOne = [](const Json& state) { return state.value("currentShowId", "") == "show-1"; };
    evening.start(showOne);
    if (HasFatalFailure())
        return;
    auto step = [](const char* id, Json values) {
        return Json{{"id", id}, {"fadeMs", 0}, {"holdMs", 700}, {"values", {{"heads", std::move(values)}}}};
    };
    const Json chase{{"id", "chase"}, {"name", "chase"}, {"schemaVersion", 2},
                     {"fixtures", {{"heads", {{"profileId", "vireo-wash-19"}, {"count", 2}}}}},
                     {"steps", Json::array({step("a", {{"dimmer", 255}, {"red", 255}}), step("b", {{"dimmer", 255}, {"blue", 255}}),
                                            step("c", {{"dimmer", 90}, {"green", 255}})})},
                     {"createdAt", 808000000}, {"updatedAt", 808000000}, {"loop", true}, {"holdLastStep", false}};
    ASSERT_TRUE(evening.post("/scenes/save", {{"config", chase}}).is_object());
    const Json track = evening.post("/timeline/addTrack", {{"name", "Heads"}, {"fixtureIds", {"F1", "F2"}}});
    ASSERT_TRUE(track.is_object() && track.contains("trackId")) << track.dump();
    ASSERT_TRUE(evening.post("/timeline/addClip", {{"trackId", track["trackId"]}, {"sceneConfigId", "chase"},
                                                   {"startMs", 0}, {"durationMs", 600000}})
                    .is_object());
    ASSERT_TRUE(evening.post("/timeline/play").is_object());
    const auto distinctHeadLooks = [&] {
        std::set<std::vector<std::uint8_t>> looks;
        for (const auto& look : evening.looksOfChase())
            looks.insert(std::vector<std::uint8_t>(look.artNet.begin(), look.artNet.begin() + 30));
        return looks.size();
    };
    EXPECT_EQ(distinctHeadLooks(), 3u) << "the clip's chase plays";
    for (const bool crash : {false, true}) {
        SCOPED_TRACE(crash ? "kill -9" : "SIGTERM");
        evening.wire.listen(4000);
        const std::int64_t before = evening.get("/state/timeline").value("positionMs", std::int64_t(0));
        evening.end(crash);
        evening.wire.drop();
        evening.start(showOne);
        if (HasFatalFailure())
            return;
        Json timeline;
        EXPECT_TRUE(testing::waitUntil(
            [&] {
                timeline = evening.get("/state/timeline");
                return timeline.is_object() && timeline.value("isPlaying", false);
            },
            std::chrono::seconds(30)))
            << timeline.dump();
        EXPECT_GE(timeline.value("positionMs", std::int64_t(0)), before - 3500) << "it goes on from its playhead";
        EXPECT_EQ(distinctHeadLooks(), 3u) << "the clip's chase plays on";
    }
    // F2 (slots 16 to 30) leaves the patch under the playing clip: dark from then on, F1 plays on.
    ASSERT_TRUE(evening.post("/fixtures/remove", {{"fixtureId", "F2"}}).is_object());
    evening.wire.listen(300);
    std::set<std::uint8_t> dimmers;
    evening.wire.listen(3000, [&](char protocol, const std::vector<std::uint8_t>& values) {
        if (protocol != 'a')
            return;
        EXPECT_EQ(std::vector<std::uint8_t>(values.begin() + 15, values.begin() + 30), std::vector<std::uint8_t>(15, 0))
            << describeSlots(values);
        dimmers.insert(values[5]);
    });
    EXPECT_EQ(dimmers, (std::set<std::uint8_t>{90, 255})) << "F1 plays on";
    // Paused at a SIGTERM: it comes back paused over the same look, and Play goes on with the clip.
    ASSERT_TRUE(evening.post("/timeline/pause").is_object());
    const auto paused = evening.settled();
    evening.end(false);
    evening.wire.drop();
    evening.start(showOne);
    if (HasFatalFailure())
        return;
    Json timeline;
    EXPECT_TRUE(testing::waitUntil(
        [&] {
            timeline = evening.get("/state/timeline");
            return timeline.is_object() && timeline.value("isPlaying", false);
        },
        std::chrono::seconds(30)))
        << timeline.dump();
    EXPECT_TRUE(timeline.value("isPaused", false)) << timeline.dump();
    const auto standing = evening.settled();
    EXPECT_TRUE(standing.artNet == paused.artNet) << describeSlots(standing.artNet) << " / " << describeSlots(paused.artNet);
    ASSERT_TRUE(evening.post("/timeline/play").is_object());
    dimmers.clear();
    evening.wire.listen(3000, [&](char protocol, const std::vector<std::uint8_t>& values) {
        if (protocol == 'a')
            dimmers.insert(values[5]);
    });
    EXPECT_EQ(dimmers, (std::set<std::uint8_t>{90, 255})) << "F1 plays on after Play";
    ASSERT_TRUE(evening.post("/timeline/stop").is_object());
    const auto stopped = evening.settled();
    ASSERT_EQ(stopped.artNet.size(), 512u);
    EXPECT_EQ(std::vector<std::uint8_t>(stopped.artNet.begin(), stopped.artNet.begin() + 30), std::vector<std::uint8_t>(30, 0))
        << describeSlots(stopped.artNet);
    evening.end(false);
}

}  // namespace
}  // namespace velumbra

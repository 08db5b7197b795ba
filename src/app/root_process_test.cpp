// A fresh machine under a real X server (Xvfb): the velumbra executable, started as scripts/run
// starts it on a new HOME, shows the sign-in screen (no guest is signed in on its own); a click
// on "Continue as Guest" leads to the show list, a click on "New Show" to the new show's
// content, which the bridge then reports; Ctrl+Q then quits with the termination save. The click
// positions come from the same window built in this process at the same size.

#include "app/root_view.h"
#include "app/signed_out_app_support.h"
#include "app/window_test_support.h"
#include "cloud/auth/ui/login_view.h"
#include "cloud/shows/show_manager.h"
#include "cloud/shows/ui/show_list_view.h"
#include "state/managed_show_service.h"

#include <QDir>
#include <QFile>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velumbra::window_test {
namespace {

// One request to the running copy's bridge; the JSON body of a 200 reply, else null.
Json freshRunBridgeGet(std::uint16_t port, const QByteArray& path, const QByteArray& secret) {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(1000))
        return nullptr;
    socket.write("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Velumbra-Secret: " + secret + "\r\n\r\n");
    QByteArray reply;
    while (socket.waitForReadyRead(3000))
        reply += socket.readAll();
    const auto start = reply.indexOf("\r\n\r\n");
    if (!reply.startsWith("HTTP/1.1 200") || start < 0)
        return nullptr;
    return Json::parse(reply.mid(start + 4).toStdString(), nullptr, false);
}

// Where the guest button and the list's "New Show" sit in a 900 × 700 main window, read
// from the real window of this process.
struct FreshRunClicks {
    QPoint guest;
    QPoint newShow;
};

FreshRunClicks freshRunClickPositions() {
    FreshRunClicks clicks;
    SignedOutApp app;
    RootView* root = app.root();
    if (!root)
        return clicks;
    const auto guest = app.enterAsGuest();
    if (!guest)
        return clicks;
    clicks.guest = *guest;
    QWidget* create = root->showList()->headerNewButton();
    clicks.newShow = app.centreOf(create);
    return clicks;
}

TEST(FreshRunProcess, LoginThenGuestThenANewShowsContent) {
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        GTEST_SKIP() << "Xvfb or xdotool is missing";
    const FreshRunClicks clicks = freshRunClickPositions();
    ASSERT_FALSE(clicks.guest.isNull());
    ASSERT_FALSE(clicks.newShow.isNull());

    const QString executable = QCoreApplication::applicationDirPath() + QStringLiteral("/../velumbra");
    ASSERT_TRUE(QFile::exists(executable));
    QTemporaryDir home;
    for (const char* sub : {"config", "data", "runtime", "support"})
        QDir(home.path()).mkpath(QString::fromLatin1(sub));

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

    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const std::uint16_t port = probe.serverPort();
    probe.close();
    const QByteArray secret = "fresh-run-secret";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
    env.insert(QStringLiteral("VELUMBRA_APP_SUPPORT_DIR"), home.filePath(QStringLiteral("support")));
    env.remove(QStringLiteral("VELUMBRA_HEADLESS"));
    env.remove(QStringLiteral("VELUMBRA_TEST_INSTANCE"));
    env.remove(QStringLiteral("VELUMBRA_CLOUD_CONFIG"));
    env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":") + QString::fromLatin1(display.trimmed()));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    env.insert(QStringLiteral("VELUMBRA_BRIDGE_PORT"), QString::number(port));
    env.insert(QStringLiteral("VELUMBRA_BRIDGE_SECRET"), QString::fromLatin1(secret));
    auto xdotool = [&](const QStringList& arguments) {
        QProcess tool;
        tool.setProcessEnvironment(env);
        tool.start(QStringLiteral("xdotool"), arguments);
        tool.waitForFinished(20000);
        return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
    };

    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(executable, {});
    ASSERT_TRUE(app.waitForStarted());
    QByteArray output;
    auto waitForOutput = [&](const QByteArray& line, int seconds) {
        return testing::waitUntil(
            [&] {
                output += app.readAll();
                return output.contains(line);
            },
            std::chrono::seconds(seconds));
    };
    ASSERT_TRUE(waitForOutput("[RootView] Screen: login", 60)) << output.toStdString();
    // A search can end early with an X error while windows come and go (the web view's among them):
    // ask again until the window is found.
    QString id;
    ASSERT_TRUE(testing::waitUntil(
        [&] {
            id = xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                          QStringLiteral("--name"), QStringLiteral("^Velumbra$")})
                     .split(QLatin1Char('\n'))
                     .value(0);
            return !id.isEmpty();
        },
        std::chrono::seconds(30)));
    xdotool({QStringLiteral("windowsize"), id, QStringLiteral("900"), QStringLiteral("700")});
    auto click = [&](QPoint at) {
        xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), id, QString::number(at.x()),
                 QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1")});
    };
    // Nobody is signed in on its own: the sign-in screen stays until the click.
    EXPECT_FALSE(output.contains("[RootView] Screen: showList"));
    click(clicks.guest);
    ASSERT_TRUE(waitForOutput("[RootView] Screen: showList", 30)) << output.toStdString();
    // The list may still be loading its first snapshot when it appears: clicked until it answers.
    bool opened = false;
    for (int attempt = 0; attempt < 4 && !opened; ++attempt) {
        click(clicks.newShow);
        opened = waitForOutput("[RootView] Screen: content", 8);
    }
    if (!opened && qEnvironmentVariableIsSet("VELUMBRA_VIEW_SNAPSHOTS")) {
        QProcess grab;
        grab.setProcessEnvironment(env);
        grab.start(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"),
                                              qEnvironmentVariable("VELUMBRA_VIEW_SNAPSHOTS") +
                                                  QStringLiteral("/fresh-run-failed.png")});
        grab.waitForFinished(20000);
    }
    ASSERT_TRUE(opened) << output.toStdString() << " new show at " << clicks.newShow.x() << "," << clicks.newShow.y();

    Json state;
    EXPECT_TRUE(testing::waitUntil(
        [&] {
            state = freshRunBridgeGet(port, "/state/app", secret);
            return state.is_object() && state.value("currentScreen", "") == "main";
        },
        std::chrono::seconds(20)))
        << state.dump();
    EXPECT_TRUE(state.contains("currentShowName") && !state["currentShowName"].get<std::string>().empty());

    // Ctrl+Q quits as a normal end does: the process leaves on its own and saves its state.
    xdotool({QStringLiteral("key"), QStringLiteral("--window"), id, QStringLiteral("ctrl+q")});
    const bool quit = app.waitForFinished(20000);
    EXPECT_TRUE(quit) << "still running after Ctrl+Q";
    if (quit) {
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(app.exitCode(), 0);
        EXPECT_TRUE(UserDefaults(home.filePath(QStringLiteral("config/velumbra/velumbra.ini"))).contains(QStringLiteral("dmxState")));
    } else {
        app.terminate();
        app.waitForFinished(20000);
    }
    xvfb.terminate();
    xvfb.waitForFinished(5000);
}

}  // namespace
}  // namespace velumbra::window_test

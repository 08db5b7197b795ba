// Two users on two machines, each a real velumbra process with a home of its own, against the
// Firestore emulator (with resources/firestore.rules) and the Firebase Auth emulator: B, windowed
// under Xvfb, signs in through the sign-in screen and joins A's show by typing A's code into the
// join sheet; edits then travel both ways. The click positions come from the same views built in
// this process. ctest's collaboration_processes runs these with both emulators; elsewhere they
// skip. And one user relaunching on one home without a keyring, signing in through the screen
// each time: the show they own is listed and live at every launch. And two collaborators offline
// at once, each behind a loopback relay of the test's own in front of the Firestore emulator.

#include "app/root_view.h"
#include "app/signed_out_app_support.h"
#include "app/xvfb_display_support.h"
#include "app/window_test_support.h"
#include "cloud/auth/ui/email_sign_in_view.h"
#include "cloud/auth/ui/login_view.h"
#include "cloud/shows/show_manager.h"
#include "cloud/shows/ui/join_show_sheet.h"
#include "cloud/shows/ui/show_list_view.h"
#include "log_capture.h"
#include "show/programs/model/scene_config_json.h"
#include "state/managed_show_service.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUuid>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <iostream>
#include <mutex>
#include <thread>

namespace velumbra::window_test {
namespace {

// (status, JSON body) of one request to a running copy's bridge; status 0 when it did not answer.
std::pair<int, Json> bridgeCall(std::uint16_t port, const QByteArray& secret, const QByteArray& method,
                                const QByteArray& path, const Json& body = nullptr, int seconds = 60) {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(2000))
        return {0, nullptr};
    const QByteArray payload = body.is_null() ? QByteArray() : QByteArray::fromStdString(body.dump());
    socket.write(method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nX-Velumbra-Secret: " + secret
                 + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(payload.size())
                 + "\r\n\r\n" + payload);
    QByteArray reply;
    QElapsedTimer clock;
    clock.start();
    while (socket.state() == QAbstractSocket::ConnectedState && clock.elapsed() < seconds * 1000) {
        if (socket.waitForReadyRead(500))
            reply += socket.readAll();
    }
    reply += socket.readAll();
    const auto start = reply.indexOf("\r\n\r\n");
    if (!reply.startsWith("HTTP/1.1 ") || start < 0)
        return {0, nullptr};
    return {reply.mid(9, 3).toInt(), Json::parse(reply.mid(start + 4).toStdString(), nullptr, false)};
}

std::uint16_t freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

// Where the sign-in screen's guest button, the empty show list's "Join Show", and the join
// sheet's field and button sit in a 900 × 700 main window (the sheet's: in the sheet).
struct JoinClicks {
    QPoint guest;
    QPoint join;
    QPoint codeField;
    QPoint joinButton;
    QPoint newShow;
};

JoinClicks joinClickPositions() {
    JoinClicks clicks;
    SignedOutApp app;
    RootView* root = app.root();
    if (!root)
        return clicks;
    const auto guest = app.enterAsGuest();
    if (!guest)
        return clicks;
    clicks.guest = *guest;
    QPushButton* join = root->showList()->welcomeJoinButton();
    clicks.join = app.centreOf(join);
    QPushButton* newShow = root->showList()->welcomeNewButton();
    clicks.newShow = app.centreOf(newShow);
    join->click();
    if (!testing::waitUntil([&] { return root->showList()->joinSheet() != nullptr; }))
        return clicks;
    JoinShowSheet* sheet = root->showList()->joinSheet();
    QApplication::processEvents();
    // The sheet fills its dialog, whose margins are none.
    clicks.codeField = sheet->codeField()->mapTo(sheet->window(), sheet->codeField()->rect().center());
    clicks.joinButton = sheet->joinButton()->mapTo(sheet->window(), sheet->joinButton()->rect().center());
    return clicks;
}

// One copy of velumbra with a home of its own, at both emulators.
struct Machine {
    QTemporaryDir home;
    std::uint16_t port = freePort();
    QByteArray secret = "collaboration-" + QByteArray::number(port);
    QProcess process;
    QByteArray output;
    // Each launch gets a session bus and an unlocked keyring of the home's own, so the session
    // is kept from one launch to the next as on a user's desktop.
    bool keyring = false;

    void start(const QString& firestore, const QString& auth, const QString& display) {
        for (const char* sub : {"config", "data", "runtime", "support"})
            QDir(home.path()).mkpath(QString::fromLatin1(sub));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
        env.insert(QStringLiteral("VELUMBRA_APP_SUPPORT_DIR"), home.filePath(QStringLiteral("support")));
        env.remove(QStringLiteral("VELUMBRA_TEST_INSTANCE"));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        env.insert(QStringLiteral("FIRESTORE_EMULATOR_HOST"), firestore);
        env.insert(QStringLiteral("VELUMBRA_AUTH_EMULATOR_HOST"), auth);
        env.insert(QStringLiteral("VELUMBRA_CLOUD_CONFIG"),
                   testing::sourceTreePath(QStringLiteral("tests/support/GoogleService-Info.plist")));
        env.insert(QStringLiteral("VELUMBRA_BRIDGE_PORT"), QString::number(port));
        env.insert(QStringLiteral("VELUMBRA_STAGE_WS_PORT"), QString::number(freePort()));
        env.insert(QStringLiteral("VELUMBRA_BRIDGE_SECRET"), QString::fromLatin1(secret));
        if (display.isEmpty()) {
            env.insert(QStringLiteral("VELUMBRA_HEADLESS"), QStringLiteral("1"));
            env.remove(QStringLiteral("DISPLAY"));
        } else {
            env.remove(QStringLiteral("VELUMBRA_HEADLESS"));
            env.insert(QStringLiteral("DISPLAY"), display);
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
        }
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        // VELUMBRA_TEST_VELUMBRA names another build's binary (to see a test fail on it).
        const QString named = qEnvironmentVariable("VELUMBRA_TEST_VELUMBRA");
        const QString binary = named.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/../velumbra") : named;
        if (!keyring) {
            process.start(binary, {});
            return;
        }
        // The daemons' pids go to the home, to be ended after the application.
        process.start(QStringLiteral("bash"),
                      {QStringLiteral("-c"),
                       QStringLiteral("set -e; bus=$(dbus-daemon --session --fork --nosyslog --print-address=1 --print-pid=1); "
                                      "export DBUS_SESSION_BUS_ADDRESS=$(echo \"$bus\" | sed -n 1p); "
                                      "echo \"$bus\" | sed -n 2p > \"$HOME/daemons\"; "
                                      "eval \"$(printf test | gnome-keyring-daemon --unlock --components=secrets)\"; "
                                      "echo \"$GNOME_KEYRING_PID\" >> \"$HOME/daemons\"; exec \"$0\""),
                       binary});
    }

    // What a failure prints: the end of the output, where the last launch's trouble is.
    std::string tail() {
        output += process.readAll();
        return output.right(6000).toStdString();
    }

    bool waitForOutput(const QByteArray& line, int seconds) {
        return testing::waitUntil(
            [&] {
                output += process.readAll();
                return output.contains(line);
            },
            std::chrono::seconds(seconds));
    }

    // The reply's object; an empty one while the bridge does not answer yet.
    Json get(const QByteArray& path) {
        Json reply = bridgeCall(port, secret, "GET", path).second;
        return reply.is_object() ? reply : Json::object();
    }
    std::pair<int, Json> post(const QByteArray& path, const Json& body) { return bridgeCall(port, secret, "POST", path, body); }

    std::vector<std::string> fixtureNames() {
        std::vector<std::string> names;
        const Json state = get("/state/fixtures");
        if (state.is_object() && state.contains("fixtures"))
            for (const Json& fixture : state["fixtures"])
                names.push_back(fixture.value("name", ""));
        return names;
    }

    bool hasFixture(const std::string& name) {
        const auto names = fixtureNames();
        return std::find(names.begin(), names.end(), name) != names.end();
    }

    void stop() {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(20000)) {
                process.kill();
                process.waitForFinished(5000);
            }
        }
        QFile daemons(home.filePath(QStringLiteral("daemons")));
        if (daemons.open(QIODevice::ReadOnly))
            for (const QByteArray& pid : daemons.readAll().split('\n'))
                if (pid.trimmed().toInt() > 1)
                    ::kill(pid.trimmed().toInt(), SIGTERM);
        daemons.remove();
    }
    ~Machine() { stop(); }
};

bool emulatorsAndDisplay(QString& firestore, QString& auth) {
    firestore = qEnvironmentVariable("VELUMBRA_TEST_FIRESTORE_EMULATOR");
    auth = qEnvironmentVariable("VELUMBRA_TEST_AUTH_EMULATOR");
    return !firestore.isEmpty() && !auth.isEmpty() && !QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()
           && !QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty();
}

TEST(CollaborationProcess, BJoinsAsShowByCodeThroughTheJoinSheetAndEditsTravelBothWays) {
    QString firestore, auth;
    if (!emulatorsAndDisplay(firestore, auth))
        GTEST_SKIP() << "needs both emulators (ctest's collaboration_processes), Xvfb and xdotool";
    const JoinClicks clicks = joinClickPositions();
    ASSERT_FALSE(clicks.guest.isNull() || clicks.join.isNull() || clicks.joinButton.isNull());

    // A: headless, its guest account at the Auth emulator; a show and an editor's code.
    Machine a;
    a.start(firestore, auth, QString());
    ASSERT_TRUE(testing::waitUntil([&] { return a.get("/state/shows").value("currentUserId", Json()).is_string(); },
                                   std::chrono::seconds(60)))
        << a.output.toStdString();
    auto [created, show] = a.post("/shows/create", Json{{"name", "Gala"}});
    ASSERT_EQ(created, 200) << show.dump();
    ASSERT_TRUE(show.is_object());
    const std::string showId = show.value("showId", "");
    auto [invited, invitation] = a.post("/shows/createInvitation", Json{{"showId", showId}, {"role", "editor"}});
    ASSERT_EQ(invited, 200) << invitation.dump();
    ASSERT_TRUE(invitation.is_object());
    const std::string code = invitation.value("code", "");
    ASSERT_EQ(code.size(), 6u);

    // B: windowed, signs in as a guest on the sign-in screen, types the code into the sheet.
    XvfbDisplay display;
    ASSERT_TRUE(display.start());
    Machine b;
    b.start(firestore, auth, display.name);
    ASSERT_TRUE(b.waitForOutput("[RootView] Screen: login", 90)) << b.output.toStdString();
    QString window;
    ASSERT_TRUE(testing::waitUntil([&] { return !(window = display.window(QStringLiteral("Velumbra"), 0, 0)).isEmpty(); },
                                   std::chrono::seconds(30)));
    display.xdotool({QStringLiteral("windowsize"), window, QStringLiteral("900"), QStringLiteral("700")});
    ASSERT_TRUE(testing::waitUntil([&] { return !display.window(QStringLiteral("Velumbra"), 900, 700).isEmpty(); },
                                   std::chrono::seconds(20)));
    display.click(window, clicks.guest);
    ASSERT_TRUE(b.waitForOutput("[RootView] Screen: showList", 60)) << b.output.toStdString();
    // The list may still be loading its first snapshot: clicked until the sheet opens.
    QString sheet;
    for (int attempt = 0; attempt < 10 && sheet.isEmpty(); ++attempt) {
        display.click(window, clicks.join);
        testing::waitUntil([&] { return !(sheet = display.window(QStringLiteral(".*"), 400, 350)).isEmpty(); },
                           std::chrono::seconds(6));
    }
    // What B shows when a step does not come: its screen, its list, and its windows.
    const auto bState = [&] {
        return "B: " + b.get("/state/app").dump() + "\n" + b.get("/state/shows").dump() + "\nwindows "
               + display.visibleWindows().join(QLatin1Char(' ')).toStdString() + ", the sheet "
               + sheet.toStdString() + "\n" + b.tail();
    };
    ASSERT_FALSE(sheet.isEmpty()) << bState();
    display.click(sheet, clicks.codeField);
    display.type(sheet, QString::fromStdString(code).toLower());
    display.click(sheet, clicks.joinButton);

    Json bShows;
    EXPECT_TRUE(testing::waitUntil(
        [&] {
            bShows = b.get("/state/app");
            return bShows.is_object() && bShows.value("currentShowName", "") == "Gala";
        },
        std::chrono::seconds(90)))
        << bState();

    // Edits travel both ways.
    auto [addedA, replyA] = a.post("/fixtures/add", Json{{"name", "Wash A"}, {"profileId", "vireo-wash-19"}, {"dmxAddress", 1}});
    EXPECT_EQ(addedA, 200) << replyA.dump();
    EXPECT_TRUE(testing::waitUntil([&] { return b.hasFixture("Wash A"); }, std::chrono::seconds(60)))
        << b.get("/state/fixtures").dump() << b.get("/state/connections").dump() << b.get("/state/shows").dump()
        << "\nA: " << a.get("/state/connections").dump() << "\nB:\n" << b.tail() << "\nA:\n" << a.tail();
    auto [addedB, replyB] = b.post("/fixtures/add", Json{{"name", "Wash B"}, {"profileId", "vireo-wash-19"}, {"dmxAddress", 40}});
    EXPECT_EQ(addedB, 200) << replyB.dump();
    EXPECT_TRUE(testing::waitUntil([&] { return a.hasFixture("Wash B"); }, std::chrono::seconds(60)))
        << a.get("/state/fixtures").dump() << a.get("/state/connections").dump() << "\nB: "
        << b.get("/state/fixtures").dump() << b.get("/state/connections").dump() << "\nA:\n" << a.tail() << "\nB:\n"
        << b.tail();
}

// Where the sign-in screen's e-mail row and the e-mail sheet's fields and button sit (the
// sheet's: in the sheet), and the sheet's size.
struct SignInClicks {
    QPoint email;
    QPoint emailField;
    QPoint passwordField;
    QPoint submit;
    QSize sheet;
};

SignInClicks signInClickPositions() {
    SignInClicks clicks;
    SignedOutApp app;
    RootView* root = app.root();
    if (!root)
        return clicks;
    auto* email = root->loginView()->emailButton();
    clicks.email = app.centreOf(email);
    email->click();
    if (!testing::waitUntil([&] { return root->loginView()->emailSheet() && root->loginView()->emailSheet()->isVisible(); }))
        return clicks;
    EmailSignInView* sheet = root->loginView()->emailSheet();
    QApplication::processEvents();
    const auto centre = [&](QWidget* widget) { return widget->mapTo(sheet, widget->rect().center()); };
    clicks.emailField = centre(sheet->emailField());
    clicks.passwordField = centre(sheet->passwordField());
    clicks.submit = centre(sheet->submitButton());
    clicks.sheet = sheet->size();
    return clicks;
}

// An e-mail account made at the Auth emulator; its user id, empty on failure.
std::string emulatorAccount(const QString& auth, const std::string& email, const std::string& password) {
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(QStringLiteral("http://%1/identitytoolkit.googleapis.com/v1/accounts:signUp?key=emulator-api-key").arg(auth)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    const Json body{{"email", email}, {"password", password}, {"returnSecureToken", true}};
    QNetworkReply* reply = network.post(request, QByteArray::fromStdString(body.dump()));
    testing::waitUntil([&] { return reply->isFinished(); }, std::chrono::seconds(30));
    const Json answer = Json::parse(reply->readAll().toStdString(), nullptr, false);
    reply->deleteLater();
    return answer.is_object() ? answer.value("localId", "") : std::string();
}

// Renames the show as the emulator's owner (past the rules): another device's edit.
bool renameInCloud(const QString& firestore, const std::string& showId, const std::string& name) {
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(QStringLiteral("http://%1/v1/projects/demo-velumbra/databases/(default)/documents/shows/%2"
                                                "?updateMask.fieldPaths=name")
                                     .arg(firestore, QString::fromStdString(showId))));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("Authorization", "Bearer owner");
    const Json body{{"fields", {{"name", {{"stringValue", name}}}}}};
    QNetworkReply* reply = network.sendCustomRequest(request, "PATCH", QByteArray::fromStdString(body.dump()));
    testing::waitUntil([&] { return reply->isFinished(); }, std::chrono::seconds(30));
    const bool ok = reply->error() == QNetworkReply::NoError;
    reply->deleteLater();
    return ok;
}

// A windowed copy starts its bridge with the show's content view, not on the sign-in screen or
// the show list: the first launch makes its show through the list's "New Show", and every later
// one reopens it after the sign-in; the bridge then tells who is signed in and what is listed.
TEST(CollaborationProcess, TenRelaunchesSigningInThroughTheScreenFindTheOwnedShowLiveEachTime) {
    QString firestore, auth;
    if (!emulatorsAndDisplay(firestore, auth))
        GTEST_SKIP() << "needs both emulators (ctest's collaboration_processes), Xvfb and xdotool";
    QPoint newShow;
    SignInClicks clicks;
    {
        // The positions come from an in-process window whose log would bury a failure's message.
        testing::LogCapture quiet;
        newShow = joinClickPositions().newShow;
        clicks = signInClickPositions();
    }
    ASSERT_FALSE(newShow.isNull());
    ASSERT_FALSE(clicks.email.isNull() || clicks.submit.isNull() || clicks.sheet.isEmpty());
    const std::string email = "relaunch-" + QUuid::createUuid().toString(QUuid::Id128).left(12).toStdString() + "@example.test";
    const std::string password = "secret-1";
    const std::string uid = emulatorAccount(auth, email, password);
    ASSERT_FALSE(uid.empty());

    XvfbDisplay display;
    ASSERT_TRUE(display.start());
    Machine machine;  // one home for every launch; no session bus, so no keyring
    // Ten by default; VELUMBRA_TEST_RELAUNCHES runs fewer for a quick check.
    const int launches = qEnvironmentVariableIsSet("VELUMBRA_TEST_RELAUNCHES") ? qEnvironmentVariableIntValue("VELUMBRA_TEST_RELAUNCHES") : 10;
    std::string showId;
    for (int launch = 1; launch <= launches; ++launch) {
        SCOPED_TRACE("launch " + std::to_string(launch));
        machine.output.clear();
        machine.start(firestore, auth, display.name);
        ASSERT_TRUE(machine.waitForOutput("[RootView] Screen: login", 90)) << machine.tail();
        QString window;
        ASSERT_TRUE(testing::waitUntil(
            [&] { return !(window = display.window(QStringLiteral("Velumbra"), 0, 0)).isEmpty(); }, std::chrono::seconds(30)));
        display.xdotool({QStringLiteral("windowsize"), window, QStringLiteral("900"), QStringLiteral("700")});
        ASSERT_TRUE(testing::waitUntil([&] { return !display.window(QStringLiteral("Velumbra"), 900, 700).isEmpty(); },
                                       std::chrono::seconds(20)));
        const QStringList before = display.visibleWindows();
        QString sheet;
        for (int attempt = 0; attempt < 5 && sheet.isEmpty(); ++attempt) {
            display.click(window, clicks.email);
            testing::waitUntil([&] { return !(sheet = display.newWindow(before, clicks.sheet)).isEmpty(); },
                               std::chrono::seconds(6));
        }
        ASSERT_FALSE(sheet.isEmpty()) << machine.tail();
        // Typed as a user does; keys sent before the sheet takes them are lost, so a sheet still
        // open after a while is filled in again (the fields replaced whole) and sent once more.
        const QByteArray signedIn = launch == 1 ? "[RootView] Screen: showList" : "[RootView] Screen: content";
        bool through = false;
        for (int attempt = 0; attempt < 3 && !through; ++attempt) {
            for (const auto& [field, text] : {std::pair{clicks.emailField, email}, std::pair{clicks.passwordField, password}}) {
                display.click(sheet, field);
                display.press(sheet, QStringLiteral("ctrl+a"));
                display.type(sheet, QString::fromStdString(text));
            }
            if (qEnvironmentVariableIsSet("VELUMBRA_VIEW_SNAPSHOTS")) {
                QProcess grab;
                QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
                env.insert(QStringLiteral("DISPLAY"), display.name);
                grab.setProcessEnvironment(env);
                grab.start(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"),
                                                      qEnvironmentVariable("VELUMBRA_VIEW_SNAPSHOTS") + QStringLiteral("/sign-in.png")});
                grab.waitForFinished(20000);
            }
            display.click(sheet, clicks.submit);
            through = machine.waitForOutput(signedIn, 30) || !display.visibleWindows().contains(sheet);
            if (!through)
                std::cerr << "launch " << launch << ": the sign-in sheet is still open after its submit; filled in again\n";
        }
        ASSERT_TRUE(machine.waitForOutput(signedIn, 90)) << machine.tail();
        if (launch == 1) {
            // The list may still be loading its first snapshot: clicked until the show opens.
            for (int attempt = 0; attempt < 10 && !machine.output.contains("[RootView] Screen: content"); ++attempt) {
                display.click(window, newShow);
                machine.waitForOutput("[RootView] Screen: content", 10);
            }
        }
        ASSERT_TRUE(machine.waitForOutput("[RootView] Screen: content", 90)) << machine.tail();
        Json shows;
        ASSERT_TRUE(testing::waitUntil(
            [&] {
                shows = machine.get("/state/shows");
                return shows.is_object() && shows.value("currentUserId", Json()) == Json(uid)
                       && shows.value("currentShowId", Json()).is_string();
            },
            std::chrono::seconds(60)))
            << shows.dump() << machine.tail();
        if (showId.empty())
            showId = shows.value("currentShowId", "");
        EXPECT_EQ(shows.value("currentShowId", ""), showId);
        // Listed, and live: another device's rename reaches the list.
        const std::string name = "Gala " + std::to_string(launch);
        ASSERT_TRUE(renameInCloud(firestore, showId, name));
        const auto listedName = [&] {
            shows = machine.get("/state/shows");
            if (shows.is_object() && shows.contains("shows"))
                for (const Json& show : shows["shows"])
                    if (show.value("id", "") == showId)
                        return show.value("name", "");
            return std::string();
        };
        EXPECT_TRUE(testing::waitUntil([&] { return listedName() == name; }, std::chrono::seconds(60)))
            << shows.dump() << machine.tail();
        EXPECT_FALSE(shows.value("error", Json()).is_string()) << shows.dump();
        machine.stop();
        if (HasFailure())
            break;
    }
}

// A loopback TCP relay in front of the Firestore emulator (on loopback too), on a thread of its own (the bridge
// calls block this one). Cut, it drops its connections and refuses new ones: the machine behind
// it is offline; restored, it listens on the same port again. Silenced, it drops its
// connections and takes new ones without ever answering (packets dropped, not refused) until
// it is restored, when it forwards them.
class Relay {
public:
    explicit Relay(const QString& upstream) {
        const auto colon = upstream.lastIndexOf(QLatin1Char(':'));
        upstreamPort_ = static_cast<std::uint16_t>(upstream.mid(colon + 1).toUInt());
        if (::pipe(wake_) != 0)
            return;
        listen(0);
        thread_ = std::thread([this] { run(); });
    }
    ~Relay() {
        command(Command::stop);
        if (thread_.joinable())
            thread_.join();
        closeAll();
        if (listener_ >= 0)
            ::close(listener_);
        ::close(wake_[0]);
        ::close(wake_[1]);
    }
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }
    bool listening() const { return port_ != 0; }
    // Both return once the relay has done it.
    void cut() { command(Command::cut); }
    void silence() { command(Command::silence); }
    bool restore() {
        command(Command::restore);
        return restored_;
    }

private:
    enum class Command { none, cut, silence, restore, stop };

    void listen(std::uint16_t port) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 64) != 0
            || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ::close(listener_);
            listener_ = -1;
            return;
        }
        port_ = ntohs(address.sin_port);
    }

    void command(Command what) {
        std::unique_lock lock(mutex_);
        pending_ = what;
        const char byte = 0;
        (void)!::write(wake_[1], &byte, 1);
        done_.wait(lock, [&] { return pending_ == Command::none || !thread_.joinable(); });
    }

    void closeAll() {
        for (const auto& [from, to] : pairs_) {
            ::shutdown(from, SHUT_RDWR);
            ::close(from);
        }
        pairs_.clear();
    }

    void closePair(int fd) {
        const int other = pairs_[fd];
        for (int end : {fd, other}) {
            ::shutdown(end, SHUT_RDWR);
            ::close(end);
            pairs_.erase(end);
        }
    }

    void run() {
        for (;;) {
            std::vector<pollfd> fds{{wake_[0], POLLIN, 0}};
            if (listener_ >= 0 && !silent_)
                fds.push_back({listener_, POLLIN, 0});
            for (const auto& [fd, other] : pairs_)
                fds.push_back({fd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 1000) < 0)
                continue;
            if (fds[0].revents) {
                char bytes[16];
                (void)!::read(wake_[0], bytes, sizeof bytes);
                std::lock_guard lock(mutex_);
                if (pending_ == Command::stop) {
                    pending_ = Command::none;
                    done_.notify_all();
                    return;
                }
                if (pending_ == Command::cut) {
                    closeAll();
                    ::close(listener_);
                    listener_ = -1;
                } else if (pending_ == Command::silence) {
                    closeAll();
                    silent_ = true;
                } else if (pending_ == Command::restore && silent_) {
                    silent_ = false;
                    restored_ = listener_ >= 0;
                } else if (pending_ == Command::restore && listener_ < 0) {
                    // The port just closed is free again at once (SO_REUSEADDR); a moment's
                    // retry covers a slow kernel.
                    for (int attempt = 0; attempt < 50 && listener_ < 0; ++attempt) {
                        listen(port_);
                        if (listener_ < 0)
                            std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    }
                    restored_ = listener_ >= 0;
                }
                pending_ = Command::none;
                done_.notify_all();
                continue;
            }
            for (const pollfd& entry : fds) {
                if (entry.fd == wake_[0] || !entry.revents)
                    continue;
                if (entry.fd == listener_) {
                    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                    if (client < 0)
                        continue;
                    const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                    sockaddr_in address{};
                    address.sin_family = AF_INET;
                    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                    address.sin_port = htons(upstreamPort_);
                    if (::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                        ::close(upstream);
                        ::close(client);
                        continue;
                    }
                    pairs_[client] = upstream;
                    pairs_[upstream] = client;
                    continue;
                }
                if (!pairs_.count(entry.fd))
                    continue;  // closed with its partner in this pass
                char buffer[65536];
                const ssize_t got = ::read(entry.fd, buffer, sizeof buffer);
                bool ok = got > 0;
                for (ssize_t sent = 0; ok && sent < got;) {
                    const ssize_t wrote = ::send(pairs_[entry.fd], buffer + sent, got - sent, MSG_NOSIGNAL);
                    ok = wrote > 0;
                    sent += ok ? wrote : 0;
                }
                if (!ok)
                    closePair(entry.fd);
            }
        }
    }

    std::uint16_t upstreamPort_ = 0;
    std::uint16_t port_ = 0;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::map<int, int> pairs_;  // each end to the other
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable done_;
    Command pending_ = Command::none;
    bool restored_ = false;
    bool silent_ = false;
};

// Polls `done` every tenth of a second (each poll may ask a bridge) until the deadline.
bool pollUntil(const std::function<bool()>& done, int seconds) {
    return testing::waitUntil(
        [&] {
            if (done())
                return true;
            testing::waitUntil([] { return false; }, std::chrono::milliseconds(100));
            return false;
        },
        std::chrono::seconds(seconds));
}

// A document as the emulator holds it, past the rules; null when missing.
Json emulatorDocument(const QString& firestore, const std::string& path) {
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(QStringLiteral("http://%1/v1/projects/demo-velumbra/databases/(default)/documents/%2")
                                     .arg(firestore, QString::fromStdString(path))));
    request.setRawHeader("Authorization", "Bearer owner");
    QNetworkReply* reply = network.get(request);
    testing::waitUntil([&] { return reply->isFinished(); }, std::chrono::seconds(30));
    Json answer = reply->error() == QNetworkReply::NoError ? Json::parse(reply->readAll().toStdString(), nullptr, false) : Json();
    reply->deleteLater();
    return answer.is_object() ? answer : Json();
}

// Fixture id to (x, y), as a bridge's layout or the cloud's layout document has them.
using Positions = std::map<std::string, std::pair<double, double>>;

Positions positionsIn(const Json& positions) {
    Positions out;
    if (positions.is_object())
        for (const auto& [id, position] : positions.items())
            if (position.is_object())
                out[id] = {position.value("x", 0.0), position.value("y", 0.0)};
    return out;
}

Positions cloudPositions(const QString& firestore, const std::string& showId, const std::string& layoutId) {
    const Json document = emulatorDocument(firestore, "shows/" + showId + "/layouts/" + layoutId);
    if (!document.is_object() || !document.contains("fields"))
        return {};
    const Json data = document["fields"].value("fixturePositionsData", Json::object()).value("bytesValue", Json());
    if (!data.is_string())
        return {};
    const QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(data.get<std::string>()));
    return positionsIn(Json::parse(bytes.toStdString(), nullptr, false));
}

Positions machinePositions(Machine& machine, const std::string& layoutId) {
    const Json state = machine.get("/state/layouts");
    if (state.contains("layouts"))
        for (const Json& layout : state["layouts"])
            if (layout.value("id", "") == layoutId)
                return positionsIn(layout.value("fixturePositions", Json::object()));
    return {};
}

// The changes waiting for upload in a machine's own store, by collection; nullopt when the
// store cannot be read.
std::optional<std::map<std::string, int>> outboxRows(const QString& home) {
    QDirIterator files(home, {QStringLiteral("LocalStore.sqlite")}, QDir::Files, QDirIterator::Subdirectories);
    if (!files.hasNext())
        return std::nullopt;
    const QByteArray path = files.next().toUtf8();
    sqlite3* db = nullptr;
    std::optional<std::map<std::string, int>> rows;
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 2000);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT \"collection\", count(*) FROM \"SyncOutboxRow\" GROUP BY \"collection\"", -1,
                               &statement, nullptr)
            == SQLITE_OK) {
            rows.emplace();
            int step = SQLITE_ROW;
            while ((step = sqlite3_step(statement)) == SQLITE_ROW)
                (*rows)[reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))] = sqlite3_column_int(statement, 1);
            if (step != SQLITE_DONE)
                rows.reset();
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return rows;
}

std::string fixtureId(Machine& machine, const std::string& name) {
    const Json state = machine.get("/state/fixtures");
    if (state.contains("fixtures"))
        for (const Json& fixture : state["fixtures"])
            if (fixture.value("name", "") == name)
                return fixture.value("id", "");
    return {};
}

// Adds a fixture and places it on the active layout, as a user's automation would; the
// fixture's id, empty on failure.
std::string addAndPlace(Machine& machine, const std::string& name, int address, double x, double y) {
    const auto [added, reply] =
        machine.post("/fixtures/add", Json{{"name", name}, {"profileId", "vireo-wash-19"}, {"dmxAddress", address}});
    EXPECT_EQ(added, 200) << name << ": " << reply.dump();
    const std::string id = fixtureId(machine, name);
    EXPECT_FALSE(id.empty()) << name << ": " << machine.get("/state/fixtures").dump();
    if (id.empty())
        return id;
    const auto [placed, placedReply] = machine.post("/layouts/updatePosition", Json{{"fixtureId", id}, {"x", x}, {"y", y}});
    EXPECT_EQ(placed, 200) << name << ": " << placedReply.dump();
    return id;
}

// Both machines' programs by id: name.
using Programs = std::map<std::string, std::string>;

Programs machinePrograms(Machine& machine) {
    Programs out;
    const Json scenes = machine.get("/state/scenes");
    if (scenes.contains("sceneConfigs"))
        for (const Json& config : scenes["sceneConfigs"])
            if (config.is_object() && !config.value("isBuiltIn", false))
                out[config.value("id", "")] = config.value("name", "");
    return out;
}

std::string cloudProgramName(const QString& firestore, const std::string& showId, const std::string& programId) {
    const Json document = emulatorDocument(firestore, "shows/" + showId + "/sceneConfigs/" + programId);
    if (!document.is_object() || !document.contains("fields"))
        return {};
    const Json name = document["fields"].value("name", Json::object()).value("stringValue", Json());
    return name.is_string() ? name.get<std::string>() : std::string();
}

// A program of one wash slot at the given level, as the bridge takes it.
Json washProgram(const std::string& id, const std::string& name, double level) {
    SceneConfig config;
    config.id = id;
    config.name = name;
    config.fixtures["wash"] = SceneFixtureSlot("vireo-wash-19", std::nullopt, 1);
    config.steps = {SceneStep("s", std::nullopt, 0, 1000, {{"wash", StepSlotValues(std::nullopt, level)}})};
    return Json::parse(SceneConfigJson::encode(config, DateForm::referenceSeconds).dump());
}

// A owns a show and B edits it, each machine behind a relay of its own in front of the
// Firestore emulator, both on A's layout. What each placed or moved is kept in `placed`
// (where the stage put it), each program's last name in `programs`.
struct OfflinePair {
    OfflinePair(const QString& firestore, const QString& auth) : firestore(firestore), auth(auth), relayA(firestore), relayB(firestore) {}

    void open() {
        ASSERT_TRUE(relayA.listening() && relayB.listening());
        a.start(relayA.address(), auth, QString());
        b.start(relayB.address(), auth, QString());
        std::string uidB;
        ASSERT_TRUE(pollUntil([&] { return a.get("/state/shows").value("currentUserId", Json()).is_string(); }, 90))
            << a.output.toStdString();
        ASSERT_TRUE(pollUntil(
            [&] {
                const Json id = b.get("/state/shows").value("currentUserId", Json());
                uidB = id.is_string() ? id.get<std::string>() : std::string();
                return !uidB.empty();
            },
            90))
            << b.output.toStdString();

        auto [created, show] = a.post("/shows/create", Json{{"name", "Touring Rig"}});
        ASSERT_EQ(created, 200) << show.dump();
        showId = show.value("showId", "");
        ASSERT_FALSE(showId.empty());
        auto [shared, sharedReply] = a.post("/shows/addCollaborator", Json{{"showId", showId}, {"userId", uidB}, {"role", "editor"}});
        ASSERT_EQ(shared, 200) << sharedReply.dump();
        ASSERT_TRUE(pollUntil(
            [&] {
                const Json shows = b.get("/state/shows");
                if (shows.contains("shows"))
                    for (const Json& listed : shows["shows"])
                        if (listed.value("id", "") == showId)
                            return true;
                return false;
            },
            60))
            << b.get("/state/shows").dump();
        auto [opened, openedReply] = b.post("/shows/setCurrent", Json{{"showId", showId}});
        ASSERT_EQ(opened, 200) << openedReply.dump();
        // Both machines through the show's first sync before anyone edits it, as users who
        // see the show open (another build's binary named by VELUMBRA_TEST_VELUMBRA may not
        // say it).
        for (Machine* machine : {&a, &b})
            ASSERT_TRUE(pollUntil(
                [&] {
                    const Json shows = machine->get("/state/shows");
                    return shows.value("currentShowId", Json()) == Json(showId)
                           && shows.value("currentShowSynced", true) == true;
                },
                90))
                << machine->get("/state/shows").dump() << machine->output.toStdString();

        // A's layout: until A places something, each machine has only a placeholder of its own
        // (a new show has no layout in the cloud; a placeholder is never uploaded unasked).
        ASSERT_TRUE(pollUntil(
            [&] {
                const Json active = a.get("/state/layouts").value("activeLayoutId", Json());
                layoutId = active.is_string() ? active.get<std::string>() : std::string();
                return !layoutId.empty();
            },
            60))
            << a.get("/state/layouts").dump();
    }

    // Once A placed something: both on A's layout, which B's listener brought.
    void shareLayout() {
        ASSERT_TRUE(pollUntil(
            [&] {
                return b.get("/state/layouts").value("activeLayoutId", Json()) == Json(layoutId)
                       && emulatorDocument(firestore, "shows/" + showId + "/layouts/" + layoutId).is_object();
            },
            60))
            << a.get("/state/layouts").dump() << b.get("/state/layouts").dump();
    }

    void place(Machine& machine, const std::string& name, int address, double x, double y) {
        const std::string id = addAndPlace(machine, name, address, x, y);
        ASSERT_FALSE(id.empty());
        Positions here;
        ASSERT_TRUE(pollUntil([&] { return (here = machinePositions(machine, layoutId)).count(id); }, 30))
            << name << ": " << machine.get("/state/layouts").dump();
        placed[id] = here[id];  // where the stage put it
    }

    // Moves a fixture that is already placed, as a user's automation would.
    void move(Machine& machine, const std::string& name, double x, double y) {
        const std::string id = fixtureId(machine, name);
        ASSERT_FALSE(id.empty()) << name;
        const auto before = machinePositions(machine, layoutId)[id];
        const auto [moved, reply] = machine.post("/layouts/updatePosition", Json{{"fixtureId", id}, {"x", x}, {"y", y}});
        ASSERT_EQ(moved, 200) << name << ": " << reply.dump();
        Positions here;
        ASSERT_TRUE(pollUntil([&] { return (here = machinePositions(machine, layoutId)).count(id) && here[id] != before; }, 30))
            << name << ": " << machine.get("/state/layouts").dump();
        placed[id] = here[id];
    }

    void saveProgram(Machine& machine, const std::string& id, const std::string& name, double level) {
        const auto [saved, reply] = machine.post("/scenes/save", Json{{"config", washProgram(id, name, level)}});
        ASSERT_EQ(saved, 200) << reply.dump();
        programs[id] = name;
    }

    // Every position and program the same in the cloud and on both machines, as last set.
    bool everywhere(Positions& cloud, Positions& onA, Positions& onB) {
        cloud = cloudPositions(firestore, showId, layoutId);
        onA = machinePositions(a, layoutId);
        onB = machinePositions(b, layoutId);
        if (!(cloud == onA && onA == onB))
            return false;
        for (const auto& [id, position] : placed)
            if (!cloud.count(id) || cloud[id] != position)
                return false;
        if (programs.empty())
            return true;
        const Programs onMachineA = machinePrograms(a), onMachineB = machinePrograms(b);
        for (const auto& [id, name] : programs)
            if (!onMachineA.count(id) || onMachineA.at(id) != name || !onMachineB.count(id) || onMachineB.at(id) != name
                || cloudProgramName(firestore, showId, id) != name)
                return false;
        return true;
    }

    bool outboxEmpty(Machine& machine) {
        const auto rows = outboxRows(machine.home.path());
        return rows && rows->empty();
    }
    bool outboxesEmpty() { return outboxEmpty(a) && outboxEmpty(b); }

    std::string describe(const Positions& cloud, const Positions& onA, const Positions& onB) {
        std::string text = "expected " + ::testing::PrintToString(placed) + "\ncloud " + ::testing::PrintToString(cloud)
                           + "\nA " + ::testing::PrintToString(onA) + "\nB " + ::testing::PrintToString(onB);
        text += "\nprograms " + ::testing::PrintToString(programs) + "\nA's " + ::testing::PrintToString(machinePrograms(a))
                + "\nB's " + ::testing::PrintToString(machinePrograms(b));
        for (const auto& [id, name] : programs)
            text += "\ncloud's " + id + ": " + cloudProgramName(firestore, showId, id);
        text += "\nA's outbox " + ::testing::PrintToString(outboxRows(a.home.path())) + "\nB's outbox "
                + ::testing::PrintToString(outboxRows(b.home.path()));
        return text;
    }

    QString firestore, auth;
    Relay relayA, relayB;
    Machine a, b;
    std::string showId, layoutId;
    std::map<std::string, std::pair<double, double>> placed;
    Programs programs;
};

QString needBothEmulators(QString& firestore, QString& auth) {
    firestore = qEnvironmentVariable("VELUMBRA_TEST_FIRESTORE_EMULATOR");
    auth = qEnvironmentVariable("VELUMBRA_TEST_AUTH_EMULATOR");
    return firestore.isEmpty() || auth.isEmpty() ? QStringLiteral("needs both emulators (ctest's collaboration_processes)")
                                                 : QString();
}

// The emulator's access rules, replaced for a while: the shipped rules come back when it ends.
class EmulatorRules {
public:
    explicit EmulatorRules(const QString& firestore) : firestore_(firestore) {}
    ~EmulatorRules() { restore(); }
    // The shipped rules with `from` replaced by `to`; false when the emulator did not take them.
    bool replace(const QString& from, const QString& to) {
        QString rules = shipped();
        if (!rules.contains(from))
            return false;
        replaced_ = true;
        return load(rules.replace(from, to));
    }
    bool restore() { return !std::exchange(replaced_, false) || load(shipped()); }

private:
    static QString shipped() {
        QFile file(testing::sourceTreePath(QStringLiteral("resources/firestore.rules")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    bool load(const QString& rules) {
        QNetworkAccessManager network;
        QNetworkRequest request(
            QUrl(QStringLiteral("http://%1/emulator/v1/projects/demo-velumbra:securityRules").arg(firestore_)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        const Json body{{"rules", Json{{"files", Json::array({Json{{"name", "firestore.rules"},
                                                                  {"content", rules.toStdString()}}})}}}};
        QNetworkReply* reply = network.put(request, QByteArray::fromStdString(body.dump()));
        testing::waitUntil([&] { return reply->isFinished(); }, std::chrono::seconds(30));
        const bool ok = reply->isFinished() && reply->error() == QNetworkReply::NoError;
        reply->deleteLater();
        return ok;
    }

    QString firestore_;
    bool replaced_ = false;
};

// One field of a fixture as the emulator holds it (a string or an integer as text); empty
// when missing.
std::string cloudFixtureField(const QString& firestore, const std::string& showId, const std::string& fixtureId,
                              const std::string& field) {
    const Json document = emulatorDocument(firestore, "shows/" + showId + "/fixtures/" + fixtureId);
    if (!document.is_object() || !document.contains("fields"))
        return {};
    const Json value = document["fields"].value(field, Json::object());
    for (const char* kind : {"stringValue", "integerValue"})
        if (value.contains(kind) && value[kind].is_string())
            return value[kind].get<std::string>();
    return {};
}

// The fixture's name and address on a machine; empty when it has none of that id.
std::pair<std::string, int> machineFixture(Machine& machine, const std::string& id) {
    const Json state = machine.get("/state/fixtures");
    if (state.contains("fixtures"))
        for (const Json& fixture : state["fixtures"])
            if (fixture.value("id", "") == id)
                return {fixture.value("name", ""), fixture.value("dmxAddress", 0)};
    return {};
}

// B's connection drops and, while it comes back, the service refuses its fixture listener: B
// says it is not connected, its edit made on the copy that missed A's rename keeps that rename,
// and once fixtures may be read again B hears the rename and A's next change within seconds.
TEST(CollaborationProcess, AListenerRefusedDuringAReconnectionHearsTheNextChangeAndAStaleEditKeepsTheOthersRename) {
    QString firestore, auth;
    if (const QString missing = needBothEmulators(firestore, auth); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    OfflinePair pair(firestore, auth);
    ASSERT_NO_FATAL_FAILURE(pair.open());
    Machine& a = pair.a;
    Machine& b = pair.b;

    const auto [added, addedReply] =
        a.post("/fixtures/add", Json{{"name", "PAR 1"}, {"profileId", "vireo-wash-19"}, {"dmxAddress", 1}});
    ASSERT_EQ(added, 200) << addedReply.dump();
    const std::string id = fixtureId(a, "PAR 1");
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(pollUntil([&] { return machineFixture(b, id).first == "PAR 1"; }, 60)) << b.tail();

    // B drops; while it reconnects, B may not read fixtures.
    const std::string uidB = b.get("/state/shows").value("currentUserId", "");
    ASSERT_FALSE(uidB.empty());
    EmulatorRules rules(firestore);
    ASSERT_TRUE(rules.replace(QStringLiteral("allow read: if acceptedIn(showAt(showId));\n        allow write: if editorIn"),
                              QStringLiteral("allow read: if acceptedIn(showAt(showId)) && (collection != 'fixtures' || "
                                             "request.auth.uid != '%1');\n        allow write: if editorIn")
                                  .arg(QString::fromStdString(uidB))));
    b.waitForOutput("\n", 0);
    b.output.clear();
    pair.relayB.cut();
    ASSERT_TRUE(pair.relayB.restore());
    ASSERT_TRUE(b.waitForOutput("fixture listener ended", 90)) << b.tail();
    const Json refused = b.get("/state/connections").value("sync", Json::object());
    EXPECT_EQ(refused.value("connected", true), false) << refused.dump();

    // A renames the fixture; B, which did not hear it, moves the fixture's address.
    ASSERT_EQ(a.post("/fixtures/update", Json{{"fixtureId", id}, {"name", "Key Light"}}).first, 200);
    ASSERT_TRUE(pollUntil([&] { return cloudFixtureField(firestore, pair.showId, id, "name") == "Key Light"; }, 30));
    EXPECT_EQ(machineFixture(b, id).first, "PAR 1") << "B heard the rename while refused";
    ASSERT_EQ(b.post("/fixtures/update", Json{{"fixtureId", id}, {"dmxAddress", 40}}).first, 200);
    // B's edit merges over the cloud's copy, which it may not read: it waits, neither dropped
    // nor written blind.
    ASSERT_TRUE(pollUntil(
        [&] {
            const auto rows = outboxRows(b.home.path());
            return rows && rows->count("fixtures");
        },
        30));
    EXPECT_EQ(cloudFixtureField(firestore, pair.showId, id, "dmxAddress"), "1");

    // Fixtures may be read again: B's edit goes out over the rename, B hears the rename, then
    // A's next change, within seconds.
    ASSERT_TRUE(rules.restore());
    ASSERT_TRUE(pollUntil([&] { return cloudFixtureField(firestore, pair.showId, id, "dmxAddress") == "40"; }, 60))
        << b.tail();
    EXPECT_EQ(cloudFixtureField(firestore, pair.showId, id, "name"), "Key Light") << "B's stale copy went up whole";
    QElapsedTimer sinceRestore;
    sinceRestore.start();
    const std::pair<std::string, int> both{"Key Light", 40};
    ASSERT_TRUE(pollUntil([&] { return machineFixture(b, id) == both && machineFixture(a, id) == both; }, 60))
        << ::testing::PrintToString(machineFixture(b, id)) << ::testing::PrintToString(machineFixture(a, id)) << b.tail();
    const qint64 heardAfter = sinceRestore.elapsed();
    ASSERT_EQ(a.post("/fixtures/update", Json{{"fixtureId", id}, {"name", "Key Light Left"}}).first, 200);
    QElapsedTimer sinceChange;
    sinceChange.start();
    ASSERT_TRUE(pollUntil([&] { return machineFixture(b, id).first == "Key Light Left"; }, 60)) << b.tail();
    const qint64 nextAfter = sinceChange.elapsed();
    std::cout << "[ refused ] B had the rename " << heardAfter << " ms after fixtures could be read again, and A's next "
              << "change " << nextAfter << " ms after it was made" << std::endl;
    // The listener comes back after at most its longest back-off (8 s); a generous bound for a
    // loaded machine.
    EXPECT_LE(heardAfter, 20000);
    EXPECT_LE(nextAfter, 10000);
    EXPECT_TRUE(pollUntil(
        [&] { return b.get("/state/connections").value("sync", Json::object()).value("connected", false) == true; }, 30))
        << b.get("/state/connections").dump();
    EXPECT_EQ(cloudFixtureField(firestore, pair.showId, id, "dmxAddress"), "40");
}

// A signed-in user whose show was open launches while the cloud cannot be reached: the show
// opens from what this machine holds, the application says it is offline, an edit waits, and
// once the cloud is back the edit reaches it without anyone touching anything.
TEST(CollaborationProcess, ALaunchWithoutTheCloudOpensTheShowFromThisMachineAndItsEditsGoOutOnceItIsBack) {
    QString firestore, auth;
    if (const QString missing = needBothEmulators(firestore, auth); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty())
        GTEST_SKIP() << "needs dbus-daemon and gnome-keyring-daemon to keep the session between launches";
    Relay relay(firestore);
    ASSERT_TRUE(relay.listening());
    Machine machine;
    machine.keyring = true;
    machine.start(relay.address(), auth, QString());
    std::string user;
    ASSERT_TRUE(pollUntil(
        [&] {
            const Json id = machine.get("/state/shows").value("currentUserId", Json());
            user = id.is_string() ? id.get<std::string>() : std::string();
            return !user.empty();
        },
        90))
        << machine.tail();
    auto [created, show] = machine.post("/shows/create", Json{{"name", "Club Night"}});
    ASSERT_EQ(created, 200) << show.dump();
    const std::string showId = show.value("showId", "");
    ASSERT_FALSE(showId.empty());
    ASSERT_EQ(machine.post("/shows/setCurrent", Json{{"showId", showId}}).first, 200);
    ASSERT_TRUE(pollUntil([&] { return machine.get("/state/shows").value("currentShowSynced", false) == true; }, 90))
        << machine.tail();
    ASSERT_EQ(machine.post("/fixtures/add", Json{{"name", "PAR 1"}, {"profileId", "vireo-wash-19"}, {"dmxAddress", 1}}).first,
              200);
    const std::string first = fixtureId(machine, "PAR 1");
    ASSERT_TRUE(pollUntil(
        [&] {
            const auto rows = outboxRows(machine.home.path());
            return rows && rows->empty() && cloudFixtureField(firestore, showId, first, "name") == "PAR 1";
        },
        60))
        << machine.tail();
    // A look on stage when the user quits.
    const auto sentFirst = [&] {
        const Json dmx = machine.get("/state/dmx");
        return dmx.contains("channels") && dmx["channels"].is_array() && !dmx["channels"].empty()
                   ? dmx["channels"][0].get<int>()
                   : -1;
    };
    ASSERT_EQ(machine.post("/dmx/setChannel", Json{{"address", 1}, {"value", 200}}).first, 200);
    ASSERT_TRUE(pollUntil([&] { return sentFirst() == 200; }, 30)) << machine.get("/state/dmx").dump();
    machine.stop();

    // The next launch finds the cloud unreachable.
    relay.cut();
    machine.output.clear();
    machine.start(relay.address(), auth, QString());
    Json shows;
    ASSERT_TRUE(pollUntil(
        [&] {
            shows = machine.get("/state/shows");
            return shows.value("currentShowId", Json()) == Json(showId) && shows.value("offline", false) == true
                   && shows.value("currentUserId", Json()) == Json(user);
        },
        90))
        << shows.dump() << machine.tail();
    ASSERT_TRUE(pollUntil([&] { return machine.hasFixture("PAR 1"); }, 30)) << machine.get("/state/fixtures").dump();
    // The look kept at quit goes out again.
    EXPECT_TRUE(pollUntil([&] { return sentFirst() == 200; }, 30)) << machine.get("/state/dmx").dump();
    ASSERT_TRUE(pollUntil(
        [&] { return machine.get("/state/connections").value("sync", Json::object()).value("status", "") == "offline"; }, 60))
        << machine.get("/state/connections").dump();
    EXPECT_EQ(machine.get("/state/connections").value("sync", Json::object()).value("connected", true), false);

    // An edit made offline waits here, then goes out once the cloud is back, unasked.
    ASSERT_EQ(machine.post("/fixtures/add", Json{{"name", "PAR 2"}, {"profileId", "vireo-wash-19"}, {"dmxAddress", 40}}).first,
              200);
    const std::string second = fixtureId(machine, "PAR 2");
    ASSERT_FALSE(second.empty());
    ASSERT_TRUE(pollUntil(
        [&] {
            const auto rows = outboxRows(machine.home.path());
            return rows && rows->count("fixtures");
        },
        30));
    EXPECT_EQ(cloudFixtureField(firestore, showId, second, "name"), "");
    ASSERT_TRUE(relay.restore());
    QElapsedTimer sinceRestore;
    sinceRestore.start();
    ASSERT_TRUE(pollUntil(
        [&] {
            const auto rows = outboxRows(machine.home.path());
            return rows && rows->empty() && cloudFixtureField(firestore, showId, second, "name") == "PAR 2";
        },
        90))
        << ::testing::PrintToString(outboxRows(machine.home.path())) << machine.tail();
    std::cout << "[ offline launch ] the waiting edit reached the cloud " << sinceRestore.elapsed()
              << " ms after the cloud came back" << std::endl;
    EXPECT_TRUE(pollUntil(
        [&] {
            return machine.get("/state/shows").value("offline", true) == false
                   && machine.get("/state/connections").value("sync", Json::object()).value("connected", false) == true;
        },
        60))
        << machine.get("/state/shows").dump() << machine.get("/state/connections").dump();
}

// Another device's write past the rules (as the emulator's owner): one field set, or the
// document deleted.
bool ownerRequest(const QString& firestore, const std::string& path, const QByteArray& verb, const QString& query = {},
                  const Json& body = nullptr) {
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(QStringLiteral("http://%1/v1/projects/demo-velumbra/databases/(default)/documents/%2%3")
                                     .arg(firestore, QString::fromStdString(path), query)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("Authorization", "Bearer owner");
    QNetworkReply* reply = network.sendCustomRequest(request, verb, body.is_null() ? QByteArray() : QByteArray::fromStdString(body.dump()));
    testing::waitUntil([&] { return reply->isFinished(); }, std::chrono::seconds(30));
    const bool ok = reply->isFinished() && reply->error() == QNetworkReply::NoError;
    reply->deleteLater();
    return ok;
}

bool setIntegerInCloud(const QString& firestore, const std::string& path, const std::string& field, int value) {
    return ownerRequest(firestore, path, "PATCH", QStringLiteral("?updateMask.fieldPaths=%1").arg(QString::fromStdString(field)),
                        Json{{"fields", {{field, {{"integerValue", std::to_string(value)}}}}}});
}

bool deleteInCloud(const QString& firestore, const std::string& path) { return ownerRequest(firestore, path, "DELETE"); }

// A signed-in user whose show was open launches with no network, with only the sign-in service
// cut, with only the database cut, and with the database's packets dropped. Each time the last show opens from this machine with
// its programs and its look on the wire within 10 s and says it is offline. Meanwhile another
// device re-patches one fixture and deletes one that this machine renames offline: once the
// cloud answers, the re-patch reaches this machine, its offline edits reach the cloud, and the
// deleted fixture stays deleted (no partial record left behind).
TEST(CollaborationProcess, ALaunchWithNoNetworkOrOneServiceCutOpensTheLastShowAndCatchesUpOnceTheCloudAnswers) {
    QString firestore, auth;
    if (const QString missing = needBothEmulators(firestore, auth); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty())
        GTEST_SKIP() << "needs dbus-daemon and gnome-keyring-daemon to keep the session between launches";
    Relay database(firestore), identity(auth);
    ASSERT_TRUE(database.listening() && identity.listening());
    Machine machine;
    machine.keyring = true;
    machine.start(database.address(), identity.address(), QString());
    ASSERT_TRUE(pollUntil([&] { return machine.get("/state/shows").value("currentUserId", Json()).is_string(); }, 90))
        << machine.tail();
    auto [created, show] = machine.post("/shows/create", Json{{"name", "Festival Stage"}});
    ASSERT_EQ(created, 200) << show.dump();
    const std::string showId = show.value("showId", "");
    ASSERT_EQ(machine.post("/shows/setCurrent", Json{{"showId", showId}}).first, 200);
    ASSERT_TRUE(pollUntil([&] { return machine.get("/state/shows").value("currentShowSynced", false) == true; }, 90))
        << machine.tail();
    ASSERT_EQ(machine.post("/fixtures/add", Json{{"name", "PAR 1"}, {"profileId", "vireo-wash-19"}, {"dmxAddress", 1}}).first,
              200);
    const std::string repatched = fixtureId(machine, "PAR 1");
    const std::string programId = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    const auto [saved, savedReply] = machine.post("/scenes/save", Json{{"config", washProgram(programId, "Warm Wash", 0.5)}});
    ASSERT_EQ(saved, 200) << savedReply.dump();
    const std::string fixturePath = "shows/" + showId + "/fixtures/";
    ASSERT_TRUE(pollUntil(
        [&] {
            const auto rows = outboxRows(machine.home.path());
            return rows && rows->empty() && cloudFixtureField(firestore, showId, repatched, "name") == "PAR 1"
                   && cloudProgramName(firestore, showId, programId) == "Warm Wash";
        },
        60))
        << machine.tail();
    // The look is a value set by hand on PAR 1's first channel, wherever it listens: another
    // device moves it each round, and a move leaves nothing sending at its old address.
    int parAddress = 1;
    const auto sentAt = [&](int address) {
        const Json dmx = machine.get("/state/dmx");
        return dmx.contains("channels") && dmx["channels"].is_array() && int(dmx["channels"].size()) >= address
                   ? dmx["channels"][std::size_t(address - 1)].get<int>()
                   : -1;
    };
    const auto sentFirst = [&] { return sentAt(parAddress); };

    struct Cut {
        const char* what;
        bool database, identity;
        bool dropped = false;  // packets dropped rather than refused
    };
    int round = 0;
    for (const Cut cut : {Cut{"no network", true, true}, Cut{"only the database cut", true, false},
                          Cut{"the database's packets dropped", true, false, true},
                          Cut{"only the sign-in service cut", false, true}}) {
        SCOPED_TRACE(cut.what);
        ++round;
        ASSERT_EQ(machine.post("/dmx/setChannel", Json{{"address", parAddress}, {"value", 200}}).first, 200);
        ASSERT_TRUE(pollUntil([&] { return sentFirst() == 200; }, 30)) << machine.get("/state/dmx").dump();
        // A fixture another device will delete while this machine is away.
        const std::string goneName = "Gone " + std::to_string(round);
        ASSERT_EQ(machine.post("/fixtures/add", Json{{"name", goneName}, {"profileId", "vireo-wash-19"}, {"dmxAddress", 100 + round * 20}})
                      .first,
                  200);
        const std::string gone = fixtureId(machine, goneName);
        // Known here to be in the cloud: its row is gone from the outbox, not only its write landed
        // (a row still waiting at the quit would go up whole again after the relaunch).
        ASSERT_TRUE(pollUntil(
            [&] {
                const auto rows = outboxRows(machine.home.path());
                return rows && rows->empty() && cloudFixtureField(firestore, showId, gone, "name") == goneName;
            },
            60))
            << machine.tail();
        machine.stop();
        if (cut.database)
            cut.dropped ? database.silence() : database.cut();
        if (cut.identity)
            cut.dropped ? identity.silence() : identity.cut();
        machine.output.clear();
        QElapsedTimer launched;
        launched.start();
        machine.start(database.address(), identity.address(), QString());
        Json shows;
        ASSERT_TRUE(pollUntil(
            [&] {
                shows = machine.get("/state/shows");
                return shows.value("currentShowId", Json()) == Json(showId) && shows.value("offline", false) == true;
            },
            60))
            << shows.dump() << machine.tail();
        ASSERT_TRUE(pollUntil(
            [&] {
                const Programs programs = machinePrograms(machine);
                return machine.hasFixture("PAR 1") && sentFirst() == 200 && programs.count(programId)
                       && programs.at(programId) == "Warm Wash";
            },
            30))
            << "fixture: " << machine.hasFixture("PAR 1") << " first channel: " << sentFirst() << "\n" << machine.tail();
        const qint64 openedAfter = launched.elapsed();
        std::cout << "[ offline launch, " << cut.what << " ] the show, its programs and its look after " << openedAfter
                  << " ms" << std::endl;
        EXPECT_LE(openedAfter, 10000);
        EXPECT_TRUE(pollUntil(
            [&] { return machine.get("/state/connections").value("sync", Json::object()).value("connected", true) == false; }, 30))
            << machine.get("/state/connections").dump();

        // Meanwhile: another device re-patches PAR 1 and deletes the other; this machine renames
        // the deleted one and adds one.
        const int address = 300 + round;
        ASSERT_TRUE(setIntegerInCloud(firestore, fixturePath + repatched, "dmxAddress", address));
        ASSERT_TRUE(deleteInCloud(firestore, fixturePath + gone));
        ASSERT_EQ(machine.post("/fixtures/update", Json{{"fixtureId", gone}, {"name", goneName + " renamed"}}).first, 200);
        const std::string addedName = "Offline " + std::to_string(round);
        ASSERT_EQ(machine.post("/fixtures/add", Json{{"name", addedName}, {"profileId", "vireo-wash-19"}, {"dmxAddress", 200 + round * 20}})
                      .first,
                  200);
        const std::string added = fixtureId(machine, addedName);
        ASSERT_FALSE(added.empty());
        ASSERT_TRUE(pollUntil(
            [&] {
                const auto rows = outboxRows(machine.home.path());
                return rows && rows->count("fixtures") && rows->at("fixtures") >= 2;
            },
            30))
            << ::testing::PrintToString(outboxRows(machine.home.path()));

        ASSERT_TRUE(database.restore());
        ASSERT_TRUE(identity.restore());
        QElapsedTimer healed;
        healed.start();
        ASSERT_TRUE(pollUntil(
            [&] {
                const auto rows = outboxRows(machine.home.path());
                return rows && rows->empty() && cloudFixtureField(firestore, showId, added, "name") == addedName
                       && machineFixture(machine, repatched).second == address && fixtureId(machine, goneName + " renamed").empty();
            },
            60))
            << ::testing::PrintToString(outboxRows(machine.home.path())) << machine.get("/state/fixtures").dump()
            << machine.tail();
        std::cout << "[ offline launch, " << cut.what << " ] caught up " << healed.elapsed() << " ms after the cloud answered"
                  << std::endl;
        parAddress = address;
        EXPECT_FALSE(emulatorDocument(firestore, fixturePath + gone).is_object()) << "a partial record was left";
        EXPECT_TRUE(pollUntil(
            [&] { return machine.get("/state/connections").value("sync", Json::object()).value("connected", false) == true; }, 60))
            << machine.get("/state/connections").dump();
    }
}

// Both go offline, each adds a fixture and places it, both come back: every position (the
// earlier ones and both new ones) reaches the cloud's layout and both machines, and both
// outboxes empty.
TEST(CollaborationProcess, BothOfflineEachPlacesAFixtureAndEveryPositionSurvivesTheReconnection) {
    QString firestore, auth;
    if (const QString missing = needBothEmulators(firestore, auth); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    OfflinePair pair(firestore, auth);
    ASSERT_NO_FATAL_FAILURE(pair.open());
    Machine& a = pair.a;
    Machine& b = pair.b;

    // The earlier positions, online.
    ASSERT_NO_FATAL_FAILURE(pair.place(a, "Wash A1", 1, 2.0, 1.0));
    ASSERT_NO_FATAL_FAILURE(pair.shareLayout());
    ASSERT_NO_FATAL_FAILURE(pair.place(b, "Wash B1", 40, -2.0, 1.5));
    Positions cloud, onA, onB;
    ASSERT_TRUE(pollUntil([&] { return pair.everywhere(cloud, onA, onB) && pair.outboxesEmpty(); }, 60))
        << pair.describe(cloud, onA, onB) << "\nA:\n" << a.tail() << "\nB:\n" << b.tail();

    // Both offline; each adds a fixture and places it, and the change waits in its outbox.
    for (auto* machine : {&a, &b}) {
        machine->waitForOutput("\n", 0);
        machine->output.clear();
    }
    pair.relayA.cut();
    pair.relayB.cut();
    ASSERT_NO_FATAL_FAILURE(pair.place(a, "Wash A2", 80, 3.0, 2.0));
    ASSERT_NO_FATAL_FAILURE(pair.place(b, "Wash B2", 120, -3.0, 2.5));
    for (auto* machine : {&a, &b})
        EXPECT_TRUE(pollUntil(
            [&] {
                const auto rows = outboxRows(machine->home.path());
                return rows && rows->count("layouts") && rows->count("fixtures");
            },
            30))
            << machine->output.toStdString();
    // Long enough away that the listen stream retries at its longest back-off.
    for (auto* machine : {&a, &b})
        EXPECT_TRUE(machine->waitForOutput("opening it again in 8000 ms", 60)) << machine->output.toStdString();
    ASSERT_EQ(pair.placed.size(), 4u);
    const Positions before = cloudPositions(firestore, pair.showId, pair.layoutId);
    EXPECT_EQ(before.count(fixtureId(a, "Wash A2")) + before.count(fixtureId(b, "Wash B2")), 0u)
        << "an edit went out while offline: " << ::testing::PrintToString(before);

    // Back online: every position everywhere and both outboxes empty, soon after.
    QElapsedTimer sinceRestore;
    ASSERT_TRUE(pair.relayA.restore() && pair.relayB.restore());
    sinceRestore.start();
    qint64 positionsAfter = -1;
    const bool settled = pollUntil(
        [&] {
            if (positionsAfter < 0 && pair.everywhere(cloud, onA, onB))
                positionsAfter = sinceRestore.elapsed();
            return positionsAfter >= 0 && pair.outboxesEmpty();
        },
        90);
    const qint64 settledAfter = sinceRestore.elapsed();
    std::cout << "[ offline ] every position everywhere " << positionsAfter << " ms and both outboxes empty "
              << settledAfter << " ms after the reconnection" << std::endl;
    RecordProperty("positionsAfterMs", std::to_string(positionsAfter));
    RecordProperty("outboxesEmptyAfterMs", std::to_string(settledAfter));
    // Within a few seconds: a reconnected channel opens the listen stream at once, whose first
    // answer starts the drain; a generous bound for a loaded machine.
    EXPECT_LE(settledAfter, 12000);
    EXPECT_TRUE(settled) << pair.describe(cloud, onA, onB) << "\n" << a.output.toStdString() << b.output.toStdString();
    // The status route reads a live session on both.
    for (auto* machine : {&a, &b}) {
        const Json sync = machine->get("/state/connections").value("sync", Json::object());
        EXPECT_EQ(sync.value("connected", false), true) << sync.dump();
        EXPECT_EQ(sync.value("degraded", true), false) << sync.dump();
    }
}

// Both offline, each MOVES fixtures placed before and edits a program of the show; one comes
// back, then the other (each order in turn); then each makes an ordinary edit. Every move and
// every program edit is in the cloud and on both machines at every step: neither machine's
// stale copy of what the other changed may count as its own change.
TEST(CollaborationProcess, BothOfflineEachMovesFixturesAndEditsAProgramAndEveryEditSurvivesEitherOrder) {
    QString firestore, auth;
    if (const QString missing = needBothEmulators(firestore, auth); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    OfflinePair pair(firestore, auth);
    ASSERT_NO_FATAL_FAILURE(pair.open());
    Machine& a = pair.a;
    Machine& b = pair.b;

    // Stage coordinates run from 0 to 1 across and down the stage.
    ASSERT_NO_FATAL_FAILURE(pair.place(a, "PAR 1", 1, 0.1, 0.1));
    ASSERT_NO_FATAL_FAILURE(pair.shareLayout());
    ASSERT_NO_FATAL_FAILURE(pair.place(a, "PAR 2", 40, 0.3, 0.1));
    ASSERT_NO_FATAL_FAILURE(pair.place(b, "PAR 3", 80, 0.5, 0.1));
    ASSERT_NO_FATAL_FAILURE(pair.place(b, "PAR 4", 120, 0.7, 0.1));
    ASSERT_NO_FATAL_FAILURE(pair.saveProgram(a, "chase-a", "Chase", 0.5));
    ASSERT_NO_FATAL_FAILURE(pair.saveProgram(b, "sweep-b", "Sweep", 0.5));
    Positions cloud, onA, onB;
    ASSERT_TRUE(pollUntil([&] { return pair.everywhere(cloud, onA, onB) && pair.outboxesEmpty(); }, 60))
        << pair.describe(cloud, onA, onB);

    const struct {
        const char* name;
        bool aFirst;
    } orders[] = {{"A back first", true}, {"B back first", false}};
    int round = 0;
    for (const auto& order : orders) {
        SCOPED_TRACE(order.name);
        ++round;
        const double shift = 0.1 * round;
        pair.relayA.cut();
        pair.relayB.cut();
        // A moves PAR 4 (B placed it) and PAR 1; B moves PAR 2 (A placed it); each edits a program.
        ASSERT_NO_FATAL_FAILURE(pair.move(a, "PAR 4", 0.2 + shift, 0.3));
        ASSERT_NO_FATAL_FAILURE(pair.move(a, "PAR 1", 0.7, 0.2 + shift));
        ASSERT_NO_FATAL_FAILURE(pair.move(b, "PAR 2", 0.4, 0.6 + shift));
        ASSERT_NO_FATAL_FAILURE(pair.saveProgram(a, "chase-a", "Chase " + std::to_string(round), 0.8));
        ASSERT_NO_FATAL_FAILURE(pair.saveProgram(b, "sweep-b", "Sweep " + std::to_string(round), 0.3));
        // The moves must wait to be tested at all; a program edit that does not wait is a
        // failure, but the moves' outcome is still worth seeing.
        for (auto* machine : {&a, &b})
            ASSERT_TRUE(pollUntil(
                [&] {
                    const auto rows = outboxRows(machine->home.path());
                    return rows && rows->count("layouts");
                },
                30))
                << "the moves wait in the outbox: " << ::testing::PrintToString(outboxRows(machine->home.path()))
                << machine->output.toStdString();
        for (auto* machine : {&a, &b})
            EXPECT_TRUE(pollUntil(
                [&] {
                    const auto rows = outboxRows(machine->home.path());
                    return rows && rows->count("sceneConfigs");
                },
                30))
                << "the program edits wait in the outbox: " << ::testing::PrintToString(outboxRows(machine->home.path()))
                << machine->output.toStdString();
        EXPECT_EQ(machinePrograms(a)["chase-a"], "Chase " + std::to_string(round)) << "shown while offline";
        EXPECT_EQ(cloudProgramName(firestore, pair.showId, "chase-a"), round == 1 ? "Chase" : "Chase 1")
            << "an edit went out while offline";

        Machine& first = order.aFirst ? a : b;
        Relay& firstRelay = order.aFirst ? pair.relayA : pair.relayB;
        Relay& secondRelay = order.aFirst ? pair.relayB : pair.relayA;
        ASSERT_TRUE(firstRelay.restore());
        ASSERT_TRUE(pollUntil([&] { return pair.outboxEmpty(first); }, 90))
            << ::testing::PrintToString(outboxRows(first.home.path())) << first.output.toStdString();
        ASSERT_TRUE(secondRelay.restore());
        QElapsedTimer sinceSecond;
        sinceSecond.start();
        const bool settled = pollUntil([&] { return pair.everywhere(cloud, onA, onB) && pair.outboxesEmpty(); }, 90);
        ASSERT_TRUE(settled) << "after both came back\n" << pair.describe(cloud, onA, onB) << "\n"
                             << a.output.toStdString() << b.output.toStdString();
        std::cout << "[ offline ] " << order.name << ": " << pair.placed.size() << " positions and "
                  << pair.programs.size() << " programs everywhere " << sinceSecond.elapsed()
                  << " ms after the second reconnection" << std::endl;

        // A further ordinary edit on each, online.
        ASSERT_NO_FATAL_FAILURE(pair.move(b, "PAR 3", 0.5, 0.4 + shift));
        ASSERT_TRUE(pollUntil([&] { return pair.everywhere(cloud, onA, onB) && pair.outboxesEmpty(); }, 60))
            << "after B's next edit\n" << pair.describe(cloud, onA, onB);
        ASSERT_NO_FATAL_FAILURE(pair.move(a, "PAR 2", 0.35, 0.8 - 0.05 * round));
        ASSERT_TRUE(pollUntil([&] { return pair.everywhere(cloud, onA, onB) && pair.outboxesEmpty(); }, 60))
            << "after A's next edit\n" << pair.describe(cloud, onA, onB);
    }
}

}  // namespace
}  // namespace velumbra::window_test

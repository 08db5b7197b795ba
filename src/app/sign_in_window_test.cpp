// The sign-in screen and the guest upgrade sheet where the running window shows them: the menu's
// "Sign Out" brings the sign-in screen, a guest gets the content back with the toolbar's pill,
// and the pill offers the upgrade sheet. Against the Auth emulator (ctest's
// identity_emulator_app; elsewhere they skip): a new account, a wrong password, the reset mail
// and a guest upgraded in place.

#include "app/root_screens.h"
#include "app/root_view.h"
#include "app/window_test_support.h"
#include "cloud/auth/auth_manager.h"
#include "cloud/auth/testing/rest_auth_test_support.h"
#include "cloud/auth/testing/scripted_auth_client.h"
#include "cloud/auth/ui/forgot_password_view.h"
#include "cloud/auth/ui/login_view.h"
#include "cloud/auth/ui/upgrade_account_sheet.h"
#include "platform/auth_client_identity.h"
#include "ui/plain_button.h"
#include "ui/themed_label.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMenuBar>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QUuid>

#include <gtest/gtest.h>

#include <cstdlib>

namespace velumbra {
namespace {

using namespace window_test;

// "Velumbra ▸ <title>" of the window's menu bar.
QAction* signInMenuItem(MainWindow& window, const QString& title) {
    // Looks only in menus titled "Velumbra", by exact item text, and returns null when nothing
    // matches, so callers check the result before they trigger it.
    for (QAction* top : window.menuBar()->actions()) {
        if (top->text() != QLatin1String("Velumbra") || !top->menu())
            continue;
        for (QAction* item : top->menu()->actions())
            if (item->text() == title)
                return item;
    }
    return nullptr;
}

class SignInWindow : public RunningWindowTest {};

TEST_F(SignInWindow, SignOutShowsTheSignInScreenAndAGuestGetsTheContentAndThePill) {
    AuthManager& auth = app->authManager();
    // A started window may still be signing in, so the test waits for the session before it reads
    // which page is current.
    ASSERT_TRUE(testing::waitUntil([&] { return auth.authState().isSignedIn(); }));
    settle();
    RootView* gate = window->rootView();
    ASSERT_NE(gate, nullptr);
    EXPECT_EQ(gate->currentWidget(), window->contentView());

    QAction* signOut = signInMenuItem(*window, QStringLiteral("Sign Out"));
    ASSERT_NE(signOut, nullptr);
    signOut->trigger();
    // The session ends once presence has gone offline (at most 2 s).
    EXPECT_TRUE(testing::waitUntil([&] { return auth.authState() == AuthState::signedOut(); }));
    // The auth state and the page are waited for separately, because the page follows the state.
    // The null check comes first: until the screen exists there is no view to compare or to ask
    // for its visibility.
    ASSERT_TRUE(testing::waitUntil([&] {
        return gate->loginView() && gate->currentWidget() == gate->loginView() && gate->loginView()->isVisible();
    }));

    gate->loginView()->guestButton()->click();
    ASSERT_TRUE(testing::waitUntil([&] { return auth.authState().isSignedIn(); }));
    settle();
    EXPECT_TRUE(auth.currentUser()->isAnonymous);
    EXPECT_EQ(gate->currentWidget(), window->contentView());
    // The sign-in screen must be gone, not just covered by the content, so that a later sign-out
    // starts with a new one.
    EXPECT_EQ(gate->loginView(), nullptr);
    GuestAccountPill* pill = gate->guestPill();
    ASSERT_NE(pill, nullptr);
    EXPECT_TRUE(pill->isVisible());
    EXPECT_EQ(pill->text(), QStringLiteral("Guest — Save Your Work"));
    EXPECT_EQ(pill->toolTip(),
              QStringLiteral("You're using a guest account. Sign up to keep your work and sync across devices."));

    pill->click();
    // Held in a QPointer so that the test can see the sheet being destroyed: after "Not Now" it
    // has to read null, and a plain pointer would dangle.
    QPointer<UpgradeAccountSheet> sheet = pill->upgradeSheet();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->parentWidget(), window);
    sheet->notNowButton()->click();
    settle();
    EXPECT_TRUE(sheet.isNull());
    EXPECT_EQ(pill->upgradeSheet(), nullptr);
    // Declining the upgrade must leave the guest session as it was.
    EXPECT_TRUE(auth.currentUser()->isAnonymous);
}

// ---------------------------------------------------------------------------------------
// Against the Auth emulator

class AuthEmulatorSignInWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // An unset or empty variable skips the test. GTEST_SKIP returns from here at once, with
        // app, auth and previous still null, and TearDown still runs, so it has to cope with those
        // nulls.
        const char* found = std::getenv("VELUMBRA_TEST_AUTH_EMULATOR");
        if (!found || !*found)
            GTEST_SKIP() << "needs the Auth emulator: ctest runs these as identity_emulator_app";
        host = QString::fromLatin1(found);
        scope.emplace(QStringLiteral("http://127.0.0.1:1"), QStringLiteral("http://127.0.0.1:1"), QString(),
                      Keychain::inMemory(), restDefaults.get());
        EnvironmentSwitches::setOverride(QStringLiteral("VELUMBRA_CLOUD_CONFIG"),
                                         testing::sourceTreePath(QStringLiteral("tests/support/GoogleService-Info.plist")));
        EnvironmentSwitches::setOverride(QStringLiteral("VELUMBRA_AUTH_EMULATOR_HOST"), host);
        CloudConfiguration::setCurrent(CloudConfiguration::load(*UserDefaults::inMemory()));
        client = std::make_shared<IdentityAuthClient>(*clientDefaults);
        AuthClient::setShared(client);
        // Taken before setShared() below replaces the shared manager, so that TearDown can put it
        // back.
        previous = AuthManager::shared();
        auth = testing::configuredManager(client);
        // The sign-in views take the shared manager, as in the running program.
        AuthManager::setShared(auth);
        email = "new-" + QUuid::createUuid().toString(QUuid::Id128).left(12).toStdString() + "@example.test";

        Motion::setAnimationsEnabled(false);
        shows->publish(CurrentShow{"show-1", "Show", std::nullopt});
        VelumbraApp::Options o;
        o.openStore = [] { return LocalObjectStore::OpenResult{LocalObjectStore::inMemory(VelumbraApp::storeSchema()), {}}; };
        o.services.defaults = defaults.get();
        o.services.shows = shows;
        o.services.outputs = std::make_shared<PhysicalOutputProvider>(
            *defaults, std::make_shared<USBDMXInterface>(), std::make_shared<SIUDIInterface>());
        // The same manager goes to the application and to AuthManager::setShared(), so the window
        // and the sign-in views follow one session.
        o.auth = auth;
        app = std::make_unique<VelumbraApp>(std::move(o));
        app->showWindows();
        window = qobject_cast<MainWindow*>(app->mainWindow());
        // A fatal assertion leaves SetUp early, and GoogleTest then doesn't run the test body, so
        // the tests can use window and gate without checking them again.
        ASSERT_NE(window, nullptr);
        gate = window->rootView();
        ASSERT_NE(gate, nullptr);
        // Nobody was signed in: the sign-in screen's guest button.
        ASSERT_TRUE(testing::waitUntil([&] { return gate->loginView() != nullptr; }));
        gate->loginView()->guestButton()->click();
        ASSERT_TRUE(testing::waitUntil([&] { return auth->authState().isSignedIn(); }));
        // Being signed in isn't enough: each test starts from the content page with the pill
        // visible, and both follow the auth state. The pill is checked for null before its
        // visibility is read.
        ASSERT_TRUE(testing::waitUntil([&] {
            return gate->currentWidget() == window->contentView() && gate->guestPill() && gate->guestPill()->isVisible();
        }));
    }
    void TearDown() override {
        // The application goes first, while the client and the manager it was built with are still
        // in place; the process-wide settings are put back after it.
        app.reset();
        Motion::setAnimationsEnabled(true);
        AuthClient::setShared(nullptr);
        if (previous)
            AuthManager::setShared(previous);
    }
    static void settle() {
        // processEvents() alone doesn't run a deleteLater() made outside an event loop, so
        // deferred deletions are sent explicitly. One deletion can post further events, hence
        // several rounds.
        for (int i = 0; i < 6; ++i) {
            QApplication::processEvents();
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    // The menu's "Sign Out", then the sign-in screen once it shows (the session ends after
    // presence has gone offline).
    LoginView* signOut() {
        // Returns null when the menu item is missing or the screen doesn't show within 15 seconds,
        // so callers assert on the result. The view returned is valid for this sign-out only;
        // after the next sign-in it must be fetched again.
        QAction* item = signInMenuItem(*window, QStringLiteral("Sign Out"));
        if (!item)
            return nullptr;
        item->trigger();
        const bool shown = testing::waitUntil(
            [&] { return gate->loginView() && gate->currentWidget() == gate->loginView() && gate->loginView()->isVisible(); },
            std::chrono::seconds(15));
        return shown ? gate->loginView() : nullptr;
    }
    // The emulator's out-of-band codes (the mails it would have sent).
    QJsonArray oobCodes() {
        QNetworkAccessManager network;
        QNetworkReply* reply = network.get(QNetworkRequest(
            QUrl(QStringLiteral("http://%1/emulator/v1/projects/demo-velumbra/oobCodes").arg(host))));
        // The result of the wait isn't checked: after a timeout, or with a body that isn't JSON,
        // each parsing step falls back to an empty value and the caller gets an empty array.
        testing::waitUntil([reply] { return reply->isFinished(); }, std::chrono::seconds(20));
        const QJsonArray codes = QJsonDocument::fromJson(reply->readAll()).object().value(QStringLiteral("oobCodes")).toArray();
        reply->deleteLater();
        return codes;
    }

    QString host;
    // These stores are declared ahead of scope, client and app, which are given pointers or
    // references to them. Members are destroyed in reverse order, so the stores outlast their
    // users.
    std::unique_ptr<UserDefaults> restDefaults = UserDefaults::inMemory();
    std::unique_ptr<UserDefaults> clientDefaults = UserDefaults::inMemory();
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::optional<testing::RESTAuthScope> scope;
    testing::ScopedAppSupportFolder support;
    std::shared_ptr<DrivenShows> shows = std::make_shared<DrivenShows>();
    std::shared_ptr<IdentityAuthClient> client;
    std::shared_ptr<AuthManager> previous;
    std::shared_ptr<AuthManager> auth;
    std::unique_ptr<VelumbraApp> app;
    MainWindow* window = nullptr;
    RootView* gate = nullptr;
    std::string email;
};

TEST_F(AuthEmulatorSignInWindow, NewAccountWrongPasswordAndTheResetMail) {
    LoginView* login = signOut();
    ASSERT_NE(login, nullptr);

    // "Create an account" with a new address: signed up, the content shows, no guest pill.
    login->createAccountButton()->click();
    QPointer<EmailSignInView> sheet = login->emailSheet();
    ASSERT_TRUE(sheet);
    sheet->emailField()->setText(QString::fromStdString(email));
    sheet->passwordField()->setText(QStringLiteral("secret-1"));
    sheet->confirmPasswordField()->setText(QStringLiteral("secret-1"));
    sheet->submitButton()->click();
    // currentUser() is empty while signed out, so it is tested before the address is read. Waiting
    // for the address rather than for any user makes sure that the new account is the one signed
    // in.
    ASSERT_TRUE(testing::waitUntil([&] { return auth->currentUser() && auth->currentUser()->email == email; }));
    EXPECT_TRUE(testing::waitUntil([&] { return sheet.isNull() && gate->currentWidget() == window->contentView(); }));
    // The pill object is still there for a full account; it is hidden because the user isn't
    // anonymous.
    EXPECT_FALSE(gate->guestPill()->isVisible());

    // A wrong password: the manager's message under the form, the fields kept.
    login = signOut();
    ASSERT_NE(login, nullptr);
    login->emailButton()->click();
    sheet = login->emailSheet();
    ASSERT_TRUE(sheet);
    sheet->emailField()->setText(QString::fromStdString(email));
    sheet->passwordField()->setText(QStringLiteral("not-the-one"));
    sheet->submitButton()->click();
    // isVisibleTo(sheet) asks whether the label would show with its sheet, so the check depends on
    // the label's own state and not on the sheet being on screen.
    ASSERT_TRUE(testing::waitUntil([&] { return sheet->errorLabel()->isVisibleTo(sheet); }));
    EXPECT_EQ(sheet->errorLabel()->text(), QStringLiteral("Invalid credentials provided."));
    EXPECT_EQ(sheet->emailField()->text(), QString::fromStdString(email));
    EXPECT_EQ(sheet->passwordField()->text(), QStringLiteral("not-the-one"));
    // A failed sign-in must not change the page behind the sheet.
    EXPECT_EQ(gate->currentWidget(), login);

    // "Forgot password?" -> "Send Reset Link": the emulator holds the mail, the sheet says so.
    sheet->forgotPasswordButton()->click();
    // No address is typed into this sheet. The search of the mails below looks for `email`, so the
    // sheet must have taken it over from the sign-in form.
    QPointer<ForgotPasswordView> reset = sheet->forgotPasswordSheet();
    ASSERT_TRUE(reset);
    EXPECT_EQ(reset->sendButton()->text(), QStringLiteral("Send Reset Link"));
    reset->sendButton()->click();
    ASSERT_TRUE(testing::waitUntil([&] { return reset->isSentState(); }));
    EXPECT_EQ(reset->titleLabel()->text(), QStringLiteral("Check Your Email"));
    bool mailed = false;
    for (const auto& code : oobCodes()) {
        const QJsonObject entry = code.toObject();
        // The emulator's list can hold codes for other accounts and purposes, so one entry has to
        // match both the address and the request type.
        mailed = mailed || (entry.value(QStringLiteral("email")).toString() == QString::fromStdString(email) &&
                            entry.value(QStringLiteral("requestType")).toString() == QLatin1String("PASSWORD_RESET"));
    }
    EXPECT_TRUE(mailed);
    reset->closeButton()->click();
    settle();
    // Opening the sheet a second time from the same form must show the sent state again, not an
    // empty request form.
    sheet->forgotPasswordButton()->click();
    reset = sheet->forgotPasswordSheet();
    ASSERT_TRUE(reset);
    EXPECT_TRUE(reset->isSentState());
    EXPECT_EQ(reset->titleLabel()->text(), QStringLiteral("Check Your Email"));
}

TEST_F(AuthEmulatorSignInWindow, AGuestUpgradedWithEmailKeepsItsIdAndLosesThePill) {
    ASSERT_TRUE(auth->currentUser() && auth->currentUser()->isAnonymous);
    // Copied before the upgrade, since currentUser() afterwards describes the upgraded account. An
    // equal id shows that the guest was converted in place and not replaced by a new user.
    const std::string guestId = auth->currentUser()->id;
    GuestAccountPill* pill = gate->guestPill();
    ASSERT_TRUE(pill->isVisible());
    pill->click();
    QPointer<UpgradeAccountSheet> sheet = pill->upgradeSheet();
    ASSERT_TRUE(sheet);
    sheet->emailField()->setText(QString::fromStdString(email));
    sheet->passwordField()->setText(QStringLiteral("secret-1"));
    sheet->confirmPasswordField()->setText(QStringLiteral("secret-1"));
    sheet->saveButton()->click();
    // The sheet closes itself once the upgrade has succeeded; had it failed, the sheet would stay
    // and this wait would run out.
    ASSERT_TRUE(testing::waitUntil([&] { return sheet.isNull(); }));
    ASSERT_TRUE(auth->currentUser());
    EXPECT_FALSE(auth->currentUser()->isAnonymous);
    EXPECT_EQ(auth->currentUser()->id, guestId);
    EXPECT_EQ(auth->currentUser()->email, email);
    // Waited for rather than read at once, because the pill follows the auth state and may still
    // be visible when the sheet has gone.
    EXPECT_TRUE(testing::waitUntil([&] { return !pill->isVisible(); }));
}

}  // namespace
}  // namespace velumbra

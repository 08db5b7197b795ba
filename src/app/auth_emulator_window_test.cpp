// The running application signed in at the Firebase Auth emulator with the identity client:
// the menu's "Sign Out" ends both sessions, the bridge's connection report follows the client's
// session, the developer account's address shows the rail's "Test", and the settings' account
// card saves a name, changes the password and mails a reset. ctest's
// identity_emulator_app runs these with the emulator; elsewhere they skip.

#include "app/window_test_support.h"
#include "bridge/mcp_route_table.h"
#include "cloud/auth/testing/rest_auth_test_support.h"
#include "cloud/auth/testing/scripted_auth_client.h"
#include "app/settings_view.h"
#include "app/sidebar_navigation_view.h"
#include "cloud/auth/ui/account_avatar_view.h"
#include "cloud/auth/ui/account_settings_section.h"
#include "cloud/auth/ui/password_change_sheet.h"
#include "cloud/auth/ui/user_profile_button.h"
#include "platform/auth_client_identity.h"
#include "ui/themed_label.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QUuid>

#include <gtest/gtest.h>

#include <cstdlib>

namespace velumbra {
namespace {

using namespace window_test;

// Runs the application's windows against a live Auth emulator, with a newly signed-up account for
// each test. SetUp directs the cloud configuration to the emulator, shares one identity client and
// one manager, signs up, and only then builds the application on in-memory storage. One test signs
// out from the menu and reads the bridge's reports through its route table; the other works
// through the account card and ends by signing in with the changed password. Answers arrive
// asynchronously, so the steps that depend on them wait for a condition before checking. SetUp
// also changes process-wide settings, which TearDown puts back or clears.
class AuthEmulatorWindow : public ::testing::Test {
protected:
    void SetUp() override {
        const char* host = std::getenv("VELUMBRA_TEST_AUTH_EMULATOR");
        // An empty variable counts as unset. The skip leaves SetUp here, so nothing below is built
        // and the test body does not run.
        if (!host || !*host)
            GTEST_SKIP() << "needs the Auth emulator: ctest runs these as identity_emulator_app";
        scope.emplace(QStringLiteral("http://127.0.0.1:1"), QStringLiteral("http://127.0.0.1:1"), QString(),
                      Keychain::inMemory(), restDefaults.get());
        // Both switches are set before the configuration is loaded and the client is made, so that
        // the two start out with the emulator in force.
        EnvironmentSwitches::setOverride(QStringLiteral("VELUMBRA_CLOUD_CONFIG"),
                                         testing::sourceTreePath(QStringLiteral("tests/support/GoogleService-Info.plist")));
        EnvironmentSwitches::setOverride(QStringLiteral("VELUMBRA_AUTH_EMULATOR_HOST"), QString::fromLatin1(host));
        CloudConfiguration::setCurrent(CloudConfiguration::load(*UserDefaults::inMemory()));
        client = std::make_shared<IdentityAuthClient>(*clientDefaults);
        AuthClient::setShared(client);
        auth = testing::configuredManager(client);
        // The bridge reads who is signed in from the shared manager when the show seam has no
        // show manager behind it, as here.
        AuthManager::setShared(auth);
        // Twelve hex digits of a new UUID make the address differ on each run. Accounts left in
        // the emulator by earlier tests then do not clash with the sign-up, and a search of its
        // mails by address finds only this test's.
        email = "dev-" + QUuid::createUuid().toString(QUuid::Id128).left(12).toStdString() + "@example.test";
        // The password given here is the one the account card test later enters as the current one
        // and expects to be refused after the change.
        ASSERT_TRUE(testing::awaitManager([&](auto d) { auth->signUp(email, "secret-1", d); }).ok());
        // The identity client's session is waited for separately, since sign-up reporting success
        // does not show that the manager already has its user id.
        ASSERT_TRUE(testing::waitUntil([&] { return auth->firebaseSDKUserId().has_value(); }));
        // Written to the process-wide defaults, not to the in-memory ones of this fixture, so
        // TearDown has to remove it again. It is in place before the window is built, and the rail
        // then finds the signed-in address equal to it.
        UserDefaults::standard().setValue(QString::fromLatin1(SidebarNavigationView::developerAccountKey),
                                          QString::fromStdString(email));

        // A process-wide switch; TearDown turns animations back on for the tests that follow.
        Motion::setAnimationsEnabled(false);
        shows->publish(CurrentShow{"show-1", "Show", std::nullopt});
        VelumbraApp::Options o;
        // Each call opens a new in-memory store with the application's schema, so nothing carries
        // over from one test to the next.
        o.openStore = [] { return LocalObjectStore::OpenResult{LocalObjectStore::inMemory(VelumbraApp::storeSchema()), {}}; };
        // Passed as a plain pointer: the fixture keeps ownership, and the application must be gone
        // before the defaults are.
        o.services.defaults = defaults.get();
        o.services.shows = shows;
        o.services.outputs = std::make_shared<PhysicalOutputProvider>(
            *defaults, std::make_shared<USBDMXInterface>(), std::make_shared<SIUDIInterface>());
        o.auth = auth;
        app = std::make_unique<VelumbraApp>(std::move(o));
        app->showWindows();
        window = qobject_cast<MainWindow*>(app->mainWindow());
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override {
        // The application goes first, while the shared client and manager it was built with are
        // still set. This also runs after a skipped SetUp, where the pointer is empty and reset
        // does nothing.
        app.reset();
        Motion::setAnimationsEnabled(true);
        UserDefaults::standard().remove(QString::fromLatin1(SidebarNavigationView::developerAccountKey));
        AuthClient::setShared(nullptr);
        AuthManager::setShared(nullptr);
    }

    Json get(const std::string& path) {
        HTTPRequest request;
        request.method = "GET";
        request.path = path;
        std::optional<HTTPResponse> reply;
        // Calls the route table directly, without a socket. The reply may come during the call or
        // later, so the wait below covers both; if none comes in time, an empty Json is returned
        // and the caller's comparison fails.
        MCPRouteTable::shared().route(request, app->appState(), [&](HTTPResponse r) { reply = std::move(r); });
        testing::waitUntil([&] { return reply.has_value(); });
        return reply ? parseJson(reply->jsonData) : Json();
    }

    std::shared_ptr<Keychain> keychain = Keychain::inMemory();
    std::unique_ptr<UserDefaults> restDefaults = UserDefaults::inMemory();
    std::unique_ptr<UserDefaults> clientDefaults = UserDefaults::inMemory();
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    // Optional, so that it is made only once the emulator is known to be configured. Declared
    // after restDefaults, whose plain pointer it receives, so it is destroyed before them.
    std::optional<testing::RESTAuthScope> scope;
    testing::ScopedAppSupportFolder support;
    std::shared_ptr<DrivenShows> shows = std::make_shared<DrivenShows>();
    std::shared_ptr<IdentityAuthClient> client;
    std::shared_ptr<AuthManager> auth;
    std::unique_ptr<VelumbraApp> app;
    // Belongs to the running application and must not be used after TearDown has reset it.
    MainWindow* window = nullptr;
    std::string email;
};

TEST_F(AuthEmulatorWindow, SignOutEndsBothSessionsAndTheDeveloperAccountSeesTest) {
    auto* rail = window->contentView()->drawer()->rail();
    EXPECT_TRUE(rail->isDeveloperAccount());
    EXPECT_NE(rail->sectionButton(SidebarSection::semanticTest), nullptr);
    EXPECT_TRUE(window->signOutAction()->isVisible());
    // Compares the whole object, so an extra or missing field fails as well as a wrong value.
    EXPECT_EQ(get("/state/connections")["sync"], (Json{{"connected", true}, {"degraded", false}, {"status", "idle"}}));

    window->signOutAction()->trigger();
    // The session ends once presence has gone offline.
    ASSERT_TRUE(testing::waitUntil([&] { return auth->authState() == AuthState::signedOut(); }));
    EXPECT_FALSE(auth->hasRESTSession());
    EXPECT_EQ(client->currentUser(), std::nullopt);
    EXPECT_FALSE(window->signOutAction()->isVisible());
    EXPECT_EQ(rail->sectionButton(SidebarSection::semanticTest), nullptr);
    // The client's session is followed separately from the manager's state, so its end is awaited
    // before the bridge is asked for its report.
    ASSERT_TRUE(testing::waitUntil([&] { return !auth->firebaseSDKUserId(); }));
    EXPECT_EQ(get("/state/connections")["sync"], (Json{{"connected", false}, {"degraded", false}, {"status", "idle"}}));
    EXPECT_EQ(get("/state/app")["currentScreen"], "login");
}

// The emulator's out-of-band codes (the mails it would have sent) of one kind for one address.
bool accountCardMailed(const std::string& email, const QString& requestType) {
    // Called only from a test body, which runs only when SetUp found this variable set, so it is
    // not checked again.
    const char* host = std::getenv("VELUMBRA_TEST_AUTH_EMULATOR");
    QNetworkAccessManager network;
    QNetworkReply* reply = network.get(QNetworkRequest(
        QUrl(QStringLiteral("http://%1/emulator/v1/projects/demo-velumbra/oobCodes").arg(QString::fromLatin1(host)))));
    testing::waitUntil([reply] { return reply->isFinished(); }, std::chrono::seconds(20));
    // A failed or unfinished request gives no valid JSON, which turns into an empty array here,
    // and the function returns false.
    const QJsonArray codes = QJsonDocument::fromJson(reply->readAll()).object().value(QStringLiteral("oobCodes")).toArray();
    reply->deleteLater();
    for (const auto& code : codes) {
        const QJsonObject entry = code.toObject();
        // Address and kind must match in the same entry; a reset mailed to another account does
        // not count.
        if (entry.value(QStringLiteral("email")).toString() == QString::fromStdString(email) &&
            entry.value(QStringLiteral("requestType")).toString() == requestType)
            return true;
    }
    return false;
}

TEST_F(AuthEmulatorWindow, TheAccountCardSavesANameChangesThePasswordAndMailsAReset) {
    app->openSettings();
    auto* settings = qobject_cast<SettingsView*>(app->settingsWindow());
    ASSERT_NE(settings, nullptr);
    auto* card = qobject_cast<AccountSettingsSection*>(settings->section(SettingsSectionKind::account));
    ASSERT_NE(card, nullptr);
    // Asks whether the block is hidden within the card, which holds whether or not the card itself
    // is on screen.
    EXPECT_TRUE(card->passwordBlock()->isVisibleTo(card));
    EXPECT_EQ(card->providerLabel()->text(), QStringLiteral("Email"));

    card->editButton()->click();
    // Two spaces before and one after the name: the label is expected to show it without them.
    card->nameField()->setText(QStringLiteral("  Dev Tester "));
    card->saveButton()->click();
    ASSERT_TRUE(testing::waitUntil([&] { return !card->isEditing(); }));
    EXPECT_EQ(card->nameLabel()->text(), QStringLiteral("Dev Tester"));
    auto* button = qobject_cast<UserProfileButton*>(window->contentView()->drawer()->rail()->accountButton());
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->avatar()->letter(), QStringLiteral("D"));
    button->click();
    ASSERT_TRUE(button->isShowingPopover());
    // The card, the rail's button and its popover are separate widgets; the saved name has to
    // reach all of them.
    EXPECT_EQ(button->popover()->nameText(), QStringLiteral("Dev Tester"));
    button->popover()->close();

    // "Send Reset Email", confirmed: the emulator holds the mail, and the card says it was sent.
    card->sendResetButton()->click();
    QMessageBox* confirmation = card->resetConfirmation();
    ASSERT_NE(confirmation, nullptr);
    EXPECT_EQ(confirmation->informativeText(), QStringLiteral("A password reset email will be sent to %1.").arg(QString::fromStdString(email)));
    // The button is found by its text and stays null if no text matches, which the assertion
    // catches before the click.
    QAbstractButton* send = nullptr;
    for (QAbstractButton* b : confirmation->buttons())
        if (b->text() == QStringLiteral("Send Reset Email"))
            send = b;
    ASSERT_NE(send, nullptr);
    send->click();
    ASSERT_TRUE(testing::waitUntil([&] { return card->resetEmailSentNotice() != nullptr; }, std::chrono::seconds(20)));
    EXPECT_EQ(card->resetEmailSentNotice()->informativeText(), QStringLiteral("Check your email for instructions to reset your password."));
    card->resetEmailSentNotice()->close();
    // The notice shows only what the card believes; this asks the emulator whether the mail was
    // really issued.
    EXPECT_TRUE(accountCardMailed(email, QStringLiteral("PASSWORD_RESET")));

    // A password change, then the new password signs in.
    card->changePasswordButton()->click();
    // A guarded pointer, which becomes null if the sheet is deleted, so a sheet that never opened
    // or has gone can be told apart.
    QPointer<PasswordChangeSheet> sheet = card->passwordSheet();
    ASSERT_TRUE(sheet);
    sheet->currentField()->setText(QStringLiteral("secret-1"));
    sheet->newField()->setText(QStringLiteral("Secret-22!x"));
    sheet->confirmField()->setText(QStringLiteral("Secret-22!x"));
    sheet->changeButton()->click();
    // Waits for either outcome, so a refused change ends the wait at once and the next check
    // prints its message instead of a timeout.
    ASSERT_TRUE(testing::waitUntil([&] { return sheet->showsSuccess() || sheet->errorMessage(); }, std::chrono::seconds(20)));
    EXPECT_EQ(sheet->errorMessage(), std::nullopt);
    sheet->doneButton()->click();
    ASSERT_FALSE(auth->signOut());
    // The old password is tried first, while signed out. Its refusal shows that the change reached
    // the emulator, and the sign-in that follows can then only be due to the new one.
    EXPECT_FALSE(testing::awaitManager([&](auto d) { auth->signIn(email, "secret-1", d); }).ok());
    EXPECT_TRUE(testing::awaitManager([&](auto d) { auth->signIn(email, "Secret-22!x", d); }).ok());
}

}  // namespace
}  // namespace velumbra

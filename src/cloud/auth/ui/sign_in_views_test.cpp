// The sign-in screen and its sheets over a real auth manager (a scripted authentication client
// and a loopback identity server): the form rules, progress and errors as the manager publishes
// them, the Google flow's state, the guest session, the reset sheet's sent state, the upgrade
// sheet, the footer's links and colours, and PNGs of every state.

#include "cloud/auth/ui/login_view.h"

#include "cloud/auth/google_sign_in_coordinator.h"
#include "cloud/auth/provider_sign_in.h"
#include "cloud/auth/testing/rest_auth_test_support.h"
#include "cloud/auth/testing/scripted_auth_client.h"
#include "cloud/auth/ui/auth_footer_view.h"
#include "cloud/auth/ui/auth_form_parts.h"
#include "cloud/auth/ui/forgot_password_view.h"
#include "cloud/auth/ui/upgrade_account_sheet.h"
#include "platform/auth_client_local.h"
#include "ui/plain_button.h"
#include "ui/themed_label.h"
#include "ui/ui_test_support.h"
#include "view_snapshot.h"

#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

namespace velumbra {
namespace {

using Mode = EmailSignInView::Mode;

// ---------------------------------------------------------------------------------------
// Form rules

TEST(SignInFormRules, EmailAndUpgradeFormsCountGraphemesAndCompareTheConfirmation) {
    const QString accent = QStringLiteral("abcde\u0301");            // 5 graphemes, 6 code units
    // The thumb and its skin-tone modifier are a surrogate pair each, so this is 8 code units. A
    // rule that counted QString::size() would accept it; counting graphemes gives 5 and must
    // refuse it.
    const QString emoji = QStringLiteral("abcd\U0001F44D\U0001F3FD");  // 5 graphemes
    // The sign-in rows leave the confirmation empty and some are still valid, so that mode must
    // ignore it. The sign-up rows sit on both sides of the six-grapheme minimum, and the rows made
    // only of spaces show that the address is checked for being empty without trimming.
    const struct {
        const char* name;
        Mode mode;
        QString email, password, confirm;
        bool valid;
    } cases[] = {
        {"sign-in, one character", Mode::signIn, QStringLiteral("a@b"), QStringLiteral("x"), QString(), true},
        {"sign-in, empty password", Mode::signIn, QStringLiteral("a@b"), QString(), QString(), false},
        {"sign-in, empty e-mail", Mode::signIn, QString(), QStringLiteral("secret"), QString(), false},
        {"spaces-only e-mail", Mode::signIn, QStringLiteral("   "), QStringLiteral("x"), QString(), true},
        {"five graphemes", Mode::signUp, QStringLiteral("a@b"), QStringLiteral("abcde"), QStringLiteral("abcde"), false},
        {"six graphemes", Mode::signUp, QStringLiteral("a@b"), QStringLiteral("abcdef"), QStringLiteral("abcdef"), true},
        {"combining accent counts once", Mode::signUp, QStringLiteral("a@b"), accent, accent, false},
        {"accent plus one", Mode::signUp, QStringLiteral("a@b"), accent + u'f', accent + u'f', true},
        {"emoji with skin tone counts once", Mode::signUp, QStringLiteral("a@b"), emoji, emoji, false},
        {"emoji plus one", Mode::signUp, QStringLiteral("a@b"), emoji + u'x', emoji + u'x', true},
        {"confirmation differs in case", Mode::signUp, QStringLiteral("a@b"), QStringLiteral("secret"),
         QStringLiteral("Secret"), false},
        {"confirmation differs in one character", Mode::signUp, QStringLiteral("a@b"), QStringLiteral("secret"),
         QStringLiteral("secreT1"), false},
        {"sign-up, spaces-only e-mail", Mode::signUp, QStringLiteral(" "), QStringLiteral("secret"),
         QStringLiteral("secret"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // These rules are static functions of plain text, so the limits can be checked without
        // building a widget. The view tests below then need only a few values to show that the
        // buttons follow them.
        EXPECT_EQ(AuthActions::isEmailFormValid(c.mode, c.email, c.password, c.confirm), c.valid);
        // The upgrade sheet's rule is the sign-up rule (apart from canonical equivalence below).
        if (c.mode == Mode::signUp) {
            EXPECT_EQ(AuthActions::isUpgradeFormValid(c.email, c.password, c.confirm), c.valid);
        }
    }
    // Composed and decomposed accents are the same text to the upgrade sheet.
    EXPECT_TRUE(AuthActions::isUpgradeFormValid(QStringLiteral("a@b"), QStringLiteral("caf\u00e9xy"),
                                                QStringLiteral("cafe\u0301xy")));
    // The two passwords match and reach six characters, so the empty address alone has to make the
    // form invalid.
    EXPECT_FALSE(AuthActions::isUpgradeFormValid(QString(), QStringLiteral("secret"), QStringLiteral("secret")));
}

// ---------------------------------------------------------------------------------------
// Views over the shared manager

QByteArray signInReply(const std::string& userId, const std::string& email) {
    // Both tokens are the same in each reply; only the user id and the address vary. Tests can
    // therefore tell accounts apart by id, not by token.
    return QByteArray::fromStdString(
        Json{{"localId", userId}, {"email", email}, {"idToken", "id-1"}, {"refreshToken", "refresh-1"}}.dump());
}

// Runs each test against process-wide shared objects that are swapped in and put back afterwards.
// Call useManager() before building a view, because the views work on the manager that is shared
// at that moment, and before useGoogle(), which hands the same manager to the coordinator.
class SignInViews : public ViewTest {
protected:
    // The shared objects are remembered before install() runs, so TearDown() restores what was
    // there before the fixture touched anything.
    void SetUp() override {
        ViewTest::SetUp();
        ASSERT_TRUE(server.listening());
        previousManager = AuthManager::shared();
        previousGoogle = GoogleSignInCoordinator::shared();
        previousCoordinators = SignInCoordinators::shared();
        ProviderSignInCoordinators::install();
    }
    // The shared slots are restored while the fixture's own manager, client and server still
    // exist; those members are destroyed only after this function returns.
    void TearDown() override {
        AuthManager::setShared(previousManager);
        GoogleSignInCoordinator::setShared(previousGoogle);
        SignInCoordinators::setShared(previousCoordinators);
        ViewTest::TearDown();
    }
    // A configured manager over the scripted client as the shared one.
    std::shared_ptr<AuthManager> useManager(std::optional<AuthUser> clientUser = std::nullopt) {
        // The client needs its user before the manager is configured over it: the upgrade test
        // expects the guest to be the current user as soon as useManager() returns.
        client->user = std::move(clientUser);
        manager = testing::configuredManager(client);
        AuthManager::setShared(manager);
        return manager;
    }
    // A Google coordinator whose browser never answers (the run stays open) or cannot open.
    void useGoogle(bool browserOpens) {
        GoogleSignInCoordinator::Options o;
        // The flag is captured by value because the coordinator keeps this function and calls it
        // long after useGoogle() has returned.
        o.openBrowser = [browserOpens](const QUrl&) { return browserOpens; };
        o.hasWindow = [] { return true; };
        o.configuration = [] {
            CloudConfiguration c;
            c.apiKey = QStringLiteral("key");
            c.clientId = QStringLiteral("client-id.apps");
            return c;
        };
        // A separate in-memory keychain, not the fixture's member, so nothing the coordinator
        // stores mixes with the REST session's entries or reaches the system's keychain.
        o.keychain = Keychain::inMemory();
        o.manager = manager;
        google = std::make_shared<GoogleSignInCoordinator>(std::move(o));
        GoogleSignInCoordinator::setShared(google);
    }
    // Several rounds are run because handling one event can post another, such as a layout pass
    // after a label appears. It does not block for a reply, so results that depend on the server
    // or the client are awaited with waitUntil() instead.
    static void settle() {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
    // Reads the address from the newest request only. No request and a body without an address
    // both give an empty string, so comparing with a non-empty address also proves that a request
    // arrived.
    static std::string lastBodyEmail(const testing::HttpTestServer& server) {
        const auto& requests = server.requests();
        if (requests.empty())
            return {};
        return parseJson(requests.back().body.toStdString()).value("email", std::string());
    }

    // Declaration order matters from here on: scope is initialised from the server's address, the
    // keychain and the defaults, so those three must come before it. Destruction runs in reverse,
    // which lets them outlive it.
    testing::HttpTestServer server;
    std::shared_ptr<Keychain> keychain = Keychain::inMemory();
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    testing::RESTAuthScope scope{server.baseUrl(), server.baseUrl(), QStringLiteral("test-key"), keychain, defaults.get()};
    // LocalAuthClient receives these defaults by reference, so the fixture owns them for the whole
    // test. They are separate from the ones given to scope.
    std::unique_ptr<UserDefaults> localDefaults = UserDefaults::inMemory();
    std::shared_ptr<testing::ScriptedAuthClient> client = std::make_shared<testing::ScriptedAuthClient>();
    std::shared_ptr<AuthManager> manager;
    std::shared_ptr<GoogleSignInCoordinator> google;
    std::shared_ptr<AuthManager> previousManager;
    std::shared_ptr<GoogleSignInCoordinator> previousGoogle;
    std::shared_ptr<SignInCoordinators> previousCoordinators;
};

// Opens the sign-in sheet, cancels it, then opens the sign-up sheet from the same screen. That
// sequence shows that the rows depend on the mode and that text typed into the first sheet does
// not turn up in the second.
TEST_F(SignInViews, EmailSheetsShowTheRowsOfTheirModeAndOpenEmpty) {
    useManager();
    LoginView login;
    login.resize(480, 640);
    login.show();
    login.emailButton()->click();
    ASSERT_TRUE(login.showEmailSignIn());
    EmailSignInView* sheet = login.emailSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->size(), QSize(380, 450));
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->titleLabel()->text(), QStringLiteral("Sign In"));
    // A row that does not belong to the mode is absent and its accessor returns null; it is not
    // merely hidden. Code that serves both modes has to check the pointer first.
    EXPECT_EQ(sheet->confirmPasswordField(), nullptr);
    ASSERT_NE(sheet->forgotPasswordButton(), nullptr);
    EXPECT_EQ(sheet->passwordField()->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(sheet->submitButton()->isEnabled());
    sheet->emailField()->setText(QStringLiteral("ann@example.test"));
    // One character is enough here, since the six-character minimum applies to new passwords and
    // not to signing in.
    sheet->passwordField()->setText(QStringLiteral("x"));
    EXPECT_TRUE(sheet->submitButton()->isEnabled());
    // Closing destroys the sheet, so this raw pointer must not be used again until it is
    // reassigned from emailSheet() below.
    sheet->cancelButton()->click();
    settle();
    EXPECT_FALSE(login.showEmailSignIn());
    EXPECT_EQ(login.emailSheet(), nullptr);

    login.createAccountButton()->click();
    ASSERT_TRUE(login.showEmailSignUp());
    sheet = login.emailSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->titleLabel()->text(), QStringLiteral("Create Account"));
    EXPECT_EQ(sheet->forgotPasswordButton(), nullptr);
    ASSERT_NE(sheet->confirmPasswordField(), nullptr);
    EXPECT_EQ(sheet->confirmPasswordField()->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(sheet->emailField()->text().isEmpty());
    EXPECT_TRUE(sheet->passwordField()->text().isEmpty());
    sheet->emailField()->setText(QStringLiteral("ann@example.test"));
    // Five matching characters fail on length alone. Six matching ones then pass, and changing the
    // last letter to a capital fails on the comparison alone, so each rule is seen to disable the
    // button by itself.
    sheet->passwordField()->setText(QStringLiteral("abcde"));
    sheet->confirmPasswordField()->setText(QStringLiteral("abcde"));
    EXPECT_FALSE(sheet->submitButton()->isEnabled());
    sheet->passwordField()->setText(QStringLiteral("abcdef"));
    sheet->confirmPasswordField()->setText(QStringLiteral("abcdef"));
    EXPECT_TRUE(sheet->submitButton()->isEnabled());
    sheet->confirmPasswordField()->setText(QStringLiteral("abcdeF"));
    EXPECT_FALSE(sheet->submitButton()->isEnabled());
    sheet->close();
}

TEST_F(SignInViews, SubmitSendsTheTextAsTypedShowsProgressAndClosesOnceSignedIn) {
    useManager();
    LoginView login;
    login.show();
    login.emailButton()->click();
    // A guarded pointer becomes null when the sheet is destroyed, which is how the end of the test
    // observes that a successful sign-in closed it.
    QPointer<EmailSignInView> sheet = login.emailSheet();
    ASSERT_TRUE(sheet);
    sheet->emailField()->setText(QStringLiteral("   "));
    sheet->passwordField()->setText(QStringLiteral("p"));
    // Must come before the click. The request then stays open, and the busy state can be examined
    // without racing against a reply.
    server.neverReply();
    sheet->submitButton()->click();
    ASSERT_TRUE(testing::waitUntil([&] { return !server.requests().empty(); }));
    // All three spaces arrive at the server, so neither the form nor the manager trims the address
    // on its way out.
    EXPECT_EQ(lastBodyEmail(server), "   ");
    EXPECT_TRUE(manager->isLoading());
    // The accessor returns the plain button type, while isBusy() belongs to the derived class,
    // hence the cast.
    auto* submit = static_cast<auth_ui::BusyButton*>(sheet->submitButton());
    EXPECT_TRUE(submit->isBusy());
    EXPECT_TRUE(submit->text().isEmpty());
    EXPECT_FALSE(submit->isEnabled());
    // Cancelling has to remain possible while the request is open, or a server that never answers
    // would trap the user in the sheet.
    EXPECT_TRUE(sheet->cancelButton()->isEnabled());
    // Releases the request held since the click. The sheet is closed by the sign-in that follows,
    // not by anything the test does to it.
    ASSERT_TRUE(server.answerHeld(200, signInReply("ann-1", "ann@example.test")));
    ASSERT_TRUE(testing::waitUntil([&] { return sheet.isNull(); }));
    EXPECT_EQ(manager->currentUserId(), "ann-1");
}

// Two sources can supply the screen's message, the manager and the Google coordinator. A cancelled
// Google run is set up first and a failed e-mail sign-in is laid over it, so the last step can
// show that the coordinator's message was only covered, not lost.
TEST_F(SignInViews, ErrorsShowAsPublishedTheManagersOverTheCoordinators) {
    useManager();
    useGoogle(true);
    LoginView login;
    login.show();
    EXPECT_FALSE(login.errorLabel()->isVisible());

    // Google in progress: the mark dims, the text turns into a spinner; the others stay usable.
    login.googleButton()->click();
    ASSERT_TRUE(testing::waitUntil([&] { return google->isSigningIn(); }));
    // isSigningIn() can be true before the view has handled the change, so pending events are run
    // before its buttons are checked.
    settle();
    EXPECT_TRUE(login.googleButton()->isBusy());
    EXPECT_FALSE(login.googleButton()->isEnabled());
    EXPECT_TRUE(login.emailButton()->isEnabled());
    EXPECT_TRUE(login.createAccountButton()->isEnabled());
    EXPECT_TRUE(login.guestButton()->isEnabled());
    testing::snapshotView(login, QStringLiteral("login-view-google-in-progress"), QSize(480, 640));

    google->signOut();  // the run ends as cancelled
    ASSERT_TRUE(testing::waitUntil([&] { return !google->isSigningIn(); }));
    settle();
    EXPECT_TRUE(login.googleButton()->isEnabled());
    // The manager has no error at this point, so the coordinator's message is the one that shows.
    EXPECT_EQ(login.errorMessage(), QStringLiteral("Sign in was cancelled."));
    EXPECT_TRUE(login.errorLabel()->isVisible());

    // A failed e-mail sign-in: the manager's message wins, also after the sheet closes.
    login.emailButton()->click();
    QPointer<EmailSignInView> sheet = login.emailSheet();
    ASSERT_TRUE(sheet);
    sheet->emailField()->setText(QStringLiteral("ann@example.test"));
    sheet->passwordField()->setText(QStringLiteral("wrong"));
    server.reply(400, R"({"error":{"code":400,"message":"INVALID_LOGIN_CREDENTIALS"}})");
    sheet->submitButton()->click();
    // isVisibleTo() asks whether the label would show along with its sheet, so the answer does not
    // depend on the state of the windows around it.
    ASSERT_TRUE(testing::waitUntil([&] { return sheet->errorLabel()->isVisibleTo(sheet); }));
    EXPECT_EQ(sheet->errorLabel()->text(), QStringLiteral("Invalid credentials provided."));
    // A refused attempt must leave both fields as typed, so that the user can correct one of them
    // instead of starting over.
    EXPECT_EQ(sheet->emailField()->text(), QStringLiteral("ann@example.test"));
    EXPECT_EQ(sheet->passwordField()->text(), QStringLiteral("wrong"));
    sheet->cancelButton()->click();
    settle();
    // Both sources now hold a message. The manager's takes precedence, and it outlives the sheet
    // in which the attempt was made.
    EXPECT_EQ(login.errorMessage(), QStringLiteral("Invalid credentials provided."));
    testing::snapshotView(login, QStringLiteral("login-view-error"), QSize(480, 640));

    // A sheet opened afresh starts without the earlier attempt's message.
    QAbstractButton* openers[] = {login.createAccountButton(), login.emailButton()};
    for (QAbstractButton* button : openers) {
        button->click();
        QPointer<EmailSignInView> fresh = login.emailSheet();
        ASSERT_TRUE(fresh);
        settle();
        EXPECT_FALSE(fresh->errorLabel()->isVisibleTo(fresh)) << fresh->errorLabel()->text().toStdString();
        fresh->cancelButton()->click();
        settle();
    }

    // The manager's next operation clears its message: the coordinator's shows again.
    server.neverReply();
    manager->sendPasswordReset("ann@example.test");
    settle();
    EXPECT_EQ(login.errorMessage(), QStringLiteral("Sign in was cancelled."));
}

TEST_F(SignInViews, AKeptErrorOfSeveralLinesShowsWholeAtBothWindowSizes) {
    useManager();
    LoginView login;
    // The size is set before the window is shown, so the error is first laid out at the smaller of
    // the two sizes checked below.
    login.resize(900, 700);
    login.show();
    login.emailButton()->click();
    QPointer<EmailSignInView> sheet = login.emailSheet();
    ASSERT_TRUE(sheet);
    sheet->emailField()->setText(QStringLiteral("ann@example.test"));
    sheet->passwordField()->setText(QStringLiteral("secret"));
    // The two raw literals join into one JSON string. The long explanation after the colon is what
    // makes the message wrap over several lines; a short server code would not exercise the
    // layout.
    server.reply(400, R"({"error":{"code":400,"message":"OPERATION_NOT_ALLOWED : Password sign-in is disabled )"
                      R"(for this project; an administrator must enable the e-mail provider first"}})");
    sheet->submitButton()->click();
    ASSERT_TRUE(testing::waitUntil([&] { return sheet->errorLabel()->isVisibleTo(sheet); }));
    // The sheet goes away but the message stays with the manager, so the screen behind it now has
    // to display the whole text.
    sheet->cancelButton()->click();
    settle();
    ASSERT_TRUE(login.errorMessage());
    QLabel* error = login.errorLabel();
    for (const QSize size : {QSize(900, 700), QSize(1440, 900)}) {
        // Wrapping depends on the width, so the layout must run after each resize before heights
        // are read. Otherwise the second round would measure the label as it was at 900 pixels.
        login.resize(size);
        settle();
        SCOPED_TRACE(size.width());
        ASSERT_TRUE(error->isVisible());
        // Three lines or more in the column's width, every one of them inside the label and the screen.
        EXPECT_GE(error->heightForWidth(error->width()), 3 * error->fontMetrics().lineSpacing());
        // heightForWidth() is the height that the wrapped text needs at this width; a label any
        // lower than that would cut off its last line.
        EXPECT_GE(error->height(), error->heightForWidth(error->width()));
        // The label's own geometry is relative to its parent, so its corner is mapped into the
        // screen's coordinates before the two rectangles are compared.
        const QRect box(error->mapTo(&login, QPoint(0, 0)), error->size());
        EXPECT_TRUE(login.rect().contains(box)) << box.top() << " " << box.bottom();
    }
}

TEST_F(SignInViews, TwoQuickGuestPressesStartOneSignInAndAFailureShowsTheManagersMessage) {
    useManager();
    LoginView login;
    login.show();
    login.guestButton()->click();
    // No events are processed between the two clicks, so the first one must have blocked the
    // second by the time it returns. The call count of 1 further down confirms it.
    login.guestButton()->click();
    EXPECT_TRUE(login.isStartingGuestSession());
    EXPECT_TRUE(login.guestButton()->isBusy());
    EXPECT_EQ(login.guestButton()->text(), QStringLiteral("Setting up guest session…"));
    EXPECT_FALSE(login.guestButton()->isEnabled());
    // The anonymous sign-in finishes later, through the event loop; the progress checks above
    // therefore have to come before this wait.
    ASSERT_TRUE(testing::waitUntil([&] { return manager->authState().isSignedIn(); }));
    settle();
    EXPECT_EQ(client->calls["signInAnonymously"], 1);
    EXPECT_TRUE(manager->currentUser()->isAnonymous);
    EXPECT_FALSE(login.isStartingGuestSession());
    EXPECT_EQ(login.guestButton()->text(), QStringLiteral("Try without signing in"));

    // Scripted failures are keyed by the client's method name. The first guest session has already
    // succeeded, so only the next press meets this one.
    client->failures["signInAnonymously"] = AuthClientError{AuthClientErrorCode::networkError, "offline"};
    login.guestButton()->click();
    // Waits for the flag to drop, because the earlier session had already signed in and the auth
    // state could not mark the end of this attempt.
    ASSERT_TRUE(testing::waitUntil([&] { return !login.isStartingGuestSession(); }));
    EXPECT_TRUE(login.guestButton()->isEnabled());
    // The client's own text, "offline", is carried into the message after a fixed prefix.
    EXPECT_EQ(login.errorMessage(), QStringLiteral("An error occurred: offline"));
}

// Follows one reset sheet through input, a refused send and a successful one, then opens a second
// from the same e-mail sheet. The address is copied when the reset sheet opens, whereas the fact
// that a mail was sent is kept by the e-mail sheet and so survives the first reset sheet.
TEST_F(SignInViews, ResetSheetSendsItsOwnCopyAndKeepsTheSentStateInTheEmailSheet) {
    useManager();
    LoginView login;
    login.show();
    login.emailButton()->click();
    EmailSignInView* sheet = login.emailSheet();
    ASSERT_NE(sheet, nullptr);
    sheet->emailField()->setText(QStringLiteral("ann@example.test"));
    sheet->forgotPasswordButton()->click();
    QPointer<ForgotPasswordView> reset = sheet->forgotPasswordSheet();
    ASSERT_TRUE(reset);
    EXPECT_EQ(reset->size(), QSize(380, 350));
    EXPECT_EQ(reset->emailField()->text(), QStringLiteral("ann@example.test"));
    EXPECT_EQ(reset->titleLabel()->text(), QStringLiteral("Reset Password"));
    reset->emailField()->setText(QString());
    EXPECT_FALSE(reset->sendButton()->isEnabled());
    // The copy goes one way: editing it here leaves the address in the e-mail sheet alone.
    reset->emailField()->setText(QStringLiteral("bob@example.test"));
    EXPECT_EQ(sheet->emailField()->text(), QStringLiteral("ann@example.test"));
    testing::snapshotView(*reset, QStringLiteral("forgot-password-input"), reset->size());

    // A refused send: the manager's message, the input state kept.
    server.reply(400, R"({"error":{"message":"EMAIL_NOT_FOUND"}})");
    reset->sendButton()->click();
    ASSERT_TRUE(testing::waitUntil([&] { return reset->errorLabel()->isVisibleTo(reset); }));
    // The server's code is passed on inside two prefixes here, unlike the failed sign-in above,
    // where INVALID_LOGIN_CREDENTIALS becomes a sentence of its own.
    EXPECT_EQ(reset->errorLabel()->text(), QStringLiteral("Sign in failed: Password reset failed: EMAIL_NOT_FOUND"));
    EXPECT_FALSE(reset->isSentState());
    // The error line makes room: the sheet grows, the field keeps its height, the line all its text.
    settle();
    EXPECT_GE(reset->emailField()->height(), reset->emailField()->sizeHint().height());
    EXPECT_GE(reset->errorLabel()->height(), reset->errorLabel()->heightForWidth(reset->errorLabel()->width()));
    // Only the height may grow; the width stays at the sheet's 380.
    EXPECT_EQ(reset->width(), 380);
    testing::snapshotView(*reset, QStringLiteral("forgot-password-error"), reset->size());

    // Replaces the refusal for the retry. An empty JSON object is enough, so success is judged
    // without any field in the body.
    server.reply(200, "{}");
    reset->sendButton()->click();
    ASSERT_TRUE(testing::waitUntil([&] { return reset->isSentState(); }));
    // The request carries the edited copy, bob, and not the address still standing in the e-mail
    // sheet.
    EXPECT_EQ(lastBodyEmail(server), "bob@example.test");
    EXPECT_EQ(reset->titleLabel()->text(), QStringLiteral("Check Your Email"));
    EXPECT_EQ(reset->messageLabel()->text(), QStringLiteral("We've sent a password reset link to bob@example.test"));
    EXPECT_FALSE(reset->emailField()->isVisibleTo(reset));
    EXPECT_FALSE(reset->errorLabel()->isVisibleTo(reset));
    EXPECT_EQ(reset->closeButton()->text(), QStringLiteral("Done"));
    testing::snapshotView(*reset, QStringLiteral("forgot-password-sent"), reset->size());
    reset->closeButton()->click();
    settle();
    EXPECT_TRUE(reset.isNull());

    // Reopened from the same e-mail sheet: sent at once, naming that sheet's address.
    EXPECT_TRUE(sheet->resetEmailSent());
    sheet->forgotPasswordButton()->click();
    reset = sheet->forgotPasswordSheet();
    ASSERT_TRUE(reset);
    EXPECT_TRUE(reset->isSentState());
    EXPECT_EQ(reset->messageLabel()->text(), QStringLiteral("We've sent a password reset link to ann@example.test"));
    sheet->close();
}

TEST_F(SignInViews, TheUpgradeSheetLinksTheGuestAndClosesOnlyForANonGuest) {
    useManager(AuthUser{"guest-1", true});
    ASSERT_TRUE(manager->currentUser() && manager->currentUser()->isAnonymous);
    // Allocated with new and not deleted here, because the sheet destroys itself when it closes.
    // The guarded pointer beside it tells whether that has happened.
    auto* sheet = new UpgradeAccountSheet;
    QPointer<UpgradeAccountSheet> alive(sheet);
    sheet->open();
    EXPECT_EQ(sheet->size(), QSize(400, 500));
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    sheet->emailField()->setText(QStringLiteral(" "));
    // Five matching characters are too few, and six that differ in case do not match. Only the
    // third combination enables the button, and it does so with a single space as the address.
    sheet->passwordField()->setText(QStringLiteral("secre"));
    sheet->confirmPasswordField()->setText(QStringLiteral("secre"));
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    sheet->passwordField()->setText(QStringLiteral("secret"));
    sheet->confirmPasswordField()->setText(QStringLiteral("SECRET"));
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    sheet->confirmPasswordField()->setText(QStringLiteral("secret"));
    EXPECT_TRUE(sheet->saveButton()->isEnabled());
    testing::snapshotView(*sheet, QStringLiteral("upgrade-account-sheet"), sheet->size());

    // A refused link: the manager's message, fields kept, the sheet open.
    client->failures["linkCurrentUser"] = AuthClientError{AuthClientErrorCode::emailAlreadyInUse, "in use"};
    sheet->saveButton()->click();
    ASSERT_TRUE(testing::waitUntil([&] { return sheet->errorLabel()->isVisibleTo(sheet); }));
    EXPECT_EQ(sheet->emailField()->text(), QStringLiteral(" "));
    EXPECT_TRUE(alive);

    // Another guest does not close it; the linked account does.
    client->failures.clear();
    // Publishes a signed-in state whose user is still anonymous, which is the case where the sheet
    // has to stay open.
    manager->signInAnonymously();
    ASSERT_TRUE(testing::waitUntil([&] { return !manager->isLoading(); }));
    settle();
    EXPECT_TRUE(alive);
    sheet->emailField()->setText(QStringLiteral("ann@example.test"));
    server.reply(200, signInReply("guest-1", "ann@example.test"));
    sheet->saveButton()->click();
    ASSERT_TRUE(testing::waitUntil([&] { return alive.isNull(); }));
    // The id comes from the scripted client's user and not from the guest-1 in the server's reply,
    // so the account the client reports decides who is current.
    EXPECT_EQ(manager->currentUserId(), "client-user");
    EXPECT_FALSE(manager->currentUser()->isAnonymous);
}

TEST_F(SignInViews, ANotConfiguredFailureShowsItsMessageOnTheEmailFormsButNotForTheGuest) {
    const QString message = AuthError(AuthError::Code::notConfigured).description();
    // The embedded default (no key) publishes it; a manager never configured does not, and the
    // forms show it all the same.
    for (const bool configured : {true, false}) {
        SCOPED_TRACE(configured ? "embedded default" : "never configured");
        if (configured) {
            scope.configure(server.baseUrl(), server.baseUrl(), QString());
            manager = testing::configuredManager(std::make_shared<LocalAuthClient>(*localDefaults));
        } else {
            manager = std::make_shared<AuthManager>();
        }
        // Has to be set in each round before any view is built, since the views connect to the
        // shared manager in their constructors.
        AuthManager::setShared(manager);
        // Sheets delete themselves on close: owned here through guarded pointers.
        QPointer<EmailSignInView> signIn = new EmailSignInView(Mode::signUp);
        signIn->emailField()->setText(QStringLiteral("ann@example.test"));
        signIn->passwordField()->setText(QStringLiteral("secret"));
        signIn->confirmPasswordField()->setText(QStringLiteral("secret"));
        signIn->submitButton()->click();
        EXPECT_TRUE(testing::waitUntil([&] { return signIn->errorLabel()->text() == message; }));
        // The sheet is never shown in this test, so isVisible() would be false whatever the form
        // did. isHidden() reports on the label itself.
        EXPECT_FALSE(signIn->errorLabel()->isHidden());
        // A failed attempt leaves the sheet open, so nothing else destroys it. Should it be gone
        // already, the guarded pointer is null and the delete does nothing.
        delete signIn.data();

        if (!configured) {
            // There is no e-mail sheet behind this view, so the test supplies the two callbacks
            // itself.
            QPointer<ForgotPasswordView> reset =
                new ForgotPasswordView(QStringLiteral("ann@example.test"), {[] { return false; }, [] {}});
            reset->sendButton()->click();
            EXPECT_TRUE(testing::waitUntil([&] { return reset->errorLabel()->text() == message; }));
            delete reset.data();
            LoginView login;
            login.guestButton()->click();
            EXPECT_TRUE(testing::waitUntil([&] { return !login.isStartingGuestSession(); }));
            // The guest press ends and its progress state clears, yet no message appears, in
            // contrast to the three forms, which show one for the same manager.
            EXPECT_EQ(login.errorMessage(), std::nullopt);
        }
        QPointer<UpgradeAccountSheet> upgrade = new UpgradeAccountSheet;
        upgrade->emailField()->setText(QStringLiteral("ann@example.test"));
        upgrade->passwordField()->setText(QStringLiteral("secret"));
        upgrade->confirmPasswordField()->setText(QStringLiteral("secret"));
        // The local client can start a guest session without a server, so the upgrade begins from
        // a real guest here. The sheet exists already and stays open because that user is
        // anonymous. In the other round there is no user at all, and the message must be the same.
        if (configured) {
            manager->signInAnonymously();
            ASSERT_TRUE(testing::waitUntil([&] { return manager->authState().isSignedIn(); }));
        }
        upgrade->saveButton()->click();
        EXPECT_TRUE(testing::waitUntil([&] { return upgrade->errorLabel()->text() == message; }));
        delete upgrade.data();
    }
}

TEST_F(SignInViews, SnapshotsOfTheScreenAndTheEmailSheets) {
    useManager();
    // Everything below only produces pictures and checks nothing, so without a folder to write to
    // the test is reported as skipped rather than passed.
    if (testing::viewSnapshotFolder().isEmpty())
        GTEST_SKIP() << "VELUMBRA_VIEW_SNAPSHOTS is not set";
    LoginView login;
    testing::snapshotView(login, QStringLiteral("login-view-idle"), QSize(480, 640));
    for (const Mode mode : {Mode::signIn, Mode::signUp}) {
        // Unique ownership works here because the sheet is never closed and so does not delete
        // itself.
        auto sheet = std::make_unique<EmailSignInView>(mode);
        sheet->emailField()->setText(QStringLiteral("ann@example.test"));
        sheet->passwordField()->setText(QStringLiteral("secret"));
        testing::snapshotView(*sheet, mode == Mode::signIn ? QStringLiteral("email-sign-in") : QStringLiteral("email-sign-up"),
                              sheet->size());
    }
}

// ---------------------------------------------------------------------------------------
// Footer

class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Kept in the order of the calls, which lets one comparison check both the addresses and which
    // link opened which.
    std::vector<QUrl> urls;
public Q_SLOTS:
    // Must be a slot, because QDesktopServices finds the handler by its name, "open", through the
    // meta-object system. Q_OBJECT in a source file is also why the generated .moc is included at
    // the end.
    void open(const QUrl& url) { urls.push_back(url); }
};

TEST(SignInFooter, LinksOpenTheirPagesAndColoursFollowTheAppearance) {
    UrlCatcher catcher;
    // Diverts https addresses to the catcher, so that following a link in the test does not start
    // a browser.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    AuthFooterView footer(AuthButtonsConfig::standard());
    EXPECT_EQ(footer.agreementLabel()->text(), QStringLiteral("By signing in, you agree to our"));
    EXPECT_EQ(footer.andLabel()->text(), QStringLiteral("and"));
    // The signal is emitted directly, with the label's markup as its argument. The addresses
    // caught below are still the palette's, so the footer does not open whatever the signal
    // carries.
    Q_EMIT footer.termsLink()->linkActivated(footer.termsLink()->text());
    Q_EMIT footer.privacyLink()->linkActivated(footer.privacyLink()->text());
    // The handler refers to a local object, so it is removed before that object goes out of scope.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    EXPECT_EQ(catcher.urls, (std::vector<QUrl>{BrandPalette::termsOfServiceURL(), BrandPalette::privacyPolicyURL()}));

    for (const auto& [appearance, secondary] :
         {std::pair{Appearance::light, QStringLiteral("#6b6b73")}, std::pair{Appearance::dark, QStringLiteral("#a1a1aa")}}) {
        // The same footer is kept through both rounds, so its labels have to recolour in place
        // when the theme changes.
        Theme::shared().setForcedAppearance(appearance);
        EXPECT_EQ(footer.agreementLabel()->palette().color(QPalette::WindowText).name(), secondary);
        EXPECT_EQ(footer.andLabel()->palette().color(QPalette::WindowText).name(), secondary);
        // The links carry their colour inside their markup and not in the palette, so the text is
        // searched. The value is the same in light and dark.
        for (QLabel* link : {footer.termsLink(), footer.privacyLink()})
            EXPECT_TRUE(link->text().contains(QLatin1String("color: #2563eb"))) << link->text().toStdString();
    }
    // The theme is shared by the whole process; without this reset, later tests would run in the
    // forced dark appearance.
    Theme::shared().setForcedAppearance(std::nullopt);

    // Another configuration changes the font everywhere, never the links' colour.
    AuthButtonsConfig larger = AuthButtonsConfig::standard();
    // The larger size is applied to a copy of the standard configuration and given to a second
    // footer, which leaves the first one as it was.
    larger.captionFont.setPixelSize(18);
    AuthFooterView big(larger);
    for (QLabel* label : {big.agreementLabel(), big.andLabel(), big.termsLink(), big.privacyLink()})
        EXPECT_EQ(label->font().pixelSize(), 18);
    EXPECT_TRUE(big.termsLink()->text().contains(QLatin1String("color: #2563eb")));
}

}  // namespace
}  // namespace velumbra

#include "sign_in_views_test.moc"

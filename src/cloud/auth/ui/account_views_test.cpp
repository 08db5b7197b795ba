// The account card, the password sheet, the profile button and its popover over a real auth
// manager (a scripted authentication client and a loopback identity server), with PNGs of
// every state.

#include "cloud/auth/ui/account_avatar_view.h"
#include "cloud/auth/ui/account_settings_section.h"
#include "cloud/auth/ui/password_change_sheet.h"
#include "cloud/auth/ui/user_profile_button.h"

#include "cloud/auth/testing/rest_auth_test_support.h"
#include "cloud/auth/testing/scripted_auth_client.h"
#include "ui/themed_label.h"
#include "ui/ui_test_support.h"
#include "view_snapshot.h"

#include <QBuffer>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <gtest/gtest.h>

namespace velumbra {
namespace {

// GoogleTest builds a new fixture for each test, so the in-memory keychain and both defaults start
// empty every time. Tests first call signInAs() or signedOutManager() to fill `manager`, then
// build the views on it.
class AccountViews : public ViewTest {
protected:
    // Puts back the shared manager found when the fixture was built, so one installed during a
    // test is not left for the next.
    void TearDown() override {
        AuthManager::setShared(previous);
        ViewTest::TearDown();
    }
    // A session left by an earlier run, restored by a new manager.
    void signInAs(std::optional<std::string> provider, std::optional<QString> name,
                  std::optional<QString> email = QStringLiteral("ann@example.test"), std::optional<QString> photo = {}) {
        // Tokens and profile must be stored before the manager is created: the check at the end
        // expects it to be signed in straight away, with no event processing in between.
        keychain->write(FirebaseRESTAuth::kKeychainService, FirebaseRESTAuth::kIdTokenAccount, "stored-id");
        keychain->write(FirebaseRESTAuth::kKeychainService, FirebaseRESTAuth::kRefreshTokenAccount, "stored-refresh");
        defaults->setValue(QStringLiteral("com.tovavelumbra.auth.userId"), QStringLiteral("ann-1"));
        // A missing value removes its key, because one test may call signInAs() several times on
        // the same defaults. In the provider table below, the last case would otherwise still read
        // "apple.com" from the case before it.
        const auto put = [this](const char* key, const std::optional<QString>& value) {
            if (value)
                defaults->setValue(QString::fromLatin1(key), *value);
            else
                defaults->remove(QString::fromLatin1(key));
        };
        put("com.tovavelumbra.auth.userEmail", email);
        put("com.tovavelumbra.auth.userDisplayName", name);
        put("com.tovavelumbra.auth.userPhotoURL", photo);
        put("com.tovavelumbra.auth.provider",
            provider ? std::optional(QString::fromStdString(*provider)) : std::nullopt);
        manager = testing::configuredManager(client);
        ASSERT_TRUE(manager->authState().isSignedIn());
    }
    // Does not sign anyone out: it builds a manager over whatever the keychain holds, so a caller
    // with a stored session has to remove the tokens first.
    void signedOutManager() { manager = testing::configuredManager(client); }
    // Several rounds, because handling one event can post another. It does not wait for the
    // network; tests that depend on a reply use waitUntil.
    static void settle() {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    // The order of these members matters. The scope is built from the server, the keychain and a
    // raw pointer to the defaults, so they must be declared before it; being destroyed in reverse
    // order, they also outlive it.
    testing::HttpTestServer server;
    std::shared_ptr<Keychain> keychain = Keychain::inMemory();
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    testing::RESTAuthScope scope{server.baseUrl(), server.baseUrl(), QStringLiteral("test-key"), keychain, defaults.get()};
    // Kept apart from `defaults`, which holds the stored session: this store is handed to the
    // popover and the profile button and carries the guest flag.
    std::unique_ptr<UserDefaults> appDefaults = UserDefaults::inMemory();
    std::shared_ptr<testing::ScriptedAuthClient> client = std::make_shared<testing::ScriptedAuthClient>();
    std::shared_ptr<AuthManager> manager;
    std::shared_ptr<AuthManager> previous = AuthManager::shared();
};

// Runs the card and the popover over the same stored session for each provider, so the two cannot
// drift apart in how they name it.
TEST_F(AccountViews, TheCardAndPopoverNameTheProviderAndOfferThePasswordBlockToEmailAccountsOnly) {
    // "Email" and "Unknown" share the envelope symbol but differ in the password block, so the
    // block cannot be decided from the symbol.
    const struct {
        std::optional<std::string> stored;
        const char* name;
        const char* symbol;
        bool passwordBlock;
    } cases[] = {{"password", "Email", "envelope.fill", true},
                 {"google.com", "Google", "g.circle.fill", false},
                 {"apple.com", "Apple", "apple.logo", false},
                 {std::nullopt, "Unknown", "envelope.fill", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round replaces the manager. The card and popover of the round before are already
        // destroyed, as they live inside the loop body.
        signInAs(c.stored, QStringLiteral("ann"));
        AccountSettingsSection card(manager);
        card.resize(432, 300);
        card.show();
        EXPECT_EQ(card.providerLabel()->text(), QString::fromLatin1(c.name));
        EXPECT_EQ(card.providerSymbol(), QString::fromLatin1(c.symbol));
        // isVisibleTo asks whether the block would show along with the card, so the answer depends
        // on the card's own choice and not on the state of the window.
        EXPECT_EQ(card.passwordBlock()->isVisibleTo(&card), c.passwordBlock);
        // The avatar capitalises the first letter of "ann", while the label keeps the name as
        // stored.
        EXPECT_EQ(card.avatar()->letter(), QStringLiteral("A"));
        EXPECT_EQ(card.nameLabel()->text(), QStringLiteral("ann"));
        UserProfilePopover popover(manager, *appDefaults, {});
        EXPECT_EQ(popover.content(), UserProfilePopover::Content::signedIn);
        EXPECT_EQ(popover.providerText(), QString::fromLatin1(c.name));
        EXPECT_EQ(popover.providerSymbol(), QString::fromLatin1(c.symbol));
    }
}

TEST_F(AccountViews, ANamelessAddresslessUserReadsNoNameSetNoEmailAndAQuestionMark) {
    // The address has to be left out explicitly, since the parameter defaults to one.
    signInAs(std::nullopt, std::nullopt, std::nullopt);
    AccountSettingsSection card(manager);
    card.show();
    EXPECT_EQ(card.avatar()->letter(), QStringLiteral("?"));
    EXPECT_EQ(card.nameLabel()->text(), QStringLiteral("No name set"));
    EXPECT_EQ(card.emailLabel()->text(), QStringLiteral("No email"));
    EXPECT_FALSE(card.notSignedInLabel()->isVisibleTo(&card));
    UserProfilePopover popover(manager, *appDefaults, {});
    EXPECT_EQ(popover.nameText(), QStringLiteral("No name set"));
    // The popover leaves the address empty where the card writes "No email".
    EXPECT_TRUE(popover.emailText().isEmpty());
    EXPECT_EQ(popover.avatar()->letter(), QStringLiteral("?"));

    // The reset confirmation of a user without an address.
    card.confirmPasswordReset();
    // Stops the test here if no alert was opened, as the next lines dereference it.
    ASSERT_NE(card.resetConfirmation(), nullptr);
    EXPECT_EQ(card.resetConfirmation()->windowTitle(), QStringLiteral("Reset Password"));
    EXPECT_EQ(card.resetConfirmation()->text(), QStringLiteral("Reset Password"));
    // With no address to name, the message falls back to "your email".
    EXPECT_EQ(card.resetConfirmation()->informativeText(), QStringLiteral("A password reset email will be sent to your email."));
    // Closed without pressing the send button, so no reset is requested.
    card.resetConfirmation()->close();

    // "Sign Out" empties the card.
    card.signOutButton()->click();
    // Lets the events behind the sign-out run before the card is checked.
    settle();
    EXPECT_FALSE(manager->authState().isSignedIn());
    EXPECT_TRUE(card.notSignedInLabel()->isVisibleTo(&card));
}

// A guest has no provider: the card says it is signed in as a guest and what that means, and
// the popover names it; an account with a provider shows no such note.
TEST_F(AccountViews, AGuestReadsGuestWithWhatAGuestIsAndAnAccountDoesNot) {
    signInAs("password", QStringLiteral("ann"));
    {
        // The inner scope destroys this card before the manager it watches is signed out and
        // replaced.
        AccountSettingsSection card(manager);
        card.show();
        EXPECT_EQ(card.signedInLabel()->text(), QStringLiteral("Signed in with"));
        EXPECT_FALSE(card.guestNote()->isVisibleTo(&card));
    }
    (void)manager->signOut();
    // The tokens are removed by hand so that the next manager finds no session to restore,
    // whatever signOut() left in the keychain.
    keychain->remove(FirebaseRESTAuth::kKeychainService, FirebaseRESTAuth::kIdTokenAccount);
    keychain->remove(FirebaseRESTAuth::kKeychainService, FirebaseRESTAuth::kRefreshTokenAccount);
    signedOutManager();
    manager->signInAnonymously();
    // Anonymous sign-in may finish only after the call returns, so the test waits for the state
    // before it reads the user.
    ASSERT_TRUE(testing::waitUntil([&] { return manager->authState().isSignedIn(); }));
    ASSERT_TRUE(manager->currentUser()->isAnonymous);
    AccountSettingsSection card(manager);
    card.resize(432, 400);
    card.show();
    settle();
    EXPECT_EQ(card.signedInLabel()->text(), QStringLiteral("Signed in as"));
    EXPECT_EQ(card.providerLabel()->text(), QStringLiteral("Guest"));
    EXPECT_EQ(card.providerSymbol(), QStringLiteral("person.fill"));
    ASSERT_TRUE(card.guestNote()->isVisibleTo(&card));
    // Only the opening words are pinned; the rest of the note can be reworded without touching
    // this test.
    EXPECT_TRUE(card.guestNote()->text().startsWith(QStringLiteral("A guest account has no e-mail or password")));
    UserProfilePopover popover(manager, *appDefaults, {});
    EXPECT_EQ(popover.providerText(), QStringLiteral("Guest"));
}

// One card goes through four saves in a row, and each step starts from the state the one before
// left, so their order cannot be changed.
TEST_F(AccountViews, SaveSendsOnlyWhatChangedAndAFailedNameKeepsTheEditorAndThePhoto) {
    signInAs("password", QStringLiteral("Ann"), QStringLiteral("ann@example.test"),
             QStringLiteral("https://example.test/ann.jpg"));
    AccountSettingsSection card(manager);
    card.resize(432, 360);
    card.show();
    testing::snapshotView(card, QStringLiteral("velumbra_account_card_viewing"), QSize(432, 300));

    // Unchanged (white space around the same texts): no request, the editor closes.
    card.editButton()->click();
    EXPECT_EQ(card.nameField()->text(), QStringLiteral("Ann"));
    EXPECT_EQ(card.photoField()->text(), QStringLiteral("https://example.test/ann.jpg"));
    testing::snapshotView(card, QStringLiteral("velumbra_account_card_editing"), QSize(432, 360));
    // Padding is ignored in the comparison: "  Ann " counts as the stored "Ann", so the plan has
    // no name to send.
    card.nameField()->setText(QStringLiteral("  Ann "));
    card.saveButton()->click();
    settle();
    EXPECT_FALSE(card.isEditing());
    // The closed editor alone would not prove that nothing was sent; the empty request list does.
    EXPECT_TRUE(server.requests().empty());

    // A refused name: the editor stays with its texts, the photo is not touched.
    card.editButton()->click();
    card.nameField()->setText(QStringLiteral("Anna"));
    // Both fields now differ from the profile, so the plan holds a name and a photo change. The
    // photo has to stay because the name fails first, not because it was unchanged.
    card.photoField()->setText(QString());
    // Replies are queued before the click, so the server has its answer ready when the request
    // arrives.
    server.reply(400, R"({"error":{"code":400,"message":"PROFILE_REFUSED"}})");
    card.saveButton()->click();
    // The name request is still under way right after the click, as no events have been processed
    // yet. This is the moment to see the saving state.
    EXPECT_TRUE(card.isSaving());
    EXPECT_FALSE(card.saveButton()->isEnabled());
    ASSERT_TRUE(testing::waitUntil([&] { return !card.isSaving(); }));
    EXPECT_TRUE(card.isEditing());
    EXPECT_TRUE(card.saveButton()->isEnabled());
    EXPECT_EQ(card.nameField()->text(), QStringLiteral("Anna"));
    // The manager still holds the old photo and name although the fields say otherwise: the
    // refused name stopped the save before the photo step.
    EXPECT_EQ(manager->currentUser()->photoURL, QUrl(QStringLiteral("https://example.test/ann.jpg")));
    EXPECT_EQ(manager->currentUser()->displayName, "Ann");

    // Emptied photo with the same name: the photo goes, no request is made.
    server.clearRequests();
    // The editor is still open from the refused save and its photo field is still empty, so
    // putting the name back leaves the photo as the only change.
    card.nameField()->setText(QStringLiteral("Ann"));
    card.saveButton()->click();
    ASSERT_TRUE(testing::waitUntil([&] { return !card.isEditing(); }));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(manager->currentUser()->photoURL, std::nullopt);
    EXPECT_EQ(card.avatar()->letter(), QStringLiteral("A"));
    EXPECT_FALSE(card.avatar()->showsPhoto());

    // A new name goes to the identity service and shows.
    card.editButton()->click();
    // The spaces are trimmed before sending: the request body checked below carries "Anna" without
    // them.
    card.nameField()->setText(QStringLiteral(" Anna "));
    server.reply(200, R"({"localId":"ann-1","displayName":"Anna"})");
    card.saveButton()->click();
    ASSERT_TRUE(testing::waitUntil([&] { return !card.isEditing(); }));
    ASSERT_EQ(server.requests().size(), 1u);
    // indexOf gives -1 when the text is not found, so this checks that the body contains the new
    // name.
    EXPECT_NE(server.requests().front().body.indexOf("\"displayName\":\"Anna\""), -1);
    EXPECT_EQ(card.nameLabel()->text(), QStringLiteral("Anna"));
}

// Works on the sheet directly, without the card. The first half checks the feedback while typing,
// the second half a refused and then an accepted change against the identity server.
TEST_F(AccountViews, PasswordSheetRatesComparesAndShowsTheManagersFailureThenSuccess) {
    signInAs("password", QStringLiteral("Ann"));
    PasswordChangeSheet sheet(manager);
    sheet.show();
    EXPECT_EQ(sheet.size(), QSize(400, 420));
    // Empty fields give no rating and no comparison, rather than "Weak" or "Passwords match".
    EXPECT_TRUE(sheet.strengthText().isEmpty());
    EXPECT_TRUE(sheet.matchText().isEmpty());
    EXPECT_FALSE(sheet.changeButton()->isEnabled());

    // Four characters of four kinds rate "Medium" although they are too few; the missing length is
    // reported separately, by the hint.
    sheet.newField()->setText(QStringLiteral("Ab1!"));
    EXPECT_EQ(sheet.strengthText(), QStringLiteral("Medium"));
    EXPECT_EQ(sheet.strengthHint(), QStringLiteral("(min 6 characters)"));
    // Six characters just meet the minimum, so the hint goes away, but a single kind of character
    // rates only "Weak".
    sheet.newField()->setText(QStringLiteral("abcdef"));
    EXPECT_EQ(sheet.strengthText(), QStringLiteral("Weak"));
    EXPECT_TRUE(sheet.strengthHint().isEmpty());
    testing::snapshotView(sheet, QStringLiteral("velumbra_password_sheet_weak"));
    // The trailing space must count as a difference: passwords are compared as typed, without the
    // trimming that the card's name field gets.
    sheet.confirmField()->setText(QStringLiteral("abcdef "));
    EXPECT_EQ(sheet.matchText(), QStringLiteral("Passwords do not match"));
    EXPECT_EQ(sheet.confirmBorder(), ColorToken::danger);
    testing::snapshotView(sheet, QStringLiteral("velumbra_password_sheet_mismatch"));
    // Ten characters with upper and lower case, a digit and a symbol reach "Strong".
    sheet.newField()->setText(QStringLiteral("Abcdefg1!x"));
    sheet.confirmField()->setText(QStringLiteral("Abcdefg1!x"));
    EXPECT_EQ(sheet.strengthText(), QStringLiteral("Strong"));
    EXPECT_EQ(sheet.matchText(), QStringLiteral("Passwords match"));
    EXPECT_EQ(sheet.confirmBorder(), ColorToken::success);
    EXPECT_FALSE(sheet.changeButton()->isEnabled());  // no current password yet
    sheet.currentField()->setText(QStringLiteral("old-pass"));
    EXPECT_TRUE(sheet.changeButton()->isEnabled());
    testing::snapshotView(sheet, QStringLiteral("velumbra_password_sheet_strong"));

    // The identity service refuses the current password: the banner shows its text.
    server.reply(400, R"({"error":{"code":400,"message":"INVALID_LOGIN_CREDENTIALS"}})");
    sheet.changeButton()->click();
    // The change waits for the server, so the busy state can be seen before events are processed.
    EXPECT_TRUE(sheet.isChanging());
    EXPECT_FALSE(sheet.changeButton()->isEnabled());
    ASSERT_TRUE(testing::waitUntil([&] { return !sheet.isChanging(); }));
    EXPECT_EQ(sheet.errorMessage(), QStringLiteral("Invalid credentials provided."));
    // The typed password survives the failure, which lets the second attempt below press the
    // button again without filling the fields in.
    EXPECT_EQ(sheet.currentField()->text(), QStringLiteral("old-pass"));
    // Just one request: the current password is checked first, and its refusal keeps the new one
    // from being sent.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_NE(server.requests().front().body.indexOf("\"password\":\"old-pass\""), -1);

    // A second attempt clears the banner when it starts, then succeeds.
    server.clearRequests();
    // A successful change takes two requests, answered in this order: the check of the current
    // password, then the change itself.
    server.reply(200, R"({"localId":"ann-1","email":"ann@example.test","idToken":"id-2","refreshToken":"r-2"})");
    server.reply(200, R"({"localId":"ann-1","idToken":"id-3","refreshToken":"r-3"})");
    sheet.changeButton()->click();
    // Checked before any events run, so it is the start of the attempt that clears the banner and
    // not its success.
    EXPECT_FALSE(sheet.errorMessage().has_value());
    ASSERT_TRUE(testing::waitUntil([&] { return sheet.showsSuccess(); }));
    ASSERT_EQ(server.requests().size(), 2u);
    // The last request is the change, so it is the one that must carry the new password.
    EXPECT_NE(server.requests().back().body.indexOf("\"password\":\"Abcdefg1!x\""), -1);
    EXPECT_TRUE(sheet.doneButton()->isVisibleTo(&sheet));
    EXPECT_FALSE(sheet.changeButton()->isVisibleTo(&sheet));
    EXPECT_FALSE(sheet.cancelButton()->isVisibleTo(&sheet));
    testing::snapshotView(sheet, QStringLiteral("velumbra_password_sheet_success"));
    sheet.doneButton()->click();
    EXPECT_FALSE(sheet.isVisible());
}

// Walks one button through the popover's three contents. A signed-in user comes first, then the
// guest flag, and "Not signed in" is left when neither applies.
TEST_F(AccountViews, PopoverVariantsAndTheButtonsAvatar) {
    // The long address checks that the popover keeps its set width, which is compared below,
    // instead of growing with the text.
    signInAs("password", QStringLiteral("ann"), QStringLiteral("ann.with.a.rather.long.address@example.test"));
    UserProfileButton button(manager, *appDefaults, {});
    EXPECT_EQ(button.toolTip(), QStringLiteral("Account"));
    EXPECT_EQ(button.avatar()->letter(), QStringLiteral("A"));
    EXPECT_FALSE(button.avatar()->isOutlined());
    button.show();
    button.click();
    ASSERT_TRUE(button.popover());
    UserProfilePopover* popover = button.popover();
    EXPECT_EQ(popover->width(), UserProfilePopover::kWidth);
    ASSERT_NE(popover->settingsRow(), nullptr);
    EXPECT_EQ(popover->settingsRow()->text(), QStringLiteral("Account Settings..."));
    testing::snapshotView(*popover, QStringLiteral("velumbra_profile_popover_signed_in"));
    // A guest flag does not hide a signed-in user.
    appDefaults->setValue(QStringLiteral("isGuestMode"), true);
    // The flag was set while this popover was open, so it is closed and opened again to read the
    // content anew.
    popover->close();
    settle();

    // Sign Out from the popover closes it and signs out.
    button.click();
    ASSERT_TRUE(button.popover());
    EXPECT_EQ(button.popover()->content(), UserProfilePopover::Content::signedIn);
    // Signing out closes the popover and may delete it. The guarded pointer turns null in that
    // case, and the check below accepts either a deleted or a hidden one.
    QPointer<UserProfilePopover> open = button.popover();
    open->signOutRow()->click();
    settle();
    EXPECT_FALSE(manager->authState().isSignedIn());
    EXPECT_TRUE(open.isNull() || !open->isVisible());
    // The button's own avatar follows the sign-out without the popover being opened again.
    EXPECT_EQ(button.avatar()->letter(), QStringLiteral("?"));

    // Guest flag without a user: the guest notice; "Sign In" clears the flag and closes.
    button.click();
    ASSERT_TRUE(button.popover());
    // The flag set earlier takes effect now that there is no user.
    EXPECT_EQ(button.popover()->content(), UserProfilePopover::Content::guest);
    EXPECT_EQ(button.popover()->nameText(), QStringLiteral("Guest Mode"));
    testing::snapshotView(*button.popover(), QStringLiteral("velumbra_profile_popover_guest"));
    button.popover()->signInRow()->click();
    settle();
    EXPECT_FALSE(appDefaults->boolValue(QStringLiteral("isGuestMode"), true));
    button.click();
    ASSERT_TRUE(button.popover());
    // With the flag cleared and no user, the third content remains.
    EXPECT_EQ(button.popover()->content(), UserProfilePopover::Content::notSignedIn);
    EXPECT_EQ(button.popover()->nameText(), QStringLiteral("Not signed in"));
    testing::snapshotView(*button.popover(), QStringLiteral("velumbra_profile_popover_not_signed_in"));
    button.popover()->close();
}

TEST_F(AccountViews, APresentButEmptyNameShowsNoLetterAndSettingsOpenAfterThePopoverClosed) {
    // QString() is passed as a present value, so an empty name is stored. It gives an empty
    // letter, whereas a missing name gives "?".
    signInAs("password", QString());
    // Gets one entry for each call of the settings callback, so it shows both how often it ran and
    // whether the popover was still open.
    std::vector<bool> popoverOpenWhenSettingsRan;
    // The callback asks the very button it is handed to, so it reads it through a pointer that is
    // filled in after construction and before the first click.
    UserProfileButton* button = nullptr;
    UserProfileButton owned(manager, *appDefaults, [&] { popoverOpenWhenSettingsRan.push_back(button->isShowingPopover()); });
    button = &owned;
    EXPECT_EQ(owned.avatar()->letter(), QString());
    owned.show();
    owned.click();
    ASSERT_TRUE(owned.popover());
    owned.popover()->settingsRow()->click();
    // The click itself must not run the callback; it comes later, once events are processed and
    // the popover has closed.
    EXPECT_TRUE(popoverOpenWhenSettingsRan.empty());
    ASSERT_TRUE(testing::waitUntil([&] { return !popoverOpenWhenSettingsRan.empty(); }));
    // Exactly one entry, and false: the callback ran once, with no popover showing.
    EXPECT_EQ(popoverOpenWhenSettingsRan, std::vector<bool>{false});
}

// The avatar's photo through the shared loader on a loopback server: shown when it loads; a
// 404, an oversized body, a file URL or a fetch still under way leave the letter.
TEST_F(AccountViews, PhotosShowWhenTheyLoadAndTheLetterStaysOtherwise) {
    // A plain red image, so the pixel in the middle of the avatar tells the photo apart from the
    // letter and its background.
    QImage red(8, 8, QImage::Format_RGB32);
    red.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    red.save(&buffer, "PNG");

    // A server of its own, so the request counts below cover photos only. It is declared before
    // the avatar and thus outlives it, even with the last fetch unanswered.
    testing::HttpTestServer photos;
    const auto userWithPhoto = [](const QString& url) {
        User user;
        user.id = "u";
        user.displayName = "Ann";
        user.photoURL = QUrl(url);
        return user;
    };
    AccountAvatarView avatar(48, 20, AccountAvatarView::Outline::withPhotoURL);
    photos.reply(200, png, "image/png");
    avatar.setUser(userWithPhoto(photos.baseUrl() + QStringLiteral("/ok.png")));
    ASSERT_TRUE(testing::waitUntil([&] { return avatar.showsPhoto(); }));
    EXPECT_TRUE(avatar.isOutlined());
    // The middle is taken from the grabbed image and not from the avatar's 48 points, because a
    // high-density screen yields a larger image.
    const QImage shown = avatar.grab().toImage();
    EXPECT_EQ(shown.pixelColor(shown.width() / 2, shown.height() / 2), QColor(Qt::red));

    photos.reply(404, "missing", "text/plain");
    avatar.setUser(userWithPhoto(photos.baseUrl() + QStringLiteral("/missing.png")));
    // The earlier photo goes as soon as the new user is set, before the server has answered;
    // otherwise one user's picture would show for another.
    EXPECT_FALSE(avatar.showsPhoto());
    // A failed load leaves nothing visible to wait for, so the test waits until the server has
    // seen the request and then lets the reply be handled. The counts add up: this is the second
    // request.
    ASSERT_TRUE(testing::waitUntil([&] { return photos.requests().size() == 2; }));
    settle();
    EXPECT_FALSE(avatar.showsPhoto());

    // The body starts with the valid image and is padded with 6 MiB of zeros, so it is the size
    // that has to keep the photo out, not broken image data.
    photos.reply(200, png + QByteArray(6 * 1024 * 1024, '\0'), "image/png");
    avatar.setUser(userWithPhoto(photos.baseUrl() + QStringLiteral("/huge.png")));
    ASSERT_TRUE(testing::waitUntil([&] { return photos.requests().size() == 3; }));
    settle();
    EXPECT_FALSE(avatar.showsPhoto());

    avatar.setUser(userWithPhoto(QStringLiteral("file:///etc/hostname")));
    settle();
    EXPECT_FALSE(avatar.showsPhoto());
    // Still three: the file URL led to no request on the photo server.
    EXPECT_EQ(photos.requests().size(), 3u);

    // The fetch stays open to the end of the test, which shows that the letter is there while
    // loading and not only after a failure.
    photos.neverReply();
    avatar.setUser(userWithPhoto(photos.baseUrl() + QStringLiteral("/stalled.png")));
    ASSERT_TRUE(testing::waitUntil([&] { return photos.requests().size() == 4; }));
    settle();
    EXPECT_FALSE(avatar.showsPhoto());
    EXPECT_EQ(avatar.letter(), QStringLiteral("A"));
}

}  // namespace
}  // namespace velumbra

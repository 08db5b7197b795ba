/*
 * Builds a settings card that shows the signed-in user and lets them edit the name and photo URL,
 * reset or change a password, and sign out. The constructor creates the widgets once; from then on
 * refresh() alone decides what is visible, reading the auth manager and the isEditing_ and
 * isSaving_ flags. Button clicks change a flag or call the manager, and the manager's
 * authStateChanged signal leads back into refresh(). Replies that arrive later go through a
 * QPointer, because the card may be gone by then.
 */
#include "cloud/auth/ui/account_settings_section.h"

#include "cloud/auth/auth_manager.h"
#include "cloud/auth/ui/account_avatar_view.h"
#include "cloud/auth/ui/account_rules.h"
#include "cloud/auth/ui/password_change_sheet.h"
#include "ui/alert_box.h"
#include "ui/button_style.h"
#include "ui/theme.h"
#include "ui/themed_label.h"
#include "ui/view_factories.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace velumbra {

namespace {

// Also the number of slots in providerIcons_ in the header, which is written there as a plain 4;
// the constructor's loop fills that array up to this count, so both must change together.
constexpr int kProviderCount = 4;
const QString kAccountProviderSymbols[kProviderCount] = {QStringLiteral("apple.logo"), QStringLiteral("g.circle.fill"),
                                                         QStringLiteral("envelope.fill"), QStringLiteral("person.fill")};

// Buttons inside a QDialog are auto-default unless told otherwise, and Return in a line edit would
// then click one of them. Turning that off keeps Return in the name or photo field from triggering
// a button.
QPushButton* accountCardButton(const QString& title, VelumbraButtonStyle::Style style, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setAutoDefault(false);
    VelumbraButtonStyle(style).apply(button);
    return button;
}

// The colours are written into the style sheet as fixed #AARRGGBB text, so the field does not
// follow the theme by itself; this has to run again after each appearance change.
void styleAccountField(QLineEdit* field) {
    field->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3;"
                                        " border-radius: 6px; padding: 8px; }")
                             .arg(themeColor(ColorToken::surface).name(QColor::HexArgb),
                                  themeColor(ColorToken::textPrimary).name(QColor::HexArgb),
                                  themeColor(ColorToken::border).name(QColor::HexArgb)));
}

// A caption over a plain field on the input background; Return does not save.
QLineEdit* addAccountField(QVBoxLayout* column, const QString& label, const QString& placeholder, QWidget* owner) {
    auto* block = new QVBoxLayout;
    block->setSpacing(2);
    block->addWidget(new ThemedLabel(label, FontToken::caption, ColorToken::textTertiary, owner));
    auto* field = new QLineEdit(owner);
    field->setAccessibleName(label);
    field->setPlaceholderText(placeholder);
    field->setFont(themeFont(FontToken::body));
    styleAccountField(field);
    // The field is also the context object of the connection, so Qt drops the connection when the
    // field is destroyed and the captured pointer is not used after that.
    QObject::connect(&Theme::shared(), &Theme::appearanceChanged, field, [field] { styleAccountField(field); });
    block->addWidget(field);
    column->addLayout(block);
    return field;
}

}  // namespace

// A null manager falls back to the shared one, so the rest of the class uses auth_ without a null
// check. Holding it as a shared_ptr keeps the manager alive as long as the card.
AccountSettingsSection::AccountSettingsSection(std::shared_ptr<AuthManager> auth, QWidget* parent)
    : SettingsSection(QStringLiteral("Account"), parent), auth_(auth ? std::move(auth) : AuthManager::shared()) {
    notSignedIn_ = new ThemedLabel(QStringLiteral("Not signed in"), FontToken::body, ColorToken::textSecondary, this);
    contentLayout()->addWidget(notSignedIn_);

    // Everything meant for a signed-in user sits under this one widget, so refresh() can swap it
    // against the "Not signed in" label with a single call.
    body_ = new QWidget(this);
    auto* body = new QVBoxLayout(body_);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(12);

    auto* profile = new QHBoxLayout;
    profile->setSpacing(12);
    avatar_ = new AccountAvatarView(48, 20, AccountAvatarView::Outline::always, body_);
    profile->addWidget(avatar_, 0, Qt::AlignTop);

    // display_ and editor_ share the same place and stretch in the row. Hidden widgets take no
    // room in a layout, so showing one and hiding the other swaps them without moving the avatar
    // or the buttons.
    display_ = new QWidget(body_);
    auto* display = new QVBoxLayout(display_);
    display->setContentsMargins(0, 0, 0, 0);
    display->setSpacing(4);
    name_ = new ThemedLabel(QString(), FontToken::headline, ColorToken::textPrimary, display_);
    email_ = new ThemedLabel(QString(), FontToken::body, ColorToken::textSecondary, display_);
    display->addWidget(name_);
    display->addWidget(email_);
    profile->addWidget(display_, 1, Qt::AlignTop);

    editor_ = new QWidget(body_);
    auto* editor = new QVBoxLayout(editor_);
    editor->setContentsMargins(0, 0, 0, 0);
    editor->setSpacing(8);
    nameField_ = addAccountField(editor, QStringLiteral("Display Name"), QStringLiteral("Display Name"), editor_);
    photoField_ = addAccountField(editor, QStringLiteral("Photo URL"), QStringLiteral("https://example.com/photo.jpg"),
                                  editor_);
    // A read-only copy of the address: the label in display_ is hidden while the editor is open.
    editorEmail_ = new ThemedLabel(QString(), FontToken::caption, ColorToken::textTertiary, editor_);
    editor->addWidget(editorEmail_);
    profile->addWidget(editor_, 1, Qt::AlignTop);

    edit_ = accountCardButton(QStringLiteral("Edit"), VelumbraButtonStyle::Style::secondary, body_);
    cancel_ = accountCardButton(QStringLiteral("Cancel"), VelumbraButtonStyle::Style::ghost, body_);
    save_ = accountCardButton(QStringLiteral("Save"), VelumbraButtonStyle::Style::primary, body_);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addWidget(edit_);
    buttons->addWidget(cancel_);
    buttons->addWidget(save_);
    profile->addLayout(buttons);
    // setAlignment looks the layout up among the row's items, so it has to come after addLayout.
    profile->setAlignment(buttons, Qt::AlignTop);
    body->addLayout(profile);

    body->addWidget(new Divider(body_));
    auto* providerRow = new QHBoxLayout;
    signedInWith_ = new ThemedLabel(QStringLiteral("Signed in with"), FontToken::body, ColorToken::textSecondary, body_);
    providerRow->addWidget(signedInWith_);
    providerRow->addStretch();
    auto* providerName = new QHBoxLayout;
    providerName->setSpacing(4);
    // Every icon is created up front, in the order of the symbol table; refresh() then shows the
    // one whose table entry matches the provider.
    for (int i = 0; i < kProviderCount; ++i) {
        providerIcons_[i] = new SymbolView(kAccountProviderSymbols[i], 13, ColorToken::textPrimary, body_);
        providerName->addWidget(providerIcons_[i]);
    }
    provider_ = new ThemedLabel(QString(), FontToken::body, ColorToken::textPrimary, body_);
    providerName->addWidget(provider_);
    providerRow->addLayout(providerName);
    body->addLayout(providerRow);
    guestNote_ = new ThemedLabel(QStringLiteral("A guest account has no e-mail or password: your shows belong to this "
                                                "sign-in on this device. Save your work to an account to keep them "
                                                "after signing out."),
                                 FontToken::caption, ColorToken::textTertiary, body_);
    guestNote_->setWordWrap(true);
    body->addWidget(guestNote_);

    // The block brings its own divider, so hiding it for other kinds of account leaves no stray
    // line behind.
    passwordBlock_ = new QWidget(body_);
    auto* password = new QVBoxLayout(passwordBlock_);
    password->setContentsMargins(0, 0, 0, 0);
    password->setSpacing(12);
    password->addWidget(new Divider(passwordBlock_));
    auto* passwordStack = new QVBoxLayout;
    passwordStack->setSpacing(8);
    // SectionHeader draws the caption-strong, tertiary, tracked label this block asks for.
    passwordStack->addWidget(new SectionHeader(QStringLiteral("Password"), passwordBlock_));
    auto* passwordButtons = new QHBoxLayout;
    passwordButtons->setSpacing(8);
    changePassword_ = accountCardButton(QStringLiteral("Change Password"), VelumbraButtonStyle::Style::secondary, passwordBlock_);
    sendReset_ = accountCardButton(QStringLiteral("Send Reset Email"), VelumbraButtonStyle::Style::ghost, passwordBlock_);
    passwordButtons->addWidget(changePassword_);
    passwordButtons->addWidget(sendReset_);
    passwordButtons->addStretch();
    passwordStack->addLayout(passwordButtons);
    password->addLayout(passwordStack);
    body->addWidget(passwordBlock_);

    body->addWidget(new Divider(body_));
    signOut_ = accountCardButton(QStringLiteral("Sign Out"), VelumbraButtonStyle::Style::danger, body_);
    body->addWidget(signOut_, 0, Qt::AlignRight);
    contentLayout()->addWidget(body_);

    connect(edit_, &QPushButton::clicked, this, &AccountSettingsSection::beginEditing);
    connect(cancel_, &QPushButton::clicked, this, &AccountSettingsSection::cancelEditing);
    connect(save_, &QPushButton::clicked, this, &AccountSettingsSection::save);
    connect(changePassword_, &QPushButton::clicked, this, [this] {
        // The QPointer turns null when the sheet is destroyed; as long as one exists, further
        // clicks do nothing.
        if (passwordSheet_)
            return;
        // A new sheet each time, so it starts from empty fields.
        passwordSheet_ = new PasswordChangeSheet(auth_, window());
        passwordSheet_->open();
    });
    connect(sendReset_, &QPushButton::clicked, this, &AccountSettingsSection::confirmPasswordReset);
    // The return value is not used here. The card changes to "Not signed in" when authStateChanged
    // runs refresh().
    connect(signOut_, &QPushButton::clicked, this, [this] { (void)auth_->requestSignOut(); });
    connect(auth_.get(), &AuthManager::authStateChanged, this, &AccountSettingsSection::refresh);
    // The signal only tells of later changes, so the first state is read here, once all the
    // widgets refresh() touches exist.
    refresh();
}

AccountSettingsSection::~AccountSettingsSection() = default;

// Derived afresh from the provider's display name, by the same rule refresh() uses to pick the
// icon, for instance "g.circle.fill" for "Google".
QString AccountSettingsSection::providerSymbol() const {
    return account_rules::providerSymbol(auth_->providerDisplayName());
}

// Can be called at any time and any number of times, since it derives everything from the manager
// and the two flags. It leaves nameField_ and photoField_ alone, so a state change during editing
// does not overwrite what the user has typed.
void AccountSettingsSection::refresh() {
    const auto user = auth_->currentUser();
    notSignedIn_->setVisible(!user);
    body_->setVisible(user.has_value());
    // The lines below read the user directly, so they must stay behind this return.
    if (!user)
        return;
    avatar_->setUser(user);
    // The placeholder text stands for a missing name only; a name that is present but empty is
    // shown as it is. The e-mail below follows the same rule.
    name_->setText(user->displayName ? QString::fromStdString(*user->displayName) : QStringLiteral("No name set"));
    const QString email = user->email ? QString::fromStdString(*user->email) : QStringLiteral("No email");
    email_->setText(email);
    editorEmail_->setText(email);
    display_->setVisible(!isEditing_);
    editor_->setVisible(isEditing_);
    edit_->setVisible(!isEditing_);
    cancel_->setVisible(isEditing_);
    save_->setVisible(isEditing_);
    // Save stays visible but disabled during a save; finish() in save() clears the flag and
    // refreshes to enable it again.
    save_->setEnabled(!isSaving_);
    const QString provider = auth_->providerDisplayName();
    provider_->setText(provider);
    signedInWith_->setText(user->isAnonymous ? QStringLiteral("Signed in as") : QStringLiteral("Signed in with"));
    guestNote_->setVisible(user->isAnonymous);
    const QString symbol = account_rules::providerSymbol(provider);
    // For "Google" the symbol is "g.circle.fill", so the icon at index 1 is shown and the other
    // three are hidden. A symbol outside the table would leave no icon visible.
    for (int i = 0; i < kProviderCount; ++i)
        providerIcons_[i]->setVisible(kAccountProviderSymbols[i] == symbol);
    passwordBlock_->setVisible(auth_->isEmailPasswordUser());
}

// Fills the fields from the manager's user on each opening, so text left over from a cancelled
// edit does not come back. A missing name gives an empty field, not the "No name set" text of the
// label, which could otherwise be saved as a name.
void AccountSettingsSection::beginEditing() {
    const auto user = auth_->currentUser();
    nameField_->setText(user && user->displayName ? QString::fromStdString(*user->displayName) : QString());
    photoField_->setText(user && user->photoURL ? user->photoURL->toString() : QString());
    isEditing_ = true;
    refresh();
}

// Only drops the flag; the typed texts stay in the hidden fields until beginEditing() overwrites
// them.
void AccountSettingsSection::cancelEditing() {
    isEditing_ = false;
    refresh();
}

// Compares the fields with the current user and sends only the differences, name first. If "Ann"
// becomes "Anna" and the photo is unchanged, the plan holds just a displayName: updateProfile
// runs, its success calls savePhoto, which finds no photoURL and ends in finish(true).
void AccountSettingsSection::save() {
    // The disabled button already blocks a second click, but save() is public and can be called
    // directly.
    if (isSaving_)
        return;
    isSaving_ = true;
    const auto plan = account_rules::profileSavePlan(auth_->currentUser(), nameField_->text(), photoField_->text());
    // The reply to updateProfile may come after the card is destroyed, so the callbacks capture
    // this guarded pointer and not the raw one.
    QPointer<AccountSettingsSection> self(this);
    // Every path of a save ends here. The saving flag is cleared either way, but the editor closes
    // only on success, so after a failure the user still has the typed texts.
    const auto finish = [self](bool ok) {
        if (!self)
            return;
        self->isSaving_ = false;
        if (ok)
            self->isEditing_ = false;
        self->refresh();
    };
    // The photo only after the name went through: a failed name leaves the photo as it was.
    const auto savePhoto = [self, plan, finish] {
        if (!self)
            return;
        // updatePhotoURL gives its result at once, and a value that tests true means failure. An
        // emptied field counts as a change too: plan.photoURL is then set and clears the photo.
        if (plan.photoURL && self->auth_->updatePhotoURL(*plan.photoURL)) {
            finish(false);
            return;
        }
        finish(true);
    };
    // Shows Save as disabled before any request starts.
    refresh();
    if (plan.displayName) {
        auth_->updateProfile(*plan.displayName, [savePhoto, finish](AuthResult<> result) {
            if (result)
                savePhoto();
            else
                finish(false);
        });
        return;
    }
    // With an unchanged name nothing has to be waited for: the photo step and finish() both run
    // before save() returns.
    savePhoto();
}

// Asks first; the reset e-mail is requested only from the alert's send button. While an alert
// exists, further calls do nothing.
void AccountSettingsSection::confirmPasswordReset() {
    if (resetConfirmation_)
        return;
    auto* alert = makeAlert(window(), QStringLiteral("Reset Password"),
                            account_rules::resetConfirmationMessage(auth_->currentUser()));
    // Deleting the alert on close also sets resetConfirmation_ to null, which is what lets the
    // next click open a new one.
    alert->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* send = alert->addButton(QStringLiteral("Send Reset Email"), QMessageBox::AcceptRole);
    alert->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    // Only this button is connected. Cancel just closes the alert.
    connect(send, &QPushButton::clicked, this, &AccountSettingsSection::sendPasswordReset);
    resetConfirmation_ = alert;
    alert->open();
}

void AccountSettingsSection::sendPasswordReset() {
    QPointer<AccountSettingsSection> self(this);
    auth_->sendPasswordResetForCurrentUser([self](AuthResult<> result) {
        // The notice claims that an e-mail was sent, so it needs a successful result, and it needs
        // the card for its parent window.
        if (!self || !result)
            return;
        auto* notice = makeAlert(self->window(), QStringLiteral("Email Sent"),
                                 QStringLiteral("Check your email for instructions to reset your password."));
        notice->setAttribute(Qt::WA_DeleteOnClose);
        notice->addButton(QStringLiteral("OK"), QMessageBox::RejectRole);
        self->resetSent_ = notice;
        notice->open();
    });
}

// Offers the card as a plain QWidget under its kind, so the code that builds the settings needs no
// knowledge of this class. The AppState is not used, and a null manager is replaced in the
// constructor.
VELUMBRA_REGISTER_VIEWS([](ViewFactories& factories) {
    factories.registerSettingsSection(SettingsSectionKind::account,
                                      [](AppState&, std::shared_ptr<AuthManager> auth, QWidget* parent) -> QWidget* {
                                          return new AccountSettingsSection(std::move(auth), parent);
                                      });
})

}  // namespace velumbra

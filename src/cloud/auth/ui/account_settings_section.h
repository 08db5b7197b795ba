#pragma once
// The "Account" card of the settings window: who is signed in (photo or initial, name, e-mail,
// provider), editing the display name and photo URL, the password block of e-mail accounts
// (the change sheet and a reset e-mail) and "Sign Out". Every change goes through the auth
// manager; the card follows what it publishes.

#include "cloud/auth/ui/password_change_sheet.h"
#include "ui/section_header.h"

#include <QMessageBox>
#include <QPointer>

#include <memory>

class QLineEdit;
class QPushButton;

namespace velumbra {

class AccountAvatarView;
class AuthManager;
class SymbolView;
class ThemedLabel;

class AccountSettingsSection : public SettingsSection {
    Q_OBJECT
public:
    explicit AccountSettingsSection(std::shared_ptr<AuthManager> auth, QWidget* parent = nullptr);
    ~AccountSettingsSection() override;

    bool isEditing() const { return isEditing_; }
    bool isSaving() const { return isSaving_; }

    AccountAvatarView* avatar() const { return avatar_; }
    ThemedLabel* notSignedInLabel() const { return notSignedIn_; }
    ThemedLabel* nameLabel() const { return name_; }
    ThemedLabel* emailLabel() const { return email_; }
    ThemedLabel* providerLabel() const { return provider_; }
    // "Signed in with" ("Signed in as" for a guest) and, for a guest only, what a guest is.
    ThemedLabel* signedInLabel() const { return signedInWith_; }
    ThemedLabel* guestNote() const { return guestNote_; }
    QString providerSymbol() const;
    QWidget* passwordBlock() const { return passwordBlock_; }
    QLineEdit* nameField() const { return nameField_; }
    QLineEdit* photoField() const { return photoField_; }
    QPushButton* editButton() const { return edit_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* changePasswordButton() const { return changePassword_; }
    QPushButton* sendResetButton() const { return sendReset_; }
    QPushButton* signOutButton() const { return signOut_; }
    // The open sheet and alerts (null while not shown).
    PasswordChangeSheet* passwordSheet() const { return passwordSheet_; }
    QMessageBox* resetConfirmation() const { return resetConfirmation_; }
    QMessageBox* resetEmailSentNotice() const { return resetSent_; }

    void beginEditing();
    void cancelEditing();
    void save();
    void confirmPasswordReset();

private:
    void refresh();
    void sendPasswordReset();

    std::shared_ptr<AuthManager> auth_;
    bool isEditing_ = false;
    bool isSaving_ = false;
    ThemedLabel* notSignedIn_ = nullptr;
    QWidget* body_ = nullptr;
    AccountAvatarView* avatar_ = nullptr;
    QWidget* display_ = nullptr;
    ThemedLabel* name_ = nullptr;
    ThemedLabel* email_ = nullptr;
    QWidget* editor_ = nullptr;
    QLineEdit* nameField_ = nullptr;
    QLineEdit* photoField_ = nullptr;
    ThemedLabel* editorEmail_ = nullptr;
    QPushButton* edit_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* save_ = nullptr;
    SymbolView* providerIcons_[4] = {};
    ThemedLabel* provider_ = nullptr;
    ThemedLabel* signedInWith_ = nullptr;
    ThemedLabel* guestNote_ = nullptr;
    QWidget* passwordBlock_ = nullptr;
    QPushButton* changePassword_ = nullptr;
    QPushButton* sendReset_ = nullptr;
    QPushButton* signOut_ = nullptr;
    QPointer<PasswordChangeSheet> passwordSheet_;
    QPointer<QMessageBox> resetConfirmation_;
    QPointer<QMessageBox> resetSent_;
};

}  // namespace velumbra

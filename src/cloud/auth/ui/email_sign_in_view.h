#pragma once
// The e-mail sheet of the sign-in screen: sign in with an address and a password, or create an
// account (with the password confirmed). Progress and errors are the shared auth manager's;
// the sheet closes itself once someone is signed in. Sign-in mode also opens the
// forgotten-password sheet, whose "sent" flag this sheet keeps.

#include "cloud/auth/auth_actions.h"

#include <QDialog>
#include <QPointer>

#include <memory>

class QLineEdit;
class QPushButton;

namespace velumbra {

class AuthManager;
class ForgotPasswordView;
class PlainButton;
class ThemedLabel;

namespace auth_ui {
class AuthErrorLine;
class BusyButton;
}  // namespace auth_ui

class EmailSignInView : public QDialog {
    Q_OBJECT
public:
    using Mode = AuthActions::EmailFormMode;

    static constexpr int kWidth = 380;
    static constexpr int kHeight = 450;

    explicit EmailSignInView(Mode mode, QWidget* parent = nullptr);
    ~EmailSignInView() override;

    Mode mode() const { return mode_; }
    bool isFormValid() const;
    bool resetEmailSent() const { return resetEmailSent_; }

    QLineEdit* emailField() const { return email_; }
    QLineEdit* passwordField() const { return password_; }
    // Sign-up mode only.
    QLineEdit* confirmPasswordField() const { return confirm_; }
    // Sign-in mode only.
    PlainButton* forgotPasswordButton() const { return forgot_; }
    QPushButton* submitButton() const;
    QPushButton* cancelButton() const { return cancel_; }
    ThemedLabel* titleLabel() const { return title_; }
    ThemedLabel* errorLabel() const { return errorLabel_; }
    // The forgotten-password sheet while it is open.
    ForgotPasswordView* forgotPasswordSheet() const;

    void presentForgotPassword();

private:
    void submit();
    void refresh();
    void authStateChanged();

    Mode mode_;
    std::shared_ptr<AuthManager> manager_;
    bool resetEmailSent_ = false;
    ThemedLabel* title_ = nullptr;
    QLineEdit* email_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLineEdit* confirm_ = nullptr;
    PlainButton* forgot_ = nullptr;
    ThemedLabel* errorLabel_ = nullptr;
    auth_ui::AuthErrorLine* errorLine_ = nullptr;
    auth_ui::BusyButton* submit_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPointer<ForgotPasswordView> forgotSheet_;
};

}  // namespace velumbra

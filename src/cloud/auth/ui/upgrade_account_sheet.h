#pragma once
// "Save Your Work": turns the guest session into an e-mail account by linking an address and a
// password to it, so the guest's shows stay. Progress and errors are the shared auth manager's;
// the sheet closes itself when a signed-in user who is no guest is published.

#include <QDialog>

#include <memory>

class QLineEdit;
class QPushButton;

namespace velumbra {

class AuthManager;
class ThemedLabel;

namespace auth_ui {
class AuthErrorLine;
class BusyButton;
}  // namespace auth_ui

class UpgradeAccountSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 400;
    static constexpr int kHeight = 500;

    explicit UpgradeAccountSheet(QWidget* parent = nullptr);
    ~UpgradeAccountSheet() override;

    bool isFormValid() const;
    QLineEdit* emailField() const { return email_; }
    QLineEdit* passwordField() const { return password_; }
    QLineEdit* confirmPasswordField() const { return confirm_; }
    QPushButton* saveButton() const;
    QPushButton* notNowButton() const { return notNow_; }
    ThemedLabel* errorLabel() const { return errorLabel_; }

private:
    void save();
    void refresh();
    void authStateChanged();

    std::shared_ptr<AuthManager> manager_;
    QLineEdit* email_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLineEdit* confirm_ = nullptr;
    ThemedLabel* errorLabel_ = nullptr;
    auth_ui::AuthErrorLine* errorLine_ = nullptr;
    auth_ui::BusyButton* save_ = nullptr;
    QPushButton* notNow_ = nullptr;
};

}  // namespace velumbra

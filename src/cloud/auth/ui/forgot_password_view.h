#pragma once
// The forgotten-password sheet of the e-mail form: sends a reset mail to the address it was
// opened with (its own copy) and then reads "Check Your Email". Whether a mail went out belongs
// to the presenter, so reopening after a send shows the sent state at once.

#include <QDialog>

#include <functional>
#include <memory>

class QLineEdit;
class QPushButton;

namespace velumbra {

class AuthManager;
class SymbolView;
class ThemedLabel;

namespace auth_ui {
class AuthErrorLine;
class BusyButton;
}  // namespace auth_ui

class ForgotPasswordView : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 380;
    static constexpr int kHeight = 350;

    // The presenter's "reset sent" flag; `set` may run after this sheet has closed.
    struct SentBinding {
        std::function<bool()> get;
        std::function<void()> set;
    };

    ForgotPasswordView(const QString& email, SentBinding emailSent, QWidget* parent = nullptr);
    ~ForgotPasswordView() override;

    bool isSentState() const;
    QLineEdit* emailField() const { return email_; }
    QPushButton* sendButton() const;
    QPushButton* closeButton() const { return close_; }
    ThemedLabel* titleLabel() const { return title_; }
    ThemedLabel* messageLabel() const { return message_; }
    ThemedLabel* errorLabel() const { return errorLabel_; }

private:
    void send();
    void refresh();

    std::shared_ptr<AuthManager> manager_;
    SentBinding emailSent_;
    SymbolView* envelope_ = nullptr;
    SymbolView* check_ = nullptr;
    ThemedLabel* title_ = nullptr;
    ThemedLabel* message_ = nullptr;
    QWidget* inputRows_ = nullptr;
    QLineEdit* email_ = nullptr;
    ThemedLabel* errorLabel_ = nullptr;
    auth_ui::AuthErrorLine* errorLine_ = nullptr;
    auth_ui::BusyButton* send_ = nullptr;
    QPushButton* close_ = nullptr;
};

}  // namespace velumbra

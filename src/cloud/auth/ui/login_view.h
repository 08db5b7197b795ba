#pragma once
// The sign-in screen, the whole window while nobody is signed in: Google, e-mail, a new account
// or a guest session, the latest sign-in error, and the consent footer. It only starts sign-ins
// on the shared auth manager and Google coordinator; whoever shows it swaps it out once
// someone is signed in.

#include "cloud/auth/ui/email_sign_in_view.h"
#include "ui/brand_palette.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <memory>

namespace velumbra {

class AuthFooterView;
class AuthManager;
class GoogleSignInCoordinator;
class PlainButton;
class SpinnerView;
class ThemedLabel;

namespace auth_ui {
class AuthErrorLine;
}

// A 50 pt row button of the sign-in screen: Google's white one with its mark, or a tinted one
// with a symbol and a 1 pt outline. While busy it shows a spinner (in place of the text for
// Google, of the symbol otherwise) and is disabled.
class LoginRowButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Kind { google, tinted };
    LoginRowButton(Kind kind, const QString& symbol, const QString& title, QWidget* parent = nullptr);

    void setOutline(ColorToken token, double opacity);
    void setBusy(bool busy, const QString& busyTitle = QString());
    bool isBusy() const { return busy_; }
    QString title() const { return text(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QRectF leadingRect() const;
    void placeSpinner();

    Kind kind_;
    QString symbol_;
    QString title_;
    ColorToken outline_ = ColorToken::border;
    double outlineOpacity_ = 1.0;
    bool busy_ = false;
    SpinnerView* spinner_ = nullptr;
};

class LoginView : public QWidget {
    Q_OBJECT
public:
    explicit LoginView(QWidget* parent = nullptr);
    ~LoginView() override;

    bool showEmailSignIn() const { return emailSheet_ && emailSheet_->mode() == EmailSignInView::Mode::signIn; }
    bool showEmailSignUp() const { return emailSheet_ && emailSheet_->mode() == EmailSignInView::Mode::signUp; }
    bool isStartingGuestSession() const { return isStartingGuestSession_; }
    // The message of the error line, none when the line is absent.
    std::optional<QString> errorMessage() const;

    LoginRowButton* googleButton() const { return google_; }
    LoginRowButton* emailButton() const { return email_; }
    PlainButton* createAccountButton() const { return createAccount_; }
    LoginRowButton* guestButton() const { return guest_; }
    ThemedLabel* errorLabel() const { return errorLabel_; }
    AuthFooterView* footer() const { return footer_; }
    EmailSignInView* emailSheet() const { return emailSheet_.data(); }

    void presentEmailSheet(EmailSignInView::Mode mode);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void startGuestSession();
    void refresh();

    std::shared_ptr<AuthManager> manager_;
    std::shared_ptr<GoogleSignInCoordinator> googleCoordinator_;
    bool isStartingGuestSession_ = false;
    LoginRowButton* google_ = nullptr;
    LoginRowButton* email_ = nullptr;
    PlainButton* createAccount_ = nullptr;
    LoginRowButton* guest_ = nullptr;
    ThemedLabel* errorLabel_ = nullptr;
    auth_ui::AuthErrorLine* errorLine_ = nullptr;
    AuthFooterView* footer_ = nullptr;
    QPointer<EmailSignInView> emailSheet_;
};

}  // namespace velumbra

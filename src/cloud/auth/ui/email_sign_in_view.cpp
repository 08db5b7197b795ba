/*
 * Runs one dialog for two jobs, signing in and creating an account; the mode picks the texts and
 * which extra control exists. Typing and the manager's loading signal both lead to refresh, which
 * sets the submit button. A press passes through submit to AuthActions: the result goes to the
 * error line, while success is acted on separately, when the manager's state reports a signed-in
 * user and the sheet closes. Because the manager is shared, work started elsewhere shows here too.
 */
#include "cloud/auth/ui/email_sign_in_view.h"

#include "cloud/auth/auth_manager.h"
#include "cloud/auth/ui/auth_form_parts.h"
#include "cloud/auth/ui/forgot_password_view.h"
#include "ui/button_style.h"
#include "ui/plain_button.h"
#include "ui/themed_label.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace velumbra {

EmailSignInView::EmailSignInView(Mode mode, QWidget* parent)
    : QDialog(parent), mode_(mode), manager_(AuthManager::shared()) {
    const bool signUp = mode_ == Mode::signUp;
    auth_ui::prepareSheet(this, kWidth, kHeight, signUp ? QStringLiteral("Create Account") : QStringLiteral("Sign In"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 24, 0, 24);
    column->setSpacing(16);

    auto* header = new QVBoxLayout;
    header->setSpacing(8);
    title_ = new ThemedLabel(signUp ? QStringLiteral("Create Account") : QStringLiteral("Sign In"), FontToken::title,
                             ColorToken::textPrimary, this);
    title_->setAlignment(Qt::AlignCenter);
    header->addWidget(title_);
    auto* subtitle = new ThemedLabel(signUp ? QStringLiteral("Fill in the details below")
                                            : QStringLiteral("Enter your email and password"),
                                     FontToken::body, ColorToken::textSecondary, this);
    subtitle->setAlignment(Qt::AlignCenter);
    header->addWidget(subtitle);
    column->addLayout(header);

    auto* form = new QVBoxLayout;
    form->setContentsMargins(24, 0, 24, 0);
    form->setSpacing(12);
    email_ = auth_ui::addFieldBlock(form, QStringLiteral("Email"), QString::fromLatin1(auth_ui::kEmailPlaceholder),
                                    false, this);
    password_ = auth_ui::addFieldBlock(form, QStringLiteral("Password"), QStringLiteral("Password"), true, this);
    // Exactly one of confirm_ and forgot_ is created; the other stays null, which later code and
    // callers must allow for.
    if (signUp) {
        confirm_ = auth_ui::addFieldBlock(form, QStringLiteral("Confirm Password"), QStringLiteral("Confirm Password"),
                                          true, this);
    } else {
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        forgot_ = new PlainButton(QStringLiteral("Forgot password?"), QString(), ColorToken::accent, FontToken::caption, this);
        row->addWidget(forgot_);
        form->addLayout(row);
        connect(forgot_, &PlainButton::clicked, this, [this] { presentForgotPassword(); });
    }
    errorLabel_ = auth_ui::makeErrorLabel(this);
    form->addWidget(errorLabel_);
    form->addSpacing(8);
    submit_ = new auth_ui::BusyButton(signUp ? QStringLiteral("Create Account") : QStringLiteral("Sign In"), this);
    VelumbraButtonStyle(VelumbraButtonStyle::Style::primary).apply(submit_);
    form->addWidget(submit_);
    column->addLayout(form);
    column->addStretch(1);

    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    // Push buttons in a QDialog are auto-default, and Return in a field would otherwise press
    // Cancel.
    cancel_->setAutoDefault(false);
    VelumbraButtonStyle(VelumbraButtonStyle::Style::secondary).apply(cancel_);
    column->addWidget(cancel_, 0, Qt::AlignHCenter);

    errorLine_ = new auth_ui::AuthErrorLine(*manager_, errorLabel_, this);
    // The shared manager may still hold a message from before this sheet opened.
    errorLine_->hideEarlierError();
    for (QLineEdit* field : {email_, password_, confirm_})
        if (field)
            connect(field, &QLineEdit::textChanged, this, [this] { refresh(); });
    connect(submit_, &QPushButton::clicked, this, [this] { submit(); });
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(manager_.get(), &AuthManager::isLoadingChanged, this, [this] { refresh(); });
    connect(manager_.get(), &AuthManager::authStateChanged, this, [this] { authStateChanged(); });
    refresh();
}

EmailSignInView::~EmailSignInView() = default;

// Defined here because the header only forward-declares BusyButton, and the conversion to its base
// needs the full type.
QPushButton* EmailSignInView::submitButton() const { return submit_; }

ForgotPasswordView* EmailSignInView::forgotPasswordSheet() const { return forgotSheet_.data(); }

// In sign-in mode there is no confirm field, so an empty text is passed along with the mode.
bool EmailSignInView::isFormValid() const {
    return AuthActions::isEmailFormValid(mode_, email_->text(), password_->text(), confirm_ ? confirm_->text() : QString());
}

void EmailSignInView::submit() {
    // Repeats the conditions of refresh, so a second request is not sent while one is running.
    if (!isFormValid() || manager_->isLoading())
        return;
    // Copies as typed: later edits do not reach this request.
    QPointer<EmailSignInView> self(this);
    AuthActions::submitEmailForm(mode_, email_->text().toStdString(), password_->text().toStdString(),
                                 [self](AuthResult<> result) {
                                     // The sheet may be gone before the reply; self is then null
                                     // and the result is dropped.
                                     if (self)
                                         self->errorLine_->heard(result);
                                 });
}

void EmailSignInView::presentForgotPassword() {
    // The QPointer turns null when the reset sheet is destroyed, which lets a later press open a
    // new one.
    if (forgotSheet_)
        return;
    QPointer<EmailSignInView> self(this);
    // Both functions can outlive this sheet: get then answers false and set does nothing.
    ForgotPasswordView::SentBinding binding{[self] { return self && self->resetEmailSent_; },
                                            [self] {
                                                if (self)
                                                    self->resetEmailSent_ = true;
                                            }};
    forgotSheet_ = new ForgotPasswordView(email_->text(), std::move(binding), this);
    forgotSheet_->open();
}

void EmailSignInView::refresh() {
    const bool loading = manager_->isLoading();
    submit_->setBusy(loading);
    // A valid form during loading shows the spinner and is disabled; an invalid form at rest shows
    // its label and is disabled.
    submit_->setUsable(isFormValid() && !loading);
}

void EmailSignInView::authStateChanged() {
    // A change to signed-out leaves the sheet open.
    if (manager_->authState().isSignedIn())
        close();
}

}  // namespace velumbra

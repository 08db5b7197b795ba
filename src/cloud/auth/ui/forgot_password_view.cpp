/*
 * Shows an input state or a sent state in one dialog. Which one applies is not stored here:
 * refresh asks the presenter through emailSent_ and sets icons, texts and input rows to match. A
 * press on the send button hands the address to the shared manager; a successful reply first sets
 * the presenter's flag, then, if the sheet still exists, updates the error line and refreshes the
 * view.
 */
#include "cloud/auth/ui/forgot_password_view.h"

#include "cloud/auth/auth_manager.h"
#include "cloud/auth/ui/auth_form_parts.h"
#include "ui/button_style.h"
#include "ui/themed_label.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace velumbra {

ForgotPasswordView::ForgotPasswordView(const QString& email, SentBinding emailSent, QWidget* parent)
    : QDialog(parent), manager_(AuthManager::shared()), emailSent_(std::move(emailSent)) {
    auth_ui::prepareSheet(this, kWidth, kHeight, QStringLiteral("Reset Password"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 24, 0, 24);
    column->setSpacing(16);

    auto* header = new QVBoxLayout;
    header->setSpacing(8);
    // Both symbols are created, and refresh shows one of them; a hidden widget takes no room in
    // the layout.
    envelope_ = new SymbolView(QStringLiteral("envelope.fill"), 48, ColorToken::accent, this);
    check_ = new SymbolView(QStringLiteral("checkmark.circle.fill"), 48, ColorToken::positive, this);
    header->addWidget(envelope_, 0, Qt::AlignHCenter);
    header->addWidget(check_, 0, Qt::AlignHCenter);
    title_ = new ThemedLabel(QString(), FontToken::title, ColorToken::textPrimary, this);
    title_->setAlignment(Qt::AlignCenter);
    header->addWidget(title_);
    message_ = new ThemedLabel(QString(), FontToken::body, ColorToken::textSecondary, this);
    message_->setAlignment(Qt::AlignCenter);
    message_->setWordWrap(true);
    message_->setContentsMargins(24, 0, 24, 0);
    header->addWidget(message_);
    column->addLayout(header);

    // A container of its own lets refresh hide the field, error and button with one call.
    inputRows_ = new QWidget(this);
    auto* rows = new QVBoxLayout(inputRows_);
    rows->setContentsMargins(24, 0, 24, 0);
    rows->setSpacing(16);
    email_ = auth_ui::addFieldBlock(rows, QStringLiteral("Email"), QString::fromLatin1(auth_ui::kEmailPlaceholder),
                                    false, inputRows_);
    // Filled before textChanged is connected: refresh uses widgets that are created further down.
    email_->setText(email);
    errorLabel_ = auth_ui::makeErrorLabel(inputRows_);
    rows->addWidget(errorLabel_);
    send_ = new auth_ui::BusyButton(QStringLiteral("Send Reset Link"), inputRows_);
    VelumbraButtonStyle(VelumbraButtonStyle::Style::primary).apply(send_);
    rows->addWidget(send_);
    column->addWidget(inputRows_);
    column->addStretch(1);

    close_ = new QPushButton(QStringLiteral("Cancel"), this);
    close_->setAutoDefault(false);
    VelumbraButtonStyle(VelumbraButtonStyle::Style::secondary).apply(close_);
    column->addWidget(close_, 0, Qt::AlignHCenter);

    errorLine_ = new auth_ui::AuthErrorLine(*manager_, errorLabel_, this);
    connect(email_, &QLineEdit::textChanged, this, [this] { refresh(); });
    connect(send_, &QPushButton::clicked, this, [this] { send(); });
    connect(close_, &QPushButton::clicked, this, &QDialog::reject);
    connect(manager_.get(), &AuthManager::isLoadingChanged, this, [this] { refresh(); });
    refresh();
}

ForgotPasswordView::~ForgotPasswordView() = default;

// An empty get counts as not sent; calling it would throw, so it is tested first.
bool ForgotPasswordView::isSentState() const { return emailSent_.get && emailSent_.get(); }

QPushButton* ForgotPasswordView::sendButton() const { return send_; }

void ForgotPasswordView::send() {
    if (email_->text().isEmpty() || manager_->isLoading())
        return;
    QPointer<ForgotPasswordView> self(this);
    // Copied for the callback, which must still reach the presenter's flag after this sheet is
    // destroyed.
    const SentBinding binding = emailSent_;
    // The address as typed: no trimming, no check of its form.
    manager_->sendPasswordReset(email_->text().toStdString(), [self, binding](AuthResult<> result) {
        // The flag comes before the check of self, so a mail sent after closing still counts, and
        // before refresh, which reads the flag back.
        if (result.ok() && binding.set)
            binding.set();
        if (!self)
            return;
        self->errorLine_->heard(result);
        // The flag sends no signal, so the switch to the sent state needs this call.
        self->refresh();
    });
}

void ForgotPasswordView::refresh() {
    const bool sent = isSentState();
    envelope_->setVisible(!sent);
    check_->setVisible(sent);
    title_->setText(sent ? QStringLiteral("Check Your Email") : QStringLiteral("Reset Password"));
    // Hiding the field does not clear it, so its text is still there for the message.
    message_->setText(sent ? QStringLiteral("We've sent a password reset link to ") + email_->text()
                           : QStringLiteral("Enter your email to receive a reset link"));
    inputRows_->setVisible(!sent);
    errorLine_->setAllowed(!sent);
    const bool loading = manager_->isLoading();
    send_->setBusy(loading);
    send_->setUsable(!email_->text().isEmpty() && !loading);
    // Only the wording changes; a press rejects the dialog in both states.
    close_->setText(sent ? QStringLiteral("Done") : QStringLiteral("Cancel"));
}

}  // namespace velumbra

/*
 * Builds the sheet in which a guest adds an e-mail address and a password, and keeps it in step
 * with the shared auth manager. Edits to the fields and changes of the manager's loading flag lead
 * to refresh(), which works out the save button's state anew. save() passes the credentials to the
 * manager and gives the outcome to the error line, but does not close the sheet. Closing waits for
 * the manager to publish a signed-in user who is not anonymous, so the intended manager must be
 * the shared one before construction.
 */
#include "cloud/auth/ui/upgrade_account_sheet.h"

#include "cloud/auth/auth_actions.h"
#include "cloud/auth/auth_manager.h"
#include "cloud/auth/ui/auth_form_parts.h"
#include "ui/button_style.h"
#include "ui/themed_label.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace velumbra {

UpgradeAccountSheet::UpgradeAccountSheet(QWidget* parent) : QDialog(parent), manager_(AuthManager::shared()) {
    auth_ui::prepareSheet(this, kWidth, kHeight, QStringLiteral("Save Your Work"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 24, 0, 24);
    column->setSpacing(16);

    auto* header = new QVBoxLayout;
    header->setSpacing(8);
    header->addWidget(new auth_ui::GradientSymbolView(QStringLiteral("checkmark.shield.fill"), 48, this), 0,
                      Qt::AlignHCenter);
    auto* title = new ThemedLabel(QStringLiteral("Save Your Work"), FontToken::title, ColorToken::textPrimary, this);
    title->setAlignment(Qt::AlignCenter);
    header->addWidget(title);
    auto* text = new ThemedLabel(QStringLiteral("Add an email and password to keep your shows and sync across devices."),
                                 FontToken::body, ColorToken::textSecondary, this);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    text->setContentsMargins(24, 0, 24, 0);
    header->addWidget(text);
    column->addLayout(header);

    auto* form = new QVBoxLayout;
    form->setContentsMargins(24, 0, 24, 0);
    form->setSpacing(12);
    email_ = auth_ui::addFieldBlock(form, QStringLiteral("Email"), QString::fromLatin1(auth_ui::kEmailPlaceholder),
                                    false, this);
    password_ = auth_ui::addFieldBlock(form, QStringLiteral("Password"), QStringLiteral("At least 6 characters"), true, this);
    confirm_ = auth_ui::addFieldBlock(form, QStringLiteral("Confirm Password"), QStringLiteral("Repeat password"), true, this);
    errorLabel_ = auth_ui::makeErrorLabel(this);
    form->addWidget(errorLabel_);
    form->addSpacing(8);
    save_ = new auth_ui::BusyButton(QStringLiteral("Save Account"), this);
    VelumbraButtonStyle(VelumbraButtonStyle::Style::primary).apply(save_);
    form->addWidget(save_);
    column->addLayout(form);
    column->addStretch(1);

    notNow_ = new QPushButton(QStringLiteral("Not Now"), this);
    // Push buttons in a QDialog are auto-default, so without this Enter in a field could press
    // this button and dismiss the sheet.
    notNow_->setAutoDefault(false);
    VelumbraButtonStyle(VelumbraButtonStyle::Style::secondary).apply(notNow_);
    column->addWidget(notNow_, 0, Qt::AlignHCenter);

    errorLine_ = new auth_ui::AuthErrorLine(*manager_, errorLabel_, this);
    for (QLineEdit* field : {email_, password_, confirm_})
        connect(field, &QLineEdit::textChanged, this, [this] { refresh(); });
    connect(save_, &QPushButton::clicked, this, [this] { save(); });
    connect(notNow_, &QPushButton::clicked, this, &QDialog::reject);
    connect(manager_.get(), &AuthManager::isLoadingChanged, this, [this] { refresh(); });
    connect(manager_.get(), &AuthManager::authStateChanged, this, [this] { authStateChanged(); });
    // No signal has fired yet, so the first state is set by hand: empty fields disable saving, and
    // a manager already at work shows as busy.
    refresh();
}

UpgradeAccountSheet::~UpgradeAccountSheet() = default;

QPushButton* UpgradeAccountSheet::saveButton() const { return save_; }

bool UpgradeAccountSheet::isFormValid() const {
    return AuthActions::isUpgradeFormValid(email_->text(), password_->text(), confirm_->text());
}

void UpgradeAccountSheet::save() {
    // Checked again here, so the rule holds however save() is reached and a second link cannot
    // start while the manager is busy.
    if (!isFormValid() || manager_->isLoading())
        return;
    // The reply can arrive after the sheet has been closed and destroyed; the guarded pointer is
    // then null and the result is dropped.
    QPointer<UpgradeAccountSheet> self(this);
    manager_->linkAnonymousAccountWithEmail(email_->text().toStdString(), password_->text().toStdString(),
                                            [self](AuthResult<> result) {
                                                if (self)
                                                    self->errorLine_->heard(result);
                                            });
}

void UpgradeAccountSheet::refresh() {
    const bool loading = manager_->isLoading();
    save_->setBusy(loading);
    // With a valid form and an operation running, the button is busy and unusable; once loading
    // ends, the same text makes it usable again.
    save_->setUsable(isFormValid() && !loading);
}

void UpgradeAccountSheet::authStateChanged() {
    const auto& user = manager_->authState().user();
    // A change from one guest to another leaves the sheet open, since the new user is still
    // anonymous. Any sign-in to a full account closes it, even one not started here.
    if (manager_->authState().isSignedIn() && user && !user->isAnonymous)
        close();
}

}  // namespace velumbra

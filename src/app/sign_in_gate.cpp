/*
 * Shows one of two pages, the content view or a sign-in screen, according to the auth state.
 * authStateChanged runs follow(), which updates the guest pill and then picks the page; the
 * constructor also calls it once, so a state reached before the connection counts too. The sign-in
 * screen is built on a signed-out state and dropped at the next signed-in one.
 */
#include "app/sign_in_gate.h"

#include "app/content_view.h"
#include "cloud/auth/auth_manager.h"
#include "cloud/auth/ui/login_view.h"
#include "cloud/auth/ui/upgrade_account_sheet.h"
#include "ui/plain_button.h"

namespace velumbra {

SignInGate::SignInGate(ContentView* content, std::shared_ptr<AuthManager> auth, QWidget* parent)
    : QStackedWidget(parent), content_(content), auth_(std::move(auth)) {
    addWidget(content_);
    pill_ = new PlainButton(QString::fromUtf8(kGuestPillTitle), QStringLiteral("person.fill"), ColorToken::accent,
                            FontToken::body);
    pill_->setToolTip(QString::fromUtf8(kGuestPillHelp));
    pill_->setObjectName(QStringLiteral("guestAccountPill"));
    content_->addToolbarTrailingItem(pill_);
    connect(pill_, &PlainButton::clicked, this, [this] { presentUpgrade(); });
    connect(auth_.get(), &AuthManager::authStateChanged, this, [this] { follow(); });
    follow();
}

SignInGate::~SignInGate() = default;

LoginView* SignInGate::loginView() const { return login_.data(); }
UpgradeAccountSheet* SignInGate::upgradeSheet() const { return upgrade_.data(); }

void SignInGate::presentUpgrade() {
    // QPointer clears itself when the sheet is destroyed, so a second click does nothing while a
    // sheet exists and a later one builds another.
    if (upgrade_)
        return;
    // Fresh at each presentation, empty fields.
    upgrade_ = new UpgradeAccountSheet(window());
    upgrade_->open();
}

void SignInGate::follow() {
    const AuthState& state = auth_->authState();
    const auto& user = state.user();
    pill_->setVisible(state.isSignedIn() && user && user->isAnonymous);
    switch (state.kind()) {
    case AuthState::Case::signedOut:
        if (!login_) {
            login_ = new LoginView(this);
            addWidget(login_);
        }
        setCurrentWidget(login_);
        break;
    case AuthState::Case::signedIn:
        setCurrentWidget(content_);
        if (login_) {
            // Its sheets and pending completions go with it; a later sign-out builds it anew.
            removeWidget(login_);
            login_->hide();
            login_->deleteLater();
            login_ = nullptr;
        }
        break;
    // Neither page is forced while the state is unknown: the current one stays, at start the
    // content, being the first widget added.
    case AuthState::Case::unknown:
        break;
    }
}

}  // namespace velumbra

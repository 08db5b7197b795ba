#pragma once
// Who sees what in the main window until the root view takes over: the sign-in screen in
// place of the content view while nobody is signed in, the content view again once someone is,
// and the toolbar's guest pill ("Guest — Save Your Work") that offers the upgrade sheet while
// the signed-in user is a guest. Both live here so that the root view can replace them at once.

#include <QPointer>
#include <QStackedWidget>

#include <memory>

namespace velumbra {

class AuthManager;
class ContentView;
class LoginView;
class PlainButton;
class UpgradeAccountSheet;

class SignInGate : public QStackedWidget {
    Q_OBJECT
public:
    static constexpr const char* kGuestPillTitle = "Guest — Save Your Work";
    static constexpr const char* kGuestPillHelp =
        "You're using a guest account. Sign up to keep your work and sync across devices.";

    // Takes `content` as its page; adds the pill to the content's toolbar.
    SignInGate(ContentView* content, std::shared_ptr<AuthManager> auth, QWidget* parent = nullptr);
    ~SignInGate() override;

    ContentView* content() const { return content_; }
    // The sign-in screen while it is shown.
    LoginView* loginView() const;
    PlainButton* guestPill() const { return pill_; }
    UpgradeAccountSheet* upgradeSheet() const;
    bool showingUpgrade() const { return upgradeSheet() != nullptr; }

    void presentUpgrade();

private:
    void follow();

    ContentView* content_;
    std::shared_ptr<AuthManager> auth_;
    PlainButton* pill_ = nullptr;
    QPointer<LoginView> login_;
    QPointer<UpgradeAccountSheet> upgrade_;
};

}  // namespace velumbra

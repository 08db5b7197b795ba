#pragma once
// The rail's account entry: the user's avatar (photo or initial), tooltip "Account"; a click
// opens the profile popover to the rail's right. The popover names the user and the provider
// and offers "Account Settings..." and "Sign Out"; without a user, a guest notice with
// "Sign In" (the stored "isGuestMode" flag) or "Not signed in".

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace velumbra {

class AccountAvatarView;
class AuthManager;
class ThemedLabel;
class UserDefaults;

// One row of the popover's menu: a symbol in a 20-wide frame, the title and space to the end,
// all of it clickable.
class ProfileMenuRow : public QAbstractButton {
    Q_OBJECT
public:
    ProfileMenuRow(const QString& title, const QString& symbol, bool destructive, QWidget* parent = nullptr);
    QString symbol() const { return symbol_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
    bool destructive_;
};

class UserProfilePopover : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 280;
    static constexpr const char* kGuestModeKey = "isGuestMode";
    enum class Content { signedIn, guest, notSignedIn };

    UserProfilePopover(std::shared_ptr<AuthManager> auth, UserDefaults& defaults, std::function<void()> onOpenSettings,
                       QWidget* parent = nullptr);

    Content content() const { return content_; }
    AccountAvatarView* avatar() const { return avatar_; }
    QString nameText() const;
    // Empty when the e-mail line is hidden.
    QString emailText() const;
    QString providerText() const;
    QString providerSymbol() const;
    ProfileMenuRow* settingsRow() const { return settingsRow_; }
    ProfileMenuRow* signOutRow() const { return signOutRow_; }
    ProfileMenuRow* signInRow() const { return signInRow_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild();

    std::shared_ptr<AuthManager> auth_;
    UserDefaults& defaults_;
    std::function<void()> onOpenSettings_;
    Content content_ = Content::notSignedIn;
    QWidget* body_ = nullptr;
    AccountAvatarView* avatar_ = nullptr;
    ThemedLabel* name_ = nullptr;
    ThemedLabel* email_ = nullptr;
    ThemedLabel* provider_ = nullptr;
    QString providerSymbol_;
    ProfileMenuRow* settingsRow_ = nullptr;
    ProfileMenuRow* signOutRow_ = nullptr;
    ProfileMenuRow* signInRow_ = nullptr;
};

class UserProfileButton : public QAbstractButton {
    Q_OBJECT
public:
    // `openSettings` opens the settings window (queued after the popover closed).
    UserProfileButton(std::shared_ptr<AuthManager> auth, UserDefaults& defaults, std::function<void()> openSettings,
                      QWidget* parent = nullptr);
    ~UserProfileButton() override;

    AccountAvatarView* avatar() const { return avatar_; }
    UserProfilePopover* popover() const { return popover_; }
    bool isShowingPopover() const { return popover_ && popover_->isVisible(); }
    QSize sizeHint() const override { return {36, 36}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void togglePopover();

    std::shared_ptr<AuthManager> auth_;
    UserDefaults& defaults_;
    std::function<void()> openSettings_;
    AccountAvatarView* avatar_ = nullptr;
    QPointer<UserProfilePopover> popover_;
};

}  // namespace velumbra

#pragma once
// The main window's central widget: which of the five screens shows (loading, sign-in, show
// restoration, show list, the show's content with its switcher and guest pill), decided by the
// one gate the bridge reports too, and the three reactions around them: a newly current show
// is synchronised (navigation and conversation start afresh unless kept on purpose), a
// sign-out lets go of the shows and the sync, and an invite link opens the join sheet once
// someone is signed in.

#include "state/root_screen.h"

#include <QPointer>
#include <QStackedWidget>

#include <memory>
#include <optional>
#include <string>

class QDialog;

namespace velumbra {

class AppState;
class AuthManager;
class ContentView;
class GuestAccountPill;
class JoinShowSheet;
class LoadingView;
class LoginView;
class PendingInvite;
class RealtimeSyncDegradedBanner;
class ShowListView;
class ShowRestorationLoadingView;
class ShowSwitcherButton;
class ThemedLabel;

class RootView : public QStackedWidget {
    Q_OBJECT
public:
    // Takes `content` as its page. `invite` may be null (no invite links then).
    RootView(AppState& state, ContentView* content, std::shared_ptr<AuthManager> auth, PendingInvite* invite,
             QWidget* parent = nullptr);
    ~RootView() override;

    RootScreen screen() const { return screen_; }
    ContentView* content() const { return content_; }
    LoadingView* loadingView() const { return loading_; }
    ShowRestorationLoadingView* restorationView() const { return restoration_; }
    QWidget* noShowLayout() const { return noShow_; }
    // The sign-in screen while it is shown.
    LoginView* loginView() const;
    ShowListView* showList() const { return showList_; }
    RealtimeSyncDegradedBanner* degradedBanner() const { return banner_; }
    ThemedLabel* syncErrorLabel() const { return syncError_; }
    ShowSwitcherButton* showSwitcher() const { return switcher_; }
    GuestAccountPill* guestPill() const { return pill_; }
    // The join sheet while it is shown, and the code it was handed last.
    JoinShowSheet* joinSheet() const;
    const std::optional<std::string>& pendingInviteCode() const { return pendingInviteCode_; }
    const std::optional<std::string>& lastSyncedShowId() const { return lastSyncedShowId_; }

Q_SIGNALS:
    void screenChanged(RootScreen screen);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void evaluate();
    void handleCurrentShowChange(bool initial);
    void handleAuthStateChange();
    void handlePendingInviteCode();
    void presentJoinSheet();
    QWidget* makeShowList(QWidget* parent);
    void buildNoShowLayout();

    AppState& state_;
    ContentView* content_;
    std::shared_ptr<AuthManager> auth_;
    QPointer<PendingInvite> invite_;
    RootScreen screen_ = RootScreen::loading;
    bool shown_ = false;
    bool evaluated_ = false;
    std::optional<std::string> lastSyncedShowId_;
    std::optional<std::string> pendingInviteCode_;
    // The sign-in state of the last evaluation: a handler runs only on a change.
    std::optional<std::pair<int, std::string>> seenAuth_;

    LoadingView* loading_ = nullptr;
    ShowRestorationLoadingView* restoration_ = nullptr;
    QWidget* noShow_ = nullptr;
    ShowListView* showList_ = nullptr;
    RealtimeSyncDegradedBanner* banner_ = nullptr;
    ThemedLabel* syncError_ = nullptr;
    ShowSwitcherButton* switcher_ = nullptr;
    GuestAccountPill* pill_ = nullptr;
    QPointer<LoginView> login_;
    QPointer<QDialog> joinDialog_;
};

}  // namespace velumbra

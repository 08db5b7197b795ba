#pragma once
// Where a signed-in user meets their shows: while the first load runs, a progress line; once
// any show is listed (invitations too), the pending invitations and the user's shows in the
// chosen order, a click making one current; with no show at all, the welcome with the quick
// start. "Join Show" opens the join sheet, "New Show" makes a show with a built-in name current.
// The list closes nothing: whoever presents it decides how it goes away.

#include "cloud/model/user_records.h"
#include "cloud/shows/ui/show_list_rules.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QDialog;
class QLabel;
class QMenu;
class QPushButton;
class QStackedLayout;
class QToolButton;
class QVBoxLayout;

namespace velumbra {

class AuthManager;
class JoinShowSheet;
class ShowInviteRow;
class ShowManager;
class ShowRowView;
class ThemedLabel;
class UserCache;

class ShowListView : public QWidget {
    Q_OBJECT
public:
    struct Options {
        // The shows; without one the list says that shows are not available.
        ShowManager* manager = nullptr;
        // The signed-in user; the manager's auth manager when empty.
        std::shared_ptr<AuthManager> auth;
        // Inviters' names; the shared cache when null.
        UserCache* users = nullptr;
        // Fills the show that the quick start just made current.
        std::function<void()> quickStart;
        // "New Show"; the list asks the manager itself when empty.
        std::function<void()> createNewShow;
        // Now, in seconds since 2001 (the rows' edit phrases); the system clock when empty.
        std::function<double()> clock;
    };
    enum class Content { unavailable, loading, list, welcome };

    explicit ShowListView(Options options, QWidget* parent = nullptr);
    ~ShowListView() override;

    Content content() const { return content_; }
    ShowSortOrder sortOrder() const { return sortOrder_; }
    void setSortOrder(ShowSortOrder order);
    QString countText() const;
    const std::vector<ShowRowView*>& rows() const { return rows_; }
    const std::vector<ShowInviteRow*>& inviteRows() const { return inviteRows_; }
    // Visible only while there are pending invitations.
    ThemedLabel* pendingHeading() const { return pendingHeading_; }
    QToolButton* sortButton() const { return sortButton_; }
    QMenu* sortMenu() const { return sortMenu_; }
    QPushButton* headerJoinButton() const { return headerJoin_; }
    QPushButton* headerNewButton() const { return headerNew_; }
    QPushButton* getStartedButton() const { return getStarted_; }
    QPushButton* welcomeJoinButton() const { return welcomeJoin_; }
    QPushButton* welcomeNewButton() const { return welcomeNew_; }
    bool isStartingQuickShow() const { return isStartingQuickShow_; }
    const std::optional<QString>& quickStartError() const { return quickStartError_; }
    QLabel* quickStartErrorLabel() const;
    // The join sheet while it is shown.
    JoinShowSheet* joinSheet() const;

    void showJoinSheet();
    void createNewShow();
    void startQuickShow();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<std::string> userId() const;
    void rebuild();
    void rebuildList();
    // Puts the rows in the chosen order without making them anew; false when they are stale.
    bool reorderRows();
    void refreshWelcome();
    void updateSortMenu();

    Options options_;
    QPointer<ShowManager> manager_;
    std::shared_ptr<AuthManager> auth_;
    UserCache* users_;
    Content content_ = Content::unavailable;
    ShowSortOrder sortOrder_ = ShowSortOrder::lastEdited;
    bool isStartingQuickShow_ = false;
    std::optional<QString> quickStartError_;

    ThemedLabel* count_ = nullptr;
    QToolButton* sortButton_ = nullptr;
    QMenu* sortMenu_ = nullptr;
    QPushButton* headerJoin_ = nullptr;
    QPushButton* headerNew_ = nullptr;
    QStackedLayout* pages_ = nullptr;
    QWidget* unavailablePage_ = nullptr;
    QWidget* loadingPage_ = nullptr;
    QWidget* listPage_ = nullptr;
    QWidget* welcomePage_ = nullptr;
    QVBoxLayout* invitationsColumn_ = nullptr;
    QVBoxLayout* listColumn_ = nullptr;
    ThemedLabel* pendingHeading_ = nullptr;
    QPushButton* getStarted_ = nullptr;
    ThemedLabel* quickStartErrorLabel_ = nullptr;
    QPushButton* welcomeJoin_ = nullptr;
    QPushButton* welcomeNew_ = nullptr;
    std::vector<ShowRowView*> rows_;
    std::vector<ShowInviteRow*> inviteRows_;
    QPointer<QDialog> joinDialog_;
};

}  // namespace velumbra

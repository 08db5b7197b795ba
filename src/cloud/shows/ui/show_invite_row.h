#pragma once
// A show to which the signed-in user is invited and has not answered yet: the show's name, the
// role offered, who invited them (once the user cache has that profile), and "Decline" and
// "Accept", which the show manager carries out. The listener then moves the show out of the
// invitations; a failure stays under the row until the next press.

#include "cloud/model/user_records.h"

#include <QPointer>
#include <QWidget>

#include <optional>
#include <string>

class QPushButton;

namespace velumbra {

class RoleBadge;
class ShowManager;
class ThemedLabel;
class UserCache;

class ShowInviteRow : public QWidget {
    Q_OBJECT
public:
    ShowInviteRow(FirestoreShow show, ShowManager& manager, UserCache& users, std::optional<std::string> userId,
                  QWidget* parent = nullptr);

    const FirestoreShow& show() const { return show_; }
    bool isAccepting() const { return isAccepting_; }
    bool isDeclining() const { return isDeclining_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    // Null when no role is offered.
    RoleBadge* roleBadge() const { return badge_; }
    // "Invited by " and the name, or empty while there is none.
    QString invitedByText() const;
    QPushButton* acceptButton() const { return accept_; }
    QPushButton* declineButton() const { return decline_; }

    void accept();
    void decline();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    std::optional<std::string> inviterId() const;
    void updateInviter();
    void run(bool accepting);
    void refresh();

    FirestoreShow show_;
    QPointer<ShowManager> manager_;
    UserCache& users_;
    std::optional<std::string> userId_;
    bool isAccepting_ = false;
    bool isDeclining_ = false;
    std::optional<QString> errorMessage_;
    bool fetched_ = false;
    RoleBadge* badge_ = nullptr;
    ThemedLabel* invitedBy_ = nullptr;
    ThemedLabel* error_ = nullptr;
    QPushButton* decline_ = nullptr;
    QPushButton* accept_ = nullptr;
};

}  // namespace velumbra

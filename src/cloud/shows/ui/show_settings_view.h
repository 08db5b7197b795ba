#pragma once
// The settings page of one show: its name (renamed here by those who may edit), creation date
// and id, its collaborators with their presence, its DMX outputs and, on a second tab, its
// palettes; the owner alone manages collaborators and may delete the show. The page shows the
// show document as the show manager's listener last delivered it (else the value it was last
// handed); permissions follow the signed-in user's role in it.

#include "cloud/model/user_records.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace velumbra {

class AppState;
class DMXOutputSection;
class PresenceManager;
class RoleBadge;
class SegmentedControl;
class ShowManager;
class ThemedLabel;
class UserCache;
class UserDefaults;

// One collaborator of a show: photo (initials until it loads) with the presence dot, name,
// status line, and for the owner on another non-owner entry a role picker and a remove button.
class CollaboratorRow : public QWidget {
    Q_OBJECT
public:
    struct Services {
        ShowManager* shows = nullptr;
        UserCache* users = nullptr;
        PresenceManager* presence = nullptr;
        std::function<double()> clock;  // seconds since 2001
    };
    CollaboratorRow(std::string userId, Collaborator collaborator, std::string showId, bool isOwner,
                    std::string currentUserId, Services services, QWidget* parent = nullptr);

    // Display name, initials and status by the rules of the row (pure, for the tables).
    static QString displayName(const std::string& userId, const Collaborator& collaborator,
                               const std::optional<std::string>& cachedName);
    static QString initials(const std::string& userId, const Collaborator& collaborator,
                            const std::optional<std::string>& cachedName);
    static QString statusText(const Collaborator& collaborator, bool online, double now);

    const std::string& userId() const { return userId_; }
    bool isManageable() const;
    bool showsPresenceDot() const;
    // The profile's photo has loaded and stands in for the initials.
    bool showsPhoto() const;
    static constexpr qint64 maxPhotoBytes = 2 * 1024 * 1024;
    QString nameText() const;
    QString status() const;
    QComboBox* rolePicker() const { return picker_; }
    QToolButton* removeButton() const { return remove_; }
    RoleBadge* roleBadge() const { return badge_; }
    // Empty while no action failed.
    QString errorText() const;

    void updateRole(CollaboratorRole role);
    void remove();

private:
    void refresh();
    void loadPhoto();
    void setUpdating(bool updating);
    void finish(const QString& failure, bool failed);

    std::string userId_;
    Collaborator collaborator_;
    std::string showId_;
    bool isOwner_;
    std::string currentUserId_;
    Services services_;
    QUrl photoURL_;
    QWidget* avatar_ = nullptr;
    ThemedLabel* name_ = nullptr;
    ThemedLabel* you_ = nullptr;
    ThemedLabel* status_ = nullptr;
    ThemedLabel* error_ = nullptr;
    QComboBox* picker_ = nullptr;
    QToolButton* remove_ = nullptr;
    RoleBadge* badge_ = nullptr;
};

class ShowSettingsView : public QWidget {
    Q_OBJECT
public:
    QSize sizeHint() const override { return {560, 720}; }
    enum class SettingsTab { general, palettes };

    ShowSettingsView(AppState& state, FirestoreShow show, std::function<void()> dismiss, QWidget* parent = nullptr);

    const FirestoreShow& show() const { return show_; }
    // The presenting view hands in a newer value of the show; the show manager's listed
    // document of it is taken instead where there is one.
    void setShow(FirestoreShow show);

    std::optional<CollaboratorRole> currentUserRole() const;
    bool canEdit() const;
    bool isOwner() const;
    static std::vector<std::pair<std::string, Collaborator>> sortedCollaborators(const FirestoreShow& show);

    QLineEdit* nameField() const { return nameField_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* inviteButton() const { return invite_; }
    QPushButton* doneButton() const { return done_; }
    QPushButton* deleteButton() const { return delete_; }
    QWidget* dangerZone() const { return danger_; }
    RoleBadge* roleBadge() const { return badge_; }
    DMXOutputSection* outputSection() const { return output_; }
    QWidget* palettesPanel() const { return palettes_; }
    const std::vector<CollaboratorRow*>& collaboratorRows() const { return rows_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    bool isSaving() const { return isSaving_; }
    SettingsTab selectedTab() const { return selectedTab_; }
    void selectTab(SettingsTab tab);

    void save();
    // The deletion the confirmation's "Delete" runs.
    void deleteShow();
    // "Delete Show": asks first.
    void confirmDeletion();

private:
    void applyShow(FirestoreShow show);
    void followShowManager();
    std::optional<FirestoreShow> listedShow(const std::optional<std::string>& showId) const;
    // The deletion of this page's show, runnable after the page is gone; empty without a show
    // manager or a stored show.
    std::function<void()> deletionOfShow();
    static void runDeletion(ShowManager& manager, QPointer<ShowSettingsView> guard, const std::string& showId,
                            std::function<void()> dismiss, UserDefaults* defaults);
    void applyAppearance();
    void refresh();
    void rebuildCollaborators();
    void cacheCurrentUser();
    void setErrorMessage(std::optional<QString> message);
    std::optional<std::string> currentUserId() const;

    AppState& state_;
    FirestoreShow show_;
    std::function<void()> dismiss_;
    std::optional<QString> errorMessage_;
    bool isSaving_ = false;
    SettingsTab selectedTab_ = SettingsTab::general;

    ThemedLabel* subtitle_ = nullptr;
    QWidget* badgeSlot_ = nullptr;
    RoleBadge* badge_ = nullptr;
    QPushButton* done_ = nullptr;
    SegmentedControl* picker_ = nullptr;
    QStackedWidget* tabs_ = nullptr;
    QLineEdit* nameField_ = nullptr;
    QPushButton* save_ = nullptr;
    ThemedLabel* created_ = nullptr;
    ThemedLabel* showId_ = nullptr;
    ThemedLabel* error_ = nullptr;
    QPushButton* invite_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    std::vector<CollaboratorRow*> rows_;
    DMXOutputSection* output_ = nullptr;
    bool outputCanEdit_ = false;
    QVBoxLayout* generalStack_ = nullptr;
    QWidget* danger_ = nullptr;
    QPushButton* delete_ = nullptr;
    QWidget* palettes_ = nullptr;
};

}  // namespace velumbra

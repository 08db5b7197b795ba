#pragma once
// The sheet in which the owner invites someone to a show: by e-mail address, or by an invite
// code (and its "velumbra://invite/" link) copied to the clipboard. Both methods share one role,
// editor or viewer; the owner's role is never offered. The code is shown and copied, never
// logged. A send or a code write still running when the sheet closes completes unseen.

#include "cloud/model/user_records.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QToolButton;

namespace velumbra {

class AuthManager;
class DelayedTaskScheduler;
class SegmentedControl;
class ShowManager;
class ThemedLabel;

class ShareShowSheet : public QWidget {
    Q_OBJECT
public:
    enum class InviteMethod { email, code };
    static QString rawValue(InviteMethod method);
    static QString inviteLink(const QString& code);
    static constexpr double codeLifetimeSeconds = 86400;
    static constexpr double copiedFeedbackSeconds = 2.0;

    ShareShowSheet(FirestoreShow show, ShowManager& manager, std::shared_ptr<AuthManager> auth,
                   std::shared_ptr<DelayedTaskScheduler> scheduler, std::function<void()> dismiss,
                   QWidget* parent = nullptr);

    InviteMethod inviteMethod() const { return method_; }
    void selectMethod(InviteMethod method);
    CollaboratorRole selectedRole() const { return role_; }
    void selectRole(CollaboratorRole role);

    void sendInvite();
    void generateCode();
    void copyCode();
    void copyLink();

    bool isSendingEmail() const { return isSendingEmail_; }
    bool isGenerating() const { return isGenerating_; }
    const std::optional<QString>& emailError() const { return emailError_; }
    const std::optional<QString>& emailSuccess() const { return emailSuccess_; }
    const std::optional<QString>& generatedCode() const { return generatedCode_; }
    const std::optional<QString>& codeError() const { return codeError_; }
    bool copied() const { return copied_; }
    bool copiedLink() const { return copiedLink_; }

    SegmentedControl* methodPicker() const { return picker_; }
    QLineEdit* emailField() const { return emailField_; }
    QPushButton* doneButton() const { return done_; }
    QPushButton* sendButton() const { return send_; }
    QPushButton* generateButton() const { return generate_; }
    QPushButton* newCodeButton() const { return newCode_; }
    QToolButton* copyCodeButton() const { return copyCode_; }
    QPushButton* copyLinkButton() const { return copyLink_; }
    // The role choices of the visible form, editor first.
    QList<QRadioButton*> roleChoices() const;
    // The text of the visible form's failure or success caption; empty when none shows.
    QString emailCaption() const;
    QString codeCaption() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct RoleBlock {
        QWidget* block = nullptr;
        QRadioButton* editor = nullptr;
        QRadioButton* viewer = nullptr;
    };
    RoleBlock makeRoleBlock(QWidget* parent);
    void refresh();
    void putOnClipboard(const QString& text);

    FirestoreShow show_;
    ShowManager& manager_;
    std::shared_ptr<AuthManager> auth_;
    std::shared_ptr<DelayedTaskScheduler> scheduler_;
    std::function<void()> dismiss_;

    InviteMethod method_ = InviteMethod::email;
    CollaboratorRole role_ = CollaboratorRole::editor;
    bool isSendingEmail_ = false;
    std::optional<QString> emailError_;
    std::optional<QString> emailSuccess_;
    std::optional<QString> generatedCode_;
    bool isGenerating_ = false;
    std::optional<QString> codeError_;
    bool copied_ = false;
    bool copiedLink_ = false;

    SegmentedControl* picker_ = nullptr;
    QWidget* emailForm_ = nullptr;
    QWidget* codeForm_ = nullptr;
    QLineEdit* emailField_ = nullptr;
    RoleBlock emailRoles_;
    RoleBlock codeRoles_;
    ThemedLabel* emailErrorLabel_ = nullptr;
    ThemedLabel* emailSuccessLabel_ = nullptr;
    QWidget* codePanel_ = nullptr;
    QLabel* codeLabel_ = nullptr;
    QToolButton* copyCode_ = nullptr;
    QPushButton* copyLink_ = nullptr;
    ThemedLabel* codeErrorLabel_ = nullptr;
    QPushButton* done_ = nullptr;
    QWidget* sendSlot_ = nullptr;
    QPushButton* send_ = nullptr;
    QWidget* generateSlot_ = nullptr;
    QPushButton* generate_ = nullptr;
    QPushButton* newCode_ = nullptr;
};

}  // namespace velumbra

#pragma once
// The sheet in which the signed-in user joins a show with an invite code: what is typed is kept
// as upper-case letters and digits, "Join Show" asks the show manager, makes the joined show
// current and closes; a failure stays in the sheet with the code as typed. A join still running
// when the sheet closes still makes its show current.

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLineEdit;
class QPushButton;

namespace velumbra {

class AuthManager;
class ShowManager;
class SpinnerView;
class ThemedLabel;

class JoinShowSheet : public QWidget {
    Q_OBJECT
public:
    static constexpr int minimumCodeLength = 6;

    JoinShowSheet(ShowManager& manager, std::shared_ptr<AuthManager> auth, std::optional<QString> initialCode,
                  std::function<void()> dismiss, QWidget* parent = nullptr);

    QString inviteCode() const;
    bool isJoining() const { return isJoining_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    QLineEdit* codeField() const { return field_; }
    QPushButton* joinButton() const { return join_; }
    QPushButton* cancelButton() const { return cancel_; }

    void join();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void normalize();
    void refresh();

    QPointer<ShowManager> manager_;
    std::shared_ptr<AuthManager> auth_;
    std::function<void()> dismiss_;
    bool isJoining_ = false;
    std::optional<QString> errorMessage_;
    QLineEdit* field_ = nullptr;
    ThemedLabel* error_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* join_ = nullptr;
    SpinnerView* spinner_ = nullptr;
};

}  // namespace velumbra

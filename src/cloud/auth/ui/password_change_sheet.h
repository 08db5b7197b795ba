#pragma once
// "Change Password": the current password, a new one rated live and its confirmation compared
// live; the auth manager re-checks the current password and sets the new one. Its failure shows
// in a red banner; success replaces the form with a notice that stays until "Done".

#include "cloud/auth/ui/account_rules.h"
#include "ui/brand_palette.h"

#include <QDialog>

#include <memory>
#include <optional>

class QLineEdit;
class QPushButton;

namespace velumbra {

class AuthManager;
class SymbolView;
class ThemedLabel;

class PasswordChangeSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 400;
    static constexpr int kHeight = 420;

    PasswordChangeSheet(std::shared_ptr<AuthManager> auth, QWidget* parent = nullptr);
    ~PasswordChangeSheet() override;

    QLineEdit* currentField() const { return current_; }
    QLineEdit* newField() const { return new_; }
    QLineEdit* confirmField() const { return confirm_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* changeButton() const { return change_; }
    QPushButton* doneButton() const { return done_; }

    bool isChanging() const { return isChanging_; }
    bool showsSuccess() const { return showSuccess_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    // The strength row's texts (empty while hidden).
    QString strengthText() const;
    QString strengthHint() const;
    // The match row's text (empty while hidden).
    QString matchText() const;
    // The confirmation field's border role: none for the neutral border.
    std::optional<ColorToken> confirmBorder() const;

private:
    class StrengthBars;

    void refresh();
    void submit();
    void styleConfirmField();

    std::shared_ptr<AuthManager> auth_;
    QLineEdit* current_ = nullptr;
    QLineEdit* new_ = nullptr;
    QLineEdit* confirm_ = nullptr;
    QWidget* form_ = nullptr;
    QWidget* success_ = nullptr;
    QWidget* strengthRow_ = nullptr;
    StrengthBars* bars_ = nullptr;
    ThemedLabel* strengthName_ = nullptr;
    ThemedLabel* strengthHint_ = nullptr;
    QWidget* matchRow_ = nullptr;
    SymbolView* matchIcon_ = nullptr;
    SymbolView* mismatchIcon_ = nullptr;
    ThemedLabel* matchLabel_ = nullptr;
    QWidget* banner_ = nullptr;
    ThemedLabel* bannerText_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* change_ = nullptr;
    QPushButton* done_ = nullptr;
    bool isChanging_ = false;
    bool showSuccess_ = false;
    std::optional<QString> errorMessage_;
};

}  // namespace velumbra

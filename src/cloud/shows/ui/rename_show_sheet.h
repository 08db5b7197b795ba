#pragma once
// The small sheet that gives the current show a name the user chose: it saves only a trimmed
// name that is not blank and differs from the present one, closes once the rename is written
// and shows the failure's text when it is not.

#include "cloud/model/user_records.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLineEdit;
class QPushButton;

namespace velumbra {

class ShowManager;
class ThemedLabel;

class RenameShowSheet : public QWidget {
    Q_OBJECT
public:
    RenameShowSheet(FirestoreShow show, ShowManager& manager, std::function<void()> dismiss, QWidget* parent = nullptr);

    // Unicode white space and line breaks off both ends.
    static QString trimmedName(const QString& text);
    bool canSave() const;
    void save();

    QLineEdit* nameField() const { return field_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* cancelButton() const { return cancel_; }
    bool isSaving() const { return isSaving_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    FirestoreShow show_;
    ShowManager& manager_;
    std::function<void()> dismiss_;
    bool isSaving_ = false;
    std::optional<QString> errorMessage_;
    QLineEdit* field_ = nullptr;
    ThemedLabel* error_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* save_ = nullptr;
};

}  // namespace velumbra

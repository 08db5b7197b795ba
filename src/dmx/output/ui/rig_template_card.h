#pragma once
// The editor of a show's universe plan: rename universes, note their intent, append universes
// up to 16, remove the last one (asking first when fixtures are patched to it), and save while
// the edited plan differs from the saved one. The host owns both plans and the save.

#include "dmx/output/rig_template.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace velumbra {

class PlainButton;
class ThemedLabel;

class RigTemplateCard : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxUniverses = 16;

    // Universe number (counted from 1) -> fixtures patched to it.
    using FixtureCount = std::function<std::optional<int>(int universeNumber)>;

    explicit RigTemplateCard(QWidget* parent = nullptr);

    // The plan being edited (the host's binding): every edit of the card goes through
    // rigTemplateEdited, and the host sets it back.
    const RigTemplate& rigTemplate() const { return rigTemplate_; }
    void setRigTemplate(const RigTemplate& rigTemplate);
    void setSavedRigTemplate(const RigTemplate& saved);
    void setCanEdit(bool canEdit);
    void setIsSaving(bool isSaving);
    void setFixtureCountOnUniverse(FixtureCount count) { fixtureCount_ = std::move(count); }
    void setOnSave(std::function<void()> onSave) { onSave_ = std::move(onSave); }
    // Called with the removed universe's id.
    void setOnUniverseRemoved(std::function<void(int)> onRemoved) { onUniverseRemoved_ = std::move(onRemoved); }

    void addUniverse();
    // The remove button of the last row.
    void removeLastUniverse();

    // Controls (null while not shown).
    QPushButton* saveButton() const;
    PlainButton* addUniverseButton() const;
    PlainButton* removeButton() const;
    QLineEdit* nameField(int position) const;
    QLineEdit* intentField(int position) const;
    QString rowLabel(int position) const;
    int rowCount() const { return int(rows_.size()); }
    QMessageBox* removalConfirmation() const { return confirmation_; }
    std::optional<int> removingUniverseIndex() const { return removingUniverseIndex_; }

Q_SIGNALS:
    void rigTemplateEdited(const velumbra::RigTemplate& rigTemplate);

private:
    struct Row {
        QWidget* widget;
        ThemedLabel* label;
        QLineEdit* name;
        QLineEdit* intent;
        PlainButton* remove;
    };
    void rebuildRows();
    void updateTexts();
    void updateButtons();
    void edit(const std::function<void(RigTemplate&)>& change);
    void removeAt(int position);
    std::optional<int> fixtureCount(int universeNumber) const;

    RigTemplate rigTemplate_;
    RigTemplate saved_;
    bool canEdit_ = true;
    bool isSaving_ = false;
    FixtureCount fixtureCount_;
    std::function<void()> onSave_;
    std::function<void(int)> onUniverseRemoved_;
    std::optional<int> removingUniverseIndex_;

    QPushButton* save_ = nullptr;
    QWidget* panel_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    PlainButton* add_ = nullptr;
    std::vector<Row> rows_;
    QPointer<QMessageBox> confirmation_;
};

}  // namespace velumbra

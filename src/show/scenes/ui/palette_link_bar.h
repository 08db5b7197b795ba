#pragma once
// A compact bar for a colour, position or gobo control: which palette the control is linked
// to, a menu to link it to another palette of its kind, unlink, or save the control's current
// value as a new palette. It knows no store: its owner gives the candidates and carries out
// linking (onAssign) and saving (onSave).

#include "show/scenes/palette.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QMenu;
class QToolButton;

namespace velumbra {

// `text` without leading and trailing spaces and tabs (every Unicode space separator counts as
// a space); line breaks stay.
QString trimmedSpacesAndTabs(const QString& text);

class PaletteLinkBar : public QWidget {
    Q_OBJECT
public:
    PaletteLinkBar(PaletteKind kind, std::vector<Palette> candidates, std::optional<std::string> linkedId,
                   std::function<void(const Palette&)> onAssign,
                   std::function<void(const std::string&)> onSave = {}, QWidget* parent = nullptr);

    const std::optional<std::string>& linkedId() const { return linkedId_; }
    // The owner's value of the binding.
    void setLinkedId(std::optional<std::string> id);
    void setCandidates(std::vector<Palette> candidates);
    // The candidate named by linkedId, or null.
    const Palette* linkedPalette() const;

    QString defaultDraftName() const;
    void beginSave();
    void commitSave();
    void cancelSave();
    bool isSaveOpen() const { return showSave_; }
    QString draftName() const;
    void setDraftName(const QString& name);

    // For tests: the menu as built now, the link state's text, the unlink button, the popover.
    QMenu* menu() const { return menu_; }
    QString stateText() const;
    QToolButton* unlinkButton() const { return unlink_; }
    QWidget* savePopover() const { return popover_; }

signals:
    // The operator unlinked the control (the binding's write of none).
    void linkedIdChanged(const std::optional<std::string>& id);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    void rebuildMenu();

    PaletteKind kind_;
    std::vector<Palette> candidates_;
    std::optional<std::string> linkedId_;
    std::function<void(const Palette&)> onAssign_;
    std::function<void(const std::string&)> onSave_;
    bool showSave_ = false;

    QLabel* swatch_ = nullptr;
    QLabel* name_ = nullptr;
    QToolButton* unlink_ = nullptr;
    QToolButton* link_ = nullptr;
    QMenu* menu_ = nullptr;
    QWidget* popover_ = nullptr;
    QLineEdit* draft_ = nullptr;
};

}  // namespace velumbra

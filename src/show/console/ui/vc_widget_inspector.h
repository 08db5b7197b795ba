#pragma once
// The editor drawer's panel for the selected widget: label, tint, the action that fits the
// widget's type, its MIDI binding with learn and unbind, and delete. It keeps no copy of the
// widget: every edit reads the selected widget from the store, changes one field and upserts
// the whole widget in a later main-thread turn.

#include "show/console/virtual_console_layout.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <optional>
#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedLayout;
class QVBoxLayout;

namespace velumbra {

class ConsoleViewContext;
class SectionHeader;
class VirtualConsoleStore;
struct MIDIMapping;

class VCWidgetInspector : public QWidget {
    Q_OBJECT
public:
    enum class ButtonKind { scene, cueGo, cueBack, blackout };
    static constexpr const char* defaultTint = "#2563EB";
    static constexpr const char* noSelectionTitle = "\u2014 Select \u2014";

    VCWidgetInspector(VirtualConsoleStore& store, ConsoleViewContext& context, QWidget* parent = nullptr);

    std::optional<VCWidget> selectedWidget() const;
    const QString& labelDraft() const { return labelDraft_; }

    // The operations behind the controls.
    void commitLabel();
    QColor tintColor() const;
    void setTintColor(const QColor& color);
    ButtonKind buttonKind() const;
    void setButtonKind(ButtonKind kind);
    std::optional<std::string> sceneSelection() const;
    void setSceneSelection(const std::optional<std::string>& id);
    VCSliderTarget sliderTarget() const;
    void setSliderTarget(VCSliderTarget target);
    std::optional<std::string> groupSelection() const;
    void setGroupSelection(const std::optional<std::string>& id);
    std::optional<MIDIMapping> existingMapping() const;
    bool isLearning() const;
    QString midiStatusText() const;
    QColor midiStatusColor() const;
    void midiButtonTapped();
    void deleteWidget();

    // The parts on screen (null where not shown).
    bool showsEmptyState() const;
    QString headerText() const;
    QLineEdit* labelField() const { return labelField_; }
    QPushButton* colorButton() const { return colorButton_; }
    QComboBox* kindPicker() const { return kindPicker_; }
    QComboBox* scenePicker() const { return scenePicker_; }
    QComboBox* targetPicker() const { return targetPicker_; }
    QComboBox* groupPicker() const { return groupPicker_; }
    QLabel* noGroupsNote() const { return noGroupsNote_; }
    QLabel* midiStatusLabel() const { return midiStatus_; }
    QPushButton* midiButton() const { return midiButton_; }
    QLabel* midiHint() const { return midiHint_; }
    QLabel* midiNote() const { return midiNote_; }
    QPushButton* deleteButton() const { return deleteButton_; }

private:
    void selectionChanged();
    void rebuildPanel();
    void refresh();
    void saveWidget(VCWidget widget);

    VirtualConsoleStore& store_;
    ConsoleViewContext& context_;
    QString labelDraft_;
    std::optional<QUuid> panelFor_;
    std::optional<VCWidgetType> panelType_;

    QStackedLayout* stack_ = nullptr;
    QWidget* emptyState_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QPointer<QWidget> panel_;
    SectionHeader* header_ = nullptr;
    QLineEdit* labelField_ = nullptr;
    QPushButton* colorButton_ = nullptr;
    QComboBox* kindPicker_ = nullptr;
    QLabel* sceneCaption_ = nullptr;
    QComboBox* scenePicker_ = nullptr;
    QComboBox* targetPicker_ = nullptr;
    QComboBox* groupPicker_ = nullptr;
    QLabel* noGroupsNote_ = nullptr;
    QLabel* midiIcon_ = nullptr;
    QLabel* midiStatus_ = nullptr;
    QPushButton* midiButton_ = nullptr;
    QLabel* midiHint_ = nullptr;
    QLabel* midiNote_ = nullptr;
    QPushButton* deleteButton_ = nullptr;
};

}  // namespace velumbra

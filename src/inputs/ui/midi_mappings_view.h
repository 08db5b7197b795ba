#pragma once
// The MIDI panel: listening switch, controller model, connection and bank status, the pads of
// the shown bank with their binding menus and learn, the knobs with their value actions, and
// the controller's instructions. Draws what the MIDI manager, the mapping store and the show
// context publish; keeps only the model, tab, bank and hovered pad of its own.

#include "inputs/midi_device_catalog.h"
#include "inputs/midi_manager.h"
#include "inputs/midi_mapping_store.h"
#include "inputs/midi_mappings_context.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QCheckBox;

class QMenu;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace velumbra {

class SwitchToggle;

enum class MIDIMappingsTab { pads, knobs, instructions };

// The face of one pad: its number on the binding's colour; a click opens its binding menu.
class MIDIPadCell : public QAbstractButton {
    Q_OBJECT
public:
    MIDIPadCell(int padIndex, QWidget* parent = nullptr);
    int padIndex() const { return padIndex_; }
    bool isMapped() const { return mapped_; }
    bool isLearnTarget() const { return learnTarget_; }
    void setState(bool mapped, bool learnTarget, QColor padColor);
    // The colour the pad is filled with now.
    QColor fillColor() const;
    QSize sizeHint() const override { return QSize(56, 48); }
    QSize minimumSizeHint() const override { return QSize(10, 48); }

Q_SIGNALS:
    void hovered(bool inside);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    int padIndex_;
    bool mapped_ = false;
    bool learnTarget_ = false;
    QColor padColor_;
};

class MIDIMappingsView : public QWidget {
    Q_OBJECT
public:
    MIDIMappingsView(MIDIManager& manager, MIDIMappingStore& store, MIDIMappingsContext& context,
                     std::function<double()> wallClock = {}, QWidget* parent = nullptr);
    ~MIDIMappingsView() override;

    MIDIDeviceModel selectedDeviceModel() const { return selectedDeviceModel_; }
    void setSelectedDeviceModel(MIDIDeviceModel model);
    MIDIMappingsTab tab() const { return tab_; }
    void setTab(MIDIMappingsTab tab);
    int activeBank() const { return activeBank_; }
    void setActiveBank(int bank);
    std::optional<int> hoveredPadIndex() const { return hoveredPadIndex_; }

    // Parts, for the checks and the main window.
    QString headerNote() const;
    QWidget* contentWidget() const { return content_; }
    MIDIPadCell* padCell(int padIndex) const;
    // The binding menu a click on the pad opens.
    std::unique_ptr<QMenu> makePadMenu(int padIndex);
    QLabel* hoverTooltip() const { return hoverTooltip_; }

    // Binding editors (each a change through the store, which shows it at once).
    void togglePadLearn(int padIndex);
    void toggleKnobLearn(int knobIndex);
    void bindPadAction(int padIndex, const MIDIMappingAction& action, std::optional<std::string> label);
    void setKnobAction(int knobIndex, const std::string& identifier);
    void setKnobInverted(int knobIndex, bool inverted);
    void clearAllMappings();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void scheduleRebuild();
    void rebuild();
    void updateHeader();
    QWidget* buildPadsTab();
    QWidget* buildKnobsTab();
    QWidget* buildInstructionsTab();
    QWidget* buildStatusPanel(const MIDIDeviceLayout& layout);
    QWidget* buildBankSelector(const MIDIDeviceLayout& layout);
    QWidget* buildKnobRow(int knobIndex, int controller);
    void setHoveredPad(std::optional<int> padIndex);
    void updateHoverTooltip();
    bool isConnected() const;
    // A list of one of this view's pickers is open.
    bool hasOpenPickerList() const;
    MIDITrigger padTrigger(int note) const;
    MIDITrigger knobTrigger(int controller) const;
    // The knob's binding: the one on the layout's channel, else one learned on another channel.
    std::optional<MIDIMapping> knobMapping(int controller) const;
    std::optional<int> padNote(int padIndex) const;
    std::optional<int> knobController(int knobIndex) const;
    double now() const;

    MIDIManager& manager_;
    MIDIMappingStore& store_;
    MIDIMappingsContext& context_;
    std::function<double()> wallClock_;

    MIDIDeviceModel selectedDeviceModel_ = MIDIDeviceModel::akaiMPD218;
    MIDIMappingsTab tab_ = MIDIMappingsTab::pads;
    int activeBank_ = 0;
    std::optional<int> hoveredPadIndex_;
    std::optional<MIDIDeviceModel> firstDeviceModel_;
    bool appeared_ = false;
    bool rebuildScheduled_ = false;
    bool rebuildWhenShown_ = false;

    SwitchToggle* listeningSwitch_ = nullptr;
    QComboBox* devicePicker_ = nullptr;
    QLabel* note_ = nullptr;
    std::vector<QPushButton*> tabButtons_;
    QScrollArea* scroll_ = nullptr;
    QPointer<QWidget> content_;
    QPointer<QLabel> hoverTooltip_;
};

}  // namespace velumbra

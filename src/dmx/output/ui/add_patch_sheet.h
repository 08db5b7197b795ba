#pragma once
// The sheet in which one physical output (Art-Net, sACN or USB) is entered for one universe.
// It checks the entry and hands the built patch to its owner; it stores nothing itself and
// does not close itself after an add: the owner does.

#include "dmx/output/universe_output_patch.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <optional>
#include <string_view>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QStackedWidget;

namespace velumbra {

class SegmentedControl;
class ThemedLabel;

class AddPatchSheet : public QDialog {
    Q_OBJECT
public:
    enum class PatchType { artNet, sacn, usb };
    // "Art-Net", "sACN", "USB".
    static QString rawValue(PatchType type);

    using SaveAction = std::function<void(const UniverseOutputPatch&)>;

    AddPatchSheet(int universeIndex, bool usbAlreadyConfigured, SaveAction onSave, std::function<void()> onCancel,
                  QWidget* parent = nullptr);

    // Asked on "Add" after the form's own rules: a message refuses the patch (an output already
    // sending the same stream).
    using Refusal = std::function<std::optional<QString>(const UniverseOutputPatch&)>;
    void setRefusal(Refusal refusal) { refusal_ = std::move(refusal); }

    int universeIndex() const { return universeIndex_; }
    PatchType patchType() const { return patchType_; }
    void setPatchType(PatchType type);

    // The message of the first failing rule of the chosen kind, or nothing.
    std::optional<QString> validationMessage() const;
    UniverseOutputPatch buildPatch() const;
    // "Add": validates, then shows the message or hands the patch to onSave.
    void addAction();
    std::optional<QString> validationError() const { return validationError_; }

    // Spaces and tabs off both ends; line breaks stay.
    static QString trimmed(const QString& text);
    // A dotted quad accepted by inet_pton for IPv4.
    static bool isIPv4(const QString& text);

    // The form's controls (tests drive them like a user).
    SegmentedControl* typePicker() const { return typePicker_; }
    QLineEdit* artNetHostField() const { return artNetHost_; }
    QSpinBox* artNetUniverseStepper() const { return artNetUniverse_; }
    QCheckBox* broadcastToggle() const { return artNetBroadcast_; }
    QSpinBox* sacnUniverseStepper() const { return sacnUniverse_; }
    QSpinBox* sacnPriorityStepper() const { return sacnPriority_; }
    QCheckBox* unicastToggle() const { return sacnUseUnicast_; }
    QLineEdit* unicastHostField() const { return sacnUnicastHost_; }
    QLineEdit* usbDeviceField() const { return usbDeviceId_; }
    QComboBox* usbProtocolPicker() const { return usbProtocol_; }
    QPushButton* addButton() const { return addButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    QString subtitleText() const;
    QString artNetWarningText() const;
    QString multicastText() const;
    // The USB warning, or null while hidden.
    QWidget* usbWarning() const;
    // The message line under the form, or null while hidden.
    QWidget* validationLabel() const;

    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Typing goes to the chosen kind's first field, its text selected so it is replaced.
    void focusFirstField();
    QWidget* buildArtNetForm();
    QWidget* buildSacnForm();
    QWidget* buildUsbForm();
    void refresh();

    int universeIndex_;
    bool usbAlreadyConfigured_;
    SaveAction onSave_;
    std::function<void()> onCancel_;
    Refusal refusal_;
    PatchType patchType_ = PatchType::artNet;
    std::optional<QString> validationError_;

    ThemedLabel* subtitle_ = nullptr;
    SegmentedControl* typePicker_ = nullptr;
    QStackedWidget* forms_ = nullptr;
    QLineEdit* artNetHost_ = nullptr;
    QSpinBox* artNetUniverse_ = nullptr;
    QCheckBox* artNetBroadcast_ = nullptr;
    ThemedLabel* artNetWarning_ = nullptr;
    QSpinBox* sacnUniverse_ = nullptr;
    QSpinBox* sacnPriority_ = nullptr;
    QCheckBox* sacnUseUnicast_ = nullptr;
    QLineEdit* sacnUnicastHost_ = nullptr;
    ThemedLabel* multicastLine_ = nullptr;
    QLineEdit* usbDeviceId_ = nullptr;
    QComboBox* usbProtocol_ = nullptr;
    ThemedLabel* usbWarning_ = nullptr;
    ThemedLabel* validationLabel_ = nullptr;
    QPushButton* addButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
};

}  // namespace velumbra

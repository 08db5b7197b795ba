#pragma once
// The "Error Reporting" section of the settings: switches error reports on or off and shows
// how many were sent this run and whether the last upload failed.

#include "ui/section_header.h"

class QWidget;

namespace velumbra {

class Divider;
class ErrorLogger;
class SwitchToggle;
class ThemedLabel;

class ErrorLoggingSettingsView : public SettingsSection {
    Q_OBJECT
public:
    explicit ErrorLoggingSettingsView(ErrorLogger& logger, QWidget* parent = nullptr);

    SwitchToggle* enableSwitch() const { return switch_; }
    // Shown while reporting is on.
    QWidget* detailsPanel() const { return details_; }
    // The failure row with its second divider, or null while hidden.
    QWidget* errorRow() const;
    QString errorText() const;
    QString countText() const;

private:
    void refresh();

    ErrorLogger& logger_;
    SwitchToggle* switch_ = nullptr;
    QWidget* details_ = nullptr;
    QWidget* errorRow_ = nullptr;
    ThemedLabel* errorLabel_ = nullptr;
    ThemedLabel* countValue_ = nullptr;
};

}  // namespace velumbra

#pragma once
// The "AI Chat Diagnostics" section of the settings: switches the logging of chat turns on or
// off and shows how many turns were logged since launch and the last failed write.

#include "ui/section_header.h"

namespace velumbra {

class ChatTurnLogger;
class SwitchToggle;
class ThemedLabel;

class ChatLoggingSettingsView : public SettingsSection {
    Q_OBJECT
public:
    explicit ChatLoggingSettingsView(ChatTurnLogger& logger, QWidget* parent = nullptr);

    SwitchToggle* enableSwitch() const { return switch_; }
    // Shown while logging is on.
    QWidget* detailsPanel() const { return details_; }
    // The failure row with its second divider, or null while hidden.
    QWidget* errorRow() const;
    QString errorText() const;
    QString countText() const;

private:
    void refresh();

    ChatTurnLogger& logger_;
    SwitchToggle* switch_ = nullptr;
    QWidget* details_ = nullptr;
    QWidget* errorRow_ = nullptr;
    ThemedLabel* errorLabel_ = nullptr;
    ThemedLabel* countValue_ = nullptr;
};

}  // namespace velumbra

#pragma once
// The "AI Chat Diagnostics" section of the settings: switches the logging of chat turns on or
// off and shows how many turns were logged since launch and the last failed write.

#include "ui/section_header.h"

namespace velumbra {

class ChatTurnLogger;

class ChatLoggingSettingsView : public LoggerSettingsSection {
    Q_OBJECT
public:
    explicit ChatLoggingSettingsView(ChatTurnLogger& logger, QWidget* parent = nullptr);

private:
    void refresh();

    ChatTurnLogger& logger_;
};

}  // namespace velumbra

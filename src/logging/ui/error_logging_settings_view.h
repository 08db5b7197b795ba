#pragma once
// The "Error Reporting" section of the settings: switches error reports on or off and shows
// how many were sent this run and whether the last upload failed.

#include "ui/section_header.h"

namespace velumbra {

class ErrorLogger;

class ErrorLoggingSettingsView : public LoggerSettingsSection {
    Q_OBJECT
public:
    explicit ErrorLoggingSettingsView(ErrorLogger& logger, QWidget* parent = nullptr);

private:
    void refresh();

    ErrorLogger& logger_;
};

}  // namespace velumbra

/*
 * Ties the error reporting section of the settings to an ErrorLogger. A click on the switch goes
 * to the logger, whose change signals lead back to refresh, which redraws the section from the
 * logger's current state. The view holds a reference, so the logger must outlive it.
 */
#include "logging/ui/error_logging_settings_view.h"
#include "ui/view_factories.h"

#include "logging/error_logger.h"
#include "ui/switch_toggle.h"

namespace velumbra {

ErrorLoggingSettingsView::ErrorLoggingSettingsView(ErrorLogger& logger, QWidget* parent)
    : LoggerSettingsSection(
          {QStringLiteral("Error Reporting"), QStringLiteral("Send error reports"),
           QStringLiteral("Automatically uploads handled errors (sign-in, cloud sync, DMX) with app version and device "
                          "info, so problems can be diagnosed without filing a report. Owner-only access; auto-deleted "
                          "after 30 days."),
           QStringLiteral("Reported this session:")},
          {14, ColorToken::divider}, logger.isEnabled(), parent),
      logger_(logger) {
    // The request changes the logger and not the switch; the switch follows when isEnabledChanged
    // reaches refresh.
    connect(enableSwitch(), &SwitchToggle::switchRequested, this, [this](bool on) { logger_.setEnabled(on); });
    connect(&logger_, &ErrorLogger::isEnabledChanged, this, [this] { refresh(); });
    connect(&logger_, &ErrorLogger::errorsLoggedThisSessionChanged, this, [this] { refresh(); });
    connect(&logger_, &ErrorLogger::lastErrorChanged, this, [this] { refresh(); });
    // The base class was given the on/off state alone, so the count and an earlier error are
    // filled in here.
    refresh();
}

void ErrorLoggingSettingsView::refresh() {
    // Stays empty without an error, which keeps "no error" distinct from an error whose text is
    // empty.
    std::optional<QString> error;
    if (logger_.lastError().has_value())
        error = logger_.lastErrorText();
    showLoggerState(logger_.isEnabled(), error, logger_.errorsLoggedThisSession());
}

// The settings window's slot.
VELUMBRA_REGISTER_VIEWS([](ViewFactories& factories) {
    factories.registerSettingsSection(SettingsSectionKind::errorReporting,
                                      [](AppState&, std::shared_ptr<AuthManager>, QWidget* parent) -> QWidget* {
                                          return new ErrorLoggingSettingsView(ErrorLogger::shared(), parent);
                                      });
})

}  // namespace velumbra

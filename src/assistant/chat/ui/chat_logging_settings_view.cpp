/*
 * Binds the diagnostics card in the settings to a turn logger and registers the card as a settings
 * section. A click asks the logger to change, the logger announces the change, and refresh() then
 * copies its state to the card, so the switch shows what the logger holds and not what was
 * clicked.
 */
#include "assistant/chat/ui/chat_logging_settings_view.h"
#include "ui/view_factories.h"

#include "assistant/chat/chat_turn_log.h"
#include "ui/switch_toggle.h"

namespace velumbra {

ChatLoggingSettingsView::ChatLoggingSettingsView(ChatTurnLogger& logger, QWidget* parent)
    : LoggerSettingsSection(
          {QStringLiteral("AI Chat Diagnostics"), QStringLiteral("Log AI chat turns"),
           QStringLiteral("Uploads your chat messages and the assistant's actions to diagnose and improve it. "
                          "Owner-only access; auto-deleted after 30 days."),
           QStringLiteral("Logged this session:")},
          {12, ColorToken::border}, logger.isEnabled(), parent),
      logger_(logger) {
    // The logger applies the change a moment later; the switch follows when it publishes it.
    connect(enableSwitch(), &SwitchToggle::switchRequested, this, [this](bool on) { logger_.setEnabled(on); });
    connect(&logger_, &ChatTurnLogger::changed, this, [this] { refresh(); });
    // Shows what the logger already holds, since changed reports only later changes.
    refresh();
}

void ChatLoggingSettingsView::refresh() {
    // Left empty when the logger has no error, which is how showLoggerState() learns there is
    // none.
    std::optional<QString> error;
    if (const auto text = logger_.lastError())
        error = QString::fromStdString(*text);
    showLoggerState(logger_.isEnabled(), error, logger_.turnsLoggedThisSession());
}

// The settings window's slot, over the process-wide logger the conversations write through.
VELUMBRA_REGISTER_VIEWS([](ViewFactories& factories) {
    factories.registerSettingsSection(SettingsSectionKind::chatDiagnostics,
                                      [](AppState&, std::shared_ptr<AuthManager>, QWidget* parent) -> QWidget* {
                                          // The view keeps a reference, so the logger passed here
                                          // has to outlive it.
                                          return new ChatLoggingSettingsView(ChatTurnLogger::shared(), parent);
                                      });
})

}  // namespace velumbra

#include "assistant/chat/ui/chat_logging_settings_view.h"
#include "ui/view_factories.h"

#include "assistant/chat/chat_turn_log.h"
#include "ui/switch_toggle.h"
#include "ui/theme.h"
#include "ui/themed_label.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace velumbra {
namespace {

// A one-pixel rule in the border colour.
class ChatDiagnosticsRule final : public QWidget {
public:
    ChatDiagnosticsRule() { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), themeColor(ColorToken::border)); }
};

QWidget* diagnosticsBorderRule() {
    return new ChatDiagnosticsRule;
}

}  // namespace

ChatLoggingSettingsView::ChatLoggingSettingsView(ChatTurnLogger& logger, QWidget* parent)
    : SettingsSection(QStringLiteral("AI Chat Diagnostics"), parent), logger_(logger) {
    auto* body = new QVBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(8);
    contentLayout()->addLayout(body);

    switch_ = addSwitchRow(
        body, QStringLiteral("Log AI chat turns"),
        QStringLiteral("Uploads your chat messages and the assistant's actions to diagnose and improve it. Owner-only "
                       "access; auto-deleted after 30 days."),
        logger_.isEnabled());
    // The logger applies the change a moment later; the switch follows when it publishes it.
    connect(switch_, &SwitchToggle::switchRequested, this, [this](bool on) { logger_.setEnabled(on); });

    details_ = new QWidget;
    auto* details = new QVBoxLayout(details_);
    details->setContentsMargins(0, 0, 0, 0);
    details->setSpacing(8);
    details->addWidget(diagnosticsBorderRule());

    errorRow_ = new QWidget;
    auto* errorBlock = new QVBoxLayout(errorRow_);
    errorBlock->setContentsMargins(0, 0, 0, 0);
    errorBlock->setSpacing(8);
    auto* errorLine = new QHBoxLayout;
    errorLine->setContentsMargins(0, 4, 0, 4);
    errorLine->setSpacing(8);
    errorLine->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), 12, ColorToken::warning), 0,
                         Qt::AlignTop);
    errorLabel_ = new ThemedLabel(QString(), FontToken::caption, ColorToken::warning);
    errorLabel_->setWordWrap(true);
    errorLine->addWidget(errorLabel_, 1, Qt::AlignTop);
    errorBlock->addLayout(errorLine);
    errorBlock->addWidget(diagnosticsBorderRule());
    details->addWidget(errorRow_);

    auto* countRow = new QHBoxLayout;
    countRow->addWidget(
        new ThemedLabel(QStringLiteral("Logged this session:"), FontToken::body, ColorToken::textSecondary));
    countRow->addStretch(1);
    countValue_ = new ThemedLabel(QString(), FontToken::mono, ColorToken::accent);
    countRow->addWidget(countValue_);
    details->addLayout(countRow);
    body->addWidget(details_);

    connect(&logger_, &ChatTurnLogger::changed, this, [this] { refresh(); });
    refresh();
}

void ChatLoggingSettingsView::refresh() {
    const bool enabled = logger_.isEnabled();
    switch_->setOn(enabled);
    details_->setVisible(enabled);
    errorLabel_->setText(QString::fromStdString(logger_.lastError().value_or(std::string())));
    errorRow_->setVisible(logger_.lastError().has_value());
    countValue_->setText(QString::number(logger_.turnsLoggedThisSession()));
}

QWidget* ChatLoggingSettingsView::errorRow() const {
    return errorRow_->isVisibleTo(this) ? errorRow_ : nullptr;
}
QString ChatLoggingSettingsView::errorText() const {
    return errorLabel_->text();
}
QString ChatLoggingSettingsView::countText() const {
    return countValue_->text();
}

// The settings window's slot, over the process-wide logger the conversations write through.
VELUMBRA_REGISTER_VIEWS([](ViewFactories& factories) {
    factories.registerSettingsSection(SettingsSectionKind::chatDiagnostics,
                                      [](AppState&, std::shared_ptr<AuthManager>, QWidget* parent) -> QWidget* {
                                          return new ChatLoggingSettingsView(ChatTurnLogger::shared(), parent);
                                      });
})

}  // namespace velumbra

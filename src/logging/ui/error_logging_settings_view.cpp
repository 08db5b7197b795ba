#include "logging/ui/error_logging_settings_view.h"
#include "ui/view_factories.h"

#include "logging/error_logger.h"
#include "ui/switch_toggle.h"
#include "ui/themed_label.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace velumbra {

ErrorLoggingSettingsView::ErrorLoggingSettingsView(ErrorLogger& logger, QWidget* parent)
    : SettingsSection(QStringLiteral("Error Reporting"), parent), logger_(logger) {
    auto* body = new QVBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(8);
    contentLayout()->addLayout(body);

    switch_ = addSwitchRow(
        body, QStringLiteral("Send error reports"),
        QStringLiteral("Automatically uploads handled errors (sign-in, cloud sync, DMX) with app version and device "
                       "info, so problems can be diagnosed without filing a report. Owner-only access; auto-deleted "
                       "after 30 days."),
        logger_.isEnabled());
    connect(switch_, &SwitchToggle::switchRequested, this, [this](bool on) { logger_.setEnabled(on); });

    details_ = new QWidget;
    auto* details = new QVBoxLayout(details_);
    details->setContentsMargins(0, 0, 0, 0);
    details->setSpacing(8);
    details->addWidget(new Divider);

    errorRow_ = new QWidget;
    auto* errorBlock = new QVBoxLayout(errorRow_);
    errorBlock->setContentsMargins(0, 0, 0, 0);
    errorBlock->setSpacing(8);
    auto* errorLine = new QHBoxLayout;
    errorLine->setContentsMargins(0, 4, 0, 4);
    errorLine->setSpacing(8);
    errorLine->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), 14, ColorToken::warning), 0,
                         Qt::AlignTop);
    errorLabel_ = new ThemedLabel(QString(), FontToken::caption, ColorToken::warning);
    errorLabel_->setWordWrap(true);
    errorLine->addWidget(errorLabel_, 1, Qt::AlignTop);
    errorBlock->addLayout(errorLine);
    errorBlock->addWidget(new Divider);
    details->addWidget(errorRow_);

    auto* countRow = new QHBoxLayout;
    countRow->addWidget(
        new ThemedLabel(QStringLiteral("Reported this session:"), FontToken::body, ColorToken::textSecondary));
    countRow->addStretch(1);
    countValue_ = new ThemedLabel(QString(), FontToken::mono, ColorToken::accent);
    countRow->addWidget(countValue_);
    details->addLayout(countRow);
    body->addWidget(details_);

    connect(&logger_, &ErrorLogger::isEnabledChanged, this, [this] { refresh(); });
    connect(&logger_, &ErrorLogger::errorsLoggedThisSessionChanged, this, [this] { refresh(); });
    connect(&logger_, &ErrorLogger::lastErrorChanged, this, [this] { refresh(); });
    refresh();
}

void ErrorLoggingSettingsView::refresh() {
    const bool enabled = logger_.isEnabled();
    switch_->setOn(enabled);
    details_->setVisible(enabled);
    errorLabel_->setText(logger_.lastErrorText());
    errorRow_->setVisible(logger_.lastError().has_value());
    countValue_->setText(QString::number(logger_.errorsLoggedThisSession()));
}

QWidget* ErrorLoggingSettingsView::errorRow() const {
    return errorRow_->isVisibleTo(this) ? errorRow_ : nullptr;
}
QString ErrorLoggingSettingsView::errorText() const {
    return errorLabel_->text();
}
QString ErrorLoggingSettingsView::countText() const {
    return countValue_->text();
}

// The settings window's slot.
VELUMBRA_REGISTER_VIEWS([](ViewFactories& factories) {
    factories.registerSettingsSection(SettingsSectionKind::errorReporting,
                                      [](AppState&, std::shared_ptr<AuthManager>, QWidget* parent) -> QWidget* {
                                          return new ErrorLoggingSettingsView(ErrorLogger::shared(), parent);
                                      });
})

}  // namespace velumbra

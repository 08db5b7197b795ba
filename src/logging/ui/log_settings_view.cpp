/*
 * Builds the logging section of the settings and runs its export and clear actions. Collector
 * signals lead to refresh, which copies the collector's state into the widgets, so user actions
 * change the collector and not the figures. An export passes through several asynchronous steps:
 * the exporter reads the logs, a save panel asks for a path, the collector's queue writes the file
 * and the main thread reports the outcome. A generation number ties these steps together and lets
 * a closed sheet drop late results. The collector is held by reference and must outlive the view.
 */
#include "logging/ui/log_settings_view.h"
#include "ui/alert_box.h"
#include "ui/view_factories.h"

#include "logging/log_collector.h"
#include "platform/log.h"
#include "platform/main_thread.h"
#include "platform/serial_queue.h"
#include "ui/button_style.h"
#include "ui/icons.h"
#include "ui/switch_toggle.h"
#include "ui/theme.h"
#include "ui/themed_label.h"

#include <QButtonGroup>
#include <QDialog>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSaveFile>
#include <QVBoxLayout>

#include <fmt/format.h>

namespace velumbra {

namespace {

const Logger& viewLog() {
    static const Logger logger("com.velumbra", "LogSettings");
    return logger;
}

QPushButton* iconButton(const QString& text, const QString& symbol, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setIcon(Icons::icon(symbol));
    button->setIconSize(QSize(14, 14));
    VelumbraButtonStyle(VelumbraButtonStyle::Style::secondary).apply(button);
    return button;
}

// Passes the length along because a string_view need not end in a null character.
QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Hands the value label back through the reference so that refresh can fill it later; it starts
// out empty. The row and its labels have no parent until the caller adds the row to a widget's
// layout.
QHBoxLayout* figureRow(const QString& title, ThemedLabel*& value) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(new ThemedLabel(title, FontToken::body, ColorToken::textSecondary));
    row->addStretch(1);
    value = new ThemedLabel(QString(), FontToken::mono, ColorToken::accent);
    row->addWidget(value);
    return row;
}

}  // namespace

LogSettingsView::LogSettingsView(QWidget* parent)
    : LogSettingsView(LogCollector::shared(), LogExporter::Options{}, parent) {}

// The order in the body matters: build creates the widgets that refresh dereferences, so it must
// run before the signals are connected and before the first refresh.
LogSettingsView::LogSettingsView(LogCollector& collector, LogExporter::Options exporterOptions, QWidget* parent)
    : SettingsSection(QStringLiteral("Logging"), parent),
      collector_(collector),
      exporter_(collector, std::move(exporterOptions)),
      savePanel_(&LogSettingsView::showFileDialog) {
    build();
    connect(&collector_, &LogCollector::isEnabledChanged, this, [this] { refresh(); });
    connect(&collector_, &LogCollector::currentLogSizeChanged, this, [this] { refresh(); });
    connect(&collector_, &LogCollector::totalLogFilesChanged, this, [this] { refresh(); });
    connect(&collector_, &LogCollector::lastErrorChanged, this, [this] { refresh(); });
    refresh();
}

LogSettingsView::~LogSettingsView() = default;

void LogSettingsView::build() {
    auto* body = new QVBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(8);
    contentLayout()->addLayout(body);

    // The switch with its two-line label.
    switch_ = addSwitchRow(body, QStringLiteral("Enable persistent logging"),
                           QStringLiteral("Saves logs to disk for debugging. Export logs to share with developers."),
                           collector_.isEnabled());
    // The switch is not flipped here. It follows in refresh once the collector reports its new
    // state.
    connect(switch_, &SwitchToggle::switchRequested, this, [this](bool on) {
        if (on)
            collector_.enable();
        else
            collector_.disable();
    });

    // Shown while logging is on.
    details_ = new QWidget;
    auto* details = new QVBoxLayout(details_);
    details->setContentsMargins(0, 0, 0, 0);
    details->setSpacing(8);
    details->addWidget(new Divider);

    // The error row sits inside the details panel, so it disappears with the panel when logging is
    // switched off.
    errorRow_ = new QWidget;
    auto* errorLayout = new QHBoxLayout(errorRow_);
    errorLayout->setContentsMargins(0, 4, 0, 4);
    errorLayout->setSpacing(8);
    errorLayout->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), 14, ColorToken::warning), 0,
                           Qt::AlignTop);
    errorLabel_ = new ThemedLabel(QString(), FontToken::caption, ColorToken::warning);
    errorLabel_->setWordWrap(true);
    errorLayout->addWidget(errorLabel_, 1, Qt::AlignTop);
    details->addWidget(errorRow_);

    details->addLayout(figureRow(QStringLiteral("Storage:"), storageValue_));
    details->addLayout(figureRow(QStringLiteral("Log Files:"), filesValue_));
    details->addWidget(new Divider);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    exportButton_ = iconButton(QStringLiteral("Export Logs"), QStringLiteral("square.and.arrow.up"), details_);
    clearButton_ = iconButton(QStringLiteral("Clear All"), QStringLiteral("trash"), details_);
    buttons->addWidget(exportButton_);
    buttons->addWidget(clearButton_);
    details->addLayout(buttons);
    connect(exportButton_, &QPushButton::clicked, this, [this] { showExportSheet(); });
    connect(clearButton_, &QPushButton::clicked, this, [this] { showClearConfirmation(); });

    body->addWidget(details_);
}

// Reads the whole state afresh instead of taking a value from the signal, so the four signals can
// arrive in any order or more than once. The two buttons depend on the number of files and not on
// their size, so an empty log file still leaves them enabled.
void LogSettingsView::refresh() {
    const bool enabled = collector_.isEnabled();
    switch_->setOn(enabled);
    details_->setVisible(enabled);
    const bool hasError = collector_.lastError().has_value();
    errorLabel_->setText(collector_.lastErrorText());
    errorRow_->setVisible(hasError);
    storageValue_->setText(formatByteCount(collector_.currentLogSize()));
    filesValue_->setText(QString::number(collector_.totalLogFiles()));
    const bool hasFiles = collector_.totalLogFiles() > 0;
    setEnabledDimmed(exportButton_, hasFiles);
    setEnabledDimmed(clearButton_, hasFiles);
}

QString LogSettingsView::storageText() const {
    return storageValue_->text();
}
QString LogSettingsView::logFilesText() const {
    return filesValue_->text();
}
// Asks for visibility relative to this view, so the answer does not depend on the window being on
// screen. A hidden details panel counts as hidden for the row too.
QWidget* LogSettingsView::errorRow() const {
    return errorRow_->isVisibleTo(this) ? errorRow_ : nullptr;
}
QString LogSettingsView::errorText() const {
    return errorLabel_->text();
}

// Each limit lies where rounding would otherwise give four digits before the unit. 999,499 bytes
// are 999.499 KB and read "999 KB"; 999,500 would round to "1000 KB", so they move on to "1.0 MB".
// In the same way 999,950,000 bytes become "1.00 GB" instead of "1000.0 MB".
QString LogSettingsView::formatByteCount(qint64 bytes) {
    if (bytes < 1000)
        return QString::fromStdString(fmt::format("{} {}", bytes, bytes == 1 ? "byte" : "bytes"));
    const double kb = double(bytes) / 1000.0;
    if (kb < 999.5)
        return QString::fromStdString(fmt::format("{:.0f} KB", kb));
    const double mb = kb / 1000.0;
    if (mb < 999.95)
        return QString::fromStdString(fmt::format("{:.1f} MB", mb));
    return QString::fromStdString(fmt::format("{:.2f} GB", mb / 1000.0));
}

// Works with or without an open sheet: the stored format decides which radio button a later sheet
// starts with, and an open sheet is brought into line here. Buttons are matched by the raw value
// that showExportSheet put into their "format" property.
void LogSettingsView::setSelectedExportFormat(ExportFormat format) {
    selectedExportFormat_ = format;
    if (exportSheet_) {
        for (auto* radio : exportSheet_->findChildren<QRadioButton*>())
            if (radio->property("format").toString().toStdString() == rawValue(format))
                radio->setChecked(true);
    }
}

// One sheet at a time. The sheet deletes itself on closing, which turns the QPointer null and lets
// the next call build a new one.
void LogSettingsView::showExportSheet() {
    if (exportSheet_)
        return;
    auto* sheet = new QDialog(this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setWindowTitle(QStringLiteral("Export Logs"));
    sheet->setFixedSize(400, 200);
    exportSheet_ = sheet;

    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(20);
    auto* title = new ThemedLabel(QStringLiteral("Export Logs"), FontToken::headline, ColorToken::textPrimary, sheet);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);

    auto* picker = new QHBoxLayout;
    picker->addStretch(1);
    picker->addWidget(new ThemedLabel(QStringLiteral("Format:"), FontToken::body, ColorToken::textPrimary, sheet), 0,
                      Qt::AlignTop);
    auto* radios = new QVBoxLayout;
    radios->setSpacing(4);
    auto* group = new QButtonGroup(sheet);
    for (ExportFormat format :
         {ExportFormat::json, ExportFormat::plainText, ExportFormat::csv, ExportFormat::archive}) {
        auto* radio = new QRadioButton(qs(displayName(format)), sheet);
        radio->setFont(themeFont(FontToken::body));
        radio->setProperty("format", qs(rawValue(format)));
        // Set before the signal is connected, so the initial choice does not run the handler.
        radio->setChecked(format == selectedExportFormat_);
        group->addButton(radio);
        radios->addWidget(radio);
        // A change of choice toggles two buttons, one off and one on; just the one switched on may
        // store its format.
        connect(radio, &QRadioButton::toggled, this, [this, format](bool checked) {
            if (checked)
                selectedExportFormat_ = format;
        });
    }
    picker->addLayout(radios);
    picker->addStretch(1);
    layout->addLayout(picker);

    auto* buttons = new QHBoxLayout;
    sheetCancelButton_ = new QPushButton(QStringLiteral("Cancel"), sheet);
    sheetExportButton_ = new QPushButton(QStringLiteral("Export"), sheet);
    VelumbraButtonStyle(VelumbraButtonStyle::Style::secondary).apply(sheetCancelButton_);
    VelumbraButtonStyle(VelumbraButtonStyle::Style::primary).apply(sheetExportButton_);
    // Buttons in a dialog are auto-default, so a focused "Cancel" would otherwise take over the
    // Return key from "Export".
    sheetCancelButton_->setAutoDefault(false);
    sheetExportButton_->setDefault(true);
    buttons->addWidget(sheetCancelButton_);
    buttons->addStretch(1);
    buttons->addWidget(sheetExportButton_);
    layout->addLayout(buttons);

    // Escape rejects the dialog, like "Cancel".
    connect(sheetCancelButton_, &QPushButton::clicked, sheet, &QDialog::reject);
    connect(sheetExportButton_, &QPushButton::clicked, this, [this] { performExport(); });
    // Closing the sheet abandons an export still under way: its result is dropped.
    connect(sheet, &QDialog::finished, this, [this] {
        if (isExporting_) {
            // The number no longer equals the one the running export holds, so both the exporter's
            // callback and handleSaveFinished return without touching the view. The flag is
            // cleared directly because the sheet's buttons are going away. A write already queued
            // still runs to its end.
            ++exportGeneration_;
            isExporting_ = false;
        }
    });
    // Returns at once; what follows is driven by the connections above.
    sheet->open();
}

// Format and generation are fixed at the start, so later changes do not affect a running export.
// The first export raises the number from 0 to 1; if the sheet is closed meanwhile it becomes 2,
// and the result marked 1 is dropped.
void LogSettingsView::performExport() {
    if (isExporting_)
        return;
    // The export reads the files off the UI thread; the button shows that it is under way.
    setExporting(true);
    const ExportFormat format = selectedExportFormat_;
    const std::uint64_t generation = ++exportGeneration_;
    exporter_.exportAsync(format, this, [this, format, generation](std::optional<QByteArray> data) {
        if (generation != exportGeneration_)
            return;  // the sheet was closed meanwhile
        setExporting(false);
        // Kept in the view while the panel is open; handleExportResult takes it out again.
        exportedData_ = std::move(data);
        if (!exportedData_) {
            showExportError(QStringLiteral("No logs available to export"));
            return;
        }
        // The panel may answer after the view is gone, so the callback checks a guarded pointer
        // instead of capturing this.
        QPointer<LogSettingsView> self(this);
        savePanel_(exportSheet_ ? static_cast<QWidget*>(exportSheet_.data()) : this, exporter_.generateFilename(format),
                   format, [self](std::optional<QString> path) {
                       if (self)
                           self->handleExportResult(std::move(path));
                   });
    });
}

// The null checks are needed because performExport can be called without a sheet. The format
// choices are locked along with the button, so the sheet keeps showing the format being exported.
void LogSettingsView::setExporting(bool exporting) {
    isExporting_ = exporting;
    if (sheetExportButton_) {
        sheetExportButton_->setText(exporting ? QStringLiteral("Exporting…") : QStringLiteral("Export"));
        sheetExportButton_->setEnabled(!exporting);
    }
    if (exportSheet_) {
        for (auto* radio : exportSheet_->findChildren<QRadioButton*>())
            radio->setEnabled(!exporting);
    }
}

void LogSettingsView::handleExportResult(std::optional<QString> path) {
    // Empties the member on both paths, so a dismissed panel frees the bytes and a second answer
    // would find nothing to write.
    std::optional<QByteArray> data = std::exchange(exportedData_, std::nullopt);
    if (!path || !data)
        return;  // dismissed: the sheet stays open
    // The file is written on the collector's queue (an archive can be large, the target a slow
    // disk); the sheet shows the export under way until the outcome comes back.
    setExporting(true);
    // Keeps the current number instead of raising it, as the write belongs to the same export.
    // Closing the sheet during the write raises it, and the outcome is then ignored.
    const std::uint64_t generation = exportGeneration_;
    QPointer<LogSettingsView> self(this);
    // The job owns its path and bytes, so it can finish even if the view is destroyed. The view is
    // touched on the main thread alone.
    collector_.queue().async([self, generation, path = *path, data = std::move(*data)] {
        // QSaveFile writes to a temporary file and puts it in place on commit. After a failed or
        // short write commit is skipped, so an existing file under that name stays as it was.
        QSaveFile file(path);
        QString error;
        if (!file.open(QIODevice::WriteOnly))
            error = file.errorString();
        else if (file.write(data) != data.size() || !file.commit())
            error = file.errorString();
        runOnMainThread([self, generation, error] {
            if (self)
                self->handleSaveFinished(generation, error);
        });
    });
}

// An empty error text means success. Exporting is reset before the sheet is accepted, so the
// sheet's finished handler finds no running export and leaves the generation alone.
void LogSettingsView::handleSaveFinished(std::uint64_t generation, const QString& error) {
    if (generation != exportGeneration_)
        return;  // the sheet was closed meanwhile
    setExporting(false);
    if (!error.isEmpty()) {
        viewLog().error(QStringLiteral("Export failed: %1").arg(error));
        showExportError(error);
        return;
    }
    if (exportSheet_)
        exportSheet_->accept();
}

// The alert belongs to the sheet if one is open, otherwise to the view. It does not close the
// sheet, so the user can try again.
void LogSettingsView::showExportError(const QString& message) {
    QWidget* parent = exportSheet_ ? static_cast<QWidget*>(exportSheet_.data()) : this;
    auto* alert = new QMessageBox(QMessageBox::Warning, QStringLiteral("Export Failed"),
                                  QStringLiteral("Export Failed"), QMessageBox::NoButton, parent);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setInformativeText(message.isEmpty() ? QStringLiteral("Unknown error") : message);
    alert->addButton(QStringLiteral("OK"), QMessageBox::RejectRole);
    alert->setWindowModality(Qt::WindowModal);
    exportFailedAlert_ = alert;
    alert->open();
}

void LogSettingsView::showClearConfirmation() {
    if (clearConfirmation_)
        return;
    const Confirmation question = makeConfirmation(
        this, QStringLiteral("Clear All Logs?"),
        QStringLiteral("This will permanently delete all saved logs. This action cannot be undone."), QStringLiteral("Clear"));
    QMessageBox* alert = question.box;
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    // Deleting hangs on the confirm button alone, so closing the box in another way leaves the
    // logs in place. The figures follow through the collector's signals.
    connect(question.confirm, &QAbstractButton::clicked, this, [this] { collector_.clearLogs(); });
    clearConfirmation_ = alert;
    alert->open();
}

// Returns before the user has chosen. The finished signal comes for saving and for dismissing
// alike, so the caller gets an answer in both cases, with an empty one for a dismissal.
void LogSettingsView::showFileDialog(QWidget* parent, const QString& suggestedName, ExportFormat format,
                                     std::function<void(std::optional<QString>)> done) {
    auto* dialog = new QFileDialog(parent, QStringLiteral("Export Logs"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setMimeTypeFilters({qs(contentType(format))});
    // Qt appends this suffix when the typed name has none.
    dialog->setDefaultSuffix(qs(fileExtension(format)));
    dialog->selectFile(suggestedName);
    dialog->setWindowModality(Qt::WindowModal);
    auto callback = std::make_shared<std::function<void(std::optional<QString>)>>(std::move(done));
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, callback](int result) {
        const QStringList files = dialog->selectedFiles();
        if (result == QDialog::Accepted && !files.isEmpty())
            (*callback)(files.first());
        else
            (*callback)(std::nullopt);
    });
    dialog->open();
}

// The settings window's slot.
VELUMBRA_REGISTER_VIEWS([](ViewFactories& factories) {
    factories.registerSettingsSection(
        SettingsSectionKind::logging, [](AppState&, std::shared_ptr<AuthManager>, QWidget* parent) -> QWidget* {
            return new LogSettingsView(LogCollector::shared(), LogExporter::Options{}, parent);
        });
})

}  // namespace velumbra

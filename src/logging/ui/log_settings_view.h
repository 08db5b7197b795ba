#pragma once
// The "Logging" section of the settings: switches persistent logging, shows how much the log
// files take, exports them through a save panel and deletes them after a confirmation.

#include "ui/section_header.h"
#include "logging/log_exporter.h"

#include <QByteArray>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace velumbra {

class Divider;
class LogCollector;
class SwitchToggle;
class ThemedLabel;

class LogSettingsView : public SettingsSection {
    Q_OBJECT
public:
    // The save panel: asks where to save a file of `format` under `suggestedName` and calls
    // `done` with the chosen path, or with nothing when the user dismissed it.
    using SavePanel = std::function<void(QWidget* parent, const QString& suggestedName, ExportFormat format,
                                         std::function<void(std::optional<QString>)> done)>;

    // Over LogCollector::shared().
    explicit LogSettingsView(QWidget* parent = nullptr);
    LogSettingsView(LogCollector& collector, LogExporter::Options exporterOptions, QWidget* parent = nullptr);
    ~LogSettingsView() override;

    // Replaces the platform's save panel (tests).
    void setSavePanel(SavePanel panel) { savePanel_ = std::move(panel); }
    // The file dialog the default save panel shows.
    static void showFileDialog(QWidget* parent, const QString& suggestedName, ExportFormat format,
                               std::function<void(std::optional<QString>)> done);

    ExportFormat selectedExportFormat() const { return selectedExportFormat_; }
    void setSelectedExportFormat(ExportFormat format);

    SwitchToggle* enableSwitch() const { return switch_; }
    QPushButton* exportButton() const { return exportButton_; }
    QPushButton* clearButton() const { return clearButton_; }
    // The parts shown only while logging is on (figures and buttons).
    QWidget* detailsPanel() const { return details_; }
    QString storageText() const;
    QString logFilesText() const;
    // The collector's error row, or null while hidden.
    QWidget* errorRow() const;
    QString errorText() const;

    // Present while shown.
    QDialog* exportSheet() const { return exportSheet_; }
    QPushButton* sheetExportButton() const { return sheetExportButton_; }
    QPushButton* sheetCancelButton() const { return sheetCancelButton_; }
    QMessageBox* clearConfirmation() const { return clearConfirmation_; }
    QMessageBox* exportFailedAlert() const { return exportFailedAlert_; }

    void showExportSheet();
    void showClearConfirmation();
    // Starts the export of the selected format; the save panel or the "Export Failed" alert
    // follows when it is done. The chosen file is written off the UI thread; a failed write
    // shows "Export Failed" with the reason and keeps the sheet open. The sheet's "Export"
    // button reads "Exporting…" until the file is written.
    void performExport();
    bool isExporting() const { return isExporting_; }

    // "1.2 MB": decimal units, independent of the locale.
    static QString formatByteCount(qint64 bytes);

private:
    void build();
    void refresh();
    void handleExportResult(std::optional<QString> path);
    void handleSaveFinished(std::uint64_t generation, const QString& error);
    void showExportError(const QString& message);
    void setExporting(bool exporting);

    LogCollector& collector_;
    LogExporter exporter_;
    SavePanel savePanel_;
    ExportFormat selectedExportFormat_ = ExportFormat::json;
    std::optional<QByteArray> exportedData_;
    bool isExporting_ = false;
    std::uint64_t exportGeneration_ = 0;  // a result of an older generation is dropped

    SwitchToggle* switch_ = nullptr;
    QWidget* details_ = nullptr;
    QWidget* errorRow_ = nullptr;
    ThemedLabel* errorLabel_ = nullptr;
    ThemedLabel* storageValue_ = nullptr;
    ThemedLabel* filesValue_ = nullptr;
    QPushButton* exportButton_ = nullptr;
    QPushButton* clearButton_ = nullptr;

    QPointer<QDialog> exportSheet_;
    QPointer<QPushButton> sheetExportButton_;
    QPointer<QPushButton> sheetCancelButton_;
    QPointer<QMessageBox> clearConfirmation_;
    QPointer<QMessageBox> exportFailedAlert_;
};

}  // namespace velumbra

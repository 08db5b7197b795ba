/*
 * Runs the logging section against a real LogCollector in a temporary folder, with a scripted save
 * panel in place of the file dialog. Tests click the real buttons and then wait, since collector
 * changes and export results reach the view through the event loop. Flushing the collector and
 * draining its queue brings entries to disk at a known point. Two tests hold back the file write
 * or the archive tool to look at the view in the middle of an export.
 */
#include "logging/ui/log_settings_view.h"

#include "ui/ui_test_support.h"
#include "logging/log_collector.h"
#include "ui/switch_toggle.h"
#include "platform/delayed_task_scheduler.h"
#include "platform/serial_queue.h"
#include "platform/user_defaults.h"
#include "test_environment.h"
#include "view_snapshot.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <mutex>
#include <system_error>

namespace velumbra {
namespace {

class LogSettingsViewTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        LogCollector::Options options;
        options.directory = folder.filePath(QStringLiteral("logs"));
        options.defaults = defaults.get();
        // Far longer than a test runs, so entries are written when a test flushes and not by the
        // timer in between.
        options.flushInterval = std::chrono::minutes(10);
        collector = std::make_unique<LogCollector>(options);
        makeView({});
    }
    // Can be called again to replace the view with one that has other exporter options, while the
    // collector stays the same. The temporary folder is overridden here, so the caller's value for
    // it has no effect.
    void makeView(LogExporter::Options exporterOptions) {
        exporterOptions.temporaryFolder = folder.filePath(QStringLiteral("tmp"));
        QDir().mkpath(exporterOptions.temporaryFolder);
        view = std::make_unique<LogSettingsView>(*collector, exporterOptions);
        view->setSavePanel([this](QWidget*, const QString& name, ExportFormat format,
                                  std::function<void(std::optional<QString>)> done) {
            suggestedNames << name;
            panelFormats.push_back(format);
            // Answers at once, within the call. Until a test sets panelAnswer it is empty, which
            // the view takes as a dismissed panel.
            done(panelAnswer);
        });
        view->resize(420, view->sizeHint().height());
        view->show();
    }
    // The view refers to the collector, so it has to go first.
    void TearDown() override {
        view.reset();
        collector.reset();
        ViewTest::TearDown();
    }

    // The click toggles the switch, so logging must be off beforehand. After the drain the entries
    // are on disk, but the view's buttons depend on the file count, which is waited for
    // separately. A failed assertion leaves this helper and not the calling test.
    void enableWithEntries(int count) {
        QTest::mouseClick(view->enableSwitch(), Qt::LeftButton);
        ASSERT_TRUE(testing::waitUntil([&] { return collector->isEnabled(); }));
        for (int i = 0; i < count; ++i)
            collector->log(LogLevel::info, "Test", "entry " + std::to_string(i));
        collector->flush();
        collector->queue().drain();
        ASSERT_TRUE(testing::waitUntil([&] { return collector->totalLogFiles() == 1; }));
    }
    // Needs an open sheet, and returns null if no button has the label.
    QRadioButton* radio(const QString& label) {
        for (auto* button : view->exportSheet()->findChildren<QRadioButton*>())
            if (button->text() == label)
                return button;
        return nullptr;
    }

    // Declared first and so destroyed last, after the objects that work with files in it.
    QTemporaryDir folder;
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::unique_ptr<LogCollector> collector;
    std::unique_ptr<LogSettingsView> view;
    QStringList suggestedNames;
    std::vector<ExportFormat> panelFormats;
    std::optional<QString> panelAnswer;
};

TEST_F(LogSettingsViewTest, TheSwitchShowsFiguresAndButtonsOnlyWhileLoggingIsOn) {
    // A file left from an earlier run: off hides the figures anyway.
    QDir().mkpath(collector->logDirectory());
    QFile stale(collector->logDirectory() + QStringLiteral("/current.jsonl"));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write("x\n");
    stale.close();
    EXPECT_FALSE(view->enableSwitch()->isOn());
    EXPECT_FALSE(view->detailsPanel()->isVisible());

    QTest::mouseClick(view->enableSwitch(), Qt::LeftButton);
    ASSERT_TRUE(testing::waitUntil([&] { return view->detailsPanel()->isVisible(); }));
    EXPECT_TRUE(view->enableSwitch()->isOn());
    EXPECT_EQ(defaults->value(LogCollector::enabledDefaultsKey), QVariant(true));
    // With the file gone, clearing brings the count to 0, and both buttons must go grey although
    // logging is on.
    QFile::remove(stale.fileName());
    collector->clearLogs();
    ASSERT_TRUE(testing::waitUntil([&] { return view->logFilesText() == QLatin1String("0"); }));
    EXPECT_FALSE(view->exportButton()->isEnabled());
    EXPECT_FALSE(view->clearButton()->isEnabled());

    // One new entry creates a log file again and enables both buttons.
    collector->log(LogLevel::info, "Test", "hello");
    collector->flush();
    collector->queue().drain();
    ASSERT_TRUE(testing::waitUntil([&] { return view->logFilesText() == QLatin1String("1"); }));
    EXPECT_TRUE(view->exportButton()->isEnabled());
    EXPECT_TRUE(view->clearButton()->isEnabled());
    EXPECT_EQ(view->storageText(), LogSettingsView::formatByteCount(collector->currentLogSize()));
    EXPECT_EQ(view->errorRow(), nullptr);

    // A write failure shows the collector's error above the figures.
    ASSERT_TRUE(QDir(collector->logDirectory()).removeRecursively());
    collector->log(LogLevel::info, "Test", "lost");
    collector->flush();
    collector->queue().drain();
    ASSERT_TRUE(testing::waitUntil([&] { return view->errorRow() != nullptr; }));
    EXPECT_EQ(view->errorText(),
              QStringLiteral("Error writing logs: ") + QString::fromStdString(std::system_category().message(ENOENT)));
    testing::snapshotView(*view, QStringLiteral("velumbra_log_settings"), QSize(420, view->sizeHint().height()));

    QTest::mouseClick(view->enableSwitch(), Qt::LeftButton);
    ASSERT_TRUE(testing::waitUntil([&] { return !view->enableSwitch()->isOn(); }));
    EXPECT_FALSE(view->detailsPanel()->isVisible());
    EXPECT_EQ(defaults->value(LogCollector::enabledDefaultsKey), QVariant(false));
}

// Goes through the sheet four times: a dismissed panel, a successful save, a cancel and a failed
// save. The length of suggestedNames tells how often the panel was asked, so it grows to 3 and the
// cancelled round adds nothing.
TEST_F(LogSettingsViewTest, ExportSavesTheExportersBytesUnderADatedName) {
    enableWithEntries(3);
    QTest::mouseClick(view->exportButton(), Qt::LeftButton);
    ASSERT_TRUE(view->exportSheet());
    EXPECT_TRUE(radio(QStringLiteral("JSON Lines"))->isChecked());
    testing::snapshotView(*view->exportSheet(), QStringLiteral("velumbra_log_export_sheet"));

    // Dismissing the save panel leaves the sheet open.
    QTest::mouseClick(radio(QStringLiteral("CSV")), Qt::LeftButton);
    EXPECT_EQ(view->selectedExportFormat(), ExportFormat::csv);
    QTest::mouseClick(view->sheetExportButton(), Qt::LeftButton);
    ASSERT_TRUE(testing::waitUntil([&] { return suggestedNames.size() == 1; }));
    EXPECT_TRUE(view->exportSheet());

    const QString target = folder.filePath(QStringLiteral("saved.csv"));
    // From here on the panel answers with a path, so the same button now leads to a written file
    // and a closed sheet.
    panelAnswer = target;
    QTest::mouseClick(view->sheetExportButton(), Qt::LeftButton);
    ASSERT_TRUE(testing::waitUntil([&] { return suggestedNames.size() == 2; }));
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^velumbra-logs-\\d{8}-\\d{6}\\.csv$")).match(suggestedNames[1]).hasMatch())
        << suggestedNames[1].toStdString();
    EXPECT_EQ(panelFormats.back(), ExportFormat::csv);
    EXPECT_EQ(contentType(panelFormats.back()), "text/csv");
    ASSERT_TRUE(testing::waitUntil([&] { return !view->exportSheet(); }));
    QFile saved(target);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    // A second exporter over the same collector must give the same bytes, which holds because
    // nothing is logged in between.
    EXPECT_EQ(saved.readAll(), LogExporter(*collector).exportCSV().value());

    // The format chosen last is kept; Cancel closes the sheet.
    QTest::mouseClick(view->exportButton(), Qt::LeftButton);
    ASSERT_TRUE(view->exportSheet());
    EXPECT_TRUE(radio(QStringLiteral("CSV"))->isChecked());
    QTest::mouseClick(view->sheetCancelButton(), Qt::LeftButton);
    EXPECT_TRUE(testing::waitUntil([&] { return !view->exportSheet(); }));

    // A save that fails tells why and keeps the sheet open.
    QTest::mouseClick(view->exportButton(), Qt::LeftButton);
    // The parent folder does not exist, so opening the target fails and the system's reason must
    // reach the alert instead of the "Unknown error" fallback.
    panelAnswer = folder.filePath(QStringLiteral("missing/folder/saved.csv"));
    QTest::mouseClick(view->sheetExportButton(), Qt::LeftButton);
    ASSERT_TRUE(testing::waitUntil([&] { return view->exportFailedAlert() != nullptr; }));
    EXPECT_EQ(suggestedNames.size(), 3);
    EXPECT_FALSE(view->exportFailedAlert()->informativeText().isEmpty());
    EXPECT_NE(view->exportFailedAlert()->informativeText(), QStringLiteral("Unknown error"));
    EXPECT_TRUE(view->exportSheet());
    EXPECT_FALSE(view->isExporting());
    EXPECT_FALSE(QFile::exists(*panelAnswer));
}

// Holds up the collector's queue with a locked mutex to show that the write runs there and that
// the interface does not wait for it.
TEST_F(LogSettingsViewTest, TheChosenFileIsWrittenOffTheInterfaceThread) {
    enableWithEntries(2);
    const QString target = folder.filePath(QStringLiteral("saved.jsonl"));
    // The panel answers once the queue that writes the file is held, so the write waits.
    std::mutex gate;
    // Locked before the export starts. If an assertion ends the test early, the lock is released
    // on the way out and the queue can move on.
    std::unique_lock hold(gate);
    view->setSavePanel([&](QWidget*, const QString&, ExportFormat, std::function<void(std::optional<QString>)> done) {
        // Queued before done is called. The write that done puts on the same serial queue
        // therefore stands behind this job and cannot start until the gate opens.
        collector->queue().async([&gate] { std::lock_guard pass(gate); });
        done(target);
    });
    view->showExportSheet();
    QTest::mouseClick(view->sheetExportButton(), Qt::LeftButton);

    // The interface goes on while the write waits: a timer fires, the sheet shows the export
    // under way and the file is not there yet.
    bool timerFired = false;
    // Fires only if the event loop keeps turning; a write on this thread would block it.
    QTimer::singleShot(20, [&] { timerFired = true; });
    ASSERT_TRUE(testing::waitUntil([&] { return timerFired; }));
    EXPECT_TRUE(view->isExporting());
    EXPECT_EQ(view->sheetExportButton()->text(), QStringLiteral("Exporting\u2026"));
    EXPECT_TRUE(view->exportSheet());
    EXPECT_FALSE(QFile::exists(target));

    // Lets the waiting job pass, and the write behind it follows.
    hold.unlock();
    ASSERT_TRUE(testing::waitUntil([&] { return !view->exportSheet(); }));
    QFile saved(target);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), LogExporter(*collector).exportJSON().value());
    EXPECT_FALSE(view->isExporting());
}

// The file exists and has content, so the buttons' file count would not catch this case. The first
// line is not JSON and the second is JSON without being a log entry, so the exporter has nothing
// to return and the save panel must not be asked.
TEST_F(LogSettingsViewTest, NothingToExportShowsExportFailed) {
    QTest::mouseClick(view->enableSwitch(), Qt::LeftButton);
    ASSERT_TRUE(testing::waitUntil([&] { return collector->isEnabled(); }));
    QFile garbage(collector->logDirectory() + QStringLiteral("/current.jsonl"));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write("not json\n{\"also\": \"not an entry\"}\n");
    garbage.close();
    view->showExportSheet();
    QTest::mouseClick(view->sheetExportButton(), Qt::LeftButton);
    ASSERT_TRUE(testing::waitUntil([&] { return view->exportFailedAlert() != nullptr; }));
    EXPECT_EQ(view->exportFailedAlert()->text(), QStringLiteral("Export Failed"));
    EXPECT_EQ(view->exportFailedAlert()->informativeText(), QStringLiteral("No logs available to export"));
    EXPECT_TRUE(suggestedNames.isEmpty());
    QTest::mouseClick(view->exportFailedAlert()->buttons().first(), Qt::LeftButton);
    EXPECT_TRUE(testing::waitUntil([&] { return !view->exportFailedAlert(); }));
    EXPECT_TRUE(view->exportSheet());
}

// Uses an archive tool that hangs and a scheduler whose time moves by hand, so the time limit is
// reached without a real wait.
TEST_F(LogSettingsViewTest, ExportRunsWhileTheInterfaceStaysLiveAndShowsProgress) {
    QTemporaryDir tools;
    const QString stuckZip = tools.filePath(QStringLiteral("stuck-zip"));
    QFile script(stuckZip);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // With exec the sleep replaces the shell, so ending the started process ends the sleep too and
    // leaves no child behind.
    script.write("#!/bin/sh\nexec sleep 30\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    auto scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    LogExporter::Options options;
    options.zipExecutable = stuckZip;
    options.scheduler = scheduler;
    makeView(options);
    enableWithEntries(2);

    view->showExportSheet();
    // The sheet is already open, so this also has to check the matching radio button.
    view->setSelectedExportFormat(ExportFormat::archive);
    QTest::mouseClick(view->sheetExportButton(), Qt::LeftButton);
    EXPECT_TRUE(view->isExporting());
    EXPECT_EQ(view->sheetExportButton()->text(), QStringLiteral("Exporting\u2026"));
    EXPECT_FALSE(view->sheetExportButton()->isEnabled());
    // zip runs while the event loop goes on; the time limit ends it.
    ASSERT_TRUE(testing::waitUntil([&] { return scheduler->pendingCount() == 1; }));
    EXPECT_TRUE(view->isExporting());
    scheduler->advance(options.archiveTimeLimit);
    ASSERT_TRUE(testing::waitUntil([&] { return view->exportFailedAlert() != nullptr; }));
    EXPECT_EQ(view->exportFailedAlert()->informativeText(), QStringLiteral("No logs available to export"));
    EXPECT_FALSE(view->isExporting());
    EXPECT_EQ(view->sheetExportButton()->text(), QStringLiteral("Export"));
    EXPECT_TRUE(view->sheetExportButton()->isEnabled());
    // An export that ran out of time must leave no partial files in the temporary folder.
    EXPECT_TRUE(QDir(folder.filePath(QStringLiteral("tmp"))).isEmpty());
    QTest::mouseClick(view->exportFailedAlert()->buttons().first(), Qt::LeftButton);
    ASSERT_TRUE(testing::waitUntil([&] { return !view->exportFailedAlert(); }));

    // Closing the sheet while zip runs drops the result: no panel, no alert.
    QTest::mouseClick(view->sheetExportButton(), Qt::LeftButton);
    ASSERT_TRUE(testing::waitUntil([&] { return scheduler->pendingCount() == 1; }));
    QTest::mouseClick(view->sheetCancelButton(), Qt::LeftButton);
    ASSERT_TRUE(testing::waitUntil([&] { return !view->exportSheet(); }));
    EXPECT_FALSE(view->isExporting());
    // The limit passes after the sheet was closed, so the late result carries an outdated
    // generation.
    scheduler->advance(options.archiveTimeLimit);
    // The condition cannot become true, so this runs the event loop for 100 ms and gives a wrongly
    // shown panel or alert time to appear.
    testing::waitUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_FALSE(view->exportFailedAlert());
    EXPECT_TRUE(suggestedNames.isEmpty());
}

// Answers the question first with "Cancel" and then with "Clear". The queue is drained before the
// files are counted each time, because a deletion may still be waiting there; without that the
// check after "Cancel" could pass too early.
TEST_F(LogSettingsViewTest, ClearAsksFirstAndOnlyClearDeletes) {
    enableWithEntries(2);
    const auto button = [&](const QString& text) -> QAbstractButton* {
        for (auto* b : view->clearConfirmation()->buttons())
            if (b->text() == text)
                return b;
        return nullptr;
    };
    QTest::mouseClick(view->clearButton(), Qt::LeftButton);
    ASSERT_TRUE(view->clearConfirmation());
    EXPECT_EQ(view->clearConfirmation()->text(), QStringLiteral("Clear All Logs?"));
    EXPECT_EQ(view->clearConfirmation()->informativeText(),
              QStringLiteral("This will permanently delete all saved logs. This action cannot be undone."));
    QTest::mouseClick(button(QStringLiteral("Cancel")), Qt::LeftButton);
    ASSERT_TRUE(testing::waitUntil([&] { return !view->clearConfirmation(); }));
    collector->queue().drain();
    EXPECT_EQ(collector->logFiles().size(), 1);

    QTest::mouseClick(view->clearButton(), Qt::LeftButton);
    // The second box is found by the same lookup, which works because the first one was waited out
    // and the pointer now refers to the new box.
    QTest::mouseClick(button(QStringLiteral("Clear")), Qt::LeftButton);
    collector->queue().drain();
    EXPECT_TRUE(collector->logFiles().isEmpty());
    ASSERT_TRUE(testing::waitUntil([&] { return view->logFilesText() == QLatin1String("0"); }));
    EXPECT_FALSE(view->exportButton()->isEnabled());
}

// Covers the singular, the step from 999 to 1000 and the rounding. 15,400 bytes are 15.4 KB and
// lose the fraction, 10,485,760 are 10.48576 MB and round up to 10.5, and 1,250,000 are exactly
// 1.25 MB, a tie that goes to the even digit and gives 1.2.
TEST(LogSettingsFormatTest, ByteCountsUseDecimalUnits) {
    const std::pair<qint64, const char*> cases[] = {
        {0, "0 bytes"},    {1, "1 byte"},         {999, "999 bytes"},      {1000, "1 KB"},
        {15'400, "15 KB"}, {1'250'000, "1.2 MB"}, {10'485'760, "10.5 MB"}, {3'000'000'000, "3.00 GB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(LogSettingsView::formatByteCount(bytes), QString::fromUtf8(text)) << bytes;
}

}  // namespace
}  // namespace velumbra

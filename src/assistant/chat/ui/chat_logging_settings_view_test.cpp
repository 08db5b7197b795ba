// The "AI Chat Diagnostics" card over a turn logger of its own, writing to a document file that
// refuses the turn log while told to.

#include "assistant/chat/ui/chat_logging_settings_view.h"

#include "assistant/chat/chat_turn_log.h"
#include "cloud/model/testing/document_file.h"
#include "platform/document_database_embedded.h"
#include "platform/user_defaults.h"
#include "ui/switch_toggle.h"
#include "ui/ui_test_support.h"
#include "view_snapshot.h"

#include <QTest>

namespace velumbra {
namespace chat_logging_settings_view_test {

// A document database that works as the embedded one until refuse is set, then fails writes made
// through this setData() overload.
class DiagnosticsDocuments final : public EmbeddedDocumentDatabase {
public:
    using EmbeddedDocumentDatabase::EmbeddedDocumentDatabase;
    using DocumentDatabase::setData;
    // Overriding one overload hides the others of that name, so the using line above brings them
    // back for callers.
    void setData(const DocumentPath& path, Json data, SetOptions options, WriteCompletion completion) override {
        if (refuse) {
            // The refusal is reported before setData() returns, and nothing reaches the document
            // file.
            completion(DocumentDatabaseError::make(DocumentDatabaseErrorCode::permissionDenied, "Missing permissions."));
            return;
        }
        EmbeddedDocumentDatabase::setData(path, std::move(data), options, std::move(completion));
    }
    bool refuse = false;
};

// Swaps the process-wide document database for the refusing one during each test, so what the
// logger writes through the shared database can be made to fail at will.
class ChatDiagnosticsCard : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        // The old database is kept before it is replaced, because TearDown() has to put it back
        // for tests that run later in the same process.
        previousDocuments = DocumentDatabase::shared();
        DocumentDatabase::setShared(documents);
    }
    void TearDown() override {
        DocumentDatabase::setShared(previousDocuments);
        ViewTest::TearDown();
    }
    void logOneTurn() {
        ChatTurnRecord record;
        // A fresh id for each turn keeps the second turn of a test from passing for the first.
        record.turnId = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
        logger.logTurn(std::move(record));
    }
    void picture(ChatLoggingSettingsView& view, const QString& name) {
        // Pictures are 440 wide, as the views are in the tests, and as tall as the view asks for
        // at that moment, so the off state gives its own height.
        testing::snapshotViewInto(testing::testOutputFolder(QStringLiteral("chat-feedback")), view, name,
                                  QSize(440, view.sizeHint().height()));
    }

    // Declared before the logger, which is built on it: members are constructed in this order and
    // destroyed in reverse.
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    ChatTurnLogger logger{*defaults};
    std::shared_ptr<DiagnosticsDocuments> documents = [] {
        EmbeddedDocumentDatabaseOptions options;
        options.filePath = testing::newDocumentFile();
        return std::make_shared<DiagnosticsDocuments>(options);
    }();
    std::shared_ptr<DocumentDatabase> previousDocuments;
};

// Walks the switch from on to off and back, checking at each end both the card and the stored
// setting.
TEST_F(ChatDiagnosticsCard, OffShowsOnlyTheSwitchOnShowsTheCountAndTheSettingFollows) {
    ChatLoggingSettingsView view(logger);
    view.resize(440, view.sizeHint().height());
    view.show();
    EXPECT_EQ(view.header()->title(), QStringLiteral("AI Chat Diagnostics"));
    ASSERT_TRUE(view.enableSwitch()->isOn());
    EXPECT_TRUE(view.detailsPanel()->isVisible());
    EXPECT_EQ(view.countText(), QStringLiteral("0"));
    EXPECT_EQ(view.errorRow(), nullptr);
    picture(view, QStringLiteral("chat_diagnostics_on"));

    QTest::mouseClick(view.enableSwitch(), Qt::LeftButton);
    EXPECT_TRUE(view.enableSwitch()->isOn());  // until the logger publishes the change
    ASSERT_TRUE(testing::waitUntil([&] { return !view.enableSwitch()->isOn(); }));
    EXPECT_FALSE(view.detailsPanel()->isVisible());
    // The setting is read from the defaults and not from the logger, which shows that the change
    // was stored.
    EXPECT_EQ(defaults->value(QStringLiteral("chatTurnLoggingEnabled")), QVariant(false));
    picture(view, QStringLiteral("chat_diagnostics_off"));

    QTest::mouseClick(view.enableSwitch(), Qt::LeftButton);
    ASSERT_TRUE(testing::waitUntil([&] { return view.enableSwitch()->isOn(); }));
    EXPECT_TRUE(view.detailsPanel()->isVisible());
    EXPECT_EQ(defaults->value(QStringLiteral("chatTurnLoggingEnabled")), QVariant(true));
}

// Uses one view throughout, so each step also shows that the card leaves its previous state:
// error, then count, then error again, then off.
TEST_F(ChatDiagnosticsCard, AFailedWriteShowsItsErrorUntilTheNextSuccessCountsOne) {
    ChatLoggingSettingsView view(logger);
    view.resize(440, view.sizeHint().height());
    view.show();
    // Set before the turn is logged, as the write happens later and reads the flag at that time.
    documents->refuse = true;
    logOneTurn();
    ASSERT_TRUE(testing::waitUntil([&] { return view.errorRow() != nullptr; }, std::chrono::seconds(10)));
    EXPECT_EQ(view.errorText(), QStringLiteral("Missing permissions."));
    // A refused write is not counted: the count stays at 0 here and reaches 1 only with the
    // accepted turn below.
    EXPECT_EQ(view.countText(), QStringLiteral("0"));
    picture(view, QStringLiteral("chat_diagnostics_error"));

    documents->refuse = false;
    logOneTurn();
    ASSERT_TRUE(testing::waitUntil([&] { return view.countText() == QStringLiteral("1"); }, std::chrono::seconds(10)));
    EXPECT_EQ(view.errorRow(), nullptr);

    // Off hides the count and the error at once.
    documents->refuse = true;
    // Brings the error back first, so that its absence after switching off is the work of the
    // switch.
    logOneTurn();
    ASSERT_TRUE(testing::waitUntil([&] { return view.errorRow() != nullptr; }, std::chrono::seconds(10)));
    logger.setEnabled(false);
    ASSERT_TRUE(testing::waitUntil([&] { return !view.detailsPanel()->isVisible(); }));
    EXPECT_EQ(view.errorRow(), nullptr);
}

}  // namespace chat_logging_settings_view_test
}  // namespace velumbra

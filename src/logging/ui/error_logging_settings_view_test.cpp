/*
 * Drives the error reporting section with a real ErrorLogger over an in-memory database, in-memory
 * defaults and a sign-in client without a user. The tests click the switch or log a message, wait
 * until the view has caught up, and then check the switch, the count and the error row. The waits
 * are needed because changes reach the view later than the call that caused them.
 */
#include "logging/ui/error_logging_settings_view.h"

#include "ui/ui_test_support.h"
#include "logging/error_logger.h"
#include "ui/switch_toggle.h"
#include "platform/auth_client.h"
#include "platform/document_database_in_memory.h"
#include "platform/user_defaults.h"
#include "test_environment.h"
#include "view_snapshot.h"

#include <QTest>

namespace velumbra {
namespace {

// Stands for a device that is offline and signed out. A token request is answered at once with a
// network error, while signInAnonymously drops its callback, so code that waits for that answer
// would wait forever. State listeners are dropped as well.
class NoUserAuthClient : public AuthClient {
public:
    std::optional<AuthUser> currentUser() const override { return std::nullopt; }
    int addStateListener(AuthStateListener) override { return 0; }
    void removeStateListener(int) override {}
    void getIdToken(bool,
                    std::function<void(std::optional<std::string>, std::optional<AuthClientError>)> done) override {
        done(std::nullopt, AuthClientError{AuthClientErrorCode::networkError, "offline"});
    }
    void signInAnonymously(std::function<void(std::optional<AuthUser>, std::optional<AuthClientError>)>) override {}
    std::optional<AuthClientError> signOut() override { return std::nullopt; }
};

class ErrorLoggingSettingsViewTest : public ViewTest {
protected:
    // The database is shared with the fixture, so an error injected there hits the logger's
    // uploads. The defaults are passed as a raw pointer; each test's logger is a local and is
    // destroyed before the fixture's members.
    std::unique_ptr<ErrorLogger> makeLogger() {
        ErrorLogger::Options options;
        options.defaults = defaults.get();
        options.database = database;
        options.auth = std::make_shared<NoUserAuthClient>();
        options.env = EnvSnapshot{"1.0", "?", "Linux", "PC", "Debian", "stage-pc"};
        return std::make_unique<ErrorLogger>(options);
    }
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<InMemoryDocumentDatabase> database = std::make_shared<InMemoryDocumentDatabase>();
};

TEST_F(ErrorLoggingSettingsViewTest, TheSwitchWritesTheSettingAndHidesTheCount) {
    auto logger = makeLogger();
    ErrorLoggingSettingsView view(*logger);
    view.resize(440, view.sizeHint().height());
    view.show();
    // Nothing has been stored yet, so this also shows that reporting is on by default.
    ASSERT_TRUE(view.enableSwitch()->isOn());
    EXPECT_TRUE(view.detailsPanel()->isVisible());
    EXPECT_EQ(view.countText(), QLatin1String("0"));
    EXPECT_EQ(view.errorRow(), nullptr);

    QTest::mouseClick(view.enableSwitch(), Qt::LeftButton);
    EXPECT_TRUE(view.enableSwitch()->isOn());  // flips once the reporter has applied it
    ASSERT_TRUE(testing::waitUntil([&] { return !view.enableSwitch()->isOn(); }));
    EXPECT_FALSE(view.detailsPanel()->isVisible());
    // The setting must be written as an explicit false, since a missing value counts as on.
    EXPECT_EQ(defaults->value(ErrorLogger::enabledDefaultsKey), QVariant(false));
    testing::snapshotView(view, QStringLiteral("velumbra_error_reporting_off"), QSize(440, view.sizeHint().height()));

    QTest::mouseClick(view.enableSwitch(), Qt::LeftButton);
    ASSERT_TRUE(testing::waitUntil([&] { return view.enableSwitch()->isOn(); }));
    EXPECT_TRUE(view.detailsPanel()->isVisible());
    EXPECT_EQ(defaults->value(ErrorLogger::enabledDefaultsKey), QVariant(true));
}

TEST_F(ErrorLoggingSettingsViewTest, AFailedUploadShowsItsMessageUntilTheNextSuccess) {
    auto logger = makeLogger();
    ErrorLoggingSettingsView view(*logger);
    view.resize(440, view.sizeHint().height());
    view.show();
    // The injected error stays in force until it is replaced, so the upload of "first" fails and
    // the count remains 0.
    database->injectError(DocumentDatabaseError::make(DocumentDatabaseErrorCode::unavailable, "The service is down."));
    logger->logMessage("first", "sync");
    ASSERT_TRUE(testing::waitUntil([&] { return view.errorRow() != nullptr; }));
    EXPECT_EQ(view.errorText(), QStringLiteral("The service is down."));
    EXPECT_EQ(view.countText(), QLatin1String("0"));
    testing::snapshotView(view, QStringLiteral("velumbra_error_reporting"), QSize(440, view.sizeHint().height()));

    // Lifts the failure. The next upload then succeeds, which raises the count to 1 and also
    // removes the error row.
    database->injectError(std::nullopt);
    logger->logMessage("second", "sync");
    ASSERT_TRUE(testing::waitUntil([&] { return view.countText() == QLatin1String("1"); }));
    EXPECT_EQ(view.errorRow(), nullptr);
}

}  // namespace
}  // namespace velumbra

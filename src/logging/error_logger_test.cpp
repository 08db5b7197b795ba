/*
 * These tests drive ErrorLogger through its public calls and check what arrives in an in-memory
 * document database. The fixture owns the settings, database, sign-in fake and clock, and
 * makeLogger wires them into a logger, so two loggers made in one test share the same stored
 * state. Uploads finish later, so a test logs, waits on the logger's success count or last error,
 * and then reads the stored reports back. The helper tests at the end need no fixture: they check
 * call site formatting, error conversion, machine details and severity names.
 */
#include "logging/error_logger.h"

#include "platform/auth_client.h"
#include "platform/clock.h"
#include "platform/document_database.h"
#include "platform/document_database_in_memory.h"
#include "platform/user_defaults.h"
#include "test_environment.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <fmt/format.h>

namespace velumbra {
namespace {

// The identity service is outside the system: who is signed in, and token requests that fail.
class FakeAuthClient : public AuthClient {
public:
    std::optional<AuthUser> currentUser() const override { return user; }
    int addStateListener(AuthStateListener) override { return 0; }
    void removeStateListener(int) override {}
    void getIdToken(bool forceRefresh,
                    std::function<void(std::optional<std::string>, std::optional<AuthClientError>)> completion) override {
        // Keeps the flag of each request, so a test can check both how many tokens were asked for
        // and whether a refresh was forced. The completion runs before this call returns.
        tokenRequests.push_back(forceRefresh);
        completion(std::nullopt, AuthClientError{AuthClientErrorCode::networkError, "offline"});
    }
    void signInAnonymously(std::function<void(std::optional<AuthUser>, std::optional<AuthClientError>)>) override {}
    std::optional<AuthClientError> signOut() override { return std::nullopt; }

    // Empty means that nobody is signed in.
    std::optional<AuthUser> user;
    std::vector<bool> tokenRequests;
};

class ErrorLoggerTest : public ::testing::Test {
protected:
    // Without an argument the logger gets a fixed machine description, so expected values don't
    // depend on the host that runs the tests.
    std::unique_ptr<ErrorLogger> makeLogger(std::optional<EnvSnapshot> env = std::nullopt) {
        ErrorLogger::Options options;
        // A plain pointer into the fixture: the settings must outlive the logger. They do, since
        // loggers are locals of the test body and go before the fixture's members.
        options.defaults = defaults.get();
        options.database = database;
        options.auth = auth;
        options.clock = clock;
        // The wall clock stands still and supplies the report's time stamps. The repeat window
        // follows the manual clock instead, which is why a test can advance one without changing
        // the other.
        options.now = [] { return QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9), QTimeZone::utc()); };
        options.env = env ? *env : EnvSnapshot{"1.2", "?", "Linux", "PC", "Debian GNU/Linux 12 (bookworm)", "stage-pc"};
        return std::make_unique<ErrorLogger>(options);
    }

    // Turns the callback-based query into a plain return value by waiting until the callback has
    // filled the result. A failed read gives an empty list, so callers check the size before they
    // index.
    std::vector<DocumentSnapshot> documents() {
        std::optional<std::vector<DocumentSnapshot>> result;
        database->getDocuments(Query(CollectionPath::fromString("errorLogs")), [&](DocumentResult<QuerySnapshot> r) {
            result = r.ok() ? r.value().documents : std::vector<DocumentSnapshot>{};
        });
        EXPECT_TRUE(testing::waitUntil([&] { return result.has_value(); }));
        return result.value_or(std::vector<DocumentSnapshot>{});
    }
    // Decodes each stored document and checks on the way that its id equals the errorId field
    // inside it.
    std::vector<ErrorLogRecord> records() {
        std::vector<ErrorLogRecord> out;
        for (const auto& document : documents()) {
            out.push_back(document.data.get<ErrorLogRecord>());
            EXPECT_EQ(document.documentId(), out.back().errorId);
        }
        return out;
    }
    // Waits until `count` uploads have succeeded.
    bool uploaded(const ErrorLogger& logger, int count) {
        // Uses "at least", so a surplus upload doesn't hang the wait; tests that care about the
        // exact number check it afterwards.
        return testing::waitUntil([&] { return logger.errorsLoggedThisSession() >= count; });
    }

    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<InMemoryDocumentDatabase> database = std::make_shared<InMemoryDocumentDatabase>();
    std::shared_ptr<FakeAuthClient> auth = std::make_shared<FakeAuthClient>();
    // The starting value is arbitrary: the tests depend on how far the clock is advanced.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(1000.0);
};

TEST_F(ErrorLoggerTest, OnByDefaultThenFollowsTheUsersChoice) {
    auto logger = makeLogger();
    EXPECT_TRUE(logger->isEnabled());
    // The default is also written to the settings, not just assumed when the key is absent.
    EXPECT_EQ(defaults->value(ErrorLogger::enabledDefaultsKey), QVariant(true));
    logger->setEnabled(false);
    EXPECT_TRUE(logger->isEnabled());  // applied later, on the main thread
    ASSERT_TRUE(testing::waitUntil([&] { return !logger->isEnabled(); }));

    logger->logMessage("ignored while off", "general");
    // A second logger on the same settings reads the stored choice.
    EXPECT_FALSE(makeLogger()->isEnabled());  // as after a relaunch
    // Gives a wrongly queued upload the chance to run, so that the empty result below means
    // something.
    QCoreApplication::processEvents();
    EXPECT_TRUE(documents().empty());
}

TEST_F(ErrorLoggerTest, AReportLandsAsOneDocumentNamedByItsErrorId) {
    auth->user = AuthUser{"user-7", false};
    auto logger = makeLogger();
    logger->updateShowContext("show-1", "Friday Set");
    // The log call must start on the very next line, because the expected call site is computed
    // from this one. Anything put between the two, even a comment, breaks the check further down.
    const int line = __LINE__ + 1;
    logger->logMessage("Camera preset failed", "general", ErrorSeverity::warning, "preset 4",
                       ErrorLogger::Context{{"preset", "4"}, {"idToken", "eyJ.secret"}, {"Password", "hunter2"}});
    ASSERT_TRUE(uploaded(*logger, 1));
    EXPECT_EQ(auth->tokenRequests, std::vector<bool>{true});  // forced refresh; its failure is ignored

    const auto all = records();
    ASSERT_EQ(all.size(), 1u);
    const ErrorLogRecord& r = all[0];
    EXPECT_EQ(r.errorId.size(), 36u);
    // Upper-casing must change nothing, so the letters in the 36-character id are already upper
    // case.
    EXPECT_EQ(r.errorId, QString::fromStdString(r.errorId).toUpper().toStdString());
    EXPECT_EQ(r.sessionId, logger->sessionId());
    EXPECT_EQ(r.timestamp, QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9), QTimeZone::utc()));
    // 30 days of 86,400 seconds each.
    EXPECT_EQ(r.timestamp.secsTo(r.ttlAt), 2'592'000);
    EXPECT_EQ(r.source, "auto");
    EXPECT_EQ(r.userId, "user-7");
    EXPECT_EQ(r.showId, "show-1");
    EXPECT_EQ(r.showName, "Friday Set");
    EXPECT_EQ(r.platform, "Linux");
    EXPECT_EQ(r.deviceModel, "PC");
    EXPECT_EQ(r.hostName, "stage-pc");
    EXPECT_EQ(r.category, "general");
    EXPECT_EQ(r.severity, "warning");
    EXPECT_EQ(r.domain, "general");
    EXPECT_FALSE(r.code);
    EXPECT_EQ(r.message, "Camera preset failed");
    EXPECT_EQ(r.messagePreview, "Camera preset failed");
    EXPECT_EQ(r.details, "preset 4");
    EXPECT_EQ(r.contextJSON, R"({"preset":"4"})");  // credentials are left out
    EXPECT_TRUE(r.callSite.starts_with(fmt::format("error_logger_test.cpp:{} ", line))) << r.callSite;
    EXPECT_EQ(r.status, "new");

    // The record type hides how values are stored, so the raw fields are read too: both times must
    // be database timestamps rather than plain text or numbers.
    const auto stored = documents();
    ASSERT_FALSE(stored.empty());
    const Json& fields = stored[0].data;
    EXPECT_TRUE(isTimestampValue(fields.at("timestamp")));
    EXPECT_TRUE(isTimestampValue(fields.at("ttlAt")));
}

TEST_F(ErrorLoggerTest, AbsentValuesAreLeftOutAndPreviewsCountCharacters) {
    auto logger = makeLogger();  // nobody signed in, no show
    // 200 user-perceived characters, several of them more than one code point.
    std::string message;
    // One round adds four perceived characters but six code points and 13 bytes, so 50 rounds give
    // 200 characters, 300 code points and 650 bytes. A preview that counted code points or bytes
    // would end in a different place.
    for (int i = 0; i < 50; ++i)
        message += "ae\u0301\U0001F44D\U0001F3FDb";  // a, e + combining accent, thumbs up + skin tone, b
    ReportedError plain;
    plain.message = message;
    // A description equal to the message adds nothing, so the report is expected to have no
    // details.
    plain.description = message;
    plain.domain = "AuthError";
    plain.code = 17;
    // The single context entry is a credential. Once it is dropped nothing remains, and
    // contextJSON must be absent instead of an empty object.
    logger->log(plain, "auth", ErrorSeverity::error, ErrorLogger::Context{{"apiKey", "k"}});

    ReportedError reasoned = plain;
    reasoned.message = "Sign-in failed";
    reasoned.description = "AuthError.invalidCredential(password: \"hunter2\")";
    reasoned.failureReason = "wrong password";
    // With this set, the description must stay out of the report. The details checked below hold
    // the failure reason alone, without the quoted password.
    reasoned.holdsSecrets = true;
    logger->log(reasoned, "auth");
    ASSERT_TRUE(uploaded(*logger, 2));

    auto all = records();
    ASSERT_EQ(all.size(), 2u);
    // Puts the 650-byte message before the 14-byte one, so the checks don't depend on the order in
    // which the database returns the documents.
    std::sort(all.begin(), all.end(), [](auto& a, auto& b) { return a.message.size() > b.message.size(); });
    std::string preview;
    // 35 rounds of four characters make the 140 characters that a preview holds.
    for (int i = 0; i < 35; ++i)
        preview += "ae\u0301\U0001F44D\U0001F3FDb";
    EXPECT_EQ(all[0].message, message);
    EXPECT_EQ(all[0].messagePreview, preview);
    EXPECT_EQ(all[0].domain, "AuthError");
    EXPECT_EQ(all[0].code, 17);
    EXPECT_FALSE(all[0].details);
    EXPECT_FALSE(all[0].contextJSON);
    EXPECT_FALSE(all[0].userId);
    EXPECT_FALSE(all[0].showId);
    EXPECT_FALSE(all[0].showName);
    EXPECT_EQ(all[1].details, "reason: wrong password");
    // With nobody signed in there is no token to refresh, so none is requested.
    EXPECT_TRUE(auth->tokenRequests.empty());

    const auto stored = documents();
    ASSERT_FALSE(stored.empty());
    const Json& fields = stored[0].data;
    // The keys must be missing from the document altogether; a stored null would fail here.
    for (const char* absent : {"userId", "showId", "showName"})
        EXPECT_FALSE(fields.contains(absent)) << absent;
}

// The reports' rules bound their texts: longer ones are cut to the bound in bytes, before a
// character that would not fit, so the report still goes in.
TEST_F(ErrorLoggerTest, LongTextsAreCutToTheReportBoundsBetweenCharacters) {
    // Together with the loop this makes 1 + 10,000 × 2 = 20,001 bytes.
    std::string longText = "x";  // odd, so the two-byte characters straddle the bound
    for (int i = 0; i < 10'000; ++i)
        longText += "\u00e9";
    // The machine's own texts too: a version or system name of any length.
    auto logger = makeLogger(EnvSnapshot{longText, longText, longText, longText, longText, longText});
    ReportedError error;
    error.message = longText;
    error.description = longText;
    error.failureReason = longText;
    error.domain = longText;
    logger->log(error, longText);
    ASSERT_TRUE(uploaded(*logger, 1));
    const auto all = records();
    ASSERT_EQ(all.size(), 1u);
    ASSERT_TRUE(all[0].details);
    for (const std::string* text : {&all[0].message, &*all[0].details}) {
        EXPECT_LE(text->size(), ErrorLogger::maxLongTextBytes);
        // Characters here take at most two bytes, so stopping before one that doesn't fit wastes
        // one byte at most. A larger gap would mean that too much was cut.
        EXPECT_GE(text->size(), ErrorLogger::maxLongTextBytes - 1);
        // A character cut in half would decode to a replacement character and come back as
        // different bytes.
        EXPECT_EQ(QString::fromUtf8(text->data(), qsizetype(text->size())).toStdString(), *text) << "whole characters";
    }
    // Finding the text at position 0 proves that it is an unchanged beginning of the original.
    EXPECT_EQ(longText.rfind(all[0].message, 0), 0u);
    // There is no lower bound here, because the preview is limited to 140 characters first, which
    // is at most 1 + 139 × 2 = 279 bytes of this text.
    EXPECT_LE(all[0].messagePreview.size(), ErrorLogger::maxShortTextBytes);
    for (const std::string* text : {&all[0].appVersion, &all[0].build, &all[0].platform, &all[0].deviceModel,
                                    &all[0].osVersion, &all[0].hostName, &all[0].category, &all[0].domain}) {
        EXPECT_LE(text->size(), ErrorLogger::maxShortTextBytes);
        EXPECT_GE(text->size(), ErrorLogger::maxShortTextBytes - 1);
    }
}

TEST_F(ErrorLoggerTest, RepeatsWithinSixtySecondsAreDropped) {
    auto logger = makeLogger();
    // Exactly as long as the part of a message that is compared, so the two variants below differ
    // just past it.
    const std::string longText(120, 'x');
    logger->logMessage("Sync failed", "sync");       // t = 0: sent
    clock->advance(30);
    logger->logMessage("Sync failed", "sync");       // 30 s: repeat
    logger->logMessage("Sync failed", "dmx");        // other category: sent
    logger->logMessage(longText + "A", "sync");      // sent
    logger->logMessage(longText + "B", "sync");      // same first 120 characters: repeat
    // The clock now stands at 61 s, which is 31 s after the dropped repeat. The report still goes
    // out, so the window runs from the last report sent and a dropped repeat doesn't extend it.
    clock->advance(31);
    logger->logMessage("Sync failed", "sync");       // 61 s after the first: sent
    clock->advance(10);
    logger->logMessage("Sync failed", "sync");       // 10 s after the last sent one: repeat
    ASSERT_TRUE(uploaded(*logger, 4));
    // Lets a fifth, unwanted upload arrive before the exact count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(records().size(), 4u);
    EXPECT_EQ(logger->errorsLoggedThisSession(), 4);
}

// The cap counts attempts, not successes. One failed report plus 200 distinct ones make 201 calls:
// the failed one uses a place, the next 199 are stored, and "distinct 200" is dropped.
TEST_F(ErrorLoggerTest, TwoHundredReportsPerRunEvenWhenUploadsFail) {
    auto logger = makeLogger();
    // Stays in force until it is replaced with an empty value below.
    database->injectError(DocumentDatabaseError::make(DocumentDatabaseErrorCode::unavailable, "The service is down."));
    logger->logMessage("lost", "sync");
    // The failure has to be seen before the injected error is removed, or the pending upload might
    // still succeed and upset the counts.
    ASSERT_TRUE(testing::waitUntil([&] { return logger->lastError().has_value(); }));
    EXPECT_EQ(logger->lastError(), QStringLiteral("The service is down."));
    EXPECT_EQ(logger->errorsLoggedThisSession(), 0);

    database->injectError(std::nullopt);
    for (int i = 1; i <= ErrorLogger::sessionCap; ++i)
        logger->logMessage(fmt::format("distinct {}", i), "sync");
    ASSERT_TRUE(uploaded(*logger, ErrorLogger::sessionCap - 1));
    EXPECT_FALSE(logger->lastError());  // a success clears it
    QCoreApplication::processEvents();
    EXPECT_EQ(records().size(), std::size_t(ErrorLogger::sessionCap - 1));
    EXPECT_EQ(logger->errorsLoggedThisSession(), ErrorLogger::sessionCap - 1);
}

TEST(ErrorLoggerHelpersTest, CallSites) {
    // The last non-empty path part is used, so a trailing slash is ignored and "src/cloud/auth/"
    // gives "auth". A path made of slashes alone has no such part and is kept whole.
    const struct {
        const char* file;
        const char* expected;
    } cases[] = {
        {"Velumbra/AuthManager", "AuthManager:440 signIn(email:password:)"},
        {"AuthManager", "AuthManager:440 signIn(email:password:)"},
        {"src/cloud/auth/", "auth:440 signIn(email:password:)"},
        {"///", "///:440 signIn(email:password:)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ErrorLogger::formatCallSite(c.file, 440, "signIn(email:password:)"), c.expected) << c.file;
}

TEST(ErrorLoggerHelpersTest, ErrorsAndMachineModel) {
    // make_error_code puts the errno value in the generic category, whose name becomes the domain.
    const ReportedError system(std::system_error(std::make_error_code(std::errc::no_such_file_or_directory)));
    EXPECT_EQ(system.domain, "generic");
    EXPECT_EQ(system.code, ENOENT);
    EXPECT_NE(system.description, system.message);

    QTemporaryDir folder;
    // Each call overwrites the same file. It is closed before the model is read, so the content
    // has left the write buffer by then.
    const auto model = [&](const QByteArray& content) {
        QFile file(folder.filePath(QStringLiteral("product_name")));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        return EnvSnapshot::machineModel(file.fileName());
    };
    EXPECT_EQ(model("ThinkStation P3\n"), "ThinkStation P3");
    // A file with nothing but a line break counts as having no name, and so gets the same fallback
    // as a missing file.
    EXPECT_EQ(model("\n"), "PC");
    EXPECT_EQ(EnvSnapshot::machineModel(folder.filePath(QStringLiteral("missing"))), "PC");
    EXPECT_EQ(EnvSnapshot::capture().platform, "Linux");
    EXPECT_EQ(errorSeverityFromRawValue("fatal"), ErrorSeverity::fatal);
    // Names must match exactly, including case.
    EXPECT_FALSE(errorSeverityFromRawValue("Error"));
}

}  // namespace
}  // namespace velumbra

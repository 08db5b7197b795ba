/*
 * Checks how a logger splits its calls between Qt's message log and a LogCollector. The fixture
 * installs its own Qt message handler, which copies matching messages into a vector, and gives the
 * collector in-memory defaults that hold its on/off flag. A test logs through both paths, then
 * compares the captured Qt messages with the entries read back from the collector. The handler and
 * the filter rules belong to the whole process, so TearDown puts them back after each test.
 */
#include "logging/persistent_logger.h"

#include "logging/log_collector.h"
#include "platform/serial_queue.h"
#include "platform/user_defaults.h"
#include "test_environment.h"

#include <gtest/gtest.h>

#include <QLoggingCategory>

namespace velumbra {
namespace {

struct UnifiedRecord {
    QtMsgType type;
    std::string category;
    std::string message;
};

// Qt's handler is a plain function pointer and can carry no object, so the running fixture
// publishes its vector here. It is null outside a test, and capture then drops what it gets.
std::vector<UnifiedRecord>* captured = nullptr;

// The prefix check keeps messages from Qt or other categories out of the count:
// "com.velumbra.TestEngine" passes, "qt.core" does not.
void capture(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (captured && context.category && std::string(context.category).starts_with("com.velumbra.Test"))
        captured->push_back({type, context.category, message.toStdString()});
}

class PersistentLoggerTest : public ::testing::Test {
protected:
    // The pointer is set before the handler goes in, so the first message already has a place to
    // go. TearDown undoes the two in reverse.
    void SetUp() override {
        captured = &records;
        previousHandler = qInstallMessageHandler(capture);
    }
    void TearDown() override {
        qInstallMessageHandler(previousHandler);
        captured = nullptr;
        QLoggingCategory::setFilterRules(QString());
    }
    // The flag goes into the defaults before the collector is built on them. The collector gets a
    // raw pointer to the fixture's defaults, so it must be gone before the fixture is.
    std::unique_ptr<LogCollector> makeCollector(bool enabled) {
        defaults->setValue(LogCollector::enabledDefaultsKey, enabled);
        LogCollector::Options options;
        options.defaults = defaults.get();
        return std::make_unique<LogCollector>(options);
    }
    // Flushes first and then drains the queue, so that entries still on their way are on disk
    // before they are read back.
    static std::vector<std::pair<LogLevel, std::string>> written(LogCollector& collector) {
        collector.flush();
        collector.queue().drain();
        std::vector<std::pair<LogLevel, std::string>> out;
        for (const auto& entry : collector.readAllEntries()) {
            EXPECT_EQ(entry.category, "TestEngine");
            out.emplace_back(entry.level, entry.message);
        }
        return out;
    }

    testing::ScopedAppSupportFolder folder;
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::vector<UnifiedRecord> records;
    QtMessageHandler previousHandler = nullptr;
};

// The two sides differ on purpose: Qt gets four messages and the warning arrives as QtCriticalMsg,
// just like the error, while the collector gets three and keeps warning and error apart. The
// category is joined to "com.velumbra.TestEngine" for Qt but stays "TestEngine" in the collector.
TEST_F(PersistentLoggerTest, WritesTheUnifiedLogAndCollectsAllButDebug) {
    auto collector = makeCollector(true);
    const PersistentLogger logger("TestEngine", "com.velumbra", collector.get());
    logger.debug("d");
    logger.info("i", LogMetadata{{"isBlackout", true}});
    logger.warning(std::string("w"));
    logger.error(QStringLiteral("e"));

    // Stops here on a wrong count, as the loop below indexes four records.
    ASSERT_EQ(records.size(), 4u);
    const std::pair<QtMsgType, const char*> expected[] = {
        {QtDebugMsg, "d"}, {QtInfoMsg, "i"}, {QtCriticalMsg, "w"}, {QtCriticalMsg, "e"}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(records[i].type, expected[i].first);
        EXPECT_EQ(records[i].category, "com.velumbra.TestEngine");
        EXPECT_EQ(records[i].message, expected[i].second);
    }
    EXPECT_EQ(written(*collector), (std::vector<std::pair<LogLevel, std::string>>{
                                       {LogLevel::info, "i"}, {LogLevel::warning, "w"}, {LogLevel::error, "e"}}));
}

TEST_F(PersistentLoggerTest, CollectionOffStillWritesTheUnifiedLog) {
    auto collector = makeCollector(false);
    const PersistentLogger logger("TestEngine", "com.velumbra", collector.get());
    logger.info("i");
    logger.warning("w");
    logger.error("e");
    EXPECT_EQ(records.size(), 3u);
    EXPECT_TRUE(written(*collector).empty());
}

TEST_F(PersistentLoggerTest, ADisabledUnifiedLogTypeStillReachesTheCollector) {
    // The rule switches off info messages of this one category in Qt, so the entry can be found in
    // the collector alone.
    QLoggingCategory::setFilterRules(QStringLiteral("com.velumbra.TestEngine.info=false"));
    auto collector = makeCollector(true);
    const PersistentLogger logger("TestEngine", "com.velumbra", collector.get());
    logger.info("quiet");
    EXPECT_TRUE(records.empty());
    EXPECT_EQ(written(*collector), (std::vector<std::pair<LogLevel, std::string>>{{LogLevel::info, "quiet"}}));
}

}  // namespace
}  // namespace velumbra

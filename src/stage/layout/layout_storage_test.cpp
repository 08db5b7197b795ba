/*
 * Exercises LayoutStorage over a real UserDefaults on a temporary INI file, with a clock that the
 * tests move by hand. A helper builds layouts whose dates are hard to store exactly, and the tests
 * compare what comes back after a save, a failure or a deletion. The last two tests work as a pair
 * across processes: the first saves and starts this same binary, and the second loads the file
 * there and prints what it found.
 */
#include "platform/format.h"
#include "platform/user_defaults.h"
#include "stage/layout/layout_storage.h"
#include "stage/layout/stage_element_catalog.h"

#include "log_capture.h"
#include "test_environment.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>

namespace velumbra {
namespace {

// Hands the INI path to the child process; its absence is how ReaderProcess knows that it is part
// of an ordinary run.
constexpr const char* childIniVariable = "VELUMBRA_TEST_LAYOUT_INI";
constexpr const char* category = "com.velumbra.LayoutStorage";

// Gives a layout with one placed fixture and one riser. Offsets such as 0.1 and a third have no
// exact binary form, so the dates use the full precision of a double and a shortened stored form
// would show.
StageLayout layoutNamed(const std::string& id, double stamp) {
    StageLayout layout(id, "Layout " + id, StageConfiguration::makeDefault());
    layout.setPosition(FixturePosition(0.25, 0.75, 90, 15, 4.5, true), "F1");
    auto riser = StageElementCatalog::createElement(StageElementType::riser, {1, 0, -2});
    riser.createdAt = stamp + 0.000001;
    riser.updatedAt = stamp + 0.1;
    layout.upsertElement(riser);
    // Set after the edits above, so that nothing they do can alter the layout's own dates.
    layout.createdAt = stamp;
    layout.updatedAt = stamp + 1.0 / 3.0;
    return layout;
}

struct LayoutStorageTest : ::testing::Test {
    // The order of these members matters: the path comes from the directory, the defaults open the
    // path and the storage points at the defaults. Destruction runs in reverse, so the directory
    // goes last.
    QTemporaryDir dir;
    QString iniPath = dir.filePath("settings.ini");
    UserDefaults defaults{iniPath};
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(100);
    LayoutStorage storage{&defaults, clock};
};

TEST_F(LayoutStorageTest, FirstStartAnswersWithTheDefaultLayout) {
    const auto first = storage.loadLayouts();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].name, "Default Layout");
    EXPECT_EQ(first[0].stageConfig.name, "Default Stage");
    // A second load must give the same id, or an identifier kept from the first would match
    // nothing. The check after it shows that loading by itself writes nothing.
    EXPECT_EQ(storage.loadLayouts()[0].id, first[0].id);
    EXPECT_FALSE(defaults.contains(LayoutStorage::layoutsKey));

    defaults.setValue(LayoutStorage::layoutsKey, QByteArray("[]"));
    EXPECT_EQ(storage.loadLayouts(), first);
}

TEST_F(LayoutStorageTest, CorruptDataGivesTheDefaultAndStaysStored) {
    // Three kinds of bad data: text that isn't JSON, an array whose entry has only an id, and
    // valid JSON that isn't an array.
    for (const QByteArray& bad : {QByteArray("not json"), QByteArray(R"([{"id": "x"}])"), QByteArray(R"({"a": 1})")}) {
        defaults.setValue(LayoutStorage::layoutsKey, bad);
        // A new capture for each value starts the count again at zero.
        testing::LogCapture log;
        const auto loaded = storage.loadLayouts();
        ASSERT_EQ(loaded.size(), 1u);
        EXPECT_EQ(loaded[0], StageLayout::defaultLayout());
        EXPECT_EQ(log.count(category, "Failed to load layouts: "), 1) << bad.toStdString();
        EXPECT_EQ(defaults.data(LayoutStorage::layoutsKey), bad);
    }
}

TEST_F(LayoutStorageTest, NonFiniteLayoutIsRefusedAndTheStoredListKept) {
    const auto a = layoutNamed("A", 1000);
    ASSERT_TRUE(storage.saveLayouts({a}));
    const auto stored = defaults.data(LayoutStorage::layoutsKey);
    auto broken = layoutNamed("B", 2000);
    // JSON has no form for an infinity, so this one field makes the whole list impossible to
    // encode.
    broken.stageConfig.width = std::numeric_limits<double>::infinity();
    testing::LogCapture log;
    // The sound layout A is in the same list, which shows that a save is all or nothing.
    EXPECT_FALSE(storage.saveLayouts({a, broken}));
    EXPECT_EQ(log.count(category, "Failed to save layouts: "), 1);
    EXPECT_EQ(defaults.data(LayoutStorage::layoutsKey), stored);
    EXPECT_EQ(storage.loadLayouts(), std::vector<StageLayout>{a});
}

TEST_F(LayoutStorageTest, DeletingRepairsBothIdentifiers) {
    const auto b = layoutNamed("B", 2);
    // A stands first and both identifiers name it, so its removal must move the active one to B
    // and drop the explicit choice.
    storage.saveLayouts({layoutNamed("A", 1), b});
    defaults.setValue(LayoutStorage::activeLayoutIdKey, "A");
    defaults.setValue(LayoutStorage::userSetLayoutIdKey, "A");
    storage.deleteLayout("A");
    EXPECT_EQ(storage.loadLayouts(), std::vector<StageLayout>{b});
    EXPECT_EQ(defaults.string(LayoutStorage::activeLayoutIdKey), "B");
    EXPECT_FALSE(defaults.contains(LayoutStorage::userSetLayoutIdKey));

    // Another layout's deletion leaves the user's choice; the last one leaves the default.
    defaults.setValue(LayoutStorage::userSetLayoutIdKey, "B");
    storage.deleteLayout("nothing");
    EXPECT_EQ(defaults.string(LayoutStorage::userSetLayoutIdKey), "B");
    // B is now the only layout, and both identifiers name it, so this takes the branch that puts
    // the default layout into the emptied list.
    storage.deleteLayout("B");
    const auto remaining = storage.loadLayouts();
    EXPECT_EQ(remaining, std::vector<StageLayout>{StageLayout::defaultLayout()});
    EXPECT_TRUE(defaults.contains(LayoutStorage::layoutsKey));
    EXPECT_EQ(defaults.string(LayoutStorage::activeLayoutIdKey), QString::fromStdString(remaining[0].id));

    storage.clearAll();
    for (const char* key :
         {LayoutStorage::layoutsKey, LayoutStorage::activeLayoutIdKey, LayoutStorage::userSetLayoutIdKey})
        EXPECT_FALSE(defaults.contains(key)) << key;
}

TEST_F(LayoutStorageTest, DebugMessagesAreThrottledForFiveSeconds) {
    testing::LogCapture log;
    storage.saveLayouts({layoutNamed("A", 1)});
    storage.loadLayouts();  // within 5 s of the save: dropped
    // The save stamped 100, so the load at 104.9 is still inside the 5 s and the one at about
    // 105.1 is logged. If dropped messages moved the stamp, that last load would be dropped too.
    clock->advance(4.9);
    storage.loadLayouts();
    clock->advance(0.2);
    storage.loadLayouts();
    storage.clearAll();  // never throttled
    EXPECT_EQ(log.messages(category), (QStringList{"[LayoutStorage] Saved 1 layouts",
                                                   "[LayoutStorage] Loaded 1 layouts", "Cleared all layouts"}));
}

// Saves in this process and loads in a second one: the test binary itself, started with a
// filter for the reader test below, on the same INI file.
TEST_F(LayoutStorageTest, SecondProcessLoadsWhatTheFirstSaved) {
    // One date has more digits than a double can hold, and the other is tiny and negative, just
    // before the start of 2001.
    const std::vector<StageLayout> saved = {layoutNamed("A", 765432109.123456789), layoutNamed("B", -0.000123)};
    ASSERT_TRUE(storage.saveLayouts(saved));
    // The child reads the file itself, so the values must be there before it starts.
    defaults.sync();

    QProcess child;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(childIniVariable, iniPath);
    child.setProcessEnvironment(environment);
    // The filter names the reader alone; without it the child would run this test as well and
    // start children of its own.
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=LayoutStorageTest.ReaderProcess"});
    ASSERT_TRUE(child.waitForFinished(20000));
    const auto output = QString::fromUtf8(child.readAllStandardOutput());
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();

    // The reader prints every date's bits and then the layouts as it decoded them.
    std::string expectedDates;
    for (const auto& layout : saved) {
        // Hexadecimal floating-point text is exact, so equal strings mean equal dates. The order
        // of the fields must stay the same as in ReaderProcess.
        expectedDates += fmt::format("{:a} {:a} ", layout.createdAt, layout.updatedAt);
        for (const auto& [id, element] : layout.stageElements)
            expectedDates += fmt::format("{:a} {:a} ", element.createdAt, element.updatedAt);
    }
    // The test framework prints to the same output, so each part is cut from its marker to the end
    // of that line. This relies on the JSON being written on one line.
    const auto dates = output.section("DATES ", 1).section('\n', 0, 0).toStdString();
    EXPECT_EQ(dates, expectedDates);
    const auto json = output.section("LAYOUTS ", 1).section('\n', 0, 0).toStdString();
    EXPECT_EQ(LayoutStorage::decode(json), saved);
}

// Does its work only in the child process, where it prints the two marked lines that the parent
// looks for.
TEST_F(LayoutStorageTest, ReaderProcess) {
    const auto path = qEnvironmentVariable(childIniVariable);
    if (path.isEmpty())
        GTEST_SKIP() << "runs as the second process of SecondProcessLoadsWhatTheFirstSaved";
    UserDefaults shared(path);
    LayoutStorage reader(&shared);
    const auto layouts = reader.loadLayouts();
    std::string dates;
    for (const auto& layout : layouts) {
        dates += fmt::format("{:a} {:a} ", layout.createdAt, layout.updatedAt);
        for (const auto& [id, element] : layout.stageElements)
            dates += fmt::format("{:a} {:a} ", element.createdAt, element.updatedAt);
    }
    std::printf("DATES %s\nLAYOUTS %s\n", dates.c_str(), LayoutStorage::encode(layouts).c_str());
    std::fflush(stdout);
}

}  // namespace
}  // namespace velumbra

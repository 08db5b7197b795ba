/*
 * Checks that fixtures survive the store, first within one process and then across two. The
 * in-memory tests write, save, fetch and compare attributes, and feed in a bare record to see the
 * schema defaults. The last two tests work as a pair: one writes a store file and starts this same
 * binary again, and the other, running in that child, reads the file and prints what it found. The
 * file path travels in an environment variable, which also tells the reader test that it is the
 * child.
 */
#include "model/patched_fixture_store.h"

#include "test_environment.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace velumbra {
namespace {

constexpr const char* childPathVariable = "VELUMBRA_STORE_CHILD_PATH";

// The universe is 2 and the fixture is disabled, both unlike the defaults, so an attribute lost on
// the way would show. The name holds a non-ASCII letter as UTF-8 bytes to test the text conversion
// both ways.
PatchedFixture sampleFixture() {
    MovingHeadSettings head;
    head.invertPan = true;
    return PatchedFixture("3F2504E0-4F89-11D3-9A0C-0305E82C3301", "Spot \xC3\xA9 left", "mh-250", 507, 2, false,
                          FixtureSettingsContainer(head), std::string("16ch"));
}

TEST(PatchedFixtureStoreTest, RoundTripsEveryAttributeAndDeletes) {
    auto store = LocalObjectStore::inMemory({patchedFixtureEntitySchema()});
    const auto fixture = sampleFixture();
    storePatchedFixture(*store, fixture);
    // Leaves out settings and mode, so the round trip also covers absent optionals.
    PatchedFixture plain("B", "Par", "par", 1);
    storePatchedFixture(*store, plain);
    EXPECT_TRUE(store->hasChanges());
    store->save();
    EXPECT_FALSE(store->hasChanges());

    auto fetched = fetchPatchedFixtures(*store);
    ASSERT_EQ(fetched.size(), 2u);
    // The checks go by position and expect the fixture stored first to come back first.
    EXPECT_EQ(fetched[0]->attributes(), fixture.attributes());
    EXPECT_EQ(fetched[0]->settings(), fixture.settings());
    EXPECT_EQ(fetched[1]->attributes(), plain.attributes());
    EXPECT_FALSE(fetched[1]->settingsData());
    EXPECT_FALSE(fetched[1]->selectedModeId());

    // Renaming changes only the fetched object, so it has to be stored again. It keeps id "B",
    // which makes this an update: after the delete one fixture is left, where an insert would have
    // left two.
    fetched[1]->setName("Renamed");
    storePatchedFixture(*store, *fetched[1]);
    EXPECT_TRUE(deletePatchedFixture(*store, fixture.id()));
    EXPECT_FALSE(deletePatchedFixture(*store, "missing"));
    store->save();
    fetched = fetchPatchedFixtures(*store);
    ASSERT_EQ(fetched.size(), 1u);
    EXPECT_EQ(fetched[0]->name(), "Renamed");
}

TEST(PatchedFixtureStoreTest, SchemaDefaultsFillUniverseAndEnabled) {
    auto store = LocalObjectStore::inMemory({patchedFixtureEntitySchema()});
    // Builds the record by hand because toStoreRecord() writes universe and isEnabled each time,
    // and the defaults would never be used.
    StoreRecord record{{"id", "X"}, {"name", "N"}, {"profileId", "p"}, {"dmxAddress", 5}};
    store->upsert(patchedFixtureEntityName, record);
    // Nothing has been saved yet, so this also shows that a fetch sees pending changes.
    const auto attributes = patchedFixtureAttributes(store->fetchAll(patchedFixtureEntityName).at(0));
    EXPECT_EQ(attributes.universe, 1);
    EXPECT_TRUE(attributes.isEnabled);
    EXPECT_FALSE(attributes.settingsData);
}

// Writes a fixture to the store file in this process and reads it back in a second one: the
// test binary itself, started with a filter for the reader test below.
TEST(PatchedFixtureStoreTest, FixtureWrittenInOneProcessIsReadByAnother) {
    testing::ScopedAppSupportFolder folder;
    const auto path = LocalObjectStore::defaultFilePath();
    {
        // The block ends the first store's life before the child opens the same file.
        auto opened = LocalObjectStore::openDefault({patchedFixtureEntitySchema()});
        ASSERT_FALSE(opened.error) << opened.error->toStdString();
        // A store held in memory could not be read by the child, so the test stops here if it got
        // one.
        ASSERT_FALSE(opened.store->isInMemory());
        storePatchedFixture(*opened.store, sampleFixture());
        opened.store->save();
    }

    QProcess child;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(childPathVariable, path);
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=PatchedFixtureStoreTest.ReaderProcess"});
    // Stops the test if the child fails to start or needs more than 20 seconds.
    ASSERT_TRUE(child.waitForFinished(20000));
    const auto output = QString::fromUtf8(child.readAllStandardOutput());
    // The exit code is not enough on its own: a skipped reader test also exits with 0. Only the
    // READ line below proves that the child found the fixture.
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("READ Spot \xC3\xA9 left 507 2 16ch movingHead")) << output.toStdString();
}

TEST(PatchedFixtureStoreTest, ReaderProcess) {
    const auto path = qEnvironmentVariable(childPathVariable);
    // In an ordinary run of the whole suite the variable is unset, so there is no file to read and
    // the test skips.
    if (path.isEmpty())
        GTEST_SKIP() << "runs as the second process of FixtureWrittenInOneProcessIsReadByAnother";
    auto store = LocalObjectStore::openFile(path, {patchedFixtureEntitySchema()});
    const auto fixtures = fetchPatchedFixtures(*store);
    ASSERT_EQ(fixtures.size(), 1u);
    const auto& f = *fixtures.front();
    ASSERT_TRUE(f.settings());
    EXPECT_EQ(f.attributes(), sampleFixture().attributes());
    // The parent looks for this exact text, so the two formats must change together. The casts
    // match %lld on platforms where std::int64_t is not long long.
    std::printf("READ %s %lld %lld %s %s\n", f.name().c_str(), static_cast<long long>(f.dmxAddress()),
                static_cast<long long>(f.universe()), f.selectedModeId()->c_str(),
                std::string(rawValue(f.settings()->category())).c_str());
    std::fflush(stdout);
}

}  // namespace
}  // namespace velumbra

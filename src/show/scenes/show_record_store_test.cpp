/*
 * Exercises the mapping of scenes, fixture groups and cue lists to a local object store, the
 * identity of stored records, the store's change signals and the seeding of the built-in scenes.
 * Tests of saved data open several stores on one file: one writes and saves, another reads, so a
 * value that was pending in memory cannot pass for a saved one. Tests that need no file use
 * in-memory stores. Several checks depend on fetches returning insertion order, because they
 * compare by position.
 */
#include "show/scenes/built_in_scenes.h"
#include "show/scenes/show_record_store.h"

#include "log_capture.h"
#include "test_environment.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace velumbra {
namespace {

// A store accepts the entities it was opened with, so all three are listed here; the last test
// leaves out the scene entity to force failures.
std::vector<StoreEntitySchema> showSchemas() {
    return {lightingSceneEntitySchema(), fixtureGroupEntitySchema(), cueListEntitySchema()};
}

// Each call returns a separate store object on the same path. A test therefore creates its
// ScopedAppSupportFolder first and can check saved data through a second store.
std::unique_ptr<LocalObjectStore> openStoreFile() {
    return LocalObjectStore::openFile(LocalObjectStore::defaultFilePath(), showSchemas());
}

TEST(ShowRecordStoreTest, RecordsSavedByOneStoreAreReadByAnother) {
    testing::ScopedAppSupportFolder folder;
    auto writer = openStoreFile();
    auto reader = openStoreFile();  // opened first: opening takes the write lock a moment

    // The unset third value of the fixture state has to be absent from the JSON below, not written
    // as null.
    LightingScene scene("s1", "Amber", {{"fx", FixtureSceneState(RGBWColor(255, 128, 0, 20), 0.5f, std::nullopt)}},
                        750, true, 4);
    scene.setUpdatedAt(scene.createdAt() + 0.125);  // time stamps keep their fraction
    FixtureGroup group("g1", "Truss", {"fx", "fy"}, 2);
    // The two cues differ on purpose: c1 has no transition override, so its JSON omits that key,
    // while c2 carries 250 together with an endless loop count of 0.
    CueList list("l1", "Main", {{"c1", 1, "Open", "prog-1", 1, 0, std::nullopt}, {"c2", 2, "Hit", "prog-2", 0, 3, 250}},
                 true, CueListEndBehavior::goToBlack);
    storeLightingScene(*writer, scene);
    storeFixtureGroup(*writer, group);
    storeCueList(*writer, list);
    EXPECT_TRUE(reader->fetchAll(lightingSceneEntityName).empty());  // pending until saved
    // Asserted rather than expected, since the fetches below have nothing to read if the save
    // fails.
    ASSERT_TRUE(writer->trySave("test"));

    const auto scenes = fetchLightingScenes(*reader);
    const auto groups = fetchFixtureGroups(*reader);
    const auto lists = fetchCueLists(*reader);
    ASSERT_EQ(scenes.size(), 1u);
    ASSERT_EQ(groups.size(), 1u);
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(scenes[0]->attributes(), scene.attributes());
    EXPECT_EQ(groups[0]->attributes(), group.attributes());
    EXPECT_EQ(lists[0]->attributes(), list.attributes());

    // Compares the stored text itself, key order included. The attribute checks above would still
    // pass if writing and reading changed their format together.
    EXPECT_EQ(scenes[0]->fixtureStatesData()->toStdString(),
              R"({"fx":{"color":{"r":255,"g":128,"b":0,"w":20},"intensity":0.5}})");
    EXPECT_EQ(groups[0]->fixtureIdsData()->toStdString(), R"(["fx","fy"])");
    EXPECT_EQ(lists[0]->cuesData()->toStdString(),
              R"([{"id":"c1","number":1.0,"name":"Open","sceneConfigId":"prog-1","loopCount":1,"waitTime":0.0},)"
              R"({"id":"c2","number":2.0,"name":"Hit","sceneConfigId":"prog-2","loopCount":0,"waitTime":3.0,"transitionOverride":250}])");
    EXPECT_EQ(lists[0]->endBehavior(), CueListEndBehavior::goToBlack);
    EXPECT_EQ(groups[0]->fixtureIds(), (std::vector<std::string>{"fx", "fy"}));
    EXPECT_EQ(lists[0]->cues(), list.cues());

    // An insert with a stored id updates that record; deletes remove it.
    FixtureGroup renamed("g1", "Truss 2", {"fz"}, 5);
    // The roles are swapped from here: the reader changes and saves, and the writer, open all
    // along, has to see the result.
    storeFixtureGroup(*reader, renamed);
    EXPECT_TRUE(deleteCueList(*reader, "l1"));
    EXPECT_FALSE(deleteLightingScene(*reader, "missing"));
    reader->save();
    const auto after = fetchFixtureGroups(*writer);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0]->name(), "Truss 2");
    EXPECT_TRUE(fetchCueLists(*writer).empty());
}

TEST(ShowRecordStoreTest, EqualityIsTheStoredRecord) {
    auto store = LocalObjectStore::inMemory(showSchemas());
    auto other = LocalObjectStore::inMemory(showSchemas());
    LightingScene a("same", "Same", {}, 0, false, 0);
    LightingScene b("same", "Same", {}, 0, false, 0);
    EXPECT_FALSE(a == b);  // new records: only themselves
    EXPECT_TRUE(a == a);
    // Storing binds a to this store, which is why it later equals a fetched object although the
    // two are separate instances.
    storeLightingScene(*store, a);
    LightingScene twin("twin", "Same", {}, 0, false, 0);
    storeLightingScene(*store, twin);
    // Keeps the same id as a but goes into the other store, so the last check fails to match on
    // the store alone.
    storeLightingScene(*other, b);

    const auto first = fetchLightingScenes(*store);
    const auto second = fetchLightingScenes(*store);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_TRUE(*first[0] == *second[0]);
    // The two objects have different addresses, so equal hashes show that a bound record is hashed
    // by store and id.
    EXPECT_EQ(first[0]->recordHash(), second[0]->recordHash());
    EXPECT_TRUE(*first[0] == a);
    EXPECT_FALSE(*first[0] == *first[1]);                   // same content, other record
    EXPECT_FALSE(*first[0] == *fetchLightingScenes(*other)[0]);  // same id, other store
}

TEST(ShowRecordStoreTest, StoreTellsWhichEntityChanged) {
    auto store = LocalObjectStore::inMemory(showSchemas());
    QSignalSpy spy(store.get(), &LocalObjectStore::entityChanged);
    CueList list("l", "L", {}, false, CueListEndBehavior::holdLastScene);
    storeCueList(*store, list);
    FixtureGroup group("g", "G", {}, 0);
    storeFixtureGroup(*store, group);
    store->save();
    deleteCueList(*store, "missing");
    // Two inserts, a save and a delete that matches nothing give two signals: neither the save nor
    // the failed delete adds one.
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(0).at(0).toString(), "CueList");
    EXPECT_EQ(spy.at(1).at(0).toString(), "FixtureGroup");

    // Cleared so that the counts below start at zero. The delete is signalled before any save, and
    // the rollback signals the same entity once more.
    spy.clear();
    deleteCueList(*store, "l");
    EXPECT_EQ(spy.count(), 1);
    store->rollback();  // the removal is undone: watchers read again
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(1).at(0).toString(), "CueList");
    EXPECT_EQ(fetchCueLists(*store).size(), 1u);
}

// The built-in scenes.

struct BuiltIn {
    const char* id;
    const char* name;
    std::int64_t transitionMs;
};
// Listed in the order in which the seeding inserts them, because the test below compares entry i
// with fetched scene i.
const std::vector<BuiltIn> builtIns{{"blackout", "Blackout", 0}, {"warm-white", "Warm White", 500},
                                    {"cool-white", "Cool White", 500}, {"red", "Red", 500},
                                    {"blue", "Blue", 500}, {"party", "Party", 200}};

TEST(BuiltInScenesTest, EmptyStoreGetsTheSixScenesSaved) {
    testing::ScopedAppSupportFolder folder;
    auto store = openStoreFile();
    seedDefaultScenesIfNeeded(*store);
    // Seeding saves by itself, so nothing may be left pending; the fresh store opened next
    // confirms that the scenes reached the file.
    EXPECT_FALSE(store->hasChanges());

    const auto scenes = fetchLightingScenes(*openStoreFile());
    ASSERT_EQ(scenes.size(), builtIns.size());
    for (std::size_t i = 0; i < builtIns.size(); ++i) {
        const auto& s = *scenes[i];
        EXPECT_EQ(s.id(), builtIns[i].id);
        EXPECT_EQ(s.name(), builtIns[i].name);
        EXPECT_EQ(s.transitionMs(), builtIns[i].transitionMs);
        EXPECT_EQ(s.fixtureStatesData(), QByteArray("{}"));
        EXPECT_FALSE(s.isFavorite());
        EXPECT_EQ(s.displayOrder(), 0);
    }

    // A second start finds scenes and seeds nothing.
    auto again = openStoreFile();
    // With one of six scenes removed, the second seeding must leave five: a store that still holds
    // scenes is not topped up.
    deleteLightingScene(*again, "party");
    again->save();
    seedDefaultScenesIfNeeded(*again);
    EXPECT_EQ(fetchLightingScenes(*again).size(), builtIns.size() - 1);
}

TEST(BuiltInScenesTest, AnyStoredSceneMeansNothingAndNoSave) {
    testing::ScopedAppSupportFolder folder;
    auto store = openStoreFile();
    auto reader = openStoreFile();
    // Uses a built-in id under another name, so an overwrite by the seeding would show as a
    // changed name.
    LightingScene own("blackout", "My Black", {}, 100, false, 0);
    storeLightingScene(*store, own);
    store->save();
    // Left unsaved on purpose. A save inside the seeding would write it too, and the reader would
    // then find two scenes.
    LightingScene pending("pending", "Pending", {}, 0, false, 0);
    storeLightingScene(*store, pending);

    seedDefaultScenesIfNeeded(*store);
    EXPECT_TRUE(store->hasChanges());  // the pending change was not saved by the seeding
    const auto stored = fetchLightingScenes(*reader);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]->name(), "My Black");
}

TEST(BuiltInScenesTest, FailedCountKeepsEditedScenes) {
    testing::ScopedAppSupportFolder folder;
    auto store = openStoreFile();
    LightingScene red("red", "Crimson", {{"fx", FixtureSceneState(RGBWColor(200, 0, 0, 0), 1.0f, std::nullopt)}}, 900,
                      true, 3);
    storeLightingScene(*store, red);
    store->save();

    // An empty count stands for one that could not be taken. The seeding then adds the built-in
    // scenes whose ids are not stored yet: one edited scene plus five new ones makes six.
    seedDefaultScenes(*store, std::nullopt);
    EXPECT_FALSE(store->hasChanges());
    const auto scenes = fetchLightingScenes(*openStoreFile());
    ASSERT_EQ(scenes.size(), builtIns.size());
    // The edited scene was stored first, so it is at index 0; the loop then checks that no second
    // "red" was added.
    EXPECT_EQ(scenes[0]->attributes(), red.attributes());
    for (std::size_t i = 1; i < scenes.size(); ++i)
        EXPECT_NE(scenes[i]->id(), "red");

    // A count that really fails goes the same way: here the entity is unknown to the store,
    // so nothing can be inserted either, and the routine still returns normally.
    auto bare = LocalObjectStore::inMemory({fixtureGroupEntitySchema()});
    // The capture must exist before the seeding runs. Six messages, one for each built-in scene,
    // show that a failed insert does not end the loop.
    testing::LogCapture log;
    EXPECT_NO_THROW(seedDefaultScenesIfNeeded(*bare));
    EXPECT_EQ(log.count("com.velumbra.LightingScene", "Could not insert the built-in scene"), 6);
}

}  // namespace
}  // namespace velumbra

/*
 * Exercises the store through its public interface, mostly on a real file. Several tests open two
 * stores on one path to stand in for two processes, or open a second one after saving to see what
 * reached the file. Between them they cover pending and saved changes, opening and extending a
 * file, the fallback to memory, refused schemas, value fidelity, locking and record order.
 */
#include "platform/local_object_store.h"

#include "test_environment.h"

#include <QDir>
#include "platform/sqlite.h"

#include <QFile>

#include <gtest/gtest.h>

#include <chrono>

namespace velumbra {
namespace {

// Covers the three kinds of attribute: a required identifier without a default, a required count
// that falls back to 1, and an optional body that may be absent.
StoreEntitySchema noteSchema() {
    return {"Note",
            {{"id", StoreAttributeType::text, false, {}},
             {"count", StoreAttributeType::integer, false, QVariant::fromValue<qint64>(1)},
             {"body", StoreAttributeType::blob, true, {}}}};
}

TEST(LocalObjectStoreTest, ChangesArePendingUntilSavedAndRollbackDropsThem) {
    testing::ScopedAppSupportFolder folder;
    const auto path = LocalObjectStore::defaultFilePath();
    auto writer = LocalObjectStore::openFile(path, {noteSchema()});
    auto reader = LocalObjectStore::openFile(path, {noteSchema()});

    writer->upsert("Note", {{"id", "a"}, {"body", QByteArray("x")}});
    EXPECT_EQ(writer->fetchAll("Note").size(), 1u);  // the writer sees its own change
    EXPECT_TRUE(reader->fetchAll("Note").empty());   // others only after save
    writer->save();
    ASSERT_EQ(reader->fetchAll("Note").size(), 1u);
    // The record was written without a count, so the 1 comes from the schema default that was
    // filled in before saving.
    EXPECT_EQ(reader->fetch("Note", "a")->value("count").toLongLong(), 1);

    writer->upsert("Note", {{"id", "b"}});
    writer->rollback();
    EXPECT_EQ(writer->fetchAll("Note").size(), 1u);
    // Once the pending change is gone, fetch() asks the file, which never received b.
    EXPECT_FALSE(writer->fetch("Note", "b"));
}

TEST(LocalObjectStoreTest, LaterEntitiesAreAddedToAnExistingFile) {
    testing::ScopedAppSupportFolder folder;
    const auto path = LocalObjectStore::defaultFilePath();
    {
        // The inner scope closes the first store, so the second opening meets an existing file
        // that holds only the Note table.
        auto store = LocalObjectStore::openFile(path, {noteSchema()});
        store->upsert("Note", {{"id", "a"}});
        store->save();
    }
    auto other = noteSchema();
    other.name = "Other";
    // The version matches and Note already exists, so opening only adds the table for Other and
    // the saved record stays.
    auto store = LocalObjectStore::openFile(path, {noteSchema(), other});
    EXPECT_EQ(store->fetchAll("Note").size(), 1u);
    EXPECT_TRUE(store->fetchAll("Other").empty());
    EXPECT_THROW(store->fetchAll("Missing"), LocalObjectStoreError);
}

TEST(LocalObjectStoreTest, UnopenableFileFallsBackToMemory) {
    testing::ScopedAppSupportFolder folder;
    // A folder where the file should be makes the file impossible to open.
    ASSERT_TRUE(QDir().mkpath(LocalObjectStore::defaultFilePath()));
    // openDefault() reports the failure in its result instead of throwing, and the store it
    // returns takes edits like any other.
    auto opened = LocalObjectStore::openDefault({noteSchema()});
    ASSERT_TRUE(opened.error);
    ASSERT_TRUE(opened.store);
    EXPECT_TRUE(opened.store->isInMemory());
    opened.store->upsert("Note", {{"id", "a"}});
    EXPECT_EQ(opened.store->fetchAll("Note").size(), 1u);
}

TEST(LocalObjectStoreTest, RejectsAnotherSchemaVersionAndBadNames) {
    testing::ScopedAppSupportFolder folder;
    const auto path = LocalObjectStore::defaultFilePath();
    // The returned store is a temporary that is destroyed at once; the call serves to create the
    // file with the current version in its metadata.
    LocalObjectStore::openFile(path, {noteSchema()});
    {
        SqliteDatabase db(path);
        db.exec("UPDATE \"StoreMetadata\" SET \"value\" = '9.0.0' WHERE \"key\" = 'schemaVersion'");
    }
    EXPECT_THROW(LocalObjectStore::openFile(path, {noteSchema()}), LocalObjectStoreError);
    auto bad = noteSchema();
    // The first four letters pass the name check and the double quote after them is refused, so
    // the name never becomes part of a statement.
    bad.name = "Note\"; DROP TABLE x; --";
    EXPECT_THROW(LocalObjectStore::inMemory({bad}), LocalObjectStoreError);
}

TEST(LocalObjectStoreTest, TimestampsKeepFractionsAndInsertIfAbsentNeverOverwrites) {
    testing::ScopedAppSupportFolder folder;
    const StoreEntitySchema event{"Event",
                                  {{"id", StoreAttributeType::text, false, {}},
                                   {"at", StoreAttributeType::timestamp, false, {}},
                                   {"note", StoreAttributeType::text, true, {}}}};
    const auto path = LocalObjectStore::defaultFilePath();
    auto store = LocalObjectStore::openFile(path, {event});
    const double at = 796520400.123456;  // seconds since 2001, with a fraction
    store->upsert("Event", {{"id", "a"}, {"at", at}, {"note", "first"}});
    EXPECT_TRUE(store->insertIfAbsent("Event", {{"id", "b"}, {"at", 1.5}}));
    // At this point a exists only as a pending change, so the refusal shows that insertIfAbsent()
    // looks at unsaved records and not just at the file.
    EXPECT_FALSE(store->insertIfAbsent("Event", {{"id", "a"}, {"at", 0.0}, {"note", "second"}}));
    EXPECT_EQ(store->count("Event"), 2);
    store->save();

    auto reader = LocalObjectStore::openFile(path, {event});
    const auto a = reader->fetch("Event", "a");
    ASSERT_TRUE(a);
    // Compared without a tolerance because a REAL column holds the same 64-bit double, so the
    // fraction must come back bit for bit.
    EXPECT_EQ(a->value("at").toDouble(), at);
    EXPECT_EQ(a->value("note").toString(), "first");
    EXPECT_EQ(reader->fetch("Event", "b")->value("at").toDouble(), 1.5);
    EXPECT_THROW(reader->count("Missing"), LocalObjectStoreError);
}

TEST(LocalObjectStoreTest, UnsavedChangesNeverHoldAnotherStoresWritesBack) {
    testing::ScopedAppSupportFolder folder;
    const auto path = LocalObjectStore::defaultFilePath();
    auto editing = LocalObjectStore::openFile(path, {noteSchema()});
    auto other = LocalObjectStore::openFile(path, {noteSchema()});
    editing->upsert("Note", {{"id", "pending"}});
    ASSERT_TRUE(editing->hasChanges());

    // If the pending edit held the write lock, the save below would wait for the busy timeout of
    // 5000 set in openFile() and then fail. The limit of 100 leaves ample room for an ordinary
    // commit.
    const auto begin = std::chrono::steady_clock::now();
    other->upsert("Note", {{"id", "saved"}, {"count", 2}});
    other->save();
    const auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_LT(took, std::chrono::milliseconds(100))
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";

    // Each sees the other's saved records and its own pending ones.
    EXPECT_EQ(editing->fetch("Note", "saved")->value("count").toLongLong(), 2);
    EXPECT_FALSE(other->fetch("Note", "pending"));
    // One record comes from the file and one is pending, so the count has to take the merged path.
    EXPECT_EQ(editing->count("Note"), 2);
    editing->save();
    EXPECT_FALSE(editing->hasChanges());
    EXPECT_EQ(other->count("Note"), 2);
}

TEST(LocalObjectStoreTest, PendingChangesReadBackInTheOrderTheFileWillHold) {
    testing::ScopedAppSupportFolder folder;
    const auto path = LocalObjectStore::defaultFilePath();
    auto store = LocalObjectStore::openFile(path, {noteSchema()});
    // On the new table the three rows get rowids 1, 2 and 3 when saved, which is the order the
    // changes below start from.
    for (const char* id : {"a", "b", "c"})
        store->upsert("Note", {{"id", id}});
    store->save();

    // An update keeps its place, a removal leaves, a new record and one removed and inserted
    // again go to the end.
    store->upsert("Note", {{"id", "b"}, {"count", 5}, {"body", QByteArray("x")}});
    EXPECT_TRUE(store->remove("Note", "a"));
    EXPECT_FALSE(store->remove("Note", "a"));
    store->upsert("Note", {{"id", "d"}});
    EXPECT_TRUE(store->remove("Note", "c"));
    EXPECT_TRUE(store->insertIfAbsent("Note", {{"id", "c"}, {"count", 7}}));
    EXPECT_FALSE(store->insertIfAbsent("Note", {{"id", "d"}}));
    store->upsert("Note", {{"id", "e"}});
    EXPECT_TRUE(store->remove("Note", "e"));  // never saved: gone without a trace
    // The identifier is required and has no default, so the record is rejected before it becomes
    // pending, and the count below stays at 3.
    EXPECT_THROW(store->upsert("Note", {{"count", 1}}), LocalObjectStoreError);

    const auto ids = [](const std::vector<StoreRecord>& records) {
        QStringList out;
        for (const auto& record : records)
            out << record.value("id").toString();
        return out;
    };
    // The update leaves b in its place and a is gone. The append counter gave 1 to 3 to the first
    // three records, then 4 to d and 5 to the reinserted c, so d comes before c.
    const QStringList expected{"b", "d", "c"};
    EXPECT_EQ(ids(store->fetchAll("Note")), expected);
    EXPECT_EQ(store->count("Note"), 3);
    const auto b = store->fetch("Note", "b");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->value("count"), QVariant::fromValue<qint64>(5));
    EXPECT_EQ(b->value("body"), QVariant(QByteArray("x")));
    EXPECT_FALSE(store->fetch("Note", "a"));

    // Deleting a and c leaves b at rowid 2. The new rows then take 3 for d and 4 for c, so the
    // file repeats the order that was pending.
    store->save();
    auto reader = LocalObjectStore::openFile(path, {noteSchema()});
    EXPECT_EQ(ids(reader->fetchAll("Note")), expected);
    EXPECT_EQ(reader->fetch("Note", "c")->value("count").toLongLong(), 7);
    EXPECT_EQ(reader->fetch("Note", "d")->value("count").toLongLong(), 1);  // the default
    // Compares whole maps, keys and value types included, so a pending record must look exactly
    // like the one read back from the file.
    EXPECT_EQ(*reader->fetch("Note", "b"), *b);
}

}  // namespace
}  // namespace velumbra

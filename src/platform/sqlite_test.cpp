/*
 * Writes a row through bound parameters, reads it back over a second connection, and then provokes
 * two errors.
 */
#include "platform/sqlite.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velumbra {
namespace {

TEST(Sqlite, BoundValuesNeverChangeTheStatement) {
    QTemporaryDir dir;
    const QString path = dir.filePath("store.sqlite");
    {
        SqliteDatabase db(path);
        db.exec("CREATE TABLE t (id TEXT PRIMARY KEY, n INTEGER, x REAL, b BLOB)");
        auto insert = db.prepare("INSERT INTO t VALUES (?1, ?2, ?3, ?4)");
        // Spliced into the SQL, this quote would end the literal. The explicit length 2 keeps the
        // blob's leading zero byte.
        insert.bind(1, "a'); DROP TABLE t; --").bind(2, 7).bind(3, 0.5).bindBlob(4, QByteArray("\0\1", 2)).run();
    }
    SqliteDatabase reopened(path);
    auto select = reopened.prepare("SELECT id, n, x, b FROM t");
    ASSERT_TRUE(select.step());
    EXPECT_EQ(select.text(0), "a'); DROP TABLE t; --");
    EXPECT_EQ(select.int64(1), 7);
    EXPECT_EQ(select.real(2), 0.5);
    EXPECT_EQ(select.blob(3), QByteArray("\0\1", 2));
    EXPECT_FALSE(select.step());
    EXPECT_THROW(reopened.exec("SELECT * FROM missing"), SqliteError);
    // SQLite creates a missing file but not the folders above it.
    EXPECT_THROW(SqliteDatabase(dir.filePath("no/such/folder/x.sqlite")), SqliteError);
}

}  // namespace
}  // namespace velumbra

/*
 * Checks the JSON form of a scan record, then the staging area that holds one incoming scan file
 * at a time. The staging tests share the process-wide instance, so the fixture empties it before
 * and after each test and points the temporary folder at a private one. There they compare the
 * path the instance reports, the files really on disk and the number of change signals.
 */
#include "stage/visualization/room_scan.h"

#include "log_capture.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velumbra {
namespace {

TEST(RoomScanTest, JsonForm) {
    // The fractional values 12.5 and 700000000.5 are exact in binary, so the round trip can be
    // compared with plain equality.
    RoomScan scan{"S", "Hall", "https://blobs/scan.usdz", "shows/1/scan.usdz", 700000000.5, {12.5f, 4, 20},
                  1234567, std::nullopt};
    Json j = Json(scan);
    EXPECT_FALSE(j.contains("createdBy"));
    EXPECT_EQ(j["dimensions"], Json::parse(R"({"width": 12.5, "height": 4, "depth": 20})"));
    EXPECT_EQ(j["scanDate"], 700000000.5);
    EXPECT_EQ(j.get<RoomScan>(), scan);
    scan.createdBy = "user-1";
    EXPECT_EQ(Json(scan).get<RoomScan>(), scan);

    for (const char* key : {"id", "name", "storageURL", "storagePath", "scanDate", "dimensions", "fileSizeBytes"}) {
        // Each round starts from a full copy, so exactly one key is absent when decoding throws.
        auto missing = j;
        missing.erase(key);
        EXPECT_THROW(missing.get<RoomScan>(), DecodeError) << key;
    }
    j["dimensions"].erase("depth");
    EXPECT_THROW(j.get<RoomScan>(), DecodeError);
}

// Points the temporary folder at a fresh one for the test.
struct PendingScanImportTest : ::testing::Test {
    QTemporaryDir sources;
    QTemporaryDir temporary;
    // Read while the fixture is constructed, before SetUp replaces the variable.
    QByteArray previousTmp = qgetenv("TMPDIR");

    void SetUp() override {
        qputenv("TMPDIR", temporary.path().toUtf8());
        PendingScanImport::shared().clear();
    }
    void TearDown() override {
        // Runs before the member folders are destroyed, so the staged copy is deleted while its
        // folder still exists.
        PendingScanImport::shared().clear();
        qputenv("TMPDIR", previousTmp);
    }
    QString source(const QString& name, const QByteArray& content) {
        const QString path = sources.filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(content);
        return path;
    }
    QStringList staged() const { return QDir(temporary.path()).entryList(QDir::Files); }
};

TEST_F(PendingScanImportTest, StagingReplacesTheEarlierCopy) {
    auto& pending = PendingScanImport::shared();
    QSignalSpy changed(&pending, &PendingScanImport::fileURLChanged);
    pending.set(source("room", "first"));
    EXPECT_TRUE(pending.fileURL().endsWith(".usdz"));
    EXPECT_TRUE(pending.fileURL().startsWith(temporary.path()));

    pending.set(source("room.obj", "second"));
    // Exactly one file remains: the second set() deleted the first copy as well as adding its own.
    EXPECT_EQ(staged(), QStringList{QFileInfo(pending.fileURL()).fileName()});
    EXPECT_TRUE(pending.fileURL().endsWith(".obj"));
    QFile copy(pending.fileURL());
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), "second");
    EXPECT_EQ(changed.count(), 2);

    const QString taken = pending.take();
    EXPECT_FALSE(taken.isEmpty());
    // The first take() emptied the staging area, so a second one gets an empty path.
    EXPECT_TRUE(pending.take().isEmpty());
    EXPECT_TRUE(QFile::exists(taken));  // now the taker's
}

TEST_F(PendingScanImportTest, FailureKeepsTheStagedCopyAndClearDeletesIt) {
    auto& pending = PendingScanImport::shared();
    pending.set(source("room.usdz", "scan"));
    const QString staged = pending.fileURL();
    testing::LogCapture log;
    // No such source exists, so copying fails and the earlier path must survive.
    pending.set(sources.filePath("missing.usdz"));
    EXPECT_EQ(log.count("com.velumbra.remote.PendingScanImport", "Failed to stage incoming scan: "), 1);
    EXPECT_EQ(pending.fileURL(), staged);

    pending.clear();
    EXPECT_TRUE(pending.fileURL().isEmpty());
    EXPECT_FALSE(QFile::exists(staged));
    // The spy starts after the first clear(), so the one signal counted comes from clearing an
    // already empty area.
    QSignalSpy changed(&pending, &PendingScanImport::fileURLChanged);
    pending.clear();
    EXPECT_EQ(changed.count(), 1);
}

}  // namespace
}  // namespace velumbra

/*
 * Runs the embedded storage against a temporary folder and checks what ends up on disk as well as
 * what the completions report. The tests cover a round trip of one object, downloads that must not
 * disturb their target, and paths that are refused or kept inside the storage folder. Each
 * asynchronous call is awaited before the next step, since later checks depend on its files.
 */
#include "platform/blob_storage_local.h"

#include "test_environment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velumbra {
namespace blob_storage_test {

using testing::waitUntil;

// Generous: a loaded machine may be slow, and a healthy run returns as soon as it is done.
bool waitFor(const std::function<bool()>& done) {
    return waitUntil(done, std::chrono::seconds(10));
}

// Passes `start` a completion and waits until it has been called. An empty result therefore means
// success, which is why callers use `ASSERT_FALSE` for it. The completion writes to local
// variables by reference, so it has to run before this function returns.
std::optional<BlobStorageError> await(const std::function<void(BlobCompletion)>& start) {
    bool done = false;
    std::optional<BlobStorageError> error;
    start([&](const std::optional<BlobStorageError>& e) {
        error = e;
        done = true;
    });
    EXPECT_TRUE(waitFor([&] { return done; }));
    return error;
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class LocalBlobStorageTest : public ::testing::Test {
protected:
    // Declared before the storage, so the storage and its queue are gone before the folder is
    // removed.
    QTemporaryDir dir;
    LocalBlobStorage storage{dir.filePath("store")};
};

TEST_F(LocalBlobStorageTest, UploadedObjectDownloadsWithItsContentTypeAndUrl) {
    const QByteArray pdf("%PDF-1.7 manual", 15);
    // One `child` call may add several segments: the two calls here give three.
    const auto ref = storage.rootReference().child("profiles/acme-par").child("manual.pdf");
    EXPECT_EQ(ref.fullPath(), "profiles/acme-par/manual.pdf");
    ASSERT_FALSE(await([&](BlobCompletion c) { storage.upload(ref, pdf, "application/pdf", c); }));

    // The "cache/acme-par" folder does not exist yet; the download has to create it.
    const QString target = dir.filePath("cache/acme-par/manual-v2.pdf");
    ASSERT_FALSE(await([&](BlobCompletion c) { storage.download(ref, target, c); }));
    EXPECT_EQ(readFile(target), pdf);

    std::optional<BlobMetadata> metadata;
    storage.metadata(ref, [&](std::optional<BlobMetadata> m, std::optional<BlobStorageError>) { metadata = m; });
    ASSERT_TRUE(waitFor([&] { return metadata.has_value(); }));
    EXPECT_EQ(metadata->contentType, "application/pdf");
    EXPECT_EQ(metadata->size, pdf.size());

    std::optional<QUrl> url;
    // The leading and the doubled slash are dropped, so this names the same object as `ref`.
    storage.downloadUrl(storage.reference("/profiles//acme-par/manual.pdf"),
                        [&](std::optional<QUrl> u, std::optional<BlobStorageError>) { url = u; });
    ASSERT_TRUE(waitFor([&] { return url.has_value(); }));
    EXPECT_TRUE(url->isLocalFile());
    EXPECT_EQ(readFile(url->toLocalFile()), pdf);
}

TEST_F(LocalBlobStorageTest, FailedDownloadLeavesTheTargetAsItWas) {
    const QString target = dir.filePath("manual.pdf");
    {
        // The file must be closed before the download starts, so the old content is flushed and
        // readable for the comparison.
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("old copy");
    }
    auto missing =
        await([&](BlobCompletion c) { storage.download(storage.reference("profiles/none.pdf"), target, c); });
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->code, BlobStorageErrorCode::objectNotFound);
    EXPECT_EQ(missing->message, "No object exists at \"profiles/none.pdf\".");
    EXPECT_EQ(readFile(target), "old copy");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"manual.pdf"});  // no temporary left

    const QString fresh = dir.filePath("fresh/manual.pdf");
    ASSERT_TRUE(await([&](BlobCompletion c) { storage.download(storage.reference("nothing"), fresh, c); }));
    EXPECT_FALSE(QFile::exists(fresh));
}

TEST_F(LocalBlobStorageTest, PathsCannotLeaveTheStorageFolder) {
    // A dot segment makes the path invalid wherever it stands, even in "a/./b", which would stay
    // inside the folder.
    for (const char* path : {"../outside.txt", "a/./b", "a/../../b"}) {
        SCOPED_TRACE(path);
        auto error = await([&](BlobCompletion c) { storage.upload(storage.reference(path), "x", "text/plain", c); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, BlobStorageErrorCode::invalidArgument);
    }
    EXPECT_FALSE(QFile::exists(dir.filePath("outside.txt")));
    // The root is a valid reference but has no segments, so it cannot name an object.
    auto root = await([&](BlobCompletion c) { storage.upload(storage.rootReference(), "x", "text/plain", c); });
    ASSERT_TRUE(root);
    EXPECT_EQ(root->code, BlobStorageErrorCode::invalidArgument);

    // Odd but legal segments stay single file names inside the folder.
    const auto odd = storage.reference("feedback/.hidden\\name");
    ASSERT_FALSE(await([&](BlobCompletion c) { storage.upload(odd, "data", "text/plain", c); }));
    const QString target = dir.filePath("odd.txt");
    ASSERT_FALSE(await([&](BlobCompletion c) { storage.download(odd, target, c); }));
    EXPECT_EQ(readFile(target), "data");
    // One file directly in "feedback" shows that the backslash did not create a further folder.
    // Hidden files are included because the stored name could begin with a dot.
    EXPECT_EQ(QDir(dir.filePath("store/objects/feedback")).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

}  // namespace
}  // namespace velumbra

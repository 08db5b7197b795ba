/*
 * Exercises loadOrCreate() on real files in temporary folders, checking both the returned text and
 * the mode and type left on disk. Each case spoils one property of the stored file and expects a
 * new secret in its place.
 */
#include "bridge/bridge_secret.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace velumbra {
namespace {

mode_t modeOf(const QString& path) {
    // lstat describes a link itself, so the later S_ISREG check would fail if the link were still
    // there.
    struct stat info {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info.st_mode;
}

TEST(BridgeSecret, MadeOnceOwnerOnlyAndReused) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("bridge-secret"));
    const auto first = BridgeSecret::loadOrCreate(path);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), 64u);
    EXPECT_EQ(modeOf(path) & 0777, 0600u);
    // Equal only if the read strips the newline that the write added.
    EXPECT_EQ(BridgeSecret::loadOrCreate(path), first);
    EXPECT_NE(BridgeSecret::generate(), BridgeSecret::generate());
}

TEST(BridgeSecret, ReplacedWhenOthersCouldReadItOrItIsNotAPlainFile) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("bridge-secret"));
    const auto first = BridgeSecret::loadOrCreate(path);
    ASSERT_TRUE(first);

    ::chmod(QFile::encodeName(path).constData(), 0644);
    const auto second = BridgeSecret::loadOrCreate(path);
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    EXPECT_EQ(modeOf(path) & 0777, 0600u);

    // A link planted in its place is replaced, not followed.
    const QString target = folder.filePath(QStringLiteral("elsewhere"));
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Valid hex, long enough and soon mode 0600: only being reached through a link can get this
    // text refused.
    file.write(QByteArray(64, 'a'));
    file.close();
    ::chmod(QFile::encodeName(target).constData(), 0600);
    QFile::remove(path);
    ASSERT_TRUE(QFile::link(target, path));
    const auto third = BridgeSecret::loadOrCreate(path);
    ASSERT_TRUE(third);
    EXPECT_NE(*third, std::string(64, 'a'));
    EXPECT_TRUE(S_ISREG(modeOf(path)));

    // Too short to be ours.
    QFile shortFile(path);
    // Truncating keeps the file's 0600 mode, so the refusal comes from the length: 3 digits
    // against a minimum of 32.
    ASSERT_TRUE(shortFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
    shortFile.write("abc\n");
    shortFile.close();
    EXPECT_EQ(BridgeSecret::loadOrCreate(path)->size(), 64u);
}

TEST(BridgeSecret, NoneWhenTheFolderCannotBeWritten) {
    // With no parent folder the read and the creation of the temporary file both fail.
    EXPECT_FALSE(BridgeSecret::loadOrCreate(QStringLiteral("/nonexistent-folder/bridge-secret")));
}

}  // namespace
}  // namespace velumbra

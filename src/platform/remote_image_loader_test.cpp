/*
 * Runs the loader against a local HTTP server whose replies are scripted before the load that uses
 * them. The checks cover the cache, the null image that stands for refusals and failures, and the
 * silence after a context is destroyed. Pictures are made in memory, so no image files are needed.
 */
#include "platform/remote_image_loader.h"

#include "platform/testing/http_test_server.h"
#include "test_environment.h"

#include <gtest/gtest.h>

#include <QBuffer>

namespace velumbra {
namespace {

QByteArray pngOfSize(int side) {
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

struct LoadResult {
    bool called = false;
    QImage image;
};

// Waits until the callback has run. A timeout fails the expectation here, so a load that never
// answered cannot pass for one that answered with a null image. The result is shared with the
// callback, and the context dies on return, which drops a late answer.
LoadResult loadOnce(RemoteImageLoader& loader, const QUrl& url) {
    auto result = std::make_shared<LoadResult>();
    QObject context;
    loader.load(url, &context, [result](const QImage& image) {
        result->called = true;
        result->image = image;
    });
    EXPECT_TRUE(testing::waitUntil([&] { return result->called; }));
    return *result;
}

TEST(RemoteImageLoader, FetchesAPictureOnceAndRefusesOtherSchemesOversizeAndNonImages) {
    testing::HttpTestServer server;
    ASSERT_TRUE(server.listening());
    RemoteImageLoader loader;
    const QUrl photo(server.baseUrl() + "/photo.png");

    server.reply(200, pngOfSize(8), "image/png");
    const LoadResult first = loadOnce(loader, photo);
    EXPECT_EQ(first.image.size(), QSize(8, 8));
    const LoadResult cached = loadOnce(loader, photo);  // no scripted reply left: a fetch would fail
    EXPECT_EQ(cached.image.size(), QSize(8, 8));
    EXPECT_EQ(server.requests().size(), 1u);

    for (const QString url : {QStringLiteral("file:///etc/passwd"), QStringLiteral("ftp://example.org/a.png"),
                              QStringLiteral("data:image/png;base64,AAAA"), QString()}) {
        EXPECT_TRUE(loadOnce(loader, QUrl(url)).image.isNull()) << url.toStdString();
    }
    // The count is still 1 because these URLs were turned down before any request was made.
    EXPECT_EQ(server.requests().size(), 1u);

    // 6 MiB is over the default limit of 5 MiB.
    server.reply(200, QByteArray(6 * 1024 * 1024, 'x'), "image/png");
    EXPECT_TRUE(loadOnce(loader, QUrl(server.baseUrl() + "/big.png")).image.isNull());
    server.reply(200, pngOfSize(8), "image/png");  // within the default, over a caller's limit
    auto small = std::make_shared<LoadResult>();
    QObject context;
    // A PNG's signature and header chunk alone take 33 bytes, so even this tiny picture exceeds
    // 16.
    loader.load(QUrl(server.baseUrl() + "/small-limit.png"), &context,
                [small](const QImage& image) { small->called = true, small->image = image; }, 16);
    ASSERT_TRUE(testing::waitUntil([&] { return small->called; }));
    EXPECT_TRUE(small->image.isNull());
    // Status and size are fine here, so the refusal comes from decode, which finds no picture size
    // in the text; the declared content type does not matter.
    server.reply(200, "not a picture", "image/png");
    EXPECT_TRUE(loadOnce(loader, QUrl(server.baseUrl() + "/bad.png")).image.isNull());
    server.reply(404, "", "text/plain");
    EXPECT_TRUE(loadOnce(loader, QUrl(server.baseUrl() + "/missing.png")).image.isNull());
}

TEST(RemoteImageLoader, APictureTooLargeToDecodeIsRefused) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // One bit a pixel keeps the data small while the pixel count passes the 16,777,216 that decode
    // accepts.
    QImage mono(5000, 5000, QImage::Format_Mono);  // a small file of 25 M pixels
    mono.fill(0);
    mono.save(&buffer, "PNG");
    EXPECT_TRUE(RemoteImageLoader::decode(png).isNull());
    EXPECT_FALSE(RemoteImageLoader::decode(pngOfSize(3)).isNull());
}

TEST(RemoteImageLoader, ACallerGoneBeforeTheAnswerIsNotCalled) {
    testing::HttpTestServer server;
    RemoteImageLoader loader;
    server.reply(200, pngOfSize(4), "image/png");
    bool called = false;
    {
        // The context ends with this block, before the answer is handled, so the loader's guard is
        // null by then.
        QObject context;
        loader.load(QUrl(server.baseUrl() + "/p.png"), &context, [&](const QImage&) { called = true; });
    }
    ASSERT_TRUE(testing::waitUntil([&] { return server.requests().size() == 1; }));
    // The condition is never true, so this waits the full 300 ms and gives the reply time to be
    // decoded and delivered.
    testing::waitUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace velumbra

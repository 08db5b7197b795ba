#include "ui/icons.h"

#include <QFile>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace velumbra {
namespace {

TEST(IconsTest, EveryMappedSymbolHasAnInstalledSvg) {
    for (const auto& [symbol, path] : Icons::table()) {
        if (path.empty())
            continue;
        const QString name = QString::fromLatin1(symbol.data(), qsizetype(symbol.size()));
        EXPECT_FALSE(Icons::filePath(name).isEmpty()) << symbol;
        EXPECT_FALSE(Icons::icon(name).isNull()) << symbol;
    }
}

TEST(IconsTest, NoSymbolDrawsTheMissingGlyphLook) {
    // A question mark in a diamond reads as the mark of a character the font lacks, not as help.
    for (const auto& [symbol, path] : Icons::table())
        EXPECT_NE(path, "status/dialog-question") << symbol;
    for (const char* help : {"questionmark", "questionmark.circle"})
        EXPECT_FALSE(Icons::filePath(QString::fromLatin1(help)).isEmpty()) << help;
}

TEST(IconsTest, PixmapIsDrawnInTheRequestedColour) {
    const QPixmap pixmap = Icons::pixmap("checkmark.circle.fill", 16, QColor("#22c55e"), 2.0);
    ASSERT_FALSE(pixmap.isNull());
    EXPECT_EQ(pixmap.size(), QSize(32, 32));
    const QImage image = pixmap.toImage();
    int opaque = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).alpha() == 255) {
                ++opaque;
                EXPECT_EQ(image.pixelColor(x, y).name(), QLatin1String("#22c55e"));
            }
    EXPECT_GT(opaque, 20);
}

TEST(IconsTest, UnknownSymbolIsEmptyAndPaintsNothing) {
    EXPECT_TRUE(Icons::icon("no.such.symbol").isNull());
    EXPECT_TRUE(Icons::icon("apple.logo").isNull());
    EXPECT_TRUE(Icons::pixmap("no.such.symbol", 16, Qt::red).isNull());
    QImage canvas(16, 16, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    Icons::paint(painter, "no.such.symbol", QRectF(0, 0, 16, 16), Qt::red);
    painter.end();
    EXPECT_EQ(canvas.pixelColor(8, 8).alpha(), 0);
}

}  // namespace
}  // namespace velumbra

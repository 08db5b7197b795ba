#include "stage/layout/ui/glow_pixmap_cache.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cmath>

namespace velumbra {
namespace glow_pixmap_cache_test {

// An icon holds its glow and has it drawn again only when the colour's key (5 bits a channel)
// or the size changes; what it holds is always the cache's own picture of that key.
TEST(GlowPixmapCache, AHeldDiscFollowsTheColourKeyAndSizeAndIsTheCachedPicture) {
    GlowPixmapCache& cache = GlowPixmapCache::shared();
    QImage held;
    quint64 key = 0;
    const QColor red(255, 0, 0, 100);
    cache.heldDisc(held, key, 40, 8, red, 1.0);
    EXPECT_EQ(held, cache.disc(40, 8, red, 1.0).toImage());
    const qint64 drawn = held.cacheKey();

    cache.heldDisc(held, key, 40, 8, QColor(254, 1, 0, 100), 1.0);  // the same key: untouched
    EXPECT_EQ(held.cacheKey(), drawn);

    const QColor green(0, 255, 0, 100);
    cache.heldDisc(held, key, 40, 8, green, 1.0);
    EXPECT_NE(held.cacheKey(), drawn);
    EXPECT_EQ(held, cache.disc(40, 8, green, 1.0).toImage());
    EXPECT_GT(qGreen(held.pixel(held.width() / 2, held.height() / 2)), 0);
    EXPECT_EQ(qRed(held.pixel(held.width() / 2, held.height() / 2)), 0);

    cache.heldDisc(held, key, 40, 8, green, 2.0);  // a new pixel ratio: a larger picture
    EXPECT_EQ(held, cache.disc(40, 8, green, 2.0).toImage());
    EXPECT_EQ(held.width(), int(std::ceil((40 + 2 * GlowPixmapCache::padding(8)) * 2)));
}

}  // namespace glow_pixmap_cache_test
}  // namespace velumbra

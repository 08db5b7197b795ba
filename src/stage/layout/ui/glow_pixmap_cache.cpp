#include "stage/layout/ui/glow_pixmap_cache.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velumbra {
namespace {

// One horizontal and one vertical box pass over the alpha of a premultiplied image; three
// rounds approximate a Gaussian of the given standard deviation.
void boxBlurAlpha(std::vector<float>& alpha, int width, int height, int radius) {
    if (radius <= 0)
        return;
    std::vector<float> line(std::size_t(std::max(width, height)));
    const float scale = 1.0f / float(2 * radius + 1);
    auto pass = [&](int count, int length, auto at) {
        for (int c = 0; c < count; ++c) {
            float sum = 0;
            for (int i = -radius; i <= radius; ++i)
                sum += (i >= 0 && i < length) ? at(c, i) : 0.0f;
            for (int i = 0; i < length; ++i) {
                line[std::size_t(i)] = sum * scale;
                const int out = i - radius;
                const int in = i + radius + 1;
                if (out >= 0)
                    sum -= at(c, out);
                if (in < length)
                    sum += at(c, in);
            }
            for (int i = 0; i < length; ++i)
                at(c, i) = line[std::size_t(i)];
        }
    };
    pass(height, width, [&](int row, int i) -> float& { return alpha[std::size_t(row * width + i)]; });
    pass(width, height, [&](int column, int i) -> float& { return alpha[std::size_t(i * width + column)]; });
}

// The blurred coverage of a disc, one value a pixel, `pixels` square.
std::vector<float> blurredCoverage(double diameter, double blurRadius, qreal dpr, int pixels) {
    QImage mask(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::transparent);
    {
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(pixels / 2.0, pixels / 2.0), diameter * dpr / 2.0, diameter * dpr / 2.0);
    }
    std::vector<float> alpha(std::size_t(pixels) * std::size_t(pixels));
    for (int y = 0; y < pixels; ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(mask.constScanLine(y));
        for (int x = 0; x < pixels; ++x)
            alpha[std::size_t(y * pixels + x)] = float(qAlpha(row[x])) / 255.0f;
    }
    // The blur radius read as twice the standard deviation; three box passes of this width.
    const double sigma = blurRadius * 0.5 * dpr;
    const int box = int(std::lround(std::sqrt(12.0 * sigma * sigma / 3.0 + 1.0) / 2.0));
    for (int round = 0; round < 3; ++round)
        boxBlurAlpha(alpha, pixels, pixels, box);
    for (float& value : alpha)
        value = std::clamp(value, 0.0f, 1.0f);
    return alpha;
}

// Rounds half away from zero like std::lround for 0 <= v < 2^23, without a library call.
inline std::uint32_t roundedByte(float v) {
    const auto whole = std::uint32_t(v);
    return whole + std::uint32_t(v - float(whole) >= 0.5f);
}

#if defined(__SSE2__)
inline __m128i roundedBytes(__m128 v) {
    const __m128i whole = _mm_cvttps_epi32(v);
    const __m128 up = _mm_cmpge_ps(_mm_sub_ps(v, _mm_cvtepi32_ps(whole)), _mm_set1_ps(0.5f));
    return _mm_sub_epi32(whole, _mm_castps_si128(up));  // the mask is -1 where it rounds up
}
#endif

// The disc in `color` into `into` (reused when its size agrees). Colours change every frame of
// a program, so a row is tinted four pixels at a time, with the same float steps as one by one.
void tintDisc(const std::vector<float>& coverage, int pixels, const QColor& color, qreal dpr, QImage& into) {
    if (into.width() != pixels || into.height() != pixels || into.format() != QImage::Format_ARGB32_Premultiplied)
        into = QImage(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    into.setDevicePixelRatio(dpr);
    const float r = color.redF(), g = color.greenF(), b = color.blueF(), a = color.alphaF();
    for (int y = 0; y < pixels; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(into.scanLine(y));
        const float* in = coverage.data() + std::size_t(y) * std::size_t(pixels);
        int x = 0;
#if defined(__SSE2__)
        const __m128 av = _mm_set1_ps(a), rv = _mm_set1_ps(r), gv = _mm_set1_ps(g), bv = _mm_set1_ps(b);
        const __m128 full = _mm_set1_ps(255.0f);
        for (; x + 4 <= pixels; x += 4) {
            const __m128 level = _mm_mul_ps(_mm_loadu_ps(in + x), av);
            const __m128i alpha = roundedBytes(_mm_mul_ps(level, full));
            const __m128i red = roundedBytes(_mm_mul_ps(_mm_mul_ps(rv, level), full));
            const __m128i green = roundedBytes(_mm_mul_ps(_mm_mul_ps(gv, level), full));
            const __m128i blue = roundedBytes(_mm_mul_ps(_mm_mul_ps(bv, level), full));
            const __m128i packed = _mm_or_si128(_mm_or_si128(_mm_slli_epi32(alpha, 24), _mm_slli_epi32(red, 16)),
                                                _mm_or_si128(_mm_slli_epi32(green, 8), blue));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x), packed);
        }
#endif
        for (; x < pixels; ++x) {
            const float level = in[x] * a;
            row[x] = roundedByte(level * 255) << 24 | roundedByte(r * level * 255) << 16 |
                     roundedByte(g * level * 255) << 8 | roundedByte(b * level * 255);
        }
    }
}

}  // namespace

GlowPixmapCache& GlowPixmapCache::shared() {
    static GlowPixmapCache cache;
    return cache;
}

quint64 GlowPixmapCache::key(double diameter, double blurRadius, const QColor& color, qreal dpr) {
    const auto quantize = [](float component) { return quint64(std::clamp(int(component * 31.0f + 0.5f), 0, 31)); };
    return (quint64(std::lround(diameter * 4)) & 0xFFFF) | (quint64(std::lround(blurRadius * 4)) & 0xFF) << 16 |
           (quint64(std::lround(dpr * 4)) & 0xFF) << 24 | quantize(color.redF()) << 32 |
           quantize(color.greenF()) << 37 | quantize(color.blueF()) << 42 | quantize(color.alphaF()) << 47;
}

void GlowPixmapCache::draw(QImage& into, quint64 key, double diameter, double blurRadius, qreal dpr) {
    // Build from the quantized colour so that every user of a key sees the same picture.
    const QColor keyed = QColor::fromRgbF(float((key >> 32) & 31) / 31.0f, float((key >> 37) & 31) / 31.0f,
                                          float((key >> 42) & 31) / 31.0f, float((key >> 47) & 31) / 31.0f);
    // The blur depends on the size alone: made once per size, only tinted per colour.
    const quint64 shapeKey = key & 0xFFFFFFFFu;
    auto shape = coverage_.constFind(shapeKey);
    const int pixels = std::max(1, int(std::ceil((diameter + 2 * padding(blurRadius)) * dpr)));
    if (shape == coverage_.constEnd()) {
        if (coverage_.size() >= 64)
            coverage_.clear();
        shape = coverage_.insert(shapeKey, blurredCoverage(diameter, blurRadius, dpr, pixels));
    }
    tintDisc(*shape, pixels, keyed, dpr, into);
}

QPixmap GlowPixmapCache::disc(double diameter, double blurRadius, const QColor& color, qreal dpr) {
    const quint64 k = key(diameter, blurRadius, color, dpr);
    if (auto it = cache_.constFind(k); it != cache_.constEnd())
        return *it;
    if (cache_.size() >= capacity)
        cache_.clear();
    QImage image;
    draw(image, k, diameter, blurRadius, dpr);
    QPixmap pixmap = QPixmap::fromImage(std::move(image));
    cache_.insert(k, pixmap);
    return pixmap;
}

void GlowPixmapCache::heldDisc(QImage& into, quint64& heldKey, double diameter, double blurRadius, const QColor& color,
                               qreal dpr) {
    const quint64 k = key(diameter, blurRadius, color, dpr);
    if (k == heldKey && !into.isNull())
        return;
    draw(into, k, diameter, blurRadius, dpr);
    heldKey = k;
}

}  // namespace velumbra

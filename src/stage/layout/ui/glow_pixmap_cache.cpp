#include "stage/layout/ui/glow_pixmap_cache.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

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

// Rounds half away from zero like std::lround for 0 <= v < 2^23, without a library call, so a
// row of pixels is tinted in a few vector steps (colours change every frame of a program).
inline std::uint32_t roundedByte(float v) {
    const auto whole = std::uint32_t(v);
    return whole + std::uint32_t(v - float(whole) >= 0.5f);
}

QImage tintedDisc(const std::vector<float>& coverage, int pixels, const QColor& color, qreal dpr) {
    QImage result(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    const float r = color.redF(), g = color.greenF(), b = color.blueF(), a = color.alphaF();
    for (int y = 0; y < pixels; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(result.scanLine(y));
        const float* in = coverage.data() + std::size_t(y) * std::size_t(pixels);
        for (int x = 0; x < pixels; ++x) {
            const float level = in[x] * a;
            row[x] = roundedByte(level * 255) << 24 | roundedByte(r * level * 255) << 16 |
                     roundedByte(g * level * 255) << 8 | roundedByte(b * level * 255);
        }
    }
    result.setDevicePixelRatio(dpr);
    return result;
}

}  // namespace

GlowPixmapCache& GlowPixmapCache::shared() {
    static GlowPixmapCache cache;
    return cache;
}

QPixmap GlowPixmapCache::disc(double diameter, double blurRadius, const QColor& color, qreal dpr) {
    const auto quantize = [](float component) { return quint64(std::clamp(int(component * 31.0f + 0.5f), 0, 31)); };
    const quint64 key = (quint64(std::lround(diameter * 4)) & 0xFFFF) | (quint64(std::lround(blurRadius * 4)) & 0xFF) << 16 |
                        (quint64(std::lround(dpr * 4)) & 0xFF) << 24 | quantize(color.redF()) << 32 |
                        quantize(color.greenF()) << 37 | quantize(color.blueF()) << 42 |
                        quantize(color.alphaF()) << 47;
    if (auto it = cache_.constFind(key); it != cache_.constEnd())
        return *it;
    if (cache_.size() >= capacity)
        cache_.clear();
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
    QPixmap pixmap = QPixmap::fromImage(tintedDisc(*shape, pixels, keyed, dpr));
    cache_.insert(key, pixmap);
    return pixmap;
}

}  // namespace velumbra

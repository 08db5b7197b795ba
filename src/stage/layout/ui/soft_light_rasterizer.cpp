#include "stage/layout/ui/soft_light_rasterizer.h"

#include "stage/layout/ui/stage_lighting_renderer.h"

#include <QTransform>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <cmath>
#include <limits>

namespace velumbra {
namespace {

// x (premultiplied ARGB) times a / 255 in every channel, rounded as QPainter does.
inline std::uint32_t byteMul(std::uint32_t x, std::uint32_t a) {
    std::uint32_t t = (x & 0xff00ffu) * a;
    t = (t + ((t >> 8) & 0xff00ffu) + 0x800080u) >> 8;
    t &= 0xff00ffu;
    x = ((x >> 8) & 0xff00ffu) * a;
    x = x + ((x >> 8) & 0xff00ffu) + 0x800080u;
    x &= 0xff00ff00u;
    return x | t;
}

// Channel-wise min(a + b, 255): QPainter's CompositionMode_Plus.
inline std::uint32_t addSaturated(std::uint32_t a, std::uint32_t b) {
    std::uint32_t lo = (a & 0xff00ffu) + (b & 0xff00ffu);
    std::uint32_t hi = ((a >> 8) & 0xff00ffu) + ((b >> 8) & 0xff00ffu);
    lo = (lo | (((lo >> 8) & 0x10001u) * 0xffu)) & 0xff00ffu;
    hi = (hi | (((hi >> 8) & 0x10001u) * 0xffu)) & 0xff00ffu;
    return lo | (hi << 8);
}

// A coverage of 0...255 scaled by a 16-bit weight (65535: one).
inline std::uint32_t weighted(std::uint32_t coverage, std::uint32_t weight) {
    return std::min<std::uint32_t>(255, (((coverage * 257u * weight) >> 16) + 128u) >> 8);
}

// Blends the opaque `color` at coverages[i] x weight into pixels[i]: added (the additive
// passes) or over. Four pixels at a time with SSE2; the arithmetic matches the scalar tail.
void blendRow(std::uint32_t* pixels, const std::uint8_t* coverages, int count, std::uint32_t color,
              std::uint32_t weight, bool additive) {
    int i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i color16 = _mm_unpacklo_epi8(_mm_set1_epi32(int(color)), zero);
    const __m128i weight16 = _mm_set1_epi16(short(std::uint16_t(weight)));
    const __m128i multiplier = _mm_set1_epi16(257);
    const __m128i half = _mm_set1_epi16(0x80);
    const __m128i full = _mm_set1_epi16(255);
    const auto mulDiv255 = [&](__m128i x, __m128i y) {
        const __m128i t = _mm_add_epi16(_mm_mullo_epi16(x, y), half);
        return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
    };
    for (; i + 4 <= count; i += 4) {
        std::uint32_t four;
        std::memcpy(&four, coverages + i, 4);
        if (four == 0)
            continue;
        __m128i a = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(four)), zero);
        a = _mm_mulhi_epu16(_mm_mullo_epi16(a, multiplier), weight16);
        a = _mm_srli_epi16(_mm_adds_epu16(a, half), 8);
        const __m128i pairs = _mm_unpacklo_epi16(a, a);
        const __m128i lo = _mm_unpacklo_epi32(pairs, pairs);
        const __m128i hi = _mm_unpackhi_epi32(pairs, pairs);
        const __m128i source = _mm_packus_epi16(mulDiv255(color16, lo), mulDiv255(color16, hi));
        auto* at = reinterpret_cast<__m128i*>(pixels + i);
        __m128i target = _mm_loadu_si128(at);
        if (additive) {
            target = _mm_adds_epu8(target, source);
        } else {
            const __m128i keptLo = mulDiv255(_mm_unpacklo_epi8(target, zero), _mm_sub_epi16(full, lo));
            const __m128i keptHi = mulDiv255(_mm_unpackhi_epi8(target, zero), _mm_sub_epi16(full, hi));
            target = _mm_adds_epu8(source, _mm_packus_epi16(keptLo, keptHi));
        }
        _mm_storeu_si128(at, target);
    }
#endif
    for (; i < count; ++i) {
        if (coverages[i] == 0)
            continue;
        const std::uint32_t alpha = weighted(coverages[i], weight);
        const std::uint32_t source = byteMul(color, alpha);
        pixels[i] = additive ? addSaturated(pixels[i], source) : source + byteMul(pixels[i], 255 - alpha);
    }
}

constexpr int kLast = SoftLightRasterizer::tableSize - 1;

}  // namespace

SoftLightRasterizer::SoftLightRasterizer() = default;
SoftLightRasterizer::~SoftLightRasterizer() = default;

// The op's stops (evenly spaced, clamped to 0...1 as the painter clamps opacities) divided by
// their peak, at 8 bits; radial tables also depend on the inner radius as a fraction of the
// outer. Both go into the key, and the table is built from the keyed values, so every op with
// one key sees the same curve.
const SoftLightRasterizer::Table& SoftLightRasterizer::table(const LightingDrawOp& op, double peak,
                                                              double innerFraction, std::uint64_t& key) {
    const bool radial = op.gradient == LightingGradient::radial;
    const int count = std::clamp(op.stopCount, 1, 4);
    const auto inner = radial ? std::uint64_t(std::lround(std::clamp(innerFraction, 0.0, 0.999) * 4095.0)) : 0;
    key = (radial ? 1u : 0u) | std::uint64_t(count) << 1 | inner << 4;
    std::array<int, 4> levels{};
    for (int i = 0; i < count; ++i) {
        levels[std::size_t(i)] = int(std::lround(std::clamp(op.stops[std::size_t(i)], 0.0, 1.0) / peak * 255.0));
        key |= std::uint64_t(levels[std::size_t(i)]) << (16 + 8 * i);
    }
    if (auto found = tables_.find(key); found != tables_.end())
        return *found->second;
    // Plans keep few distinct curves; a flood of them (beams clamped at many strengths)
    // starts over rather than grow.
    if (tables_.size() >= 512)
        tables_.clear();
    auto table = std::make_unique<Table>();
    const double k = double(inner) / 4095.0;
    for (int i = 0; i <= kLast; ++i) {
        double t = double(i) / double(kLast);
        if (radial)
            t = (std::sqrt(t) - k) / (1.0 - k);
        t = std::clamp(t, 0.0, 1.0);
        double level = levels[0];
        if (count > 1) {
            const double position = t * double(count - 1);
            const int j = std::min(int(position), count - 2);
            const double f = position - double(j);
            level = double(levels[std::size_t(j)]) * (1.0 - f) + double(levels[std::size_t(j + 1)]) * f;
        }
        (*table)[std::size_t(i)] = std::uint8_t(std::lround(level));
    }
    return *tables_.emplace(key, std::move(table)).first->second;
}

bool SoftLightRasterizer::fill(QImage& image, const LightingDrawOp& op, double scale) {
    if (op.gradient == LightingGradient::none ||
        (op.shape != LightingShape::ellipse && op.shape != LightingShape::triangle) ||
        image.format() != QImage::Format_ARGB32_Premultiplied)
        return false;
    // Ellipses are stamped from a sprite centred on the gradient's centre; the plans make no
    // other kind.
    if (op.shape == LightingShape::ellipse &&
        (op.gradient != LightingGradient::radial || !(std::abs(op.rect.center().x() - op.gradientStart.x()) < 1e-6) ||
         !(std::abs(op.rect.center().y() - op.gradientStart.y()) < 1e-6)))
        return false;
    if (!(op.endRadius > 0) && op.gradient == LightingGradient::radial)
        return true;
    double peak = 0;
    for (int i = 0; i < std::clamp(op.stopCount, 0, 4); ++i)
        peak = std::max(peak, std::clamp(op.stops[std::size_t(i)], 0.0, 1.0));
    if (!(peak > 0))
        return true;

    const std::uint32_t color = 0xff000000u | (op.color.rgb() & 0xffffffu);
    const auto weight = std::uint32_t(std::lround(peak * 65535.0));
    const bool additive = op.pass != LightingPass::beam;
    const bool radial = op.gradient == LightingGradient::radial;
    std::uint64_t tableKey = 0;
    const Table& levels = table(op, peak, radial ? op.startRadius / op.endRadius : 0.0, tableKey);
    const int width = image.width();
    const int height = image.height();

    if (op.shape == LightingShape::ellipse) {
        // A sprite far larger than the image (a pool under a beam of nearly 180 degrees) is
        // left to the painter, which clips instead of allocating.
        const double limit = 2.0 * std::max(width, height) + 8;
        if (!(op.rect.width() / 2 * scale <= limit) || !(op.rect.height() / 2 * scale <= limit) ||
            !(op.endRadius * scale <= limit))
            return false;
        const Sprite& stamp = sprite(tableKey, levels, op.rect.width() / 2 * scale, op.rect.height() / 2 * scale,
                                     op.endRadius * scale);
        const int left = int(std::lround(op.rect.center().x() * scale - stamp.width / 2.0));
        const int top = int(std::lround(op.rect.center().y() * scale - stamp.height / 2.0));
        const int x0 = std::max(0, left);
        const int x1 = std::min(width, left + stamp.width);
        if (x0 >= x1)
            return true;
        for (int y = std::max(0, top); y < std::min(height, top + stamp.height); ++y)
            blendRow(reinterpret_cast<std::uint32_t*>(image.scanLine(y)) + x0,
                     stamp.coverage.data() + std::size_t(y - top) * std::size_t(stamp.width) + std::size_t(x0 - left),
                     x1 - x0, color, weight, additive);
        return true;
    }

    // Triangle: three edges as signed distances, positive inside.
    std::array<QPointF, 3> p;
    for (std::size_t i = 0; i < 3; ++i)
        p[i] = op.points[i] * scale;
    const double area = (p[1].x() - p[0].x()) * (p[2].y() - p[0].y()) - (p[2].x() - p[0].x()) * (p[1].y() - p[0].y());
    if (!(std::abs(area) > 1e-9))
        return true;
    struct Edge {
        float a, b, c;
    };
    std::array<Edge, 3> edges;
    for (std::size_t i = 0; i < 3; ++i) {
        const QPointF from = p[i];
        const QPointF to = p[(i + 1) % 3];
        double nx = -(to.y() - from.y());
        double ny = to.x() - from.x();
        const double length = std::hypot(nx, ny);
        if (!(length > 0))
            return true;
        const double sign = area > 0 ? 1.0 : -1.0;
        nx *= sign / length;
        ny *= sign / length;
        edges[i] = {float(nx), float(ny), float(-(nx * from.x() + ny * from.y()))};
    }
    const float gx = float(op.gradientStart.x() * scale);
    const float gy = float(op.gradientStart.y() * scale);
    const double outer = op.endRadius * scale;
    const float toIndex = radial ? float(double(kLast) / (outer * outer)) : 0.0f;
    // Linear: the table index at a point is (p - start) . axis.
    float axisX = 0;
    float axisY = 0;
    if (!radial) {
        const double dx = (op.gradientEnd.x() - op.gradientStart.x()) * scale;
        const double dy = (op.gradientEnd.y() - op.gradientStart.y()) * scale;
        const double lengthSquared = dx * dx + dy * dy;
        if (!(lengthSquared > 0))
            return true;
        axisX = float(dx / lengthSquared * kLast);
        axisY = float(dy / lengthSquared * kLast);
    }
    const double top = std::min({p[0].y(), p[1].y(), p[2].y()});
    const double bottom = std::max({p[0].y(), p[1].y(), p[2].y()});
    const double left = std::min({p[0].x(), p[1].x(), p[2].x()});
    const double right = std::max({p[0].x(), p[1].x(), p[2].x()});
    const int y0 = std::max(0, int(std::floor(top - 1)));
    const int y1 = std::min(height - 1, int(std::ceil(bottom + 1)));
    row_.resize(std::size_t(width));
    for (int y = y0; y <= y1; ++y) {
        const float py = float(y) + 0.5f;
        // The span where every edge's distance exceeds -0.5 (some coverage).
        float lo = float(left) - 1.0f;
        float hi = float(right) + 1.0f;
        bool empty = false;
        for (const Edge& e : edges) {
            const float rest = e.b * py + e.c + 0.5f;
            if (e.a > 1e-6f)
                lo = std::max(lo, -rest / e.a);
            else if (e.a < -1e-6f)
                hi = std::min(hi, -rest / e.a);
            else if (rest <= 0)
                empty = true;
        }
        if (empty || lo > hi)
            continue;
        const int x0 = std::max(0, int(std::floor(lo - 0.5f)));
        const int x1 = std::min(width - 1, int(std::ceil(hi - 0.5f)));
        if (x0 > x1)
            continue;
        const float px0 = float(x0) + 0.5f;
        float d0 = edges[0].a * px0 + edges[0].b * py + edges[0].c;
        float d1 = edges[1].a * px0 + edges[1].b * py + edges[1].c;
        float d2 = edges[2].a * px0 + edges[2].b * py + edges[2].c;
        const float dy = py - gy;
        float dx = px0 - gx;
        float along = dx * axisX + dy * axisY;
        const float dySquared = dy * dy;
        std::uint8_t* coverage = row_.data();
        for (int x = x0; x <= x1; ++x) {
            const float inside = std::min({d0, d1, d2}) + 0.5f;
            std::uint8_t c = 0;
            if (inside > 0) {
                const float index = radial ? (dx * dx + dySquared) * toIndex : along;
                const int at = index >= float(kLast) ? kLast : index <= 0.0f ? 0 : int(index + 0.5f);
                const std::uint32_t level = levels[std::size_t(at)];
                c = std::uint8_t(inside >= 1.0f ? level : std::uint32_t(float(level) * inside + 0.5f));
            }
            coverage[x - x0] = c;
            d0 += edges[0].a;
            d1 += edges[1].a;
            d2 += edges[2].a;
            dx += 1.0f;
            along += axisX;
        }
        blendRow(reinterpret_cast<std::uint32_t*>(image.scanLine(y)) + x0, coverage, x1 - x0 + 1, color, weight,
                 additive);
    }
    return true;
}

// The gradient's levels times the ellipse's coverage, centred on a pixel corner in the middle
// of a sprite of even size.
const SoftLightRasterizer::Sprite& SoftLightRasterizer::sprite(std::uint64_t tableKey, const Table& levels,
                                                               double radiusX, double radiusY, double outer) {
    const auto eighths = [](double v) { return std::uint64_t(std::clamp<long>(std::lround(v * 8), 1, 0xFFFFF)); };
    const std::uint64_t size = eighths(radiusX) | eighths(radiusY) << 20 | eighths(outer) << 40;
    const std::pair<std::uint64_t, std::uint64_t> key{tableKey, size};
    for (const auto& [k, s] : sprites_)
        if (k == key)
            return *s;
    // A frame uses a handful (one glow size, a few pools); resizes and zooms make new ones.
    if (sprites_.size() >= 32)
        sprites_.erase(sprites_.begin());
    const float rx = float(double(size & 0xFFFFF) / 8);
    const float ry = float(double((size >> 20) & 0xFFFFF) / 8);
    const float r = float(double(size >> 40) / 8);
    auto made = std::make_unique<Sprite>();
    made->width = 2 * int(std::ceil(rx + 1.5f));
    made->height = 2 * int(std::ceil(ry + 1.5f));
    made->coverage.assign(std::size_t(made->width) * std::size_t(made->height), 0);
    const float toIndex = float(kLast) / (r * r);
    // Inside this squared implicit radius a pixel is wholly covered.
    const float solid = std::max(0.0f, 1.0f - 1.5f / std::min(rx, ry));
    for (int j = 0; j < made->height; ++j) {
        const float dy = float(j) + 0.5f - float(made->height) / 2;
        const float ey = dy / ry;
        for (int i = 0; i < made->width; ++i) {
            const float dx = float(i) + 0.5f - float(made->width) / 2;
            const float ex = dx / rx;
            const float g = ex * ex + ey * ey;
            float coverage = 1.0f;
            if (g > solid * solid) {
                // Distance to the edge from the implicit function and its gradient.
                const float gradient = 2.0f * std::sqrt(ex * ex / (rx * rx) + ey * ey / (ry * ry));
                coverage = std::clamp((1.0f - g) / std::max(gradient, 1e-6f) + 0.5f, 0.0f, 1.0f);
            }
            const float index = (dx * dx + dy * dy) * toIndex;
            const int at = index >= float(kLast) ? kLast : int(index + 0.5f);
            made->coverage[std::size_t(j) * std::size_t(made->width) + std::size_t(i)] =
                std::uint8_t(float(levels[std::size_t(at)]) * coverage + 0.5f);
        }
    }
    sprites_.emplace_back(key, std::move(made));
    return *sprites_.back().second;
}

void SoftLightRasterizer::strokeFigure(QImage& image, const QPainterPath& figure, QColor color,
                                       std::span<const FigureStroke> strokes, double scale) {
    if (figure.isEmpty() || strokes.empty() || image.format() != QImage::Format_ARGB32_Premultiplied)
        return;
    const int width = image.width();
    const int height = image.height();
    constexpr float far = std::numeric_limits<float>::infinity();
    // The field is left all far after every figure, so it serves any image that fits in it.
    if (distances_.size() < std::size_t(width) * std::size_t(height))
        distances_.assign(std::size_t(width) * std::size_t(height), far);
    touched_.clear();
    double widest = 0;
    for (const FigureStroke& stroke : strokes)
        widest = std::max(widest, stroke.width * scale);
    // Beyond this distance from the figure no stroke covers any of a pixel.
    const float reach = float(widest / 2 + 0.5);

    auto segment = [&](QPointF from, QPointF to) {
        const float ax = float(from.x());
        const float ay = float(from.y());
        const float dx = float(to.x()) - ax;
        const float dy = float(to.y()) - ay;
        const float lengthSquared = dx * dx + dy * dy;
        const float inverse = lengthSquared > 0 ? 1.0f / lengthSquared : 0.0f;
        const int y0 = std::max(0, int(std::floor(std::min(ay, ay + dy) - reach)));
        const int y1 = std::min(height - 1, int(std::ceil(std::max(ay, ay + dy) + reach)));
        for (int y = y0; y <= y1; ++y) {
            const float py = float(y) + 0.5f;
            // The part of the segment within reach of this row, then its x extent.
            float s0 = 0;
            float s1 = 1;
            if (dy != 0) {
                float u = (py - reach - ay) / dy;
                float v = (py + reach - ay) / dy;
                if (u > v)
                    std::swap(u, v);
                s0 = std::max(s0, u);
                s1 = std::min(s1, v);
                if (s0 > s1)
                    continue;
            } else if (std::abs(py - ay) > reach) {
                continue;
            }
            const float xa = ax + std::min(s0 * dx, s1 * dx);
            const float xb = ax + std::max(s0 * dx, s1 * dx);
            const int x0 = std::max(0, int(std::floor(xa - reach - 0.5f)));
            const int x1 = std::min(width - 1, int(std::ceil(xb + reach - 0.5f)));
            if (x0 > x1)
                continue;
            float* row = distances_.data() + std::size_t(y) * std::size_t(width);
            for (int x = x0; x <= x1; ++x) {
                const float px = float(x) + 0.5f - ax;
                const float qy = py - ay;
                const float t = std::clamp((px * dx + qy * dy) * inverse, 0.0f, 1.0f);
                const float ex = px - t * dx;
                const float ey = qy - t * dy;
                row[x] = std::min(row[x], ex * ex + ey * ey);
            }
            touched_.push_back({y, x0, x1});
        }
    };
    // A lone point draws nothing, as with QPainter. Flattened curves come in steps far shorter
    // than the strokes are wide, and each step costs a square of the stroke's reach; points
    // closer than the reach to the last one kept are skipped (on the tightest curve the
    // figures make, a chord of a few pixels strays from the arc by a few hundredths of one).
    const float minimum = std::max(1.0f, reach) * std::max(1.0f, reach);
    for (const QPolygonF& polygon : figure.toSubpathPolygons(QTransform::fromScale(scale, scale))) {
        if (polygon.size() < 2)
            continue;
        QPointF kept = polygon.front();
        for (qsizetype i = 1; i < polygon.size(); ++i) {
            const QPointF step = polygon[i] - kept;
            if (i + 1 < polygon.size() && float(QPointF::dotProduct(step, step)) < minimum)
                continue;
            segment(kept, polygon[i]);
            kept = polygon[i];
        }
    }

    // The strokes over one another make one premultiplied colour per distance, laid over the
    // pixel once; tabulated by the squared distance in steps of 1/32.
    constexpr float steps = 32;
    const float reachSquared = reach * reach;
    composite_.resize(std::size_t(reachSquared * steps) + 2);
    const float opaque[3] = {float(color.red()), float(color.green()), float(color.blue())};
    for (std::size_t i = 0; i < composite_.size(); ++i) {
        const float d = std::sqrt(float(i) / steps);
        float total[4] = {0, 0, 0, 0};  // r, g, b, a premultiplied, 0...255
        for (const FigureStroke& stroke : strokes) {
            const float half = float(stroke.width * scale / 2);
            // The share of a pixel's width inside a band of the stroke's width.
            const float coverage = std::clamp(std::min(d + half, 0.5f) - std::max(d - half, -0.5f), 0.0f, 1.0f);
            const float alpha = float(std::clamp(stroke.opacity, 0.0, 1.0)) * coverage;
            for (int c = 0; c < 3; ++c)
                total[c] = (stroke.white ? 255.0f : opaque[c]) * alpha + total[c] * (1 - alpha);
            total[3] = 255.0f * alpha + total[3] * (1 - alpha);
        }
        const auto byte = [](float v) { return std::uint32_t(std::clamp(v + 0.5f, 0.0f, 255.0f)); };
        composite_[i] = byte(total[3]) << 24 | byte(total[0]) << 16 | byte(total[1]) << 8 | byte(total[2]);
    }
    // Each pixel is laid once, at its first visit, which also resets its distance.
    for (const Span& span : touched_) {
        float* distances = distances_.data() + std::size_t(span.y) * std::size_t(width);
        auto* pixels = reinterpret_cast<std::uint32_t*>(image.scanLine(span.y));
        for (int x = span.from; x <= span.to; ++x) {
            const float squared = distances[x];
            if (!(squared < reachSquared))
                continue;
            distances[x] = far;
            const std::uint32_t source = composite_[std::size_t(squared * steps + 0.5f)];
            const std::uint32_t alpha = source >> 24;
            if (alpha != 0)
                pixels[x] = source + byteMul(pixels[x], 255 - alpha);
        }
    }
}

}  // namespace velumbra

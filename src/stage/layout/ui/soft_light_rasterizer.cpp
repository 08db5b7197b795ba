/*
 * Paints gradient ellipses, gradient triangles and stroked outlines straight into the rows of a
 * premultiplied ARGB32 image. begin resets a batch; add, addFigure and addLine turn operations
 * into jobs in pixel coordinates; paintRows then paints the jobs for a range of rows in the order
 * they were added. A figure given as a path has to pass through flattenFigure in between, since
 * until then its job covers no rows. Gradient curves and ellipse sprites are cached on the
 * rasterizer and jobs point into those caches, so trim may run only while no batch waits to be
 * painted. fill and strokeFigure run this sequence for one operation.
 */
#include "stage/layout/ui/soft_light_rasterizer.h"

#include "stage/layout/ui/stage_lighting_renderer.h"

#include <QTransform>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <cmath>
#include <limits>

namespace velumbra {
namespace {

// x (premultiplied ARGB) times a / 255 in every channel, rounded as QPainter does.
inline std::uint32_t byteMul(std::uint32_t x, std::uint32_t a) {
    // Two channels share the word, 16 bits apart. A product is at most 255 * 255 = 65025, so
    // neither spills into the other. Adding t >> 8 and 128 before the shift stands in for a
    // division by 255: a channel of 200 with a = 128 gives 25600, plus 100 plus 128 is 25828,
    // whose high byte is 100.
    std::uint32_t t = (x & 0xff00ffu) * a;
    t = (t + ((t >> 8) & 0xff00ffu) + 0x800080u) >> 8;
    t &= 0xff00ffu;
    x = ((x >> 8) & 0xff00ffu) * a;
    x = x + ((x >> 8) & 0xff00ffu) + 0x800080u;
    // The other two channels were moved down for the product, so the high bytes of the result
    // already stand where they belong and are masked in place instead of shifted.
    x &= 0xff00ff00u;
    return x | t;
}

// Channel-wise min(a + b, 255): QPainter's CompositionMode_Plus.
inline std::uint32_t addSaturated(std::uint32_t a, std::uint32_t b) {
    std::uint32_t lo = (a & 0xff00ffu) + (b & 0xff00ffu);
    std::uint32_t hi = ((a >> 8) & 0xff00ffu) + ((b >> 8) & 0xff00ffu);
    // A sum above 255 sets bit 8 of its 16-bit field, and multiplying that bit by 0xff fills the
    // low byte. 200 + 100 = 0x12c has the bit and ends as 255; 100 + 50 has none and stays 150.
    lo = (lo | (((lo >> 8) & 0x10001u) * 0xffu)) & 0xff00ffu;
    hi = (hi | (((hi >> 8) & 0x10001u) * 0xffu)) & 0xff00ffu;
    return lo | (hi << 8);
}

// A coverage of 0...255 scaled by a 16-bit weight (65535: one).
inline std::uint32_t weighted(std::uint32_t coverage, std::uint32_t weight) {
    // Times 257 spreads a byte over 16 bits (255 becomes 65535), and the product with the weight
    // still fits 32 unsigned bits. Coverage 128 at weight 32768 gives 16448, and (16448 + 128) >>
    // 8 is 64. Full coverage at full weight rounds up to 256, which the min brings back to 255.
    return std::min<std::uint32_t>(255, (((coverage * 257u * weight) >> 16) + 128u) >> 8);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define VELUMBRA_BLEND_AVX2 1
// Eight pixels a step where the processor has AVX2 (most do): the same arithmetic as the
// four-wide steps below, so the pixels do not depend on the path. Returns the pixels done.
__attribute__((target("avx2"))) inline __m256i mulDiv255Avx2(__m256i x, __m256i y) {
    // Both factors must be 0...255. Then the product plus 128 plus its own high byte is at most
    // 65407, which still fits an unsigned 16-bit lane.
    const __m256i t = _mm256_add_epi16(_mm256_mullo_epi16(x, y), _mm256_set1_epi16(0x80));
    return _mm256_srli_epi16(_mm256_add_epi16(t, _mm256_srli_epi16(t, 8)), 8);
}

// The target attribute lets the compiler use AVX2 in this function whatever the build flags say,
// so it may be called only after hasAvx2 returned true. It handles whole groups of eight and
// returns where it stopped; skipped groups count as done, and blendRow carries on from there.
__attribute__((target("avx2"))) int blendEightsAvx2(std::uint32_t* pixels, const std::uint8_t* coverages, int count,
                                                   std::uint32_t color, std::uint32_t weight, bool additive) {
    const __m256i zero = _mm256_setzero_si256();
    // The colour is the same in each 32-bit lane, so this single unpack yields 16-bit channels
    // that serve for both the low and the high pixels.
    const __m256i color16 = _mm256_unpacklo_epi8(_mm256_set1_epi32(int(color)), zero);
    // A weight above 32767 turns into a negative short, but the bits are unchanged and the
    // unsigned high multiply below reads them as 0...65535.
    const __m128i weight16 = _mm_set1_epi16(short(std::uint16_t(weight)));
    const __m128i multiplier = _mm_set1_epi16(257);
    const __m128i half8 = _mm_set1_epi16(0x80);
    const __m256i full = _mm256_set1_epi16(255);
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        std::uint64_t eight;
        std::memcpy(&eight, coverages + i, 8);
        // With no coverage neither blend mode changes the target, so the group needs no load or
        // store.
        if (eight == 0)
            continue;
        __m128i a = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(coverages + i)),
                                      _mm_setzero_si128());
        a = _mm_mulhi_epu16(_mm_mullo_epi16(a, multiplier), weight16);
        // The saturating add does the work of the min in weighted: 65534 + 128 stops at 65535,
        // whose high byte is 255.
        a = _mm_srli_epi16(_mm_adds_epu16(a, half8), 8);
        const __m128i first = _mm_unpacklo_epi16(a, a);   // pixels 0-3, two lanes each
        const __m128i second = _mm_unpackhi_epi16(a, a);  // pixels 4-7
        // Unpacking works within 128-bit halves: the low unpack holds pixels 0, 1 | 4, 5, the
        // high one 2, 3 | 6, 7.
        const __m256i lo = _mm256_set_m128i(_mm_unpacklo_epi32(second, second), _mm_unpacklo_epi32(first, first));
        const __m256i hi = _mm256_set_m128i(_mm_unpackhi_epi32(second, second), _mm_unpackhi_epi32(first, first));
        auto* at = reinterpret_cast<__m256i*>(pixels + i);
        // Each alpha has been copied to the four channel lanes of its pixel, so one multiply
        // scales the whole colour. As the colour is opaque, the alpha channel of the source comes
        // out as the alpha itself, which makes the source premultiplied.
        const __m256i source = _mm256_packus_epi16(mulDiv255Avx2(color16, lo), mulDiv255Avx2(color16, hi));
        __m256i target = _mm256_loadu_si256(at);
        if (additive) {
            target = _mm256_adds_epu8(target, source);
        } else {
            // Drawing over keeps 255 - alpha of the target in each channel, the target's own alpha
            // included.
            const __m256i keptLo = mulDiv255Avx2(_mm256_unpacklo_epi8(target, zero), _mm256_sub_epi16(full, lo));
            const __m256i keptHi = mulDiv255Avx2(_mm256_unpackhi_epi8(target, zero), _mm256_sub_epi16(full, hi));
            target = _mm256_adds_epu8(source, _mm256_packus_epi16(keptLo, keptHi));
        }
        _mm256_storeu_si256(at, target);
    }
    return i;
}

#endif

// Blends the opaque `color` at coverages[i] x weight into pixels[i]: added (the additive
// passes) or over. Four pixels at a time with SSE2; the arithmetic matches the scalar tail.
void blendRow(std::uint32_t* pixels, const std::uint8_t* coverages, int count, std::uint32_t color,
              std::uint32_t weight, bool additive) {
    int i = 0;
#if defined(VELUMBRA_BLEND_AVX2)
    // This has to come first: the narrower loops below start at i, so after it they see at most
    // seven remaining pixels, and without AVX2 they take the row from the start.
    if (SoftLightRasterizer::hasAvx2())
        i = blendEightsAvx2(pixels, coverages, count, color, weight, additive);
#endif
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
    // lo holds the alphas of pixels 0 and 1 and hi those of 2 and 3, each repeated over four
    // 16-bit lanes. at4 needs no 16-byte alignment, because a span may begin at any column.
    const auto blendFour = [&](std::uint32_t* at4, __m128i lo, __m128i hi) {
        auto* at = reinterpret_cast<__m128i*>(at4);
        const __m128i source = _mm_packus_epi16(mulDiv255(color16, lo), mulDiv255(color16, hi));
        __m128i target = _mm_loadu_si128(at);
        if (additive) {
            target = _mm_adds_epu8(target, source);
        } else {
            const __m128i keptLo = mulDiv255(_mm_unpacklo_epi8(target, zero), _mm_sub_epi16(full, lo));
            const __m128i keptHi = mulDiv255(_mm_unpackhi_epi8(target, zero), _mm_sub_epi16(full, hi));
            target = _mm_adds_epu8(source, _mm_packus_epi16(keptLo, keptHi));
        }
        _mm_storeu_si128(at, target);
    };
    // Eight at a time: one alpha step for eight coverages, then two groups of four.
    for (; i + 8 <= count; i += 8) {
        std::uint64_t eight;
        std::memcpy(&eight, coverages + i, 8);
        if (eight == 0)
            continue;
        __m128i a = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(coverages + i)), zero);
        a = _mm_mulhi_epu16(_mm_mullo_epi16(a, multiplier), weight16);
        a = _mm_srli_epi16(_mm_adds_epu16(a, half), 8);
        const __m128i first = _mm_unpacklo_epi16(a, a);
        const __m128i second = _mm_unpackhi_epi16(a, a);
        // x86 is little-endian, so the low half of eight holds the coverages of the first four
        // pixels and the high half those of the next four. A half without coverage is left alone.
        if (static_cast<std::uint32_t>(eight) != 0)
            blendFour(pixels + i, _mm_unpacklo_epi32(first, first), _mm_unpackhi_epi32(first, first));
        if ((eight >> 32) != 0)
            blendFour(pixels + i + 4, _mm_unpacklo_epi32(second, second), _mm_unpackhi_epi32(second, second));
    }
    for (; i + 4 <= count; i += 4) {
        std::uint32_t four;
        std::memcpy(&four, coverages + i, 4);
        if (four == 0)
            continue;
        __m128i a = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(four)), zero);
        a = _mm_mulhi_epu16(_mm_mullo_epi16(a, multiplier), weight16);
        a = _mm_srli_epi16(_mm_adds_epu16(a, half), 8);
        const __m128i pairs = _mm_unpacklo_epi16(a, a);
        blendFour(pixels + i, _mm_unpacklo_epi32(pairs, pairs), _mm_unpackhi_epi32(pairs, pairs));
    }
#endif
    for (; i < count; ++i) {
        if (coverages[i] == 0)
            continue;
        const std::uint32_t alpha = weighted(coverages[i], weight);
        const std::uint32_t source = byteMul(color, alpha);
        // The plain addition cannot carry from one channel into the next: the source is at most
        // alpha in a channel and the kept part at most 255 - alpha, together at most 255. The
        // additive case has no such bound and needs addSaturated.
        pixels[i] = additive ? addSaturated(pixels[i], source) : source + byteMul(pixels[i], 255 - alpha);
    }
}

// Gradient positions 0...1 map onto table indexes 0...kLast, so an index has to be clamped to
// kLast before it is used.
constexpr int kLast = SoftLightRasterizer::tableSize - 1;

}  // namespace

// An ellipse rendered once, already multiplied by its gradient levels: one byte a pixel, row after
// row, width * height in all. Colour and strength are left out, so operations that differ only in
// those can share it.
struct SoftLightRasterizer::Sprite {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> coverage;
    std::vector<std::pair<int, int>> lit;  // by row: the columns [from, to) with any coverage
};

// The sprite sits behind a pointer because jobs keep its address: sprites_ may grow or shift its
// elements while a batch is being filled, and the Sprite itself must not move. The key pairs the
// gradient's table key with the packed radii.
struct SoftLightRasterizer::CachedSprite {
    std::pair<std::uint64_t, std::uint64_t> key;
    std::unique_ptr<Sprite> sprite;
    std::uint64_t used = 0;  // the last batch that stamped it
};

bool SoftLightRasterizer::hasAvx2() {
#if defined(__x86_64__) && defined(__GNUC__)
    // The processor is asked once, at the first call. Later calls, one for each blended row, only
    // read the stored answer.
    static const bool yes = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return yes;
#else
    return false;
#endif
}

// These are defaulted here, after Sprite and CachedSprite are defined, because creating and
// destroying the sprite cache needs the complete types.
SoftLightRasterizer::SoftLightRasterizer() = default;
SoftLightRasterizer::~SoftLightRasterizer() = default;
SoftLightRasterizer::Batch::Batch() = default;
SoftLightRasterizer::Batch::~Batch() = default;

// The op's stops (evenly spaced, clamped to 0...1 as the painter clamps opacities) divided by
// their peak, at 8 bits; radial tables also depend on the inner radius as a fraction of the
// outer. Both go into the key, and the table is built from the keyed values, so every op with
// one key sees the same curve.
const SoftLightRasterizer::Table& SoftLightRasterizer::table(const LightingDrawOp& op, double peak,
                                                              double innerFraction, std::uint64_t& key) {
    const bool radial = op.gradient == LightingGradient::radial;
    const int count = std::clamp(op.stopCount, 1, 4);
    // The inner radius is rounded to 4095ths so that it fits 12 bits of the key, and it is held
    // below 1 so that 1 - k, the divisor further down, stays above zero.
    const auto inner = radial ? std::uint64_t(std::lround(std::clamp(innerFraction, 0.0, 0.999) * 4095.0)) : 0;
    // Bit 0 tells radial from linear, bits 1-3 hold the stop count, bits 4-15 the inner fraction,
    // and from bit 16 on each stop's level takes 8 bits. The fields may not overlap, or two
    // different curves would share a table.
    key = (radial ? 1u : 0u) | std::uint64_t(count) << 1 | inner << 4;
    std::array<int, 4> levels{};
    for (int i = 0; i < count; ++i) {
        // Dividing by the peak makes the brightest stop 255 whatever the opacity, so a faint
        // gradient keeps its full range of levels; the peak returns as the job's weight. The peak
        // has to be above zero and the largest of the clamped stops, or a level could leave its 8
        // bits.
        levels[std::size_t(i)] = int(std::lround(std::clamp(op.stops[std::size_t(i)], 0.0, 1.0) / peak * 255.0));
        key |= std::uint64_t(levels[std::size_t(i)]) << (16 + 8 * i);
    }
    if (auto found = tables_.find(key); found != tables_.end())
        return *found->second;
    // Tables are held by pointer, so the reference returned here stays valid when tables_
    // rehashes; clearing the map in trim is what ends it.
    auto table = std::make_unique<Table>();
    const double k = double(inner) / 4095.0;
    for (int i = 0; i <= kLast; ++i) {
        double t = double(i) / double(kLast);
        // A radial table is indexed by the squared distance over the squared outer radius, so
        // painting needs no square root for each pixel; the root is taken here. With k = 0.5, an
        // entry at t = 0.5625 has radius 0.75 and lands halfway between inner and outer. Entries
        // inside the inner radius come out negative and clamp to the first stop.
        if (radial)
            t = (std::sqrt(t) - k) / (1.0 - k);
        t = std::clamp(t, 0.0, 1.0);
        double level = levels[0];
        if (count > 1) {
            const double position = t * double(count - 1);
            // With three stops, t = 0.75 gives position 1.5, so j = 1 and f = 0.5: midway between
            // the second and third stop. At t = 1 the position is 2, and the min holds j at 1 with
            // f = 1, so j + 1 stays within the stops.
            const int j = std::min(int(position), count - 2);
            const double f = position - double(j);
            level = double(levels[std::size_t(j)]) * (1.0 - f) + double(levels[std::size_t(j + 1)]) * f;
        }
        (*table)[std::size_t(i)] = std::uint8_t(std::lround(level));
    }
    return *tables_.emplace(key, std::move(table)).first->second;
}

// The vectors are emptied but keep their memory. figures_ is not cleared at all: figureCount_ says
// how many slots are in use, and old slots are reused along with their segment storage. Composite
// keys have to go, because their tables depend on the scale, which may differ in the next batch.
// The distance field is kept as it is.
void SoftLightRasterizer::begin(Batch& batch, QSize size, double scale) {
    batch.size_ = size;
    batch.scale_ = scale;
    batch.jobs_.clear();
    batch.figureCount_ = 0;
    batch.composites_.clear();
    batch.compositeKeys_.clear();
    ++batches_;
}

// Jobs hold plain pointers to tables and sprites, so this must not run between add and paintRows
// of any batch. The callers in this file run it before begin.
void SoftLightRasterizer::trim() {
    // Plans keep few distinct curves; a flood of them (beams clamped at many strengths) starts
    // over rather than grow.
    if (tables_.size() >= 512)
        tables_.clear();
    // A frame uses a handful of sprites (one glow size, a few pools); resizes and zooms make
    // new ones, and those unused for a few batches go.
    if (sprites_.size() > 32)
        std::erase_if(sprites_, [&](const CachedSprite& s) { return s.used + 4 < batches_; });
}

// Returns false, with the image untouched, when the format or the operation is not handled here;
// the caller then has to draw it another way. True can also mean that there was nothing to draw.
bool SoftLightRasterizer::fill(QImage& image, const LightingDrawOp& op, double scale) {
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        return false;
    if (!own_)
        own_ = std::make_unique<Batch>();
    trim();
    begin(*own_, image.size(), scale);
    if (!add(*own_, op))
        return false;
    if (!own_->empty())
        paintRows(*own_, reinterpret_cast<std::uint32_t*>(image.bits()), image.bytesPerLine() / 4, 0, image.height(),
                  scratch_);
    return true;
}

// An image in another format is left unchanged, and no result reports it. The path has to stay
// alive only for this call, since it is flattened before painting.
void SoftLightRasterizer::strokeFigure(QImage& image, const QPainterPath& figure, QColor color,
                                       std::span<const FigureStroke> strokes, double scale) {
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        return;
    if (!own_)
        own_ = std::make_unique<Batch>();
    trim();
    begin(*own_, image.size(), scale);
    addFigure(*own_, figure, color, strokes);
    // addFigure only records the path. Without this step the job keeps its empty row range and
    // paintRows would skip it.
    for (int i = 0; i < own_->figureCount(); ++i)
        flattenFigure(*own_, i);
    if (!own_->empty())
        paintRows(*own_, reinterpret_cast<std::uint32_t*>(image.bits()), image.bytesPerLine() / 4, 0, image.height(),
                  scratch_);
}

// False means that the operation is not supported and no job was added. True means that it was
// dealt with, which includes shapes that are empty, transparent, degenerate or outside the image
// and therefore add no job.
bool SoftLightRasterizer::add(Batch& batch, const LightingDrawOp& op) {
    if (op.gradient == LightingGradient::none ||
        (op.shape != LightingShape::ellipse && op.shape != LightingShape::triangle))
        return false;
    // Ellipses are stamped from a sprite centred on the gradient's centre; the plans make no
    // other kind.
    if (op.shape == LightingShape::ellipse &&
        (op.gradient != LightingGradient::radial || !(std::abs(op.rect.center().x() - op.gradientStart.x()) < 1e-6) ||
         !(std::abs(op.rect.center().y() - op.gradientStart.y()) < 1e-6)))
        return false;
    // The comparison is negated so that NaN is caught too. The test has to come before startRadius
    // is divided by endRadius below.
    if (!(op.endRadius > 0) && op.gradient == LightingGradient::radial)
        return true;
    double peak = 0;
    for (int i = 0; i < std::clamp(op.stopCount, 0, 4); ++i)
        peak = std::max(peak, std::clamp(op.stops[std::size_t(i)], 0.0, 1.0));
    if (!(peak > 0))
        return true;

    const double scale = batch.scale_;
    const int width = batch.size_.width();
    const int height = batch.size_.height();
    Batch::Job job{};
    job.color = 0xff000000u | (op.color.rgb() & 0xffffffu);
    // The peak opacity is carried in 16 bits, apart from the table. A peak of 0.02 gives weight
    // 1311, and full coverage then blends at alpha 5, as 0.02 * 255 = 5.1 asks for, while weaker
    // levels are rounded only once, in the blend.
    job.weight = std::uint32_t(std::lround(peak * 65535.0));
    job.additive = op.pass != LightingPass::beam;
    job.radial = op.gradient == LightingGradient::radial;
    std::uint64_t tableKey = 0;
    const Table& levels = table(op, peak, job.radial ? op.startRadius / op.endRadius : 0.0, tableKey);

    if (op.shape == LightingShape::ellipse) {
        // A sprite far larger than the image (a pool under a beam of nearly 180 degrees) is
        // left to the painter, which clips instead of allocating.
        const double limit = 2.0 * std::max(width, height) + 8;
        // For an image of 800 x 600 the limit is 1608 pixels. The tests are negated so that a NaN
        // or infinite radius is turned away as well, before sprite could allocate for it.
        if (!(op.rect.width() / 2 * scale <= limit) || !(op.rect.height() / 2 * scale <= limit) ||
            !(op.endRadius * scale <= limit))
            return false;
        const Sprite& stamp = sprite(tableKey, levels, op.rect.width() / 2 * scale, op.rect.height() / 2 * scale,
                                     op.endRadius * scale);
        job.kind = Batch::Kind::stamp;
        job.sprite = &stamp;
        // The sprite is placed at whole pixels, so the centre moves to the nearest pixel corner
        // and one sprite serves any position. A centre at 100.3 with width 24 gives left = 88,
        // which puts the sprite's middle at 100.
        job.left = int(std::lround(op.rect.center().x() * scale - stamp.width / 2.0));
        job.spriteTop = int(std::lround(op.rect.center().y() * scale - stamp.height / 2.0));
        job.x0 = std::max(0, job.left);
        job.x1 = std::min(width, job.left + stamp.width);
        job.top = std::max(0, job.spriteTop);
        // Rows are inclusive at both ends while columns are [x0, x1), hence the - 1 here. left and
        // spriteTop stay unclipped, because paintRows needs them to find its place in the sprite.
        job.bottom = std::min(height, job.spriteTop + stamp.height) - 1;
        if (job.x0 < job.x1 && job.top <= job.bottom)
            batch.jobs_.push_back(job);
        return true;
    }

    // Triangle: three edges as signed distances, positive inside.
    std::array<QPointF, 3> p;
    for (std::size_t i = 0; i < 3; ++i)
        p[i] = op.points[i] * scale;
    // This is twice the signed area; its sign tells the winding. A triangle collapsed to a line
    // has no inside and is dropped, as is one with NaN corners.
    const double area = (p[1].x() - p[0].x()) * (p[2].y() - p[0].y()) - (p[2].x() - p[0].x()) * (p[1].y() - p[0].y());
    if (!(std::abs(area) > 1e-9))
        return true;
    for (std::size_t i = 0; i < 3; ++i) {
        const QPointF from = p[i];
        const QPointF to = p[(i + 1) % 3];
        double nx = -(to.y() - from.y());
        double ny = to.x() - from.x();
        const double length = std::hypot(nx, ny);
        if (!(length > 0))
            return true;
        // The edge normals point inwards for one winding and outwards for the other, so the sign
        // turns them. For (0,0), (10,0), (0,10) the area is 100 and the first edge becomes (0, 1,
        // 0): the distance is simply y, positive inside.
        const double sign = area > 0 ? 1.0 : -1.0;
        nx *= sign / length;
        ny *= sign / length;
        job.edges[i] = {float(nx), float(ny), float(-(nx * from.x() + ny * from.y()))};
    }
    job.kind = Batch::Kind::triangle;
    job.levels = &levels;
    job.gx = float(op.gradientStart.x() * scale);
    job.gy = float(op.gradientStart.y() * scale);
    const double outer = op.endRadius * scale;
    job.toIndex = job.radial ? float(double(kLast) / (outer * outer)) : 0.0f;
    // Linear: the table index at a point is (p - start) . axis.
    if (!job.radial) {
        const double dx = (op.gradientEnd.x() - op.gradientStart.x()) * scale;
        const double dy = (op.gradientEnd.y() - op.gradientStart.y()) * scale;
        const double lengthSquared = dx * dx + dy * dy;
        if (!(lengthSquared > 0))
            return true;
        // Dividing by the squared length makes the projection run from 0 at the start to kLast at
        // the end of the gradient. Points beyond either end are clamped when painted.
        job.axisX = float(dx / lengthSquared * kLast);
        job.axisY = float(dy / lengthSquared * kLast);
    }
    const double top = std::min({p[0].y(), p[1].y(), p[2].y()});
    const double bottom = std::max({p[0].y(), p[1].y(), p[2].y()});
    job.spanLeft = float(std::min({p[0].x(), p[1].x(), p[2].x()}));
    job.spanRight = float(std::max({p[0].x(), p[1].x(), p[2].x()}));
    // The extra row on each side takes in pixels that the triangle only partly covers; clipping to
    // the image keeps the row range valid for paintRows.
    job.top = std::max(0, int(std::floor(top - 1)));
    job.bottom = std::min(height - 1, int(std::ceil(bottom + 1)));
    if (job.top <= job.bottom)
        batch.jobs_.push_back(job);
    return true;
}

// The gradient's levels times the ellipse's coverage, centred on a pixel corner in the middle
// of a sprite of even size.
const SoftLightRasterizer::Sprite& SoftLightRasterizer::sprite(std::uint64_t tableKey, const Table& levels,
                                                               double radiusX, double radiusY, double outer) {
    // Radii are rounded to eighths of a pixel and packed in 20 bits each. 10.3 becomes 82, that is
    // 10.25. The lower bound of 1 keeps the divisions by a radius below from dividing by zero.
    const auto eighths = [](double v) { return std::uint64_t(std::clamp<long>(std::lround(v * 8), 1, 0xFFFFF)); };
    const std::uint64_t size = eighths(radiusX) | eighths(radiusY) << 20 | eighths(outer) << 40;
    const std::pair<std::uint64_t, std::uint64_t> key{tableKey, size};
    for (CachedSprite& cached : sprites_)
        if (cached.key == key) {
            cached.used = batches_;
            return *cached.sprite;
        }
    // The radii are read back from the key instead of taken from the arguments, so the pixels
    // depend on the key alone and not on which caller happened to come first.
    const float rx = float(double(size & 0xFFFFF) / 8);
    const float ry = float(double((size >> 20) & 0xFFFFF) / 8);
    const float r = float(double(size >> 40) / 8);
    auto made = std::make_unique<Sprite>();
    // Half the size is the radius plus 1.5, rounded up, which leaves room for the soft edge. A
    // radius of 10.25 gives 12, so the sprite is 24 wide.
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
                // g is 1 on the outline, so (1 - g) over the slope estimates the distance to it in
                // pixels, positive inside. A pixel centred on the outline gets coverage 0.5; half
                // a pixel further in or out gives about 1 or 0.
                coverage = std::clamp((1.0f - g) / std::max(gradient, 1e-6f) + 0.5f, 0.0f, 1.0f);
            }
            const float index = (dx * dx + dy * dy) * toIndex;
            // The comparison comes before the conversion, so that a point far outside a small
            // outer radius takes the last level and no oversized float is turned into an int.
            const int at = index >= float(kLast) ? kLast : int(index + 0.5f);
            made->coverage[std::size_t(j) * std::size_t(made->width) + std::size_t(i)] =
                std::uint8_t(float(levels[std::size_t(at)]) * coverage + 0.5f);
        }
    }
    made->lit.resize(std::size_t(made->height));
    for (int j = 0; j < made->height; ++j) {
        const std::uint8_t* row = made->coverage.data() + std::size_t(j) * std::size_t(made->width);
        int from = 0;
        int to = made->width;
        while (from < to && row[from] == 0)
            ++from;
        while (to > from && row[to - 1] == 0)
            --to;
        // A row without coverage ends with from equal to to, which paintRows takes as nothing to
        // blend.
        made->lit[std::size_t(j)] = {from, to};
    }
    sprites_.push_back({key, std::move(made), batches_});
    return *sprites_.back().sprite;
}

// Only the address of the figure is stored, so the path must stay alive and unchanged until
// flattenFigure has run for it. The strokes are used up during the call.
void SoftLightRasterizer::addFigure(Batch& batch, const QPainterPath& figure, QColor color,
                                    std::span<const FigureStroke> strokes) {
    if (!figure.isEmpty() && !strokes.empty())
        startFigure(batch, &figure, color, strokes);
}

void SoftLightRasterizer::addLine(Batch& batch, QPointF from, QPointF to, QColor color, FigureStroke stroke) {
    startFigure(batch, nullptr, color, std::span(&stroke, 1));
    const std::size_t index = batch.figureCount_ - 1;
    // There is no path behind this figure. Marking it flattened keeps flattenFigure, when run over
    // all the figures, from following the null pointer.
    batch.figures_[index].flattened = true;
    // As the path's flattening would give it.
    const QTransform scale = QTransform::fromScale(batch.scale_, batch.scale_);
    appendSegment(batch, index, scale.map(from), scale.map(to));
}

void SoftLightRasterizer::startFigure(Batch& batch, const QPainterPath* figure, QColor color,
                                      std::span<const FigureStroke> strokes) {
    const double scale = batch.scale_;
    const int width = batch.size_.width();
    const int height = batch.size_.height();
    constexpr float far = std::numeric_limits<float>::infinity();
    // The field is left all far after every figure, so it serves any image that fits in it.
    if (batch.distances_.size() < std::size_t(width) * std::size_t(height))
        batch.distances_.assign(std::size_t(width) * std::size_t(height), far);
    double widest = 0;
    for (const FigureStroke& stroke : strokes)
        widest = std::max(widest, stroke.width * scale);
    // Beyond this distance from the figure no stroke covers any of a pixel.
    const float reach = float(widest / 2 + 0.5);

    Batch::Job job{};
    job.kind = Batch::Kind::figure;
    // Half the widest stroke plus half a pixel. A stroke 3 pixels wide reaches 2 pixels from the
    // line.
    job.reach = reach;
    // No rows until flattened.
    job.top = height;
    job.bottom = -1;
    if (batch.figureCount_ == batch.figures_.size())
        batch.figures_.emplace_back();
    job.figure = std::uint32_t(batch.figureCount_++);
    Batch::Figure& slot = batch.figures_[job.figure];
    slot.path = figure;
    // The job is pushed further down, so this is the index it will get. Both ways out of this
    // function push exactly one job and nothing else may be pushed before it, or appendSegment
    // would widen the wrong one.
    slot.job = batch.jobs_.size();
    slot.flattened = false;
    slot.segments.clear();

    // The strokes over one another make one premultiplied colour per distance, laid over the
    // pixel once; tabulated by the squared distance in steps of 1/32. Figures stroked alike
    // share one table.
    constexpr float steps = 32;
    job.reachSquared = reach * reach;
    const std::uint32_t rgb = color.rgb() & 0xffffffu;
    Batch::CompositeKey key{rgb, {}, strokes.size(), 0};
    // A figure with more strokes than the key can hold gets a table of its own, which is neither
    // looked up nor shared.
    const bool keyed = strokes.size() <= key.strokes.size();
    if (keyed)
        std::copy(strokes.begin(), strokes.end(), key.strokes.begin());
    const auto same = [&](const Batch::CompositeKey& k) {
        if (k.color != key.color || k.count != key.count)
            return false;
        for (std::size_t i = 0; i < k.count; ++i)
            if (k.strokes[i].opacity != key.strokes[i].opacity || k.strokes[i].width != key.strokes[i].width ||
                k.strokes[i].white != key.strokes[i].white)
                return false;
        return true;
    };
    // The reach follows from the strokes and the batch's scale, so a match has the same size.
    if (keyed)
        for (const Batch::CompositeKey& k : batch.compositeKeys_)
            if (same(k)) {
                job.compositeFrom = k.from;
                batch.jobs_.push_back(job);
                return;
            }
    job.compositeFrom = std::uint32_t(batch.composites_.size());
    // paintRows rounds to the nearest step, so a squared distance just below the reach can land
    // one entry past reachSquared * 32. A reach of 2 gives 4 * 32 + 2 = 130 entries, 0...129,
    // which covers it.
    const std::size_t count = std::size_t(job.reachSquared * steps) + 2;
    const float opaque[3] = {float(color.red()), float(color.green()), float(color.blue())};
    for (std::size_t i = 0; i < count; ++i) {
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
        batch.composites_.push_back(byte(total[3]) << 24 | byte(total[0]) << 16 | byte(total[1]) << 8 | byte(total[2]));
    }
    if (keyed) {
        key.from = job.compositeFrom;
        batch.compositeKeys_.push_back(key);
    }
    batch.jobs_.push_back(job);
}

void SoftLightRasterizer::appendSegment(Batch& batch, std::size_t index, QPointF from, QPointF to) {
    Batch::Figure& figure = batch.figures_[index];
    Batch::Job& job = batch.jobs_[figure.job];
    const float reach = job.reach;
    Batch::Segment s;
    s.ax = float(from.x());
    s.ay = float(from.y());
    s.dx = float(to.x()) - s.ax;
    s.dy = float(to.y()) - s.ay;
    const float lengthSquared = s.dx * s.dx + s.dy * s.dy;
    // For a segment without length the inverse is 0. The nearest position is then 0 and distances
    // are measured to its single point, with no division by zero.
    s.inverse = lengthSquared > 0 ? 1.0f / lengthSquared : 0.0f;
    s.top = std::max(0, int(std::floor(std::min(s.ay, s.ay + s.dy) - reach)));
    s.bottom = std::min(batch.size_.height() - 1, int(std::ceil(std::max(s.ay, s.ay + s.dy) + reach)));
    if (s.top > s.bottom)
        return;
    // The job's rows grow from the empty range set in startFigure. Segments above or below the
    // image have already left, so the range stays within it; columns are clipped when painting.
    job.top = std::min(job.top, s.top);
    job.bottom = std::max(job.bottom, s.bottom);
    figure.segments.push_back(s);
}

// Each call writes only the figure with this index and its job, and a second call does nothing.
void SoftLightRasterizer::flattenFigure(Batch& batch, int index) {
    Batch::Figure& figure = batch.figures_[std::size_t(index)];
    if (figure.flattened)
        return;
    figure.flattened = true;
    const float reach = batch.jobs_[figure.job].reach;
    const auto segment = [&](QPointF from, QPointF to) { appendSegment(batch, std::size_t(index), from, to); };
    // A lone point draws nothing, as with QPainter. Flattened curves come in steps far shorter
    // than the strokes are wide, and each step costs a square of the stroke's reach; points
    // closer than the reach to the last one kept are skipped (on the tightest curve the
    // figures make, a chord of a few pixels strays from the arc by a few hundredths of one).
    const float minimum = std::max(1.0f, reach) * std::max(1.0f, reach);
    for (const QPolygonF& polygon : figure.path->toSubpathPolygons(QTransform::fromScale(batch.scale_, batch.scale_))) {
        if (polygon.size() < 2)
            continue;
        QPointF kept = polygon.front();
        for (qsizetype i = 1; i < polygon.size(); ++i) {
            const QPointF step = polygon[i] - kept;
            // The last point is kept however near it is, so the figure reaches its true end. With
            // a reach of 2 the minimum is 4, so of points one pixel apart each second one is kept.
            if (i + 1 < polygon.size() && float(QPointF::dotProduct(step, step)) < minimum)
                continue;
            segment(kept, polygon[i]);
            kept = polygon[i];
        }
    }
}

// Paints rows [top, bottom) after clipping them to the batch. Pixels and distances are written
// only in those rows, and working memory comes from scratch, so separate row ranges with separate
// scratches do not touch each other's data. The figures must be flattened beforehand.
void SoftLightRasterizer::paintRows(Batch& batch, std::uint32_t* pixels, std::ptrdiff_t stride, int top, int bottom,
                                    Scratch& scratch) {
    const int width = batch.size_.width();
    top = std::max(top, 0);
    bottom = std::min(bottom, batch.size_.height());
    if (top >= bottom || width <= 0)
        return;
    if (scratch.coverage.size() < std::size_t(width))
        scratch.coverage.resize(std::size_t(width));
    const auto row = [&](int y) { return pixels + std::ptrdiff_t(y) * stride; };
    // The order matters: drawing over a pixel hides part of what earlier jobs left there.
    for (const Batch::Job& job : batch.jobs_) {
        const int y0 = std::max(job.top, top);
        const int y1 = std::min(job.bottom, bottom - 1);
        if (y0 > y1)
            continue;
        switch (job.kind) {
        case Batch::Kind::stamp: {
            const Sprite& stamp = *job.sprite;
            for (int y = y0; y <= y1; ++y) {
                const auto [litFrom, litTo] = stamp.lit[std::size_t(y - job.spriteTop)];
                // The row's lit columns are moved to image coordinates and cut at the image's
                // sides. from is never less than job.left, so the offset into the sprite row
                // cannot be negative.
                const int from = std::max(job.x0, job.left + litFrom);
                const int to = std::min(job.x1, job.left + litTo);
                if (from < to)
                    blendRow(row(y) + from,
                             stamp.coverage.data() + std::size_t(y - job.spriteTop) * std::size_t(stamp.width) +
                                 std::size_t(from - job.left),
                             to - from, job.color, job.weight, job.additive);
            }
            break;
        }
        case Batch::Kind::triangle: {
            const std::array<Batch::Edge, 3>& edges = job.edges;
            const Table& levels = *job.levels;
            std::uint8_t* coverage = scratch.coverage.data();
            for (int y = y0; y <= y1; ++y) {
                const float py = float(y) + 0.5f;
                // The span where every edge's distance exceeds -0.5 (some coverage).
                float lo = job.spanLeft - 1.0f;
                float hi = job.spanRight + 1.0f;
                bool empty = false;
                for (const Batch::Edge& e : edges) {
                    // Along one row an edge's distance is a * px plus a constant. Requiring more
                    // than -0.5 bounds px from the left when a is positive and from the right when
                    // it is negative. An edge close to horizontal bounds no column, and instead
                    // keeps or drops the row as a whole.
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
                // A pixel's centre lies at x + 0.5, so half is taken off before rounding outwards.
                // Extra columns at the ends do no harm, as their coverage comes out 0.
                const int x0 = std::max(0, int(std::floor(lo - 0.5f)));
                const int x1 = std::min(width - 1, int(std::ceil(hi - 0.5f)));
                if (x0 > x1)
                    continue;
                // Every pixel from its own centre (no running sums), so the four-wide steps and
                // the scalar tail agree to the bit.
                const float rest0 = edges[0].b * py + edges[0].c;
                const float rest1 = edges[1].b * py + edges[1].c;
                const float rest2 = edges[2].b * py + edges[2].c;
                const float dy = py - job.gy;
                const float dySquared = dy * dy;
                const float alongY = dy * job.axisY;
                // The columns well inside every edge (by more than half a pixel), where a pixel's
                // coverage is its gradient level alone.
                float innerLo = float(x0);
                float innerHi = float(x1);
                const float rests[3] = {rest0, rest1, rest2};
                for (std::size_t i = 0; i < 3; ++i) {
                    const float a = edges[i].a;
                    const float rest = rests[i];
                    if (a > 1e-6f)
                        innerLo = std::max(innerLo, (0.501f - rest) / a);
                    else if (a < -1e-6f)
                        innerHi = std::min(innerHi, (0.501f - rest) / a);
                    else if (rest < 0.501f)
                        innerHi = -1;
                }
                // The bound of 0.501 and one more column on each side leave a margin for rounding,
                // since innerRun does not look at the edges at all. If no column qualifies, inner1
                // is inner0 - 1 and the inner run is empty.
                const int inner0 = std::clamp(int(std::ceil(innerLo - 0.5f)) + 1, x0, x1 + 1);
                const int inner1 = std::clamp(int(std::floor(innerHi - 0.5f)) - 1, inner0 - 1, x1);
                const float indexScale = job.radial ? job.toIndex : job.axisX;
                // The part of the index that is constant along the row: the squared vertical
                // distance for radial gradients, the share along y for linear ones. Both runs
                // below use it with indexScale, multiplied in a different order for each kind.
                const float indexAcross = job.radial ? dySquared : alongY;
                const auto edgeRun = [&](int from, int to) {  // columns [from, to)
                    int x = from;
#if defined(__SSE2__)
                    const __m128 half = _mm_set1_ps(0.5f);
                    const __m128 zero = _mm_setzero_ps();
                    const __m128 unit = _mm_set1_ps(1.0f);
                    const __m128 last = _mm_set1_ps(float(kLast));
                    const __m128 a0 = _mm_set1_ps(edges[0].a);
                    const __m128 a1 = _mm_set1_ps(edges[1].a);
                    const __m128 a2 = _mm_set1_ps(edges[2].a);
                    const __m128 r0 = _mm_set1_ps(rest0);
                    const __m128 r1 = _mm_set1_ps(rest1);
                    const __m128 r2 = _mm_set1_ps(rest2);
                    const __m128 gx = _mm_set1_ps(job.gx);
                    const __m128 across = _mm_set1_ps(indexAcross);
                    const __m128 factor = _mm_set1_ps(indexScale);
                    const __m128i four = _mm_set1_epi32(4);
                    __m128i column = _mm_setr_epi32(x, x + 1, x + 2, x + 3);
                    alignas(16) std::int32_t at[4];
                    for (; x + 4 <= to; x += 4) {
                        const __m128 px = _mm_add_ps(_mm_cvtepi32_ps(column), half);
                        column = _mm_add_epi32(column, four);
                        const __m128 d0 = _mm_add_ps(_mm_mul_ps(a0, px), r0);
                        const __m128 d1 = _mm_add_ps(_mm_mul_ps(a1, px), r1);
                        const __m128 d2 = _mm_add_ps(_mm_mul_ps(a2, px), r2);
                        // The smallest of the three edge distances decides, shifted by half a
                        // pixel: 0 or less is outside, 1 or more is fully covered, and values
                        // between give the soft edge.
                        const __m128 inside = _mm_add_ps(_mm_min_ps(_mm_min_ps(d0, d1), d2), half);
                        const __m128 lit = _mm_cmpgt_ps(inside, zero);
                        if (_mm_movemask_ps(lit) == 0) {
                            // The buffer still holds the previous row or job, and blendRow will
                            // read the whole span, so uncovered pixels have to be written as 0,
                            // not just skipped.
                            std::memset(coverage + (x - x0), 0, 4);
                            continue;
                        }
                        const __m128 dx = _mm_sub_ps(px, gx);
                        const __m128 index = job.radial ? _mm_mul_ps(_mm_add_ps(_mm_mul_ps(dx, dx), across), factor)
                                                        : _mm_add_ps(_mm_mul_ps(dx, factor), across);
                        const __m128 clamped = _mm_min_ps(_mm_max_ps(index, zero), last);
                        _mm_store_si128(reinterpret_cast<__m128i*>(at), _mm_cvttps_epi32(_mm_add_ps(clamped, half)));
                        const __m128 level =
                            _mm_cvtepi32_ps(_mm_setr_epi32(levels[std::size_t(at[0])], levels[std::size_t(at[1])],
                                                           levels[std::size_t(at[2])], levels[std::size_t(at[3])]));
                        __m128i c = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(level, _mm_min_ps(inside, unit)), half));
                        // Lanes outside the triangle can come out negative here; the mask sets
                        // them to zero before they are packed into bytes.
                        c = _mm_and_si128(c, _mm_castps_si128(lit));
                        c = _mm_packs_epi32(c, c);
                        c = _mm_packus_epi16(c, c);
                        const int packed = _mm_cvtsi128_si32(c);
                        std::memcpy(coverage + (x - x0), &packed, 4);
                    }
#endif
                    for (; x < to; ++x) {
                        const float px = float(x) + 0.5f;
                        const float inside = std::min({edges[0].a * px + rest0, edges[1].a * px + rest1,
                                                       edges[2].a * px + rest2}) +
                                             0.5f;
                        std::uint8_t c = 0;
                        if (inside > 0) {
                            const float dx = px - job.gx;
                            const float index = job.radial ? (dx * dx + indexAcross) * indexScale
                                                           : dx * indexScale + indexAcross;
                            const float clamped = std::min(std::max(index, 0.0f), float(kLast));
                            const std::uint32_t level = levels[std::size_t(int(clamped + 0.5f))];
                            c = std::uint8_t(float(level) * std::min(inside, 1.0f) + 0.5f);
                        }
                        coverage[x - x0] = c;
                    }
                };
                // Inside, only the gradient's index.
                const auto innerRun = [&](int from, int to) {  // columns [from, to)
                    int x = from;
#if defined(__SSE2__)
                    const __m128 half = _mm_set1_ps(0.5f);
                    const __m128 zero = _mm_setzero_ps();
                    const __m128 last = _mm_set1_ps(float(kLast));
                    const __m128 gx = _mm_set1_ps(job.gx);
                    const __m128 across = _mm_set1_ps(indexAcross);
                    const __m128 factor = _mm_set1_ps(indexScale);
                    const __m128i four = _mm_set1_epi32(4);
                    __m128i column = _mm_setr_epi32(x, x + 1, x + 2, x + 3);
                    alignas(16) std::int32_t at[4];
                    for (; x + 4 <= to; x += 4) {
                        const __m128 dx = _mm_sub_ps(_mm_add_ps(_mm_cvtepi32_ps(column), half), gx);
                        column = _mm_add_epi32(column, four);
                        const __m128 index = job.radial ? _mm_mul_ps(_mm_add_ps(_mm_mul_ps(dx, dx), across), factor)
                                                        : _mm_add_ps(_mm_mul_ps(dx, factor), across);
                        const __m128 clamped = _mm_min_ps(_mm_max_ps(index, zero), last);
                        _mm_store_si128(reinterpret_cast<__m128i*>(at), _mm_cvttps_epi32(_mm_add_ps(clamped, half)));
                        std::uint8_t* out = coverage + (x - x0);
                        out[0] = levels[std::size_t(at[0])];
                        out[1] = levels[std::size_t(at[1])];
                        out[2] = levels[std::size_t(at[2])];
                        out[3] = levels[std::size_t(at[3])];
                    }
#endif
                    for (; x < to; ++x) {
                        const float dx = float(x) + 0.5f - job.gx;
                        const float index =
                            job.radial ? (dx * dx + indexAcross) * indexScale : dx * indexScale + indexAcross;
                        const float clamped = std::min(std::max(index, 0.0f), float(kLast));
                        coverage[x - x0] = levels[std::size_t(int(clamped + 0.5f))];
                    }
                };
                edgeRun(x0, inner0);
                innerRun(inner0, inner1 + 1);
                // The three runs meet without gap or overlap and write x0...x1 exactly once. If
                // the inner run is empty, this one starts where the first stopped.
                edgeRun(std::max(inner0, inner1 + 1), x1 + 1);
                blendRow(row(y) + x0, coverage, x1 - x0 + 1, job.color, job.weight, job.additive);
            }
            break;
        }
        case Batch::Kind::figure: {
            constexpr float far = std::numeric_limits<float>::infinity();
            const float reach = job.reach;
            scratch.touched.clear();
            if (scratch.lastSpan.size() < std::size_t(y1 - y0 + 1))
                scratch.lastSpan.resize(std::size_t(y1 - y0 + 1));
            std::fill_n(scratch.lastSpan.begin(), y1 - y0 + 1, -1);
            // First the smallest squared distance to any segment is gathered for each pixel, and
            // only then is colour laid. Blending segment by segment would darken the joints, where
            // neighbours overlap.
            for (const Batch::Segment& s : batch.figures_[job.figure].segments) {
                const int from = std::max(s.top, y0);
                const int to = std::min(s.bottom, y1);
                for (int y = from; y <= to; ++y) {
                    const float py = float(y) + 0.5f;
                    // The part of the segment within reach of this row, then its x extent.
                    float s0 = 0;
                    float s1 = 1;
                    if (s.dy != 0) {
                        // u and v are the positions along the segment where it enters and leaves
                        // the band of reach around this row. For y from 0 to 100, a row centre at
                        // 50.5 and reach 2 they are 0.485 and 0.525, so only columns near that
                        // short piece are visited.
                        float u = (py - reach - s.ay) / s.dy;
                        float v = (py + reach - s.ay) / s.dy;
                        if (u > v)
                            std::swap(u, v);
                        s0 = std::max(s0, u);
                        s1 = std::min(s1, v);
                        if (s0 > s1)
                            continue;
                    } else if (std::abs(py - s.ay) > reach) {
                        continue;
                    }
                    const float xa = s.ax + std::min(s0 * s.dx, s1 * s.dx);
                    const float xb = s.ax + std::max(s0 * s.dx, s1 * s.dx);
                    const int x0 = std::max(0, int(std::floor(xa - reach - 0.5f)));
                    const int x1 = std::min(width - 1, int(std::ceil(xb + reach - 0.5f)));
                    if (x0 > x1)
                        continue;
                    float* distances = batch.distances_.data() + std::size_t(y) * std::size_t(width);
                    const float qy = py - s.ay;
                    int x = x0;
#if defined(__SSE2__)
                    // Four pixels at a time, the same operations in the same order as below.
                    {
                        const __m128 half = _mm_set1_ps(0.5f);
                        const __m128 ax = _mm_set1_ps(s.ax);
                        const __m128 dx = _mm_set1_ps(s.dx);
                        const __m128 dy = _mm_set1_ps(s.dy);
                        const __m128 inverse = _mm_set1_ps(s.inverse);
                        const __m128 qyv = _mm_set1_ps(qy);
                        const __m128 qyDy = _mm_mul_ps(qyv, dy);
                        const __m128 zero = _mm_setzero_ps();
                        const __m128 one = _mm_set1_ps(1.0f);
                        __m128i column = _mm_setr_epi32(x, x + 1, x + 2, x + 3);
                        const __m128i four = _mm_set1_epi32(4);
                        for (; x + 3 <= x1; x += 4) {
                            const __m128 px = _mm_sub_ps(_mm_add_ps(_mm_cvtepi32_ps(column), half), ax);
                            __m128 t = _mm_mul_ps(_mm_add_ps(_mm_mul_ps(px, dx), qyDy), inverse);
                            // Clamping to the segment's ends makes the distance beyond them that
                            // to the end point, which gives round caps and joins. It is measured
                            // to the whole segment, not just the piece found for this row.
                            t = _mm_min_ps(_mm_max_ps(t, zero), one);
                            const __m128 ex = _mm_sub_ps(px, _mm_mul_ps(t, dx));
                            const __m128 ey = _mm_sub_ps(qyv, _mm_mul_ps(t, dy));
                            const __m128 d = _mm_add_ps(_mm_mul_ps(ex, ex), _mm_mul_ps(ey, ey));
                            _mm_storeu_ps(distances + x, _mm_min_ps(d, _mm_loadu_ps(distances + x)));
                            column = _mm_add_epi32(column, four);
                        }
                    }
#endif
                    for (; x <= x1; ++x) {
                        const float px = float(x) + 0.5f - s.ax;
                        const float t = std::clamp((px * s.dx + qy * s.dy) * s.inverse, 0.0f, 1.0f);
                        const float ex = px - t * s.dx;
                        const float ey = qy - t * s.dy;
                        distances[x] = std::min(distances[x], ex * ex + ey * ey);
                    }
                    // Consecutive segments overlap: a span that meets the row's last one joins it,
                    // so most pixels are laid from one span.
                    int& last = scratch.lastSpan[std::size_t(y - y0)];
                    // Spans that merely touch are joined too: 10...20 and 21...30 become 10...30.
                    // Only the row's latest span is compared, so spans of one row may still
                    // overlap.
                    if (last >= 0 && scratch.touched[std::size_t(last)].to + 1 >= x0 &&
                        x1 + 1 >= scratch.touched[std::size_t(last)].from) {
                        Scratch::Span& joined = scratch.touched[std::size_t(last)];
                        joined.from = std::min(joined.from, x0);
                        joined.to = std::max(joined.to, x1);
                    } else {
                        last = int(scratch.touched.size());
                        scratch.touched.push_back({y, x0, x1});
                    }
                }
            }
            // Each pixel is laid once, at its first visit, which also resets its distance (also
            // where it is out of reach, or a later figure of a wider reach would find it).
            constexpr float steps = 32;
            const std::uint32_t* composite = batch.composites_.data() + job.compositeFrom;
            for (const Scratch::Span& span : scratch.touched) {
                float* distances = batch.distances_.data() + std::size_t(span.y) * std::size_t(width);
                std::uint32_t* pixels = row(span.y);
                for (int x = span.from; x <= span.to; ++x) {
                    const float squared = distances[x];
                    // Far means that an earlier, overlapping span has already laid this pixel.
                    // Without the check the stroke would be blended twice there.
                    if (squared == far)
                        continue;
                    distances[x] = far;
                    if (!(squared < job.reachSquared))
                        continue;
                    // The index rounds to the nearest of the 1/32 steps. The reach test above
                    // keeps it within this figure's part of composites_, where the next table may
                    // follow directly.
                    const std::uint32_t source = composite[std::size_t(squared * steps + 0.5f)];
                    const std::uint32_t alpha = source >> 24;
                    if (alpha != 0)
                        pixels[x] = source + byteMul(pixels[x], 255 - alpha);
                }
            }
            break;
        }
        }
    }
}

}  // namespace velumbra

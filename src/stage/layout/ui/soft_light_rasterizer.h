#pragma once
// Fills the gradient shapes of the stage light (glows, pools, strobe flashes, beams and halos:
// ellipses and triangles with a radial or linear gradient) straight into a premultiplied
// ARGB32 image, a scanline at a time with the edges antialiased, and strokes laser figures
// there from one distance field per figure. QPainter's gradient fills and wide antialiased
// strokes cost several times as much per pixel, and hundreds of them a frame were most of a
// frame's time. The gradient's opacity curve is a table per stop shape, kept between frames;
// the colour is applied per shape.
//
// A frame's shapes go into a `Batch` first (tables, sprites and flattened figures resolved on
// the calling thread), which is then drawn by row bands: each band lays every shape's rows
// within it in order, so bands may be drawn on several threads at once and the pixels are
// the same however the rows are split. Everything else is for the owning thread only.

#include <QImage>
#include <QPainterPath>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <unordered_map>
#include <vector>

namespace velumbra {

struct LightingDrawOp;

// One stroke of a laser figure, in points; `white` strokes ignore the figure's colour.
struct FigureStroke {
    double opacity;
    double width;
    bool white;
};

class SoftLightRasterizer {
public:
    SoftLightRasterizer();
    ~SoftLightRasterizer();

    // Paints an ellipse or triangle op with a gradient into `image` (premultiplied ARGB32),
    // whose pixels are `scale` times the plan's points: beams blend normally, the other passes
    // add. Returns false, painting nothing, for an op it does not fill (lines, laser figures,
    // shapes without a gradient); the caller paints those.
    bool fill(QImage& image, const LightingDrawOp& op, double scale);

    // Strokes `figure` (in points) with `strokes` in order, each over the last, round capped
    // and joined, into `image` at `scale`. Where one stroke's subpaths overlap they blend once,
    // as a single stroked path does.
    void strokeFigure(QImage& image, const QPainterPath& figure, QColor color, std::span<const FigureStroke> strokes,
                      double scale);

    struct Sprite;
    using Table = std::array<std::uint8_t, 4096>;
    class Batch;
    // A band's working rows; one per band drawn at the same time, kept between frames.
    struct Scratch {
        std::vector<std::uint8_t> coverage;  // one triangle row's coverages
        struct Span {
            int y, from, to;
        };
        std::vector<Span> touched;  // the rows of the figure field written
        std::vector<int> lastSpan;  // by row: the last span of `touched` on it, or -1
    };

    // Drops tables and sprites that have gone unused, which batches not yet painted may point
    // at: only between frames.
    void trim();
    // Starts `batch` over for an image of `size` pixels at `scale` pixels per point.
    void begin(Batch& batch, QSize size, double scale);
    // What `fill` would paint, added to the batch; false for an op it does not fill.
    bool add(Batch& batch, const LightingDrawOp& op);
    // What `strokeFigure` would paint, added to the batch. The figure is flattened later, by
    // `flattenFigure`, so it must stay alive and unchanged until then.
    void addFigure(Batch& batch, const QPainterPath& figure, QColor color, std::span<const FigureStroke> strokes);
    // A straight stroke from `from` to `to` (in points), as `addFigure` of a path of one line
    // would add, already flattened.
    void addLine(Batch& batch, QPointF from, QPointF to, QColor color, FigureStroke stroke);
    // Flattens the batch's figure `index` of `figureCount()`; figures may be flattened on
    // several threads at once, all of them before the batch is painted.
    static void flattenFigure(Batch& batch, int index);
    // Lays the batch's shapes on rows [top, bottom) of `pixels` (the batch's size, premultiplied
    // ARGB32, `stride` pixels a row). Bands that do not overlap may run at once, each with its
    // own scratch.
    static void paintRows(Batch& batch, std::uint32_t* pixels, std::ptrdiff_t stride, int top, int bottom,
                          Scratch& scratch);

    // Whether the processor runs the eight-pixel (AVX2) paths; they give the same pixels.
    static bool hasAvx2();

    // One step of a gradient table: radial tables are indexed by the squared distance, so a
    // pixel needs no square root.
    static constexpr int tableSize = 4096;
    std::size_t tableCount() const { return tables_.size(); }

private:
    void startFigure(Batch& batch, const QPainterPath* figure, QColor color, std::span<const FigureStroke> strokes);
    // Appends the segment `from` to `to` (in pixels) to the batch's figure `index`.
    static void appendSegment(Batch& batch, std::size_t index, QPointF from, QPointF to);
    const Table& table(const LightingDrawOp& op, double peak, double innerFraction, std::uint64_t& key);
    const Sprite& sprite(std::uint64_t tableKey, const Table& levels, double radiusX, double radiusY, double outer);

    std::unordered_map<std::uint64_t, std::unique_ptr<Table>> tables_;
    struct CachedSprite;
    std::vector<CachedSprite> sprites_;
    std::uint64_t batches_ = 0;  // batches begun, to age the sprites
    std::unique_ptr<Batch> own_;  // fill's and strokeFigure's
    Scratch scratch_;
};

// A frame's shapes resolved for drawing by rows; reuses its storage from frame to frame.
class SoftLightRasterizer::Batch {
public:
    Batch();
    ~Batch();
    bool empty() const { return jobs_.empty(); }
    int figureCount() const { return int(figureCount_); }
    // Whether every figure is flattened already (lines are made flat).
    bool flattened() const {
        for (std::size_t i = 0; i < figureCount_; ++i)
            if (!figures_[i].flattened)
                return false;
        return true;
    }

private:
    friend class SoftLightRasterizer;
    struct Edge {
        float a, b, c;
    };
    struct Segment {
        float ax, ay, dx, dy, inverse;
        int top, bottom;  // rows within reach, inside the image
    };
    enum class Kind : std::uint8_t { stamp, triangle, figure };
    struct Job {
        Kind kind;
        bool additive;
        bool radial;
        std::uint32_t color;
        std::uint32_t weight;
        int top, bottom;  // rows touched, inside the image, bottom included
        // stamp: the sprite's top-left pixel and the columns inside the image
        const Sprite* sprite;
        int left, spriteTop, x0, x1;
        // triangle
        const Table* levels;
        std::array<Edge, 3> edges;
        float gx, gy, toIndex, axisX, axisY, spanLeft, spanRight;
        // figure: its slot in figures_ and its colour by squared distance in composites_
        std::uint32_t figure, compositeFrom;
        float reach, reachSquared;
    };
    struct Figure {
        const QPainterPath* path;
        std::size_t job;
        bool flattened;
        std::vector<Segment> segments;  // kept from frame to frame for their storage
    };
    QSize size_;
    double scale_ = 1;
    std::vector<Job> jobs_;
    std::vector<Figure> figures_;
    std::size_t figureCount_ = 0;  // the slots of figures_ in use
    std::vector<std::uint32_t> composites_;
    // Squared distances to the figure being stroked, rows of the image's width; +inf where
    // untouched, and reset to it after each figure over the spans its segments touched.
    std::vector<float> distances_;
    // The composite tables made so far, so figures stroked alike share one.
    struct CompositeKey {
        std::uint32_t color;
        std::array<FigureStroke, 4> strokes;
        std::size_t count;
        std::uint32_t from;
    };
    std::vector<CompositeKey> compositeKeys_;
};

}  // namespace velumbra

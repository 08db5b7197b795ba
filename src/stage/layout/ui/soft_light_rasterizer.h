#pragma once
// Fills the gradient shapes of the stage light (glows, pools, strobe flashes, beams and halos:
// ellipses and triangles with a radial or linear gradient) straight into a premultiplied
// ARGB32 image, a scanline at a time with the edges antialiased, and strokes laser figures
// there from one distance field per figure. QPainter's gradient fills and wide antialiased
// strokes cost several times as much per pixel, and hundreds of them a frame were most of a
// frame's time. The gradient's opacity curve is a table per stop shape, kept between frames;
// the colour is applied per shape. Main thread only.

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

    // One step of a gradient table: radial tables are indexed by the squared distance, so a
    // pixel needs no square root.
    static constexpr int tableSize = 4096;
    std::size_t tableCount() const { return tables_.size(); }

private:
    using Table = std::array<std::uint8_t, tableSize>;
    const Table& table(const LightingDrawOp& op, double peak, double innerFraction, std::uint64_t& key);
    struct Sprite {
        int width = 0;
        int height = 0;
        std::vector<std::uint8_t> coverage;
    };
    const Sprite& sprite(std::uint64_t tableKey, const Table& levels, double radiusX, double radiusY, double outer);

    std::unordered_map<std::uint64_t, std::unique_ptr<Table>> tables_;
    std::vector<std::pair<std::pair<std::uint64_t, std::uint64_t>, std::unique_ptr<Sprite>>> sprites_;
    std::vector<std::uint8_t> row_;  // one triangle row's coverages
    // Squared distances to the figure being stroked, rows of the image's width; +inf where
    // untouched, and reset to it after each figure over the spans its segments touched.
    struct Span {
        int y, from, to;
    };
    std::vector<float> distances_;
    std::vector<Span> touched_;
    std::vector<std::uint32_t> composite_;  // the strokes' colour by squared distance
};

}  // namespace velumbra

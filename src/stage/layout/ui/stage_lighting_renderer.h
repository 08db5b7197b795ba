#pragma once
// The drawing of the rig's live output on the top-down stage, in two steps: planLighting turns
// the inputs into an ordered list of draw operations (glows, floor pools, beams, laser figures,
// strobe flashes, haze halos), paintLighting paints such a list. Nothing is kept between
// frames; the plan is plain data, so the rules of each pass can be checked without painting.

#include "model/fixture_position.h"
#include "model/patched_fixture.h"
#include "model/fixture_profile.h"
#include "stage/visualization/visualization_snapshot.h"

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class QPainter;

namespace velumbra {

class SoftLightRasterizer;

// What one frame draws from. The pointers are borrowed for the call; none may be null but
// `snapshot`, whose absence draws nothing.
struct StageLightingInputs {
    const VisualizationSnapshot* snapshot = nullptr;
    const std::unordered_map<std::string, FixturePosition>* positions = nullptr;
    const std::vector<PatchedFixturePtr>* fixtures = nullptr;
    const std::map<std::string, FixtureProfile>* profiles = nullptr;
    float hazeLevel = 0;
    float smokeLevel = 0;
};

enum class LightingPass { glow, pool, beam, halo };
enum class LightingShape { ellipse, triangle, line, laserFigure };
enum class LightingGradient { none, radial, linear };

struct LightingDrawOp {
    LightingPass pass = LightingPass::glow;
    LightingShape shape = LightingShape::ellipse;
    const std::string* fixtureId = nullptr;
    std::int64_t headIndex = -1;  // -1: the fixture itself
    QRectF rect;                  // ellipse bounds
    std::array<QPointF, 3> points{};  // triangle (apex first), or a line's two ends
    LightingGradient gradient = LightingGradient::none;
    QPointF gradientStart;  // radial centre, or the linear start
    QPointF gradientEnd;    // linear end
    double startRadius = 0;
    double endRadius = 0;
    QColor color;        // opaque colour; the stops give the opacities
    double strength = 0; // the pass's strength a
    std::array<double, 4> stops{};  // opacities, evenly spaced, already multiplied by a
    int stopCount = 0;
    double lineWidth = 0;  // a line's width
    QPainterPath figure;   // a laser figure
    bool headFigure = false;  // a head's figure (thinner strokes than a single laser's)
};

// t: seconds since 2001. Returns no operation without a snapshot or for an empty size.
std::vector<LightingDrawOp> planLighting(const StageLightingInputs& inputs, QSizeF size, double time);
// Paints the plan: glows, pools and halos add (QPainter::CompositionMode_Plus), beams blend
// normally. Paint into a transparent layer so the additive passes add only to the light.
void paintLighting(QPainter& painter, const std::vector<LightingDrawOp>& ops);
// Both steps, at full resolution.
void drawLighting(QPainter& painter, const StageLightingInputs& inputs, QSizeF size, double time);

// Rows [top, bottom) of `soft` (premultiplied ARGB32) scaled up to twice its size into `out`
// (`outStride` pixels a row), bit for bit as QPainter's smooth transform draws it: the frame-rate
// painter's scale-up, by hand (Qt's general transformed fetch cost several times as much).
void scaleUpTwice(const QImage& soft, std::uint32_t* out, std::ptrdiff_t outStride, int top, int bottom);

// Paints a plan the way the canvas does at frame rate: the soft light (every gradient and the
// glow and core strokes of a laser figure) at `softScale` of the target's resolution through
// a SoftLightRasterizer, scaled up smoothly into a full-resolution frame, then the crisp parts
// (beam centre lines, the white centre of a laser figure) at full resolution on it, and the
// frame laid over the target. The soft light loses little at half size. Both layers are drawn
// in row bands on worker threads besides the caller (`workers`; negative: one, or none on a
// one-core machine: a frame is a few milliseconds of work, and each further thread woken cost
// more CPU than it saved), which join before the frame is laid; the pixels do not depend on
// how many. Keeps its scratch layers, threads and the rasterizer's tables
// between frames. A scale of 1 paints like paintLighting.
class StageLightingPainter {
public:
    explicit StageLightingPainter(double softScale = 0.5, int workers = -1);
    ~StageLightingPainter();
    void paint(QPainter& target, const std::vector<LightingDrawOp>& ops, QSizeF size);
    // The same frame made in `frame` itself (premultiplied ARGB32; resized to the size's pixels
    // at its own pixel ratio, 1 when null), replacing what it held: what `paint` over a transparent image
    // gives, without a second full-size image or the copy onto it.
    void paint(QImage& frame, const std::vector<LightingDrawOp>& ops, QSizeF size);
    double softScale() const { return softScale_; }

private:
    void make(QImage& frame, const std::vector<LightingDrawOp>& ops, QSizeF size, qreal dpr);
    // The soft and crisp layers into the frame layer's image of `framePixels`.
    void draw(const std::vector<LightingDrawOp>& ops, QSizeF size, qreal dpr, QSize framePixels);
    struct Frame;
    double softScale_;
    std::unique_ptr<Frame> frame_;
};

}  // namespace velumbra

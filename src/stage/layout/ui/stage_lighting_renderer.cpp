/*
 * Turns fixture states into light in two steps: planLighting makes a flat list of shapes in canvas
 * points, and a painter lays them down in list order. paintLighting does so directly with a
 * QPainter. StageLightingPainter draws the soft shapes into a smaller layer, scales that up and
 * adds the thin strokes at full resolution, with the rows split into bands for worker threads.
 * Blending depends on the order of the list: glows, pools, beams, then halos. Ops point at the
 * fixtures' ids, so the fixtures must outlive the plan.
 */
#include "stage/layout/ui/stage_lighting_renderer.h"

#include "stage/layout/ui/band_worker_pool.h"
#include "stage/layout/ui/laser_pattern_path.h"
#include "stage/layout/ui/soft_light_rasterizer.h"

#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <span>
#include <utility>

namespace velumbra {
namespace {

// Angles are in degrees with y growing downwards: 0 points right, 90 down and -90 up. The "- 90"
// in the callers makes a fixture with rotation 0 shine up the canvas.
QPointF unit(double degrees) {
    const double radians = degrees * std::numbers::pi / 180.0;
    return {std::cos(radians), std::sin(radians)};
}

QColor byteColor(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return QColor(r, g, b); }

// One fixture that passes the per-fixture resolution: enabled, with a state and a stored
// position. `category` is absent when the profile is missing (glow only).
struct Resolved {
    // Both pointers lead into the plan's inputs, so nothing here may outlive them.
    const std::string* id;
    const FixtureVisualizationState* state;
    QPointF point;
    double rotation;
    std::optional<FixtureCategory> category;
};

// The default branches of pool, beam and halo ask this first. Glow does not, so these categories
// still glow when their state is emitting.
bool drawsNoPoolOrBeam(FixtureCategory category) {
    return category == FixtureCategory::smokeMachine || category == FixtureCategory::hazeMachine ||
           category == FixtureCategory::flameThrower;
}

// Collects the ops of one plan at one moment. Each public method appends the shapes of one pass
// for one fixture, or nothing when the light is too faint, and the caller sets the order of the
// passes.
class Planner {
public:
    // Lengths are fractions of the shorter side, so a wide canvas does not stretch the light: 1200
    // x 600 and 600 x 800 both give m_ = 600.
    Planner(QSizeF size, double time) : size_(size), time_(time), m_(std::min(size.width(), size.height())) {}

    std::vector<LightingDrawOp> ops;

    void glow(const Resolved& f) {
        const auto& s = *f.state;
        if (!s.isEmitting())
            return;
        // Full intensity gives 0.08, so with an open gate an intensity of 0.0625 or less falls to
        // the floor below and is dropped. Written as !(a > limit), the test also drops a NaN, here
        // and in the later passes.
        const double a = double(s.intensity) * 0.08 * gate(s);
        if (!(a > 0.005))
            return;
        const double radius = 0.15 * m_;
        addRadialEllipse(LightingPass::glow, f, -1, square(f.point, radius), f.point, 0, radius, color(s), a,
                         {1.0, 0.4, 0.0}, 3);
    }

    void pool(const Resolved& f, FixtureCategory category) {
        const auto& s = *f.state;
        switch (category) {
        case FixtureCategory::movingHead:
            // The pool of a moving head follows its pan. Tilt shortens only the beam and halo; the
            // reach of the pool stays at half of m_.
            singlePool(f, f.rotation + s.panAngle - 90.0, 0.5 * m_);
            return;
        case FixtureCategory::laser:
        case FixtureCategory::strobe:
            return;
        default:
            if (drawsNoPoolOrBeam(category))
                return;
            if (s.isMultiHead()) {
                // Each head lights its own pool from its own colour and intensity; the fixture's
                // intensity and strobe gate play no part.
                for (const auto& head : *s.headStates) {
                    if (!head.isEmitting())
                        continue;
                    const double a = double(head.intensity) * 0.35;
                    if (!(a > 0.01))
                        continue;
                    const QPointF e = headPoint(f, head, 0.3 * m_);
                    // With m_ = 600 the pool's centre lies 0.85 * 0.25 * 600 = 127.5 from the
                    // head, and the ellipse is 90 wide and 63 high.
                    const QPointF q = e + 0.85 * 0.25 * m_ * unit(f.rotation - 90.0);
                    const double extent = 0.075 * m_;
                    addRadialEllipse(LightingPass::pool, f, head.headIndex,
                                     QRectF(q.x() - extent, q.y() - 0.7 * extent, 2 * extent, 1.4 * extent), q, 0,
                                     extent, byteColor(head.colorR, head.colorG, head.colorB), a, {1.0, 0.4, 0.0}, 3);
                }
                return;
            }
            singlePool(f, f.rotation - 90.0, 0.4 * m_);
        }
    }

    // `boost` is 1 in clear air and grows with haze or smoke. It brightens the moving head,
    // multi-head and plain fans; laser figures and strobe flashes ignore it.
    void beam(const Resolved& f, FixtureCategory category, double boost) {
        const auto& s = *f.state;
        switch (category) {
        case FixtureCategory::movingHead: {
            if (!s.isEmitting())
                return;
            // May pass 1: full intensity with a boost of 1.6 gives 1.28. The value is kept as it
            // is, and withOpacity limits it when a brush is made.
            const double a = double(s.intensity) * 0.8 * gate(s) * boost;
            if (!(a > 0.01))
                return;
            const double direction = f.rotation + s.panAngle - 90.0;
            const double length = movingHeadReach(s);
            const double half = s.beamAngle / 2.0;
            // The reference points into ops and is good only until the next push_back, so every
            // field of the triangle is set before the core line is appended.
            LightingDrawOp& op = addTriangle(LightingPass::beam, f, -1, direction, length, half, color(s), a);
            op.gradient = LightingGradient::linear;
            op.gradientStart = f.point;
            op.gradientEnd = f.point + length * unit(direction);
            // Stops are spread evenly, so these opacities sit at 0, 1/3, 2/3 and 1 of the beam's
            // length.
            setStops(op, a, {0.9, 0.6, 0.2, 0.0}, 4);
            LightingDrawOp line;
            line.pass = LightingPass::beam;
            line.shape = LightingShape::line;
            line.fixtureId = f.id;
            // The core line ends at 0.8 of the beam, before the fan has faded out. A line uses two
            // points; the third only fills the array.
            line.points = {f.point, f.point + 0.8 * length * unit(direction), QPointF()};
            line.color = color(s);
            line.strength = a;
            setStops(line, a, {0.3}, 1);
            line.lineWidth = 2;
            ops.push_back(std::move(line));
            return;
        }
        case FixtureCategory::laser:
            if (s.isMultiHead()) {
                // With several heads, each head's own laserActive decides and the fixture's is not
                // looked at. Intensity does not matter for lasers in either case.
                for (const auto& head : *s.headStates) {
                    if (!head.laserActive)
                        continue;
                    const QPointF e = headPoint(f, head, 0.25 * m_);
                    // The time goes into the path, so the figure has to be planned anew for each
                    // frame. The last argument selects the thinner strokes of a head.
                    addFigure(f, head.headIndex, laserPatternPath(head.laserPattern, e, size_, head.laserRotation, time_),
                              byteColor(head.laserR, head.laserG, head.laserB), true);
                }
            } else if (s.laserActive) {
                addFigure(f, -1, laserPatternPath(s.laserPattern, f.point, size_, s.laserRotation, time_),
                          byteColor(s.laserR, s.laserG, s.laserB), false);
            }
            return;
        case FixtureCategory::strobe: {
            // The gate only switches the flash on or off. Any value above 0 gives the same full
            // white disc, whatever the colour and intensity of the state.
            if (!s.isEmitting() || gate(s) == 0)
                return;
            const double radius = 0.15 * m_;
            addRadialEllipse(LightingPass::beam, f, -1, square(f.point, radius), f.point, 0, radius, QColor(Qt::white),
                             1.0, {0.9, 0.5, 0.0}, 3);
            return;
        }
        default:
            if (drawsNoPoolOrBeam(category))
                return;
            if (s.isMultiHead()) {
                for (const auto& head : *s.headStates) {
                    if (!head.isEmitting())
                        continue;
                    const double a = double(head.intensity) * 0.7 * boost;
                    if (!(a > 0.01))
                        continue;
                    const QPointF e = headPoint(f, head, 0.3 * m_);
                    const double reach = 0.25 * m_;
                    LightingDrawOp op;
                    op.pass = LightingPass::beam;
                    op.shape = LightingShape::triangle;
                    op.fixtureId = f.id;
                    op.headIndex = head.headIndex;
                    // A fan 20 degrees wide, 10 to each side of the fixture's direction; the
                    // state's beamAngle is not used for heads.
                    op.points = {e, e + reach * unit(f.rotation - 100.0), e + reach * unit(f.rotation - 80.0)};
                    op.gradient = LightingGradient::radial;
                    op.gradientStart = e;
                    op.startRadius = 3;
                    op.endRadius = reach;
                    op.color = byteColor(head.colorR, head.colorG, head.colorB);
                    setStops(op, a, {1.0, 0.5, 0.0}, 3);
                    ops.push_back(std::move(op));
                }
                return;
            }
            if (!s.isEmitting())
                return;
            // Unlike the heads above, a single emitter is dimmed by the strobe gate.
            const double a = double(s.intensity) * 0.7 * gate(s) * boost;
            if (!(a > 0.01))
                return;
            fixedReachTriangle(LightingPass::beam, f, s.beamAngle / 2.0, a, {1.0, 0.5, 0.0});
        }
    }

    // The wider, fainter cone seen in thick air. A multi-head fixture gets one halo from its
    // fixture-level state, not one for each head.
    void halo(const Resolved& f, FixtureCategory category, double strength) {
        const auto& s = *f.state;
        if (!s.isEmitting())
            return;
        // No strobe gate here, so the halo stays steady while the beam flickers.
        const double a = double(s.intensity) * strength;
        switch (category) {
        case FixtureCategory::movingHead: {
            const double direction = f.rotation + s.panAngle - 90.0;
            const double length = movingHeadReach(s);
            LightingDrawOp& op =
                addTriangle(LightingPass::halo, f, -1, direction, length, 0.75 * s.beamAngle, color(s), a);
            op.gradient = LightingGradient::linear;
            op.gradientStart = f.point;
            op.gradientEnd = f.point + length * unit(direction);
            setStops(op, a, {1.0, 0.3, 0.0}, 3);
            return;
        }
        case FixtureCategory::laser:
        case FixtureCategory::strobe:
            return;
        default:
            if (drawsNoPoolOrBeam(category))
                return;
            fixedReachTriangle(LightingPass::halo, f, 0.75 * s.beamAngle, a, {1.0, 0.3, 0.0});
        }
    }

private:
    // Tied to the plan's one time, so the shapes of a fixture agree on the strobe's phase.
    double gate(const FixtureVisualizationState& s) const { return s.strobeMultiplier(time_); }
    static QColor color(const FixtureVisualizationState& s) { return byteColor(s.colorR, s.colorG, s.colorB); }
    static QRectF square(QPointF centre, double radius) {
        return {centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius};
    }
    // The reach shrinks as the head tilts: 0.5 m_ at 0 degrees, 0.25 m_ at 60 and 0.05 m_ at 90.
    // The floor of 0.1 keeps the triangle and its gradient from collapsing to a point, and abs
    // keeps the length positive beyond 90 degrees.
    double movingHeadReach(const FixtureVisualizationState& s) const {
        return std::max(std::abs(std::cos(s.tiltAngle * std::numbers::pi / 180.0)), 0.1) * 0.5 * m_;
    }
    // Spreads the heads evenly about the fixture's point, each in the middle of its share of the
    // bar. Four heads on a bar of 180 have a spacing of 45 and offsets of -67.5, -22.5, 22.5 and
    // 67.5. It needs at least one head state, and indices that count from 0.
    QPointF headPoint(const Resolved& f, const HeadVisualizationState& head, double barLength) const {
        const double n = double(f.state->headStates->size());
        const double spacing = barLength / n;
        const double offset = double(head.headIndex) * spacing + spacing / 2.0 - barLength / 2.0;
        return f.point + offset * unit(f.rotation + 90.0);
    }

    // `count` must match the number of factors. With a = 0.5 the factors 1, 0.4 and 0 become stop
    // opacities of 0.5, 0.2 and 0.
    static void setStops(LightingDrawOp& op, double a, std::initializer_list<double> factors, int count) {
        op.strength = a;
        op.stopCount = count;
        int i = 0;
        for (double factor : factors)
            op.stops[std::size_t(i++)] = factor * a;
    }

    // The gradient is a circle around `centre` even where `rect` is flatter. A pool is 0.7 as high
    // as it is wide, so its top and bottom edges cut the falloff at 0.7 of the radius.
    void addRadialEllipse(LightingPass pass, const Resolved& f, std::int64_t head, QRectF rect, QPointF centre,
                          double from, double to, QColor c, double a, std::initializer_list<double> factors,
                          int count) {
        LightingDrawOp op;
        op.pass = pass;
        op.shape = LightingShape::ellipse;
        op.fixtureId = f.id;
        op.headIndex = head;
        op.rect = rect;
        op.gradient = LightingGradient::radial;
        op.gradientStart = centre;
        op.startRadius = from;
        op.endRadius = to;
        op.color = c;
        setStops(op, a, factors, count);
        ops.push_back(std::move(op));
    }

    void singlePool(const Resolved& f, double direction, double reach) {
        const auto& s = *f.state;
        if (!s.isEmitting())
            return;
        const double a = double(s.intensity) * 0.4 * gate(s);
        if (!(a > 0.01))
            return;
        const QPointF q = f.point + 0.85 * reach * unit(direction);
        // The pool widens with the beam. With m_ = 600, a reach of 240 and a 30 degree beam,
        // tan(15) * 240 * 1.2 gives about 77; a very narrow beam is held at 0.04 * 600 = 24, so it
        // still leaves a visible spot.
        const double radius =
            std::max(std::tan(s.beamAngle / 2.0 * std::numbers::pi / 180.0) * reach * 1.2, 0.04 * m_);
        addRadialEllipse(LightingPass::pool, f, -1,
                         QRectF(q.x() - radius, q.y() - 0.7 * radius, 2 * radius, 1.4 * radius), q, 0, radius,
                         color(s), a, {1.0, 0.5, 0.15, 0.0}, 4);
    }

    // `half` is the opening to each side of `direction`, in degrees. The caller must still set
    // gradient and stops through the returned reference, and do so before anything else is
    // appended to ops.
    LightingDrawOp& addTriangle(LightingPass pass, const Resolved& f, std::int64_t head, double direction,
                                double length, double half, QColor c, double a) {
        LightingDrawOp op;
        op.pass = pass;
        op.shape = LightingShape::triangle;
        op.fixtureId = f.id;
        op.headIndex = head;
        op.points = {f.point, f.point + length * unit(direction - half), f.point + length * unit(direction + half)};
        op.color = c;
        op.strength = a;
        ops.push_back(std::move(op));
        return ops.back();
    }

    // The single-emitter fan of the other categories: 0.4 M long, radial from 5 points.
    void fixedReachTriangle(LightingPass pass, const Resolved& f, double half, double a,
                            std::initializer_list<double> factors) {
        const double reach = 0.4 * m_;
        LightingDrawOp& op = addTriangle(pass, f, -1, f.rotation - 90.0, reach, half, color(*f.state), a);
        op.gradient = LightingGradient::radial;
        op.gradientStart = f.point;
        op.startRadius = 5;
        op.endRadius = reach;
        setStops(op, a, factors, 3);
    }

    // The strength is a plain 1 because a figure's opacities come from the stroke table, not from
    // the fixture's intensity.
    void addFigure(const Resolved& f, std::int64_t head, QPainterPath path, QColor c, bool headFigure) {
        LightingDrawOp op;
        op.pass = LightingPass::beam;
        op.shape = LightingShape::laserFigure;
        op.fixtureId = f.id;
        op.headIndex = head;
        op.figure = std::move(path);
        op.color = c;
        op.strength = 1;
        op.headFigure = headFigure;
        ops.push_back(std::move(op));
    }

    QSizeF size_;
    double time_;
    double m_;
};

// Planned opacities can exceed 1 in haze, and setAlphaF accepts only 0 to 1.
QColor withOpacity(QColor c, double opacity) {
    c.setAlphaF(float(std::clamp(opacity, 0.0, 1.0)));
    return c;
}

// All stops share one colour and differ only in alpha.
QBrush gradientBrush(const LightingDrawOp& op) {
    auto fill = [&](QGradient& gradient) {
        const int n = op.stopCount;
        // Three stops land at 0, 0.5 and 1. A single stop goes to 0, which avoids dividing by n -
        // 1 = 0.
        for (int i = 0; i < n; ++i)
            gradient.setColorAt(n == 1 ? 0.0 : double(i) / double(n - 1), withOpacity(op.color, op.stops[std::size_t(i)]));
    };
    if (op.gradient == LightingGradient::linear) {
        QLinearGradient gradient(op.gradientStart, op.gradientEnd);
        fill(gradient);
        return QBrush(gradient);
    }
    // The outer circle comes first and the focal circle last. The first stop therefore holds out
    // to startRadius, and the fading runs from there to endRadius.
    QRadialGradient gradient(op.gradientStart, op.endRadius, op.gradientStart, op.startRadius);
    fill(gradient);
    return QBrush(gradient);
}

// The four strokes of a figure: two glows, the core and the white centre.
std::span<const FigureStroke> figureStrokes(const LightingDrawOp& op) {
    // The entries are opacity, width and whether the stroke is white. StageLightingPainter draws
    // the first three softly and the fourth crisply, so the white centre must stay last. The
    // tables are static because the returned span only points at them.
    static constexpr FigureStroke single[] = {{0.2, 12, false}, {0.5, 4, false}, {0.95, 2, false}, {0.4, 1, true}};
    static constexpr FigureStroke head[] = {{0.2, 8, false}, {0.5, 3, false}, {0.95, 1.5, false}, {0.3, 0.75, true}};
    return op.headFigure ? std::span<const FigureStroke>(head) : std::span<const FigureStroke>(single);
}

// Strokes `from` to `to` of the figure's four.
void strokeFigure(QPainter& painter, const LightingDrawOp& op, int from = 0, int to = 4) {
    // drawPath would otherwise also fill the figure with the brush left by an earlier shape.
    painter.setBrush(Qt::NoBrush);
    const auto strokes = figureStrokes(op);
    for (int i = from; i < to; ++i) {
        const FigureStroke& stroke = strokes[std::size_t(i)];
        QPen pen(withOpacity(stroke.white ? QColor(Qt::white) : op.color, stroke.opacity));
        pen.setWidthF(stroke.width);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::MiterJoin);
        pen.setMiterLimit(10);
        painter.setPen(pen);
        painter.drawPath(op.figure);
    }
}

}  // namespace

// Gives an empty plan when an input is missing or the canvas has no area; the negated comparisons
// catch a NaN size too.
std::vector<LightingDrawOp> planLighting(const StageLightingInputs& inputs, QSizeF size, double time) {
    if (!inputs.snapshot || !inputs.fixtures || !inputs.positions || !inputs.profiles || !(size.width() > 0) ||
        !(size.height() > 0))
        return {};
    std::vector<Resolved> resolved;
    resolved.reserve(inputs.fixtures->size());
    for (const PatchedFixturePtr& fixture : *inputs.fixtures) {
        if (!fixture || !fixture->isEnabled())
            continue;
        const FixtureVisualizationState* state = inputs.snapshot->state(fixture->id());
        if (!state)
            continue;
        const auto position = inputs.positions->find(fixture->id());
        if (position == inputs.positions->end())
            continue;
        std::optional<FixtureCategory> category;
        // A mode changes channels and heads, never the category, so the profile's own serves.
        if (auto profile = inputs.profiles->find(fixture->profileId()); profile != inputs.profiles->end())
            category = profile->second.category;
        // Positions are fractions of the canvas, so x = 0.25 on a width of 800 becomes 200.
        resolved.push_back({&fixture->id(), state,
                            QPointF(position->second.x * size.width(), position->second.y * size.height()),
                            position->second.rotation, category});
    }

    Planner planner(size, time);
    // Room for every op at once: an op is large, and regrowing moved each several times.
    std::size_t most = 0;
    for (const Resolved& f : resolved)
        most += 4 + (f.state->headStates ? 2 * f.state->headStates->size() : 0);
    planner.ops.reserve(most);
    // The stronger of the two counts, not their sum: haze 0.5 with smoke 0.2 gives 0.5 and a boost
    // of 1.3.
    const float atmosphere = std::max(inputs.hazeLevel, inputs.smokeLevel);
    const double boost = 1.0 + 0.6 * double(atmosphere);
    // One loop for each pass, not one for each fixture: beams are painted over what lies below, so
    // a single loop would let one fixture's beam cover the glow of those before it.
    for (const Resolved& f : resolved)
        planner.glow(f);
    for (const Resolved& f : resolved)
        if (f.category)
            planner.pool(f, *f.category);
    for (const Resolved& f : resolved)
        if (f.category)
            planner.beam(f, *f.category, boost);
    if (atmosphere > 0.3f) {
        // Grows from the 0.3 threshold: 0.5 gives 0.04, while 0.34 gives 0.008 and is dropped, so
        // halos really begin just above 0.35.
        const double strength = double(atmosphere - 0.3f) * 0.2;
        if (strength > 0.01)
            for (const Resolved& f : resolved)
                if (f.category)
                    planner.halo(f, *f.category, strength);
    }
    // ops is a member of a local object, so without the move the whole list would be copied.
    return std::move(planner.ops);
}

namespace {

// The figure range picks strokes of laser figures and has no effect on other shapes.
void paintOne(QPainter& painter, const LightingDrawOp& op, int figureFrom, int figureTo) {
    // Glows, pools and halos add their light to what is there; beams are laid over it.
    painter.setCompositionMode(op.pass == LightingPass::beam ? QPainter::CompositionMode_SourceOver
                                                             : QPainter::CompositionMode_Plus);
    switch (op.shape) {
    case LightingShape::ellipse:
        // A gradient without an outer radius has nothing to spread over.
        if (!(op.endRadius > 0))
            break;
        painter.setPen(Qt::NoPen);
        painter.setBrush(gradientBrush(op));
        painter.drawEllipse(op.rect);
        break;
    case LightingShape::triangle: {
        QPainterPath path;
        path.setFillRule(Qt::WindingFill);
        path.moveTo(op.points[0]);
        path.lineTo(op.points[1]);
        path.lineTo(op.points[2]);
        path.closeSubpath();
        painter.setPen(Qt::NoPen);
        painter.setBrush(gradientBrush(op));
        painter.drawPath(path);
        break;
    }
    case LightingShape::line: {
        // A line has no gradient: its one stop is the opacity of the whole stroke.
        QPen pen(withOpacity(op.color, op.stops[0]));
        pen.setWidthF(op.lineWidth);
        painter.setPen(pen);
        painter.drawLine(op.points[0], op.points[1]);
        break;
    }
    case LightingShape::laserFigure:
        strokeFigure(painter, op, figureFrom, figureTo);
        break;
    }
}

}  // namespace

// The direct path: every shape and all four figure strokes at the painter's own resolution, on the
// calling thread. save and restore give the caller its pen, brush and blend mode back.
void paintLighting(QPainter& painter, const std::vector<LightingDrawOp>& ops) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    for (const LightingDrawOp& op : ops)
        paintOne(painter, op, 0, 4);
    painter.restore();
}

// Each output pixel mixes the two nearest soft pixels in each direction at 191:65 or 193:63
// (Qt's 8-bit weights for samples a quarter pixel off), edges clamped, the vertical mix
// truncated first.
#if defined(__x86_64__) && defined(__GNUC__)
// Eight output pixels a step of the horizontal mix below, the same arithmetic; returns the
// columns done.
__attribute__((target("avx2"))) static int mixColumnsAvx2(const std::uint32_t* rb, const std::uint32_t* ag,
                                                           std::uint32_t* row, int columns) {
    // A pixel is two 16-bit halves, so each weight appears twice. Even output columns take 65
    // parts from the left and 191 from the right, odd ones 193 and 63.
    const __m256i wl = _mm256_setr_epi16(65, 65, 193, 193, 65, 65, 193, 193, 65, 65, 193, 193, 65, 65, 193, 193);
    const __m256i wr = _mm256_setr_epi16(191, 191, 63, 63, 191, 191, 63, 63, 191, 191, 63, 63, 191, 191, 63, 63);
    const __m256i high = _mm256_set1_epi32(int(0xff00ff00u));
    int o = 0;
    // The loads reach from entry o - 1 to entry o + 8, which is why the callers' rows need a
    // filled entry before the first column and one after the last.
    for (; o + 8 <= columns; o += 8) {
        const __m256i rl = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rb + o - 1));
        const __m256i rr = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rb + o + 1));
        const __m256i gl = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ag + o - 1));
        const __m256i gr = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ag + o + 1));
        // The weights add up to 256, so the largest sum is 255 * 256 = 65280 and fits 16 bits.
        // Red-blue is shifted down to the low bytes while alpha-green stays in the high bytes,
        // ready to be joined by a plain OR.
        const __m256i r = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(rl, wl), _mm256_mullo_epi16(rr, wr)), 8);
        const __m256i g = _mm256_and_si256(_mm256_add_epi16(_mm256_mullo_epi16(gl, wl), _mm256_mullo_epi16(gr, wr)), high);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + o), _mm256_or_si256(r, g));
    }
    // A multiple of 8; the caller's narrower loops finish the row.
    return o;
}
#endif

// Writes output rows `top` up to but not including `bottom`. `out` is the start of the whole
// output, which must be exactly twice the soft image in both directions. It only reads the soft
// image, so bands can run side by side.
void scaleUpTwice(const QImage& soft, std::uint32_t* out, std::ptrdiff_t outStride, int top, int bottom) {
    const int width = soft.width();
    const int height = soft.height();
    // constBits, unlike bits, never detaches, so threads can read one shared image.
    const auto* pixels = reinterpret_cast<const std::uint32_t*>(soft.constBits());
    // In pixels, not bytes, as is outStride.
    const std::ptrdiff_t stride = soft.bytesPerLine() / 4;
    // The vertical mix per soft column, red-blue and alpha-green at 8 bits in 16-bit halves,
    // each column twice (so four outputs read two plain runs), one clamped column each side.
    thread_local std::vector<std::uint32_t> rbRow, agRow;
    rbRow.resize(std::size_t(2 * width + 8));
    agRow.resize(std::size_t(2 * width + 8));
    // Starting two entries in makes the indices -1 and -2 valid for the left edge.
    std::uint32_t* rb = rbRow.data() + 2;
    std::uint32_t* ag = agRow.data() + 2;
    for (int y = top; y < bottom; ++y) {
        // Output row y samples soft row y / 2 - 0.25: rows k - 1 and k for an even y = 2k,
        // rows k and k + 1 for an odd one.
        const int k = y / 2;
        const bool even = y % 2 == 0;
        // Output row 4 takes 191 parts of soft row 2 and 65 of row 1; row 5 takes 193 of row 2 and
        // 63 of row 3.
        const std::uint32_t nearWeight = even ? 191 : 193;
        const std::uint32_t farWeight = 256 - nearWeight;
        const std::uint32_t* a = pixels + std::ptrdiff_t(std::min(k, height - 1)) * stride;
        // At the edges the clamp picks the same row again: output row 0 would need soft row -1 and
        // mixes row 0 with itself.
        const std::uint32_t* b = pixels + std::ptrdiff_t(std::clamp(even ? k - 1 : k + 1, 0, height - 1)) * stride;
        int x = 0;
#if defined(__SSE2__)
        const __m128i mask = _mm_set1_epi32(0x00ff00ff);
        const __m128i wn = _mm_set1_epi16(short(nearWeight));
        const __m128i wf = _mm_set1_epi16(short(farWeight));
        for (; x + 4 <= width; x += 4) {
            const __m128i pa = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x));
            const __m128i pb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x));
            const __m128i r = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_and_si128(pa, mask), wn),
                                                           _mm_mullo_epi16(_mm_and_si128(pb, mask), wf)),
                                             8);
            // The shift brings alpha and green down to where red and blue sit after masking, so
            // both halves go through the same sums.
            const __m128i g = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_srli_epi16(pa, 8), wn),
                                                           _mm_mullo_epi16(_mm_srli_epi16(pb, 8), wf)),
                                             8);
            // Unpacking a register with itself doubles each pixel: columns 0 and 1 become 0, 0, 1,
            // 1.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(rb + 2 * x), _mm_unpacklo_epi32(r, r));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(rb + 2 * x + 4), _mm_unpackhi_epi32(r, r));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(ag + 2 * x), _mm_unpacklo_epi32(g, g));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(ag + 2 * x + 4), _mm_unpackhi_epi32(g, g));
        }
#endif
        // Takes the columns left over from the steps of four, or all of them without SSE2. The two
        // channels in a word cannot spill into each other, since each sum stays at or below 65280.
        for (; x < width; ++x) {
            rb[2 * x] = rb[2 * x + 1] = (((a[x] & 0xff00ffu) * nearWeight + (b[x] & 0xff00ffu) * farWeight) >> 8) & 0xff00ffu;
            ag[2 * x] = ag[2 * x + 1] =
                ((((a[x] >> 8) & 0xff00ffu) * nearWeight + ((b[x] >> 8) & 0xff00ffu) * farWeight) >> 8) & 0xff00ffu;
        }
        // Repeats the edge columns, so the first and last output columns mix the edge pixel with
        // itself.
        rb[-2] = rb[-1] = rb[0];
        ag[-2] = ag[-1] = ag[0];
        rb[2 * width] = rb[2 * width + 1] = rb[2 * width - 1];
        ag[2 * width] = ag[2 * width + 1] = ag[2 * width - 1];

        // Output column 2j mixes soft columns j - 1 and j at 65:191, column 2j + 1 columns j
        // and j + 1 at 193:63: over the doubled runs, column x mixes entries x - 1 and x + 1.
        std::uint32_t* row = out + std::ptrdiff_t(y) * outStride;
        int o = 0;
#if defined(__x86_64__) && defined(__GNUC__)
        // Asked at run time, because mixColumnsAvx2 is built for AVX2 whatever the rest of the
        // program targets.
        if (SoftLightRasterizer::hasAvx2())
            o = mixColumnsAvx2(rb, ag, row, 2 * width);
#endif
#if defined(__SSE2__)
        const __m128i wl = _mm_setr_epi16(65, 65, 193, 193, 65, 65, 193, 193);
        const __m128i wr = _mm_setr_epi16(191, 191, 63, 63, 191, 191, 63, 63);
        const __m128i high = _mm_set1_epi32(int(0xff00ff00u));
        // Continues from wherever the wider step stopped, or from 0.
        for (; o + 4 <= 2 * width; o += 4) {
            const auto at = [](const std::uint32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
            const __m128i r = _mm_srli_epi16(
                _mm_add_epi16(_mm_mullo_epi16(at(rb + o - 1), wl), _mm_mullo_epi16(at(rb + o + 1), wr)), 8);
            const __m128i g =
                _mm_and_si128(_mm_add_epi16(_mm_mullo_epi16(at(ag + o - 1), wl), _mm_mullo_epi16(at(ag + o + 1), wr)), high);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + o), _mm_or_si128(r, g));
        }
#endif
        for (; o < 2 * width; ++o) {
            // Column 4 mixes entries 3 and 5, which are soft columns 1 and 2, at 65:191; column 5
            // mixes entries 4 and 6, soft columns 2 and 3, at 193:63.
            const std::uint32_t left = o % 2 == 0 ? 65 : 193;
            const std::uint32_t right = 256 - left;
            row[o] = (((rb[o - 1] * left + rb[o + 1] * right) >> 8) & 0xff00ffu) |
                     ((ag[o - 1] * left + ag[o + 1] * right) & 0xff00ff00u);
        }
    }
}

// What the painter keeps from one frame to the next, so that layers, batches, scratch space and
// threads are reused. One frame at a time may use it.
struct StageLightingPainter::Frame {
    // A layer and its row bands: views of its pixels for the threads, rebuilt whenever its pixel
    // memory moves (a new size, or a detach).
    struct BandedLayer {
        QImage image;
        const uchar* madeFor = nullptr;  // the pixels and size the views were made for
        QSize madeSize;
        std::vector<QImage> views;  // one per band, read-only over the whole layer
        std::vector<QImage> bands;  // one per band, writable over the band's rows

        // bits() detaches a shared image, so the pointer is fetched once before the threads start
        // and then handed to them.
        std::uint32_t* pixels() { return reinterpret_cast<std::uint32_t*>(image.bits()); }
        std::ptrdiff_t stride() const { return image.bytesPerLine() / 4; }

        // Resizes to `size` if needed and makes the per-band views of `count` bands if asked.
        void prepare(QSize size, int count, bool withViews, bool withBands) {
            // A new image has undefined pixels and is not cleared here: the soft layer is filled
            // by its user, and the frame layer is wholly overwritten.
            if (image.size() != size)
                image = QImage(size, QImage::Format_ARGB32_Premultiplied);
            uchar* bits = image.bits();
            // A new image may get the old one's memory back: the size counts too.
            if (bits == madeFor && size == madeSize && int(views.size()) == (withViews ? count : 0) &&
                int(bands.size()) == (withBands ? count : 0))
                return;
            madeFor = bits;
            madeSize = size;
            views.clear();
            bands.clear();
            // The views and bands borrow the memory without owning it, so they must be remade
            // before use whenever the image gets other pixels.
            for (int i = 0; i < count; ++i) {
                if (withViews)
                    views.emplace_back(static_cast<const uchar*>(bits), size.width(), size.height(), image.bytesPerLine(),
                                       QImage::Format_ARGB32_Premultiplied);
                if (withBands) {
                    const auto [top, bottom] = rows(i, count);
                    // With fewer rows than bands some bands are empty. They still get an image of
                    // one row, since a QImage cannot have none, and the drawing skips them.
                    bands.emplace_back(bits + std::ptrdiff_t(top) * image.bytesPerLine(), size.width(),
                                       std::max(1, bottom - top), image.bytesPerLine(), QImage::Format_ARGB32_Premultiplied);
                }
            }
        }
        // Each band ends where the next begins, so every row belongs to exactly one. With 100 rows
        // in 16 bands the first covers 0 to 6, the next 6 to 12 and the last 93 to 100. The
        // product is taken in 64 bits so that it cannot overflow.
        std::pair<int, int> rows(int band, int count) const {
            const int height = image.height();
            return {int(std::int64_t(height) * band / count), int(std::int64_t(height) * (band + 1) / count)};
        }
    };

    explicit Frame(int workers) : workers(std::max(0, workers)) {
        // Several bands a thread, so a thread the system is slow to run holds up little, and
        // at least 16 even on one, so a band's rows stay in the cache while every shape is
        // laid on them.
        bandCount = std::min(32, std::max(16, (this->workers + 1) * 4));
        scratch.resize(std::size_t(bandCount));
    }

    // The threads start with the first frame: a canvas that is never shown has none.
    template <class Task>
    void run(int count, Task& task) {
        if (!pool)
            pool = std::make_unique<BandWorkerPool>(workers);
        // The tasks capture locals of their callers by reference, so this must not return before
        // the last of them has finished.
        pool->run(count, task);
    }

    int workers;
    std::unique_ptr<BandWorkerPool> pool;
    int bandCount;
    SoftLightRasterizer rasterizer;
    SoftLightRasterizer::Batch softShapes;
    SoftLightRasterizer::Batch crispShapes;
    std::vector<SoftLightRasterizer::Scratch> scratch;  // one per band
    BandedLayer soft;
    BandedLayer frame;

    // Flattens the figures of the soft batch, and of the crisp one with `crispToo`, across the
    // threads.
    void flattenFigures(bool crispToo) {
        // Beam lines come flat: no threads woken for nothing.
        if (softShapes.flattened() && (!crispToo || crispShapes.flattened()))
            return;
        // One run of indices serves both batches: with 5 soft figures, index 6 is figure 1 of the
        // crisp batch. Each task works on a different figure.
        const int softFigures = softShapes.figureCount();
        auto task = [&](int figure) {
            if (figure < softFigures)
                SoftLightRasterizer::flattenFigure(softShapes, figure);
            else
                SoftLightRasterizer::flattenFigure(crispShapes, figure - softFigures);
        };
        run(softFigures + (crispToo ? crispShapes.figureCount() : 0), task);
    }

    // Lays `batch` on `layer` by bands across the threads; its figures are flattened.
    void drawBands(SoftLightRasterizer::Batch& batch, BandedLayer& layer) {
        if (batch.empty())
            return;
        // Taken before the threads start, as a detach in the middle would leave them writing to
        // different memory.
        std::uint32_t* pixels = layer.pixels();
        const std::ptrdiff_t stride = layer.stride();
        auto task = [&](int band) {
            const auto [top, bottom] = layer.rows(band, bandCount);
            // Each band has its own rows and its own scratch, so the threads need no lock.
            SoftLightRasterizer::paintRows(batch, pixels, stride, top, bottom, scratch[std::size_t(band)]);
        };
        run(bandCount, task);
    }
};

// A scale of 1 or more turns the reduced layer off and everything is painted directly. A negative
// worker count lets the machine decide; 0 is kept as it is.
StageLightingPainter::StageLightingPainter(double softScale, int workers)
    : softScale_(std::clamp(softScale, 0.05, 1.0)),
      frame_(std::make_unique<Frame>(workers < 0 ? BandWorkerPool::workersForThisMachine(1) : workers)) {}

// Defined here because the unique_ptr can delete a Frame only where its definition is known.
StageLightingPainter::~StageLightingPainter() = default;

void StageLightingPainter::paint(QPainter& target, const std::vector<LightingDrawOp>& ops, QSizeF size) {
    if (softScale_ >= 1.0) {
        paintLighting(target, ops);
        return;
    }
    QImage& frame = frame_->frame.image;
    // The image is drawn at the device's own pixel ratio, so placing it at the origin covers
    // `size` without another scaling.
    make(frame, ops, size, target.device() ? target.device()->devicePixelRatioF() : 1.0);
    target.save();
    target.setCompositionMode(QPainter::CompositionMode_SourceOver);
    target.drawImage(QPointF(0, 0), frame);
    target.restore();
}

// Draws into the caller's image at the ratio that image already has, and replaces the image if its
// size or format does not fit.
void StageLightingPainter::paint(QImage& frame, const std::vector<LightingDrawOp>& ops, QSizeF size) {
    make(frame, ops, size, frame.devicePixelRatio());
}

// `size` is in points and is rounded up to whole pixels: a width of 333.4 at a ratio of 1.5 is
// 500.1 and becomes 501.
void StageLightingPainter::make(QImage& frame, const std::vector<LightingDrawOp>& ops, QSizeF size, qreal dpr) {
    Frame& f = *frame_;
    const QSize framePixels(std::max(1, int(std::ceil(size.width() * dpr))),
                            std::max(1, int(std::ceil(size.height() * dpr))));
    if (frame.size() != framePixels || frame.format() != QImage::Format_ARGB32_Premultiplied)
        frame = QImage(framePixels, QImage::Format_ARGB32_Premultiplied);
    frame.setDevicePixelRatio(dpr);
    if (softScale_ >= 1.0) {
        // Needed only on this path, where shapes are blended onto the image; the banded path
        // overwrites every pixel.
        frame.fill(Qt::transparent);
        QPainter painter(&frame);
        paintLighting(painter, ops);
        return;
    }
    // The bands are views of the frame layer's pixels: it lends the caller's image its place
    // for the call (the views are remade only when the pixels move).
    const bool borrowed = &frame != &f.frame.image;
    if (borrowed)
        std::swap(frame, f.frame.image);
    // Nothing may return between the two swaps, or the caller would be left holding the painter's
    // old layer.
    draw(ops, size, dpr, framePixels);
    if (borrowed)
        std::swap(frame, f.frame.image);
}

void StageLightingPainter::draw(const std::vector<LightingDrawOp>& ops, QSizeF size, qreal dpr, QSize framePixels) {
    Frame& f = *frame_;
    // Pixels of the soft layer per point: a ratio of 2 with a soft scale of 0.5 gives 1.
    const double scale = dpr * softScale_;
    const QSize softPixels(std::max(1, int(std::ceil(size.width() * scale))),
                           std::max(1, int(std::ceil(size.height() * scale))));
    f.rasterizer.trim();
    f.soft.prepare(softPixels, f.bandCount, true, false);
    // The shapes are blended onto the layer, so last frame's light has to go first.
    f.soft.image.fill(Qt::transparent);
    // Gradient shapes and figures are resolved here and drawn by bands; a painter opens only
    // for what the rasterizer does not fill (shapes without a gradient, which plans do not
    // make today), after the shapes before it are drawn, so order holds.
    f.rasterizer.begin(f.softShapes, softPixels, scale);
    for (const LightingDrawOp& op : ops) {
        if (op.shape == LightingShape::laserFigure) {
            // Only the two glows and the coloured core go into the soft layer; the white centre
            // follows in the crisp batch.
            f.rasterizer.addFigure(f.softShapes, op.figure, op.color, figureStrokes(op).first(3));
        } else if (op.shape != LightingShape::line && !f.rasterizer.add(f.softShapes, op)) {
            // What is batched so far has to reach the layer before the painter adds its shape.
            // drawBands expects flattened figures, so the order is flatten, draw, then begin an
            // empty batch.
            f.flattenFigures(false);
            f.drawBands(f.softShapes, f.soft);
            f.rasterizer.begin(f.softShapes, softPixels, scale);
            QPainter soft(&f.soft.image);
            soft.setRenderHint(QPainter::Antialiasing, true);
            soft.scale(scale, scale);
            paintOne(soft, op, 0, 3);
        }
    }

    // The full-resolution frame's crisp lines, flattened with the soft figures.
    f.rasterizer.begin(f.crispShapes, framePixels, dpr);
    // A second walk over the same ops picks out what needs full resolution: the core lines of
    // moving heads and the white centre of each laser figure.
    for (const LightingDrawOp& op : ops) {
        if (op.shape == LightingShape::line) {
            f.rasterizer.addLine(f.crispShapes, op.points[0], op.points[1], op.color,
                                 FigureStroke{op.stops[0], op.lineWidth, false});
        } else if (op.shape == LightingShape::laserFigure) {
            f.rasterizer.addFigure(f.crispShapes, op.figure, op.color, figureStrokes(op).subspan(3));
        }
    }
    // Must come before both batches are painted, as the bands only read figures that are already
    // flat.
    f.flattenFigures(true);
    f.drawBands(f.softShapes, f.soft);
    // A painter may have moved the pixels (it never should); the views must follow.
    f.soft.prepare(softPixels, f.bandCount, true, false);

    // The soft light scaled up smoothly, then the crisp lines, by bands again (the scale-up of
    // a band reads the soft rows about it, all drawn by now).
    f.frame.prepare(framePixels, f.bandCount, false, true);
    // Fetched after prepare, which may have replaced the image.
    std::uint32_t* framePixelData = f.frame.pixels();
    const std::ptrdiff_t frameStride = f.frame.stride();
    auto frameBand = [&](int band) {
        const auto [top, bottom] = f.frame.rows(band, f.bandCount);
        if (top >= bottom)
            return;
        // Rounding up can break the exact ratio: at half scale a frame 401 wide has a soft layer
        // of 201, and twice that is 402, so the painter scales it instead.
        if (framePixels == 2 * f.soft.image.size()) {
            scaleUpTwice(f.soft.image, framePixelData, frameStride, top, bottom);
        } else {
            QPainter painter(&f.frame.bands[std::size_t(band)]);
            // Source replaces the old pixels, alpha included, so the frame layer needs no
            // clearing.
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
            // Row 0 of the band's image is row `top` of the frame. Drawing the whole frame shifted
            // up by `top` gives every band the same mapping, so the bands meet without a seam.
            painter.drawImage(QRectF(QPointF(0, -top), QSizeF(framePixels)), f.soft.views[std::size_t(band)]);
        }
        // Laid on after the scale-up of the same rows, which would otherwise overwrite the lines.
        if (!f.crispShapes.empty())
            SoftLightRasterizer::paintRows(f.crispShapes, framePixelData, frameStride, top, bottom,
                                           f.scratch[std::size_t(band)]);
    };
    f.run(f.bandCount, frameBand);
}

// Plans and paints in one call, on the calling thread and without the reduced layer.
void drawLighting(QPainter& painter, const StageLightingInputs& inputs, QSizeF size, double time) {
    paintLighting(painter, planLighting(inputs, size, time));
}

}  // namespace velumbra

#include "stage/layout/ui/soft_light_rasterizer.h"

#include "stage/layout/ui/stage_lighting_renderer.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace velumbra {
namespace {

constexpr QSize kImage(240, 160);

// Over a part-covered background, so that both blends show.
QImage background() {
    QImage image(kImage, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.fillRect(QRect(0, 0, kImage.width() / 2, kImage.height()), QColor(40, 80, 120, 128));
    return image;
}

struct Difference {
    double offShare = 0;  // share of the lit pixels more than 8 levels off in some channel
    int worst = 0;
    double lightRatio = 1;  // summed alpha over the reference's
};

Difference compare(const QImage& actual, const QImage& expected, QImage base = background()) {
    Difference result;
    long lit = 0;
    long off = 0;
    double actualLight = 0;
    double expectedLight = 0;
    for (int y = 0; y < actual.height(); ++y)
        for (int x = 0; x < actual.width(); ++x) {
            const QRgb a = actual.pixel(x, y);
            const QRgb e = expected.pixel(x, y);
            if (e == base.pixel(x, y) && a == e)
                continue;
            ++lit;
            const int worst = std::max({std::abs(qRed(a) - qRed(e)), std::abs(qGreen(a) - qGreen(e)),
                                        std::abs(qBlue(a) - qBlue(e)), std::abs(qAlpha(a) - qAlpha(e))});
            result.worst = std::max(result.worst, worst);
            off += worst > 8 ? 1 : 0;
            actualLight += qAlpha(a) + qRed(a) + qGreen(a) + qBlue(a);
            expectedLight += qAlpha(e) + qRed(e) + qGreen(e) + qBlue(e);
        }
    result.offShare = lit ? double(off) / double(lit) : 0;
    result.lightRatio = expectedLight > 0 ? actualLight / expectedLight : 1;
    return result;
}

// Four-by-four cell averages: thin lines antialiased a little differently spread the same light
// over neighbouring pixels.
QImage cells(const QImage& image) {
    QImage result(image.width() / 4, image.height() / 4, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < result.height(); ++y)
        for (int x = 0; x < result.width(); ++x) {
            int sum[4] = {0, 0, 0, 0};
            for (int j = 0; j < 4; ++j)
                for (int i = 0; i < 4; ++i) {
                    const QRgb p = image.pixel(4 * x + i, 4 * y + j);
                    sum[0] += qRed(p);
                    sum[1] += qGreen(p);
                    sum[2] += qBlue(p);
                    sum[3] += qAlpha(p);
                }
            result.setPixel(x, y, qRgba((sum[0] + 8) / 16, (sum[1] + 8) / 16, (sum[2] + 8) / 16, (sum[3] + 8) / 16));
        }
    return result;
}

LightingDrawOp ellipse(LightingPass pass, QRectF rect, double radius, QColor color, std::initializer_list<double> stops) {
    LightingDrawOp op;
    op.pass = pass;
    op.shape = LightingShape::ellipse;
    op.rect = rect;
    op.gradient = LightingGradient::radial;
    op.gradientStart = rect.center();
    op.endRadius = radius;
    op.color = color;
    for (double stop : stops)
        op.stops[std::size_t(op.stopCount++)] = stop;
    return op;
}

LightingDrawOp triangle(LightingPass pass, QPointF apex, double direction, double length, double half,
                        LightingGradient gradient, QColor color, std::initializer_list<double> stops) {
    const auto at = [&](double degrees) {
        const double radians = degrees * std::numbers::pi / 180;
        return apex + length * QPointF(std::cos(radians), std::sin(radians));
    };
    LightingDrawOp op;
    op.pass = pass;
    op.shape = LightingShape::triangle;
    op.points = {apex, at(direction - half), at(direction + half)};
    op.gradient = gradient;
    op.gradientStart = apex;
    op.gradientEnd = at(direction);
    op.startRadius = gradient == LightingGradient::radial ? 5 : 0;
    op.endRadius = length;
    op.color = color;
    for (double stop : stops)
        op.stops[std::size_t(op.stopCount++)] = stop;
    return op;
}

struct FillCase {
    const char* name;
    LightingDrawOp op;
};

TEST(SoftLightRasterizer, FillsLikeThePainterForEveryShapeAndBlend) {
    const FillCase cases[] = {
        {"glow", ellipse(LightingPass::glow, QRectF(60, 20, 120, 120), 60, QColor(255, 120, 0), {0.6, 0.24, 0})},
        // The pool's ellipse is flatter than its gradient, so its top and bottom are hard edges.
        {"pool", ellipse(LightingPass::pool, QRectF(70, 45, 100, 70), 50, QColor(90, 255, 30), {0.8, 0.4, 0.12, 0})},
        {"strobe", ellipse(LightingPass::beam, QRectF(80, 40, 80, 80), 40, QColor(Qt::white), {0.9, 0.5, 0})},
        // Stops above one clamp, as opacities do.
        {"fan", triangle(LightingPass::beam, QPointF(30, 130), -30, 200, 12, LightingGradient::radial,
                         QColor(0, 200, 255), {1.1, 0.55, 0})},
        {"moving head", triangle(LightingPass::beam, QPointF(200, 20), 150, 180, 9, LightingGradient::linear,
                                 QColor(255, 0, 180), {0.72, 0.48, 0.16, 0})},
        {"halo", triangle(LightingPass::halo, QPointF(120, 150), -90, 140, 27, LightingGradient::radial,
                          QColor(255, 255, 0), {0.3, 0.09, 0})},
    };
    for (const FillCase& c : cases) {
        QImage expected = background();
        {
            QPainter painter(&expected);
            paintLighting(painter, {c.op});
        }
        QImage actual = background();
        SoftLightRasterizer rasterizer;
        ASSERT_TRUE(rasterizer.fill(actual, c.op, 1.0)) << c.name;
        const Difference d = compare(actual, expected);
        EXPECT_LT(d.offShare, 0.02) << c.name;
        EXPECT_LE(d.worst, 40) << c.name;
        EXPECT_NEAR(d.lightRatio, 1.0, 0.02) << c.name;
    }
}

TEST(SoftLightRasterizer, ScalesAndLeavesOtherShapesToThePainter) {
    const LightingDrawOp glow = ellipse(LightingPass::glow, QRectF(120, 40, 240, 240), 120, QColor(255, 0, 0), {1, 0.4, 0});
    QImage half(kImage, QImage::Format_ARGB32_Premultiplied);
    half.fill(Qt::transparent);
    SoftLightRasterizer rasterizer;
    ASSERT_TRUE(rasterizer.fill(half, glow, 0.5));
    EXPECT_NEAR(qRed(half.pixel(120, 80)), 255, 6);  // the centre lands halved
    EXPECT_EQ(qAlpha(half.pixel(120, 80 - 61)), 0);
    EXPECT_GT(qAlpha(half.pixel(120, 80 - 50)), 0);

    LightingDrawOp line;
    line.shape = LightingShape::line;
    line.pass = LightingPass::beam;
    EXPECT_FALSE(rasterizer.fill(half, line, 1.0));
    LightingDrawOp flat = glow;
    flat.gradient = LightingGradient::none;
    EXPECT_FALSE(rasterizer.fill(half, flat, 1.0));
    // An ellipse far larger than the image is left to the painter rather than made a sprite.
    LightingDrawOp vast = glow;
    vast.rect = QRectF(-1e9, -1e9, 2e9, 2e9);
    vast.gradientStart = vast.rect.center();
    vast.endRadius = 1e9;
    EXPECT_FALSE(rasterizer.fill(half, vast, 1.0));
    // Nothing to draw still counts as drawn.
    LightingDrawOp dark = glow;
    dark.stops = {0, 0, 0, 0};
    EXPECT_TRUE(rasterizer.fill(half, dark, 1.0));
}

TEST(SoftLightRasterizer, StrokesFiguresLikeThePainterAndOverlapsBlendOnce) {
    // Eight rays from one point (overlapping at the centre) and a ring.
    QPainterPath figure;
    for (int k = 0; k < 8; ++k) {
        figure.moveTo(120.5, 80.5);  // a pixel's centre
        const double radians = k * std::numbers::pi / 4 + 0.1;
        figure.lineTo(120.5 + 70 * std::cos(radians), 80.5 + 70 * std::sin(radians));
    }
    figure.addEllipse(QPointF(120, 80), 40, 40);
    LightingDrawOp op;
    op.pass = LightingPass::beam;
    op.shape = LightingShape::laserFigure;
    op.figure = figure;
    op.color = QColor(40, 255, 0);
    op.strength = 1;
    constexpr FigureStroke strokes[] = {{0.2, 12, false}, {0.5, 4, false}, {0.95, 2, false}, {0.4, 1, true}};

    QImage expected = background();
    {
        QPainter painter(&expected);
        paintLighting(painter, {op});
    }
    QImage actual = background();
    SoftLightRasterizer rasterizer;
    rasterizer.strokeFigure(actual, figure, op.color, strokes, 1.0);
    const Difference d = compare(cells(actual), cells(expected), cells(background()));
    EXPECT_LT(d.offShare, 0.05) << d.worst;
    EXPECT_NEAR(d.lightRatio, 1.0, 0.03);
    // The centre, under all eight rays, is covered once: as under one line through it. (The
    // painter's thin-line path blends the white centre once per ray there.)
    QPainterPath line;
    line.moveTo(50, 80.5);
    line.lineTo(190, 80.5);
    QImage once = background();
    rasterizer.strokeFigure(once, line, op.color, strokes, 1.0);
    EXPECT_EQ(actual.pixel(120, 80), once.pixel(120, 80));

    // A second figure starts from a clean field: the first leaves no trace in it.
    QImage again = background();
    rasterizer.strokeFigure(again, figure, op.color, strokes, 1.0);
    EXPECT_EQ(again, actual);
}


// A figure leaves the field clear also where it was out of reach: a later figure of a wider
// reach nearby must not pick up the earlier one's distances.
TEST(SoftLightRasterizer, AFigureLeavesNoDistancesForAWiderOneAfterIt) {
    QPainterPath thin;
    thin.moveTo(40, 60);
    thin.lineTo(200, 60);
    // The thin line's field reaches pixel (38, 60) at 1.58, beyond its own reach; the wide
    // line's reach ends there, at 3.5 from its centre.
    QPainterPath wide;
    wide.moveTo(35, 40);
    wide.lineTo(35, 80);
    constexpr FigureStroke hairline[] = {{0.9, 1, false}};
    constexpr FigureStroke glow[] = {{0.6, 6, false}};

    QImage reused = background();
    SoftLightRasterizer rasterizer;
    rasterizer.strokeFigure(reused, thin, QColor(255, 0, 0), hairline, 1.0);
    rasterizer.strokeFigure(reused, wide, QColor(0, 0, 255), glow, 1.0);

    QImage fresh = background();
    SoftLightRasterizer first;
    first.strokeFigure(fresh, thin, QColor(255, 0, 0), hairline, 1.0);
    SoftLightRasterizer second;
    second.strokeFigure(fresh, wide, QColor(0, 0, 255), glow, 1.0);
    EXPECT_EQ(reused, fresh);
}

}  // namespace
}  // namespace velumbra

#include "stage/layout/ui/stage_lighting_renderer.h"

#include "stage/layout/ui/stage_ui_test_support.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>

namespace velumbra {
namespace stage_lighting_renderer_test {

using stage_ui_testing::light;
using stage_ui_testing::TestRig;

constexpr QSizeF kSize(1000, 500);  // M = 500
constexpr double kTime = 1000.0;

std::vector<const LightingDrawOp*> opsOf(const std::vector<LightingDrawOp>& ops, LightingPass pass,
                                         const std::string& id = {}) {
    std::vector<const LightingDrawOp*> result;
    for (const auto& op : ops)
        if (op.pass == pass && (id.empty() || *op.fixtureId == id))
            result.push_back(&op);
    return result;
}

double distance(QPointF a, QPointF b) { return std::hypot(a.x() - b.x(), a.y() - b.y()); }

TEST(StageLightingRenderer, NoSnapshotOrEmptyAreaDrawsNothing) {
    TestRig rig;
    light(rig.add("a", FixtureCategory::parLight));
    rig.haze = 0.9f;
    EXPECT_TRUE(planLighting(rig.inputs(false), kSize, kTime).empty());
    EXPECT_TRUE(planLighting(rig.inputs(), QSizeF(0, 500), kTime).empty());
    EXPECT_FALSE(planLighting(rig.inputs(), kSize, kTime).empty());
}

TEST(StageLightingRenderer, SingleParLightGivesGlowPoolAndBeamByTheTable) {
    TestRig rig;
    light(rig.add("a", FixtureCategory::parLight, 0.5, 0.5), 0.5f, 30);
    const auto ops = planLighting(rig.inputs(), kSize, kTime);
    ASSERT_EQ(ops.size(), 3u);
    const QPointF p(500, 250);

    const LightingDrawOp& glow = ops[0];
    EXPECT_EQ(glow.pass, LightingPass::glow);
    EXPECT_DOUBLE_EQ(glow.strength, 0.5 * 0.08);
    EXPECT_EQ(glow.rect, QRectF(425, 175, 150, 150));  // R = 0.15 M
    EXPECT_EQ(glow.stopCount, 3);
    EXPECT_DOUBLE_EQ(glow.stops[1], 0.4 * glow.strength);

    const LightingDrawOp& pool = ops[1];
    EXPECT_EQ(pool.pass, LightingPass::pool);
    EXPECT_DOUBLE_EQ(pool.strength, 0.5 * 0.4);
    // Facing up the canvas: centre 0.85 x 0.4 M above P; radius tan(15) x 0.4 M x 1.2.
    EXPECT_NEAR(pool.gradientStart.x(), 500, 1e-9);
    EXPECT_NEAR(pool.gradientStart.y(), 250 - 0.85 * 200, 1e-9);
    EXPECT_NEAR(pool.endRadius, std::tan(15 * M_PI / 180) * 200 * 1.2, 1e-9);
    EXPECT_NEAR(pool.rect.height(), 1.4 * pool.endRadius, 1e-9);
    EXPECT_EQ(pool.stopCount, 4);

    const LightingDrawOp& beam = ops[2];
    EXPECT_EQ(beam.pass, LightingPass::beam);
    EXPECT_EQ(beam.shape, LightingShape::triangle);
    EXPECT_DOUBLE_EQ(beam.strength, 0.5 * 0.7);  // no atmosphere: B = 1
    EXPECT_EQ(beam.points[0], p);
    EXPECT_NEAR(distance(beam.points[1], p), 200, 1e-9);
    EXPECT_DOUBLE_EQ(beam.startRadius, 5);
}

TEST(StageLightingRenderer, MovingHeadBeamLengthFollowsTiltWithATenthFloor) {
    struct Case {
        double tilt;
        double length;  // in M
    };
    for (const Case& c : {Case{0, 0.5}, Case{90, 0.05}, Case{60, 0.25}, Case{180, 0.5}}) {
        TestRig rig;
        auto& head = rig.add("h", FixtureCategory::movingHead, 0.5, 0.5, 90);
        light(head, 1.0f, 10);
        head.tiltAngle = c.tilt;
        head.panAngle = 0;
        const auto beams = opsOf(planLighting(rig.inputs(), kSize, kTime), LightingPass::beam, "h");
        ASSERT_EQ(beams.size(), 2u) << c.tilt;  // the fan and its centre line
        const QPointF p(500, 250);
        const double expected = c.length * 500;
        // Rotation 90 faces right: the fan's axis end lies on the line P + λ u(0).
        EXPECT_NEAR(distance(beams[0]->points[1], p), expected, 1e-6) << c.tilt;
        EXPECT_NEAR(beams[0]->gradientEnd.x(), 500 + expected, 1e-6) << c.tilt;
        EXPECT_NEAR(beams[0]->gradientEnd.y(), 250, 1e-6) << c.tilt;
        EXPECT_EQ(beams[1]->shape, LightingShape::line);
        EXPECT_NEAR(distance(beams[1]->points[1], p), 0.8 * expected, 1e-6) << c.tilt;
    }
}

TEST(StageLightingRenderer, StrobeGateRemovesGlowPoolAndBeamInTheOffHalf) {
    // 10 flashes a second: on in the first 0.05 s of each period, off in the second.
    for (const auto& [time, lit] : {std::pair{1000.025, true}, std::pair{1000.075, false}}) {
        TestRig rig;
        auto& par = rig.add("par", FixtureCategory::parLight);
        light(par);
        par.strobeActive = true;
        par.strobeFrequency = 10;
        auto& strobe = rig.add("strobe", FixtureCategory::strobe);
        light(strobe);
        strobe.strobeActive = true;
        strobe.strobeFrequency = 10;
        const auto ops = planLighting(rig.inputs(), kSize, time);
        EXPECT_EQ(opsOf(ops, LightingPass::glow, "par").size(), lit ? 1u : 0u) << time;
        EXPECT_EQ(opsOf(ops, LightingPass::pool, "par").size(), lit ? 1u : 0u) << time;
        EXPECT_EQ(opsOf(ops, LightingPass::beam, "par").size(), lit ? 1u : 0u) << time;
        const auto flash = opsOf(ops, LightingPass::beam, "strobe");
        ASSERT_EQ(flash.size(), lit ? 1u : 0u) << time;
        if (lit) {
            EXPECT_EQ(flash[0]->color, QColor(Qt::white));
            EXPECT_DOUBLE_EQ(flash[0]->stops[0], 0.9);
        }
        EXPECT_TRUE(opsOf(ops, LightingPass::pool, "strobe").empty());
    }
    // Frequency 0 leaves the gate open.
    TestRig rig;
    auto& par = rig.add("par", FixtureCategory::parLight);
    light(par);
    par.strobeActive = true;
    EXPECT_EQ(opsOf(planLighting(rig.inputs(), kSize, 1000.075), LightingPass::glow).size(), 1u);
}

TEST(StageLightingRenderer, HalosNeedAtmosphereAboveThirtyFivePercent) {
    struct Case {
        float haze;
        float smoke;
        std::size_t halos;
        double strength;
        double beamBoost;
    };
    for (const Case& c : {Case{0.3f, 0, 0, 0, 1.18}, Case{0.35f, 0, 0, 0, 1.21}, Case{0.2f, 0.5f, 2, 0.04, 1.3},
                          Case{1.0f, 0, 2, 0.14, 1.6}}) {
        TestRig rig;
        light(rig.add("par", FixtureCategory::parLight));
        auto& head = rig.add("head", FixtureCategory::movingHead);
        light(head, 1.0f, 10);
        light(rig.add("smoke", FixtureCategory::smokeMachine));
        rig.haze = c.haze;
        rig.smoke = c.smoke;
        const auto ops = planLighting(rig.inputs(), kSize, kTime);
        const auto halos = opsOf(ops, LightingPass::halo);
        ASSERT_EQ(halos.size(), c.halos) << c.haze;
        for (const auto* halo : halos) {
            EXPECT_NEAR(halo->strength, c.strength, 1e-6) << c.haze;
            EXPECT_NE(*halo->fixtureId, "smoke");
        }
        const auto parBeam = opsOf(ops, LightingPass::beam, "par");
        ASSERT_EQ(parBeam.size(), 1u);
        EXPECT_NEAR(parBeam[0]->strength, 0.7 * c.beamBoost, 1e-6) << c.haze;
        if (!halos.empty()) {
            // A halo is one and a half times as wide as the beam.
            const auto* headHalo = opsOf(ops, LightingPass::halo, "head")[0];
            const QPointF p(500, 250);
            const double angle = std::atan2(headHalo->points[2].y() - p.y(), headHalo->points[2].x() - p.x()) -
                                 std::atan2(headHalo->points[1].y() - p.y(), headHalo->points[1].x() - p.x());
            EXPECT_NEAR(angle * 180 / M_PI, 15, 1e-6);
        }
    }
}

TEST(StageLightingRenderer, ResolutionSkipsDisabledUnplacedAndUnprofiledFixtures) {
    TestRig rig;
    light(rig.add("disabled", FixtureCategory::parLight));
    rig.fixtures.back()->setIsEnabled(false);
    light(rig.add("unplaced", FixtureCategory::parLight));
    rig.positions.erase("unplaced");
    light(rig.add("noProfile", FixtureCategory::parLight));
    rig.profiles.erase("p-noProfile");
    const auto ops = planLighting(rig.inputs(), kSize, kTime);
    ASSERT_EQ(ops.size(), 1u);  // the glow alone needs no profile
    EXPECT_EQ(*ops[0].fixtureId, "noProfile");
    EXPECT_EQ(ops[0].pass, LightingPass::glow);
}

TEST(StageLightingRenderer, HeadsSitOnABarAndLasersDrawTheirFigures) {
    TestRig rig;
    auto& bar = rig.add("bar", FixtureCategory::ledBar);
    bar.intensity = 1;
    bar.colorR = 255;
    bar.headStates = std::vector<HeadVisualizationState>(4);
    for (int i = 0; i < 4; ++i) {
        auto& head = (*bar.headStates)[std::size_t(i)];
        head.headIndex = 3 - i;  // the head's own index places it, not its place in the array
        head.colorG = 255;
        head.intensity = i == 0 ? 0.0f : 1.0f;
    }
    auto& laser = rig.add("laser", FixtureCategory::laser, 0.2, 0.2);
    laser.laserActive = true;
    laser.laserG = 255;
    laser.laserPattern = 5;
    auto& off = rig.add("offLaser", FixtureCategory::laser);
    off.laserActive = false;
    off.intensity = 1;
    const auto ops = planLighting(rig.inputs(), kSize, kTime);

    const auto pools = opsOf(ops, LightingPass::pool, "bar");
    ASSERT_EQ(pools.size(), 3u);  // the dark head gives no pool
    // Head index 2 of 4 on a 0.3 M bar (150 points): offset 18.75, along u(90) = down.
    const auto beams = opsOf(ops, LightingPass::beam, "bar");
    ASSERT_EQ(beams.size(), 3u);
    EXPECT_EQ(beams[0]->headIndex, 2);
    EXPECT_NEAR(beams[0]->points[0].x(), 500, 1e-9);
    EXPECT_NEAR(beams[0]->points[0].y(), 250 + 18.75, 1e-9);
    EXPECT_EQ(beams[0]->color, QColor(0, 255, 0));

    const auto figures = opsOf(ops, LightingPass::beam, "laser");
    ASSERT_EQ(figures.size(), 1u);
    EXPECT_EQ(figures[0]->shape, LightingShape::laserFigure);
    EXPECT_EQ(figures[0]->figure.elementCount(), 16);  // eight rays
    EXPECT_TRUE(opsOf(ops, LightingPass::beam, "offLaser").empty());
}

TEST(StageLightingRenderer, PaintingAddsLightOnATransparentLayer) {
    TestRig rig;
    auto& par = rig.add("par", FixtureCategory::parLight);
    light(par);
    par.colorG = par.colorB = 0;
    QImage image(200, 100, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        drawLighting(painter, rig.inputs(), QSizeF(200, 100), kTime);
    }
    const QColor centre = image.pixelColor(100, 50);
    EXPECT_GT(centre.red(), 0);
    EXPECT_EQ(centre.green(), 0);
    EXPECT_EQ(image.pixelColor(2, 98).alpha(), 0);  // a corner stays clear

    // The frame-rate painter's half-resolution soft light lands within a few levels of it.
    QImage soft(200, 100, QImage::Format_ARGB32_Premultiplied);
    soft.fill(Qt::transparent);
    {
        QPainter painter(&soft);
        StageLightingPainter(0.5).paint(painter, planLighting(rig.inputs(), QSizeF(200, 100), kTime), QSizeF(200, 100));
    }
    for (const QPoint point : {QPoint(100, 50), QPoint(100, 30), QPoint(110, 60), QPoint(2, 98)})
        EXPECT_NEAR(soft.pixelColor(point).red(), image.pixelColor(point).red(), 6) << point.x() << "," << point.y();
}


// The frame-rate painter draws by row bands on its workers; the pixels must not depend on how
// the rows are shared out, including shapes that straddle band edges and a fallback shape the
// painter draws between bands.
TEST(StageLightingRenderer, FrameIsTheSameWhateverTheNumberOfWorkers) {
    TestRig rig;
    light(rig.add("par", FixtureCategory::parLight, 0.3, 0.5, 30));
    auto& head = rig.add("head", FixtureCategory::movingHead, 0.6, 0.4, 200);
    light(head);
    head.panAngle = 20;
    head.tiltAngle = 30;
    auto& laser = rig.add("laser", FixtureCategory::laser, 0.5, 0.5);
    laser.laserActive = true;
    laser.laserG = 255;
    laser.laserPattern = 3;  // rings across many bands
    auto& laser2 = rig.add("laser2", FixtureCategory::laser, 0.4, 0.6);
    laser2.laserActive = true;
    laser2.laserR = 255;
    laser2.laserPattern = 5;  // rays over the first figure
    light(rig.add("strobe", FixtureCategory::strobe, 0.8, 0.7));
    rig.haze = 0.9f;
    const QSizeF size(333, 217);  // rows that split unevenly
    std::vector<LightingDrawOp> plan = planLighting(rig.inputs(), size, kTime);
    // A shape the rasterizer leaves to QPainter, between the others.
    LightingDrawOp flat = plan.front();
    flat.gradient = LightingGradient::none;
    plan.insert(plan.begin() + 2, flat);

    const auto frame = [&](int workers) {
        QImage image(size.toSize(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        StageLightingPainter lighting(0.5, workers);
        lighting.paint(painter, plan, size);
        lighting.paint(painter, plan, size);  // a second frame reuses the layers and fields
        return image;
    };
    const QImage alone = frame(0);
    EXPECT_GT(qAlpha(alone.pixel(166, 108)), 0);
    for (int workers : {1, 3, 6})
        EXPECT_EQ(frame(workers), alone) << workers;
}

// The canvas draws its light straight into its held layer, scaled up by hand: the pixels must
// be those of the painter path over a transparent image, and the scale-up QPainter's own smooth
// transform (a Qt whose bilinear sampling changed would show here first).
TEST(StageLightingRenderer, FramesDrawnInPlaceAndTheTwiceSizeScaleUpMatchThePainter) {
    std::uint32_t seed = 7;
    const auto next = [&] { return (seed = seed * 1664525u + 1013904223u) >> 24; };
    QImage soft(37, 23, QImage::Format_ARGB32_Premultiplied);  // odd sizes: clamped edges
    for (int y = 0; y < soft.height(); ++y)
        for (int x = 0; x < soft.width(); ++x) {
            const std::uint32_t alpha = next();
            soft.setPixel(x, y, qRgba(int(next() * alpha / 255), int(next() * alpha / 255), int(next() * alpha / 255),
                                      int(alpha)));
        }
    QImage expected(soft.size() * 2, QImage::Format_ARGB32_Premultiplied);
    {
        QPainter painter(&expected);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(QRectF(QPointF(0, 0), QSizeF(expected.size())), soft);
    }
    QImage scaled(expected.size(), QImage::Format_ARGB32_Premultiplied);
    auto* pixels = reinterpret_cast<std::uint32_t*>(scaled.bits());
    scaleUpTwice(soft, pixels, scaled.bytesPerLine() / 4, 0, 17);  // in two parts, as bands do
    scaleUpTwice(soft, pixels, scaled.bytesPerLine() / 4, 17, scaled.height());
    EXPECT_EQ(scaled, expected);

    TestRig rig;
    light(rig.add("par", FixtureCategory::parLight, 0.3, 0.5, 30));
    auto& head = rig.add("head", FixtureCategory::movingHead, 0.6, 0.4, 200);
    light(head);
    head.panAngle = 20;
    for (const QSizeF size : {QSizeF(320, 200), QSizeF(333, 217)}) {  // scaled by hand, and by QPainter
        const std::vector<LightingDrawOp> plan = planLighting(rig.inputs(), size, kTime);
        StageLightingPainter lighting(0.5, 1);
        QImage painted(size.toSize(), QImage::Format_ARGB32_Premultiplied);
        painted.fill(Qt::transparent);
        {
            QPainter painter(&painted);
            lighting.paint(painter, plan, size);
        }
        QImage inPlace(size.toSize(), QImage::Format_ARGB32_Premultiplied);
        inPlace.fill(Qt::red);  // whatever it held is replaced
        lighting.paint(inPlace, plan, size);
        EXPECT_EQ(inPlace, painted) << size.width();
        lighting.paint(inPlace, plan, size);  // again, over its own last frame
        EXPECT_EQ(inPlace, painted) << size.width();
    }
}

}  // namespace stage_lighting_renderer_test
}  // namespace velumbra

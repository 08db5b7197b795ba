/*
 * Tests the wheel's geometry as plain functions, then the widget through mouse events and rendered
 * pixels. The widget tests compare positions with the wheel's own centre and radius, so they hold
 * for its margin as well. Expected values come from the scale of 0.9: on a radius of 60, full
 * saturation lies 54 px out.
 */
#include "model/ui/color_wheel_view.h"

#include "ui/ui_test_support.h"
#include "model/ui/color_wheel_math.h"
#include "view_snapshot.h"

#include <QHBoxLayout>
#include <QSignalSpy>
#include <QTest>

#include <cmath>

namespace velumbra {
namespace {

TEST(ColorWheelMathTest, PointsAndHues) {
    // With centre 60, radius 60 and scale 0.9, a distance of 27 is half saturation, so 60 - 27 =
    // 33 is the half-saturated point above and 60 + 54 = 114 the full one to the right.
    const QPointF c(60, 60);
    const struct {
        QPointF at;
        double hue;
        double saturation;
    } cases[] = {
        {{60, 60}, 0.25, 0.0},   // atan2(0, 0) is 0, plus a quarter turn
        {{60, 33}, 0.0, 0.5},    // straight above
        {{87, 60}, 0.25, 0.5},   // right
        {{60, 87}, 0.5, 0.5},    // below
        {{33, 60}, 0.75, 0.5},   // left
        {{60, 6}, 0.0, 1.0},     // at 0.9 x radius
        {{200, 60}, 0.25, 1.0},  // beyond it stays at 1
    };
    for (const auto& c2 : cases) {
        const auto hs = ColorWheelMath::hueSaturation(c2.at, c, 60, 0.9);
        EXPECT_NEAR(hs.hue, c2.hue, 1e-12) << c2.at.x() << "," << c2.at.y();
        EXPECT_NEAR(hs.saturation, c2.saturation, 1e-12) << c2.at.x() << "," << c2.at.y();
    }
    const QPointF right = ColorWheelMath::point(0.25, 1.0, c, 60, 0.9);
    EXPECT_NEAR(right.x(), 114.0, 1e-9);
    EXPECT_NEAR(right.y(), 60.0, 1e-9);
    const QPointF top = ColorWheelMath::point(0.0, 0.5, c, 60, 0.9);
    EXPECT_NEAR(top.x(), 60.0, 1e-9);
    EXPECT_NEAR(top.y(), 33.0, 1e-9);
    // Round trip through a point.
    const auto back = ColorWheelMath::hueSaturation(ColorWheelMath::point(0.6, 0.3, c, 60, 0.9), c, 60, 0.9);
    EXPECT_NEAR(back.hue, 0.6, 1e-12);
    EXPECT_NEAR(back.saturation, 0.3, 1e-12);
}

class ColorWheelViewTest : public ViewTest {};

TEST_F(ColorWheelViewTest, AClickSetsHueThenSaturationFromItsPosition) {
    ColorWheelView wheel(120, 24);
    wheel.resize(wheel.sizeHint());
    wheel.show();
    // The size hint is 152; less 16 on both sides it leaves 120, half of which is the radius.
    EXPECT_EQ(wheel.wheelRadius(), 60.0);
    const QPointF center = wheel.wheelCenter();

    // Both slots append to one list, which records the order of the signals and not just their
    // number.
    std::vector<std::string> writes;
    QObject::connect(&wheel, &ColorWheelView::hueChanged, [&](double) { writes.push_back("hue"); });
    QObject::connect(&wheel, &ColorWheelView::saturationChanged, [&](double) { writes.push_back("saturation"); });

    // 27 px below the centre: hue 0.5, saturation 27 / 54.
    QTest::mousePress(&wheel, Qt::LeftButton, {}, (center + QPointF(0, 27)).toPoint());
    EXPECT_TRUE(wheel.isDragging());
    EXPECT_NEAR(wheel.hue(), 0.5, 1e-9);
    EXPECT_NEAR(wheel.saturation(), 0.5, 1e-9);
    EXPECT_EQ(writes, (std::vector<std::string>{"hue", "saturation"}));
    // The scale is read with no wait, so this line needs the animation to reach its end value at
    // once in the test environment.
    EXPECT_DOUBLE_EQ(wheel.selectorScale(), 1.15);

    // Dragging out past the rim to the left: hue 0.75, saturation 1.
    QMouseEvent move(QEvent::MouseMove, center + QPointF(-80, 0), wheel.mapToGlobal(center + QPointF(-80, 0)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&wheel, &move);
    EXPECT_NEAR(wheel.hue(), 0.75, 1e-9);
    EXPECT_EQ(wheel.saturation(), 1.0);
    QTest::mouseRelease(&wheel, Qt::LeftButton, {}, (center + QPointF(-80, 0)).toPoint());
    EXPECT_FALSE(wheel.isDragging());
    EXPECT_DOUBLE_EQ(wheel.selectorScale(), 1.0);
    EXPECT_NEAR(wheel.hue(), 0.75, 1e-9);  // the last values stay

    // The owner's values place the selector: hue 0.25 at full saturation is 54 px right.
    wheel.setHue(0.25);
    wheel.setSaturation(1.0);
    EXPECT_NEAR(wheel.selectorCenter().x() - center.x(), 54.0, 1e-9);
    EXPECT_NEAR(wheel.selectorCenter().y(), center.y(), 1e-9);
    // The disc shows that hue there (under the selector's ring would hide it: sample inside).
    const QImage image = wheel.grab().toImage();
    // The selector covers 42 to 66 px from the centre, so 40 px lies just inside its ring.
    const QColor atRight = image.pixelColor((center + QPointF(40, 0)).toPoint());
    EXPECT_NEAR(atRight.hueF(), 0.25, 0.03);
    const QColor atTop = image.pixelColor((center + QPointF(0, -40)).toPoint());
    // Red lies at both ends of the hue scale, so a slight rounding may read just above 0 or just
    // below 1.
    EXPECT_TRUE(atTop.hueF() < 0.03 || atTop.hueF() > 0.97) << atTop.hueF();
    const QColor atCenter = image.pixelColor((center + QPointF(-3, -3)).toPoint());
    // About 4 px out of 60 the white overlay is still some 93% opaque, which leaves a saturation
    // near 0.07.
    EXPECT_LT(atCenter.saturationF(), 0.15);

    // This puts the selector 0.7 * 54 = 37.8 px from the centre, below it and somewhat to the
    // left, for the snapshot.
    wheel.setHue(0.58);
    wheel.setSaturation(0.7);
    testing::snapshotView(wheel, QStringLiteral("velumbra_color_wheel"));
}

TEST_F(ColorWheelViewTest, ANonSquareSpaceUsesTheSmallerSide) {
    ColorWheelView wheel(90, 24);
    // The frame is 200 x 90 after the margins, so the height sets the radius of 45 and the wheel
    // is centred in the spare width. The constructor's 90 feeds the size hint, which this resize
    // overrides.
    wheel.resize(200 + 2 * ColorWheelView::kOverflow, 90 + 2 * ColorWheelView::kOverflow);
    EXPECT_EQ(wheel.wheelRadius(), 45.0);
    EXPECT_EQ(wheel.wheelCenter(), QPointF(100 + ColorWheelView::kOverflow, 45 + ColorWheelView::kOverflow));
    wheel.show();
    // A click exactly at the centre: saturation 0, hue 0.25.
    QTest::mouseClick(&wheel, Qt::LeftButton, {}, wheel.wheelCenter().toPoint());
    EXPECT_EQ(wheel.saturation(), 0.0);
    EXPECT_NEAR(wheel.hue(), 0.25, 1e-12);
}

}  // namespace
}  // namespace velumbra

/*
 * Drives the button, fader and XY pad views with synthetic mouse events and checks both the values
 * they hold and what they pass to their callbacks. Each view is sized by hand, so a pointer
 * position maps to a round fraction of it, and its callback writes into a local variable captured
 * by reference. Order matters within a test: later counts build on earlier gestures, and the
 * closing snapshot draws whatever state the last step left.
 */
#include "show/console/ui/vc_widget_views.h"

#include "ui/ui_test_support.h"
#include "model/colors.h"
#include "show/console/ui/console_view_mouse.h"
#include "view_snapshot.h"

#include <QTest>

namespace velumbra {
namespace {

using testing::sendMouse;

class ConsoleWidgetViews : public ViewTest {};

TEST_F(ConsoleWidgetViews, ButtonTextIsBlackOnlyAboveLuminanceSixTenths) {
    // The two greys straddle the limit. 0x99 is 153/255, exactly 0.6 and so not above it, which
    // gives white text; 0x9A is 154/255, about 0.604, which gives black.
    const struct {
        const char* tint;
        QColor text;
    } cases[] = {
        {"#FFFFFF", Qt::black}, {"#2563EB", Qt::white}, {"#999999", Qt::white}, {"#9A9A9A", Qt::black},
        {"#000000", Qt::white},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vcButtonTextColor(ColorConversion::colorFromHex(c.tint)), c.text) << c.tint;
}

TEST_F(ConsoleWidgetViews, ButtonFiresOnceOnAReleaseInsideAndShrinksWhileHeld) {
    int fired = 0;
    VCButtonWidgetView button("Blackout", "Toggle Blackout", QColor("#2563EB"), [&] { ++fired; });
    button.resize(120, 60);
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(60, 30));
    EXPECT_EQ(fired, 1);
    // Press and release are sent apart so the held scale can be read between them. The scale is
    // read straight after each event, so the test needs it to reach its end value at once. The
    // release at 300, 300 lies outside the 120 by 60 tile: it restores the scale but leaves the
    // count at 1.
    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(60, 30));
    EXPECT_DOUBLE_EQ(button.pressScale(), 0.96);
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(300, 300));
    EXPECT_EQ(fired, 1);
    EXPECT_DOUBLE_EQ(button.pressScale(), 1.0);

    button.setTexts("one two three four five six seven eight nine ten eleven twelve", "a very long action line here");
    // The lines are cut to the current width, so the long texts are measured on a narrower tile;
    // 0x2026 is the ellipsis that marks a cut.
    button.resize(80, 60);
    EXPECT_EQ(button.labelLines().size(), 2);
    EXPECT_TRUE(button.labelLines().back().endsWith(QChar(0x2026)));
    EXPECT_TRUE(button.actionLine().endsWith(QChar(0x2026)));
    testing::snapshotView(button, "velumbra_vc_button_widget", QSize(120, 60));
}

TEST_F(ConsoleWidgetViews, FaderJumpsToThePressAndClampsOutsideDrags) {
    std::vector<double> changes;
    VCSliderWidgetView fader("Master", "Master Intensity", QColor("#2563EB"), 0.3,
                             [&](double v) { changes.push_back(v); });
    fader.resize(60, 200);
    // First shown: the live level, without a call.
    EXPECT_DOUBLE_EQ(fader.value(), 0.3);
    EXPECT_EQ(fader.levelText(), "30");
    EXPECT_TRUE(changes.empty());

    // The level runs from the bottom up: 1 - 50/200 = 0.75.
    sendMouse(&fader, QEvent::MouseButtonPress, QPointF(30, 50));
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_DOUBLE_EQ(changes.back(), 0.75);
    EXPECT_EQ(fader.levelText(), "75");
    // The live level does not move the fader while dragging.
    fader.setInitialValue(0.1);
    EXPECT_DOUBLE_EQ(fader.value(), 0.75);
    // Beyond the ends the level clamps: y -40 would give 1.2 and becomes 1, y 260 would give -0.3
    // and becomes 0.
    sendMouse(&fader, QEvent::MouseMove, QPointF(30, -40));
    EXPECT_DOUBLE_EQ(changes.back(), 1.0);
    EXPECT_EQ(fader.levelText(), "100");
    sendMouse(&fader, QEvent::MouseMove, QPointF(30, 260));
    EXPECT_DOUBLE_EQ(changes.back(), 0.0);
    sendMouse(&fader, QEvent::MouseButtonRelease, QPointF(30, 260));
    // One call for the press and one for each move; the release adds none.
    EXPECT_EQ(changes.size(), 3u);
    EXPECT_FALSE(fader.isDragging());
    fader.setInitialValue(0.2);
    EXPECT_DOUBLE_EQ(fader.value(), 0.2);
    EXPECT_EQ(changes.size(), 3u);

    // 0.005 x 100 is 0.5, which rounds up to 1, while 0.4 falls to 0; NaN is shown as 0.
    EXPECT_EQ(vcSliderLevelText(0.005), "1");
    EXPECT_EQ(vcSliderLevelText(0.004), "0");
    EXPECT_EQ(vcSliderLevelText(std::nan("")), "0");

    // A fader under one point high still gives finite levels.
    fader.resize(60, 0);
    // A height of 0 counts as one point, so the level is 1 - 0.25/1 = 0.75 rather than a division
    // by zero.
    sendMouse(&fader, QEvent::MouseButtonPress, QPointF(30, 0.25));
    EXPECT_DOUBLE_EQ(changes.back(), 0.75);
    sendMouse(&fader, QEvent::MouseButtonRelease, QPointF(30, 0.25));
    fader.resize(60, 200);
    testing::snapshotView(fader, "velumbra_vc_slider_widget", QSize(60, 200));
}

TEST_F(ConsoleWidgetViews, XYPadMapsCornersAndEdgesAndHoldsItsDotWhileDragging) {
    std::vector<QPointF> changes;
    VCXYPadWidgetView pad("Pad", "Front Wash", QColor("#2563EB"), std::nullopt,
                          [&](double x, double y) { changes.emplace_back(x, y); });
    pad.resize(200, 100);
    EXPECT_EQ(pad.pos(), QPointF(0.5, 0.5));
    // On the 200 by 100 pad x is px/200 and y is 1 - py/100, so the top left corner is 0, 1. The
    // last press lies outside and would give 2, 1.5 before clamping.
    const struct {
        QPointF press;
        QPointF expected;
    } cases[] = {{{100, 50}, {0.5, 0.5}}, {{0, 0}, {0, 1}}, {{200, 100}, {1, 0}}, {{400, -50}, {1, 1}}};
    for (const auto& c : cases) {
        sendMouse(&pad, QEvent::MouseButtonPress, c.press);
        EXPECT_EQ(changes.back(), c.expected) << c.press.x() << "," << c.press.y();
        sendMouse(&pad, QEvent::MouseButtonRelease, c.press);
    }
    const std::size_t calls = changes.size();
    // 50/200 = 0.25 and 1 - 25/100 = 0.75; the outside value that follows must not replace them
    // during the drag.
    sendMouse(&pad, QEvent::MouseButtonPress, QPointF(50, 25));
    pad.setInitialValue(QPointF(0.9, 0.9));
    EXPECT_EQ(pad.pos(), QPointF(0.25, 0.75));
    sendMouse(&pad, QEvent::MouseButtonRelease, QPointF(50, 25));
    EXPECT_EQ(changes.size(), calls + 1);
    // An absent value keeps the last position instead of going back to the centre.
    pad.setInitialValue(std::nullopt);
    EXPECT_EQ(pad.pos(), QPointF(0.25, 0.75));
    pad.setInitialValue(QPointF(0.9, 0.9));
    EXPECT_EQ(pad.pos(), QPointF(0.9, 0.9));
    testing::snapshotView(pad, "velumbra_vc_xy_pad_widget", QSize(200, 100));
}

}  // namespace
}  // namespace velumbra

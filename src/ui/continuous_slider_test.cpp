/*
 * Checks the conversion from pointer position to value as a plain function, then the widget's
 * reaction to presses and drags, its handling of values outside the range, and its picture. Most
 * positions assume a width of 116, which leaves a track of 100 and makes x - 8 the percentage.
 */
#include "ui/continuous_slider.h"

#include "ui/ui_test_support.h"
#include "view_snapshot.h"

#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

namespace velumbra {
namespace {

TEST(ContinuousSliderValueTest, SnapsThenClamps) {
    // Width 116: the thumb's centre travels from x = 8 to x = 108 (track 100).
    struct Case {
        double x;
        double lower, upper;
        std::optional<double> step;
        double expected;
    };
    // With step 0.3, x = 68 is 0.6 or two steps, and x = 108 is 1 / 0.3 = 3.33, rounded to three
    // steps or 0.9. With lower bound 1 and step 3, x = 8 snaps to 0 and is clamped back to 1.
    const Case cases[] = {
        {8, 0, 100, std::nullopt, 0},       {108, 0, 100, std::nullopt, 100}, {58, 0, 100, std::nullopt, 50},
        {4, 0, 100, std::nullopt, 0},       {500, 0, 100, std::nullopt, 100}, {-50, 0, 100, std::nullopt, 0},
        {8, 0, 1, 0.3, 0},                  {28, 0, 1, 0.3, 0.3},             {68, 0, 1, 0.3, 0.6},
        {108, 0, 1, 0.3, 3 * 0.3},          {8, 1, 10, 3.0, 1},               {108, 1, 10, 3.0, 9},
        {8 + 12.5, 0, 100, 25.0, 25},  // 12.5 rounds half away from zero
        {8, -10, 10, 4.0, -10},             {8, 0, 100, 0.0, 0},  // a zero step is ignored
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "x " << c.x << " range " << c.lower << "..." << c.upper);
        EXPECT_DOUBLE_EQ(ContinuousSlider::valueAt(c.x, 116, c.lower, c.upper, c.step), c.expected);
    }
    // The upper bound itself cannot be reached when it is no multiple of the step.
    EXPECT_LT(ContinuousSlider::valueAt(108, 116, 0, 1, 0.3), 1.0);
}

TEST(ContinuousSliderValueTest, NarrowSliderStaysInRange) {
    for (double x : {0.0, 8.0, 16.0})
        for (double width : {16.0, 10.0, 0.0}) {
            // Width 16 leaves a track of 0 and the smaller widths a negative one, so the division
            // can give infinity or, at x = 8 and width 16, NaN. The result must stay in the range
            // all the same.
            const double v = ContinuousSlider::valueAt(x, width, 0, 1, std::nullopt);
            EXPECT_GE(v, 0.0);
            EXPECT_LE(v, 1.0);
        }
}

class ContinuousSliderTest : public ViewTest {};

TEST_F(ContinuousSliderTest, PressWritesAtOnceAndDragFollows) {
    ContinuousSlider slider(20, 0, 100, std::nullopt, themeColor(ColorToken::accent), std::nullopt);
    slider.resize(116, 16);
    slider.show();
    QSignalSpy writes(&slider, &ContinuousSlider::valueChanged);
    // (58 - 8) / 100 is half the track, so the press alone moves the value from 20 to 50.
    QTest::mousePress(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(58, 8));
    ASSERT_EQ(writes.count(), 1);
    EXPECT_DOUBLE_EQ(slider.value(), 50);
    QTest::mouseMove(&slider, QPoint(108, 8));
    EXPECT_DOUBLE_EQ(slider.value(), 100);
    // Counted after the move, so the check does not depend on how many move events were delivered.
    const int beforeRelease = writes.count();
    QTest::mouseRelease(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(108, 8));
    EXPECT_EQ(writes.count(), beforeRelease);  // the end writes nothing
}

TEST_F(ContinuousSliderTest, OutOfRangeValueDrawsUnclamped) {
    // The value is kept as given, so (150 - 0) / 100 is 1.5. The empty range below has to give 0
    // instead of dividing by zero.
    ContinuousSlider slider(150, 0, 100, std::nullopt, themeColor(ColorToken::accent), std::nullopt);
    EXPECT_DOUBLE_EQ(slider.fraction(), 1.5);
    slider.setRange(5, 5);
    EXPECT_DOUBLE_EQ(slider.fraction(), 0.0);
}

TEST_F(ContinuousSliderTest, Snapshot) {
    QWidget panel;
    auto* column = new QVBoxLayout(&panel);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(14);
    column->addWidget(new ContinuousSlider(0.65, 0, 1, std::nullopt, themeColor(ColorToken::accent), 0.5));
    column->addWidget(new ContinuousSlider(0.2, 0, 1, 0.1, themeColor(ColorToken::warning), std::nullopt));
    // The mark at the lower end stays visible because the thumb stands at the upper end.
    column->addWidget(new ContinuousSlider(1.0, 0, 1, std::nullopt, themeColor(ColorToken::success), 0.0));
    testing::snapshotView(panel, "velumbra_continuous_slider", QSize(260, 0).expandedTo(panel.sizeHint()));
}

}  // namespace
}  // namespace velumbra

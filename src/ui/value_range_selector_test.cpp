/*
 * Exercises the range buttons through their public surface: which ones are marked for a value,
 * which byte a click reports, and how a long meaning is cut, shrunk and kept in the tooltip. The
 * first test runs tables of cases, then clicks a live selector and plays the caller's part by
 * setting the new value itself. The second shows the widget before it reads font sizes and ends
 * with a snapshot.
 */
#include "ui/value_range_selector.h"

#include "ui/ui_test_support.h"
#include "view_snapshot.h"

#include <QTest>

namespace velumbra {
namespace {

using Range = ValueRangeSelector::Range;

class ValueRangeSelectorTest : public ViewTest {};

// Reads the marks in button order, which the expectations take to be the order of the ranges.
std::vector<bool> selection(const ValueRangeSelector& selector) {
    std::vector<bool> result;
    for (auto* button : selector.buttons())
        result.push_back(button->isSelected());
    return result;
}

TEST_F(ValueRangeSelectorTest, MarksTheRangesHoldingTheValueAndReportsTheirMiddles) {
    const struct {
        std::vector<Range> ranges;
        std::uint8_t value;
        std::vector<bool> selected;
    } cases[] = {
        {{{0, 9, "a"}, {10, 19, "b"}, {20, 29, "c"}}, 15, {false, true, false}},
        {{{0, 127, "a"}, {100, 200, "b"}}, 110, {true, true}},
        {{{0, 9, "a"}, {20, 29, "b"}}, 15, {false, false}},
        {{{30, 10, "upside down"}}, 20, {true}},  // bounds hold their bytes either way round
        {{{5, 9, "same"}, {5, 9, "same"}}, 7, {true, true}},
    };
    for (const auto& c : cases) {
        ValueRangeSelector selector(c.ranges, c.value, {}, 3);
        EXPECT_EQ(selection(selector), c.selected) << int(c.value);
    }

    const struct {
        Range range;
        std::uint8_t chosen;
    } middles[] = {{{20, 29, ""}, 24}, {{200, 255, ""}, 227}, {{255, 255, ""}, 255}, {{0, 1, ""}, 0}};
    // 200 and 255 sum to 455, more than a byte holds, yet the middle must come out as 227 (227.5
    // rounded down).
    for (const auto& m : middles)
        EXPECT_EQ(ValueRangeSelector::chosenValue(m.range), m.chosen);

    std::vector<std::uint8_t> chosen;
    ValueRangeSelector selector({{0, 9, "Open"}, {10, 19, "Red"}, {20, 29, "Blue"}}, 15,
                                [&](std::uint8_t v) { chosen.push_back(v); }, 3);
    selector.resize(240, 40);
    QTest::mouseClick(selector.buttons()[2], Qt::LeftButton);
    EXPECT_EQ(chosen, std::vector<std::uint8_t>{24});
    // The control keeps no selection of its own: the caller moves it.
    EXPECT_EQ(selection(selector), (std::vector<bool>{false, true, false}));
    selector.setCurrentValue(24);
    EXPECT_EQ(selection(selector), (std::vector<bool>{false, false, true}));
}

TEST_F(ValueRangeSelectorTest, FaceShowsTheShortNameAndTheTooltipTheWholeMeaning) {
    EXPECT_EQ(ValueRangeSelector::faceText(QString::fromUtf8("Strobe \u00B7 slow to fast \u00B7 1-20 Hz")), "Strobe");
    EXPECT_EQ(ValueRangeSelector::faceText("Open"), "Open");
    // A middle dot without blanks around it does not separate, so the text stays whole.
    EXPECT_EQ(ValueRangeSelector::faceText(QString::fromUtf8("Gobo\u00B7spin")), QString::fromUtf8("Gobo\u00B7spin"));

    const std::string longText = "A very long meaning that needs more than two lines on a narrow button";
    ValueRangeSelector selector({{0, 127, longText}, {128, 255, "Open \u00B7 no gobo"}}, 200, {}, 2);
    selector.resize(160, 60);
    selector.show();
    // Lets pending show and layout events run, so the sizes read below belong to the laid-out
    // buttons.
    QCoreApplication::processEvents();
    EXPECT_EQ(selector.buttons()[0]->toolTip(), QString::fromStdString(longText));
    EXPECT_LT(selector.buttons()[0]->fittedFontSize(), 11.0);
    // 70 % of the full 11 points is 7.7; the tolerance absorbs floating-point rounding.
    EXPECT_GE(selector.buttons()[0]->fittedFontSize(), 7.7 - 1e-9);
    EXPECT_DOUBLE_EQ(selector.buttons()[1]->fittedFontSize(), 11.0);
    testing::snapshotView(selector, "velumbra_value_range_selector", QSize(160, 60));
}

}  // namespace
}  // namespace velumbra

/*
 * Tests small controls together: the toggle chip, the spinner and the staggered appearance of list
 * items. Tests of end states run with animations off, so a click or hover can be checked on the
 * next line. Those about motion switch animations on and wait in real time for a value to change.
 * A final snapshot shows the controls side by side, with some states set by hand.
 */
#include "ui/toggle_chip.h"

#include "ui/spinner_view.h"
#include "ui/staggered_appear_modifier.h"
#include "ui/ui_test_support.h"
#include "test_environment.h"
#include "view_snapshot.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

namespace velumbra {
namespace {

class SmallControlsTest : public ViewTest {};

TEST_F(SmallControlsTest, ChipClickTurnsOnAndRecolours) {
    ToggleChip chip(false, "Loop");
    QSignalSpy toggled(&chip, &QAbstractButton::toggled);
    EXPECT_EQ(chip.fillColor().name(), themeColor(ColorToken::surfaceTertiary).name());
    EXPECT_EQ(chip.textColor().name(), themeColor(ColorToken::textSecondary).name());
    // The outline is compared with its alpha included, since its on colour differs from the plain
    // accent by the 0.4 alpha; name() alone would drop that.
    EXPECT_EQ(chip.outlineColor().name(QColor::HexArgb), themeColor(ColorToken::border).name(QColor::HexArgb));

    chip.show();
    QTest::mouseClick(&chip, Qt::LeftButton);
    EXPECT_TRUE(chip.isOn());
    ASSERT_EQ(toggled.count(), 1);
    // The first recorded signal's first argument is the new checked state.
    EXPECT_TRUE(toggled.front().front().toBool());
    EXPECT_EQ(chip.fillColor().name(), themeColor(ColorToken::accent).name());
    EXPECT_EQ(chip.textColor().name(), QLatin1String("#ffffff"));
    EXPECT_EQ(chip.outlineColor().name(QColor::HexArgb), themeColor(ColorToken::accent, 0.4).name(QColor::HexArgb));
}

TEST_F(SmallControlsTest, ChipDimsWhileHovered) {
    ToggleChip chip(true, "Hold");
    chip.show();
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    // Sent straight to the chip, so the test does not depend on where the real pointer is.
    QApplication::sendEvent(&chip, &enter);
    EXPECT_TRUE(chip.isHovered());
    EXPECT_DOUBLE_EQ(chip.hoverOpacity(), 0.85);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&chip, &leave);
    EXPECT_FALSE(chip.isHovered());
    EXPECT_DOUBLE_EQ(chip.hoverOpacity(), 1.0);
}

TEST_F(SmallControlsTest, SpinnerTurnsWhileShownAndRestsHidden) {
    // Undoes the fixture's switch-off for this test; TearDown leaves animations on, so nothing has
    // to be restored here.
    Motion::setAnimationsEnabled(true);
    QWidget parent;
    auto* spinner = new SpinnerView(12, 1.5, Qt::white, &parent);
    EXPECT_EQ(spinner->sizeHint(), QSize(12, 12));
    // The parent is not shown yet, so the child is not visible and must not turn.
    EXPECT_FALSE(spinner->isRotating());
    parent.show();
    EXPECT_TRUE(spinner->isRotating());
    EXPECT_TRUE(testing::waitUntil([&] { return spinner->angle() > 0.0; }));

    // Hidden with its parent, it stops turning (and asks for no repaints).
    parent.hide();
    EXPECT_FALSE(spinner->isRotating());
    const double resting = spinner->angle();
    // Gives a timer that was still running time to move the angle, which would make the comparison
    // below fail.
    QTest::qWait(120);
    EXPECT_EQ(spinner->angle(), resting);

    parent.show();
    // Compared with the resting angle and not with 0, because the spinner may already have been
    // past 0 when it was hidden.
    EXPECT_TRUE(testing::waitUntil([&] { return spinner->angle() != resting; }));
}

TEST_F(SmallControlsTest, StaggeredItemsHideBelowAndArriveAfterTheirDelay) {
    QLabel item("Item");
    StaggeredAppearModifier* effect = staggeredAppear(&item, 5, false);
    EXPECT_EQ(effect->opacity(), 0.0);
    EXPECT_EQ(effect->offset(), 20.0);
    // With animations off the item arrives at once, delay included.
    effect->setVisibleState(true);
    EXPECT_EQ(effect->opacity(), 1.0);
    EXPECT_EQ(effect->offset(), 0.0);

    Motion::setAnimationsEnabled(true);
    effect->setVisibleState(false);
    // Checked before the event loop runs again: the change of state alone must not move the item.
    EXPECT_EQ(effect->progress(), 1.0);  // waits 0.15 s before moving
    QElapsedTimer elapsed;
    elapsed.start();
    ASSERT_TRUE(testing::waitUntil([&] { return effect->progress() < 1.0; }));
    // 10 ms below the 150 ms delay, as room for timer inaccuracy and for the clock starting after
    // the call.
    EXPECT_GE(elapsed.elapsed(), 140);
}

TEST_F(SmallControlsTest, Snapshot) {
    QWidget panel;
    auto* column = new QVBoxLayout(&panel);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);
    auto* chips = new QHBoxLayout();
    chips->addWidget(new ToggleChip(true, "Loop"));
    chips->addWidget(new ToggleChip(false, "Hold"));
    auto* hovered = new ToggleChip(false, "Hovered");
    // Sets the dimmed look directly; no enter event is needed, and isHovered() stays false.
    hovered->setHoverOpacity(0.85);
    chips->addWidget(hovered);
    chips->addStretch();
    column->addLayout(chips);
    auto* spinners = new QHBoxLayout();
    spinners->addWidget(new SpinnerView(12, 1.5, themeColor(ColorToken::accent)));
    spinners->addWidget(new SpinnerView(24, 2.5, themeColor(ColorToken::textSecondary)));
    spinners->addStretch();
    column->addLayout(spinners);
    for (int i = 0; i < 3; ++i) {
        auto* item = new QLabel(QStringLiteral("List item %1").arg(i + 1));
        item->setFont(themeFont(FontToken::body));
        column->addWidget(item);
        StaggeredAppearModifier* effect = staggeredAppear(item, i, true);
        // Gives 1.0, 0.6 and 0.2 for the three items, overriding the finished state they were
        // created with.
        effect->setProgress(1.0 - 0.4 * i);  // caught mid-arrival
    }
    // At least 280 wide, otherwise as large as the panel asks: a hint of 220 by 90 would become
    // 280 by 90.
    testing::snapshotView(panel, "velumbra_small_controls", QSize(280, 0).expandedTo(panel.sizeHint()));
}

}  // namespace
}  // namespace velumbra

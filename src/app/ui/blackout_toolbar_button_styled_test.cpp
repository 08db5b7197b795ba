// The blackout button's look by state, press and hover, and its pulse.

#include "app/ui/blackout_toolbar_button_styled.h"

#include "ui/motion.h"
#include "ui/ui_test_support.h"
#include "test_environment.h"
#include "view_snapshot.h"

#include <QApplication>
#include <QEnterEvent>
#include <QTest>

#include <gtest/gtest.h>

namespace velumbra {
namespace {

class BlackoutButtonTest : public ViewTest {};

// Pins the exact colours for all four pairs of state and press, then the outline colour and the
// glow's two end points.
TEST_F(BlackoutButtonTest, GradientsByStateAndPress) {
    struct Case {
        bool blackout, pressed;
        QColor first, second;
    };
    const Case cases[] = {
        {false, false, QColor(0xDC, 0x26, 0x26), QColor(0xEF, 0x44, 0x44)},
        {false, true, QColor(0xB9, 0x1C, 0x1C), QColor(0xDC, 0x26, 0x26)},
        {true, false, QColor(0xF5, 0x9E, 0x0B), QColor(0xFB, 0xBF, 0x24)},
        {true, true, QColor(0xD9, 0x77, 0x06), QColor(0xF5, 0x9E, 0x0B)},
    };
    // The two flags are printed on failure, since the line number alone does not tell which case
    // broke.
    for (const auto& c : cases) {
        const auto [first, second] = BlackoutToolbarButtonStyled::gradientColors(c.blackout, c.pressed);
        EXPECT_EQ(first, c.first) << c.blackout << c.pressed;
        EXPECT_EQ(second, c.second) << c.blackout << c.pressed;
    }
    EXPECT_EQ(BlackoutToolbarButtonStyled::stateColor(true), QColor(0xF5, 0x9E, 0x0B));
    EXPECT_EQ(BlackoutToolbarButtonStyled::stateColor(false), QColor(0xEF, 0x44, 0x44));
    // The extra parentheses keep the preprocessor from splitting the macro's argument at the comma
    // inside the braces.
    EXPECT_EQ(BlackoutToolbarButtonStyled::glowFor(true), (std::pair{0.5, 12.0}));
    EXPECT_EQ(BlackoutToolbarButtonStyled::glowFor(false), (std::pair{0.3, 6.0}));
}

// Scale is compared right after each event, so this case relies on Motion::animate reaching its
// end value at once.
TEST_F(BlackoutButtonTest, PressShrinksAndDarkensUntilReleaseAndAClickRunsTheActionOnce) {
    int runs = 0;
    BlackoutToolbarButtonStyled button(false, [&] { ++runs; });
    // At its hinted size the button's centre lies on the painted face.
    button.resize(button.sizeHint());
    button.show();
    EXPECT_EQ(button.text(), QStringLiteral("Blackout"));
    QTest::mousePress(&button, Qt::LeftButton, {}, button.rect().center());
    EXPECT_TRUE(button.isPressed());
    EXPECT_DOUBLE_EQ(button.scale(), 0.95);
    testing::snapshotView(button, QStringLiteral("velumbra_blackout_button_pressed"), button.sizeHint());
    // Moving off the button keeps the pressed look; releasing there runs nothing.
    QTest::mouseMove(&button, QPoint(-20, -20));
    EXPECT_TRUE(button.isPressed());
    // QAbstractButton emits clicked only when the release lands inside the button, so this one
    // ends the press without running the action.
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(-20, -20));
    EXPECT_FALSE(button.isPressed());
    EXPECT_DOUBLE_EQ(button.scale(), 1.0);
    EXPECT_EQ(runs, 0);
    // A press and a release inside make one click; the count of 1 also shows that the abandoned
    // press before it added nothing.
    QTest::mouseClick(&button, Qt::LeftButton, {}, button.rect().center());
    EXPECT_EQ(runs, 1);
    // The owner decides the state; a click alone changes nothing.
    EXPECT_FALSE(button.isBlackout());
}

TEST_F(BlackoutButtonTest, HoverStrengthensTheGlowWithoutScaling) {
    BlackoutToolbarButtonStyled button(false, [] {});
    button.resize(button.sizeHint());
    button.show();
    // The event is built by hand and sent straight to the button, so the test does not depend on
    // where the real pointer is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&button, &enter);
    EXPECT_TRUE(button.isHovered());
    EXPECT_DOUBLE_EQ(button.glow(), 1.0);
    // Hover must leave the scale alone, which belongs to the press.
    EXPECT_DOUBLE_EQ(button.scale(), 1.0);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&button, &leave);
    EXPECT_DOUBLE_EQ(button.glow(), 0.0);
}

// Needs animations on: without them updatePulse would not start the pulse, and the blend could not
// be caught on its way.
TEST_F(BlackoutButtonTest, TheBulbPulsesOnlyWhileBlackedOut) {
    Motion::setAnimationsEnabled(true);
    BlackoutToolbarButtonStyled button(false, [] {});
    EXPECT_FALSE(button.isPulsing());
    button.setBlackout(true);
    EXPECT_EQ(button.text(), QStringLiteral("Restore"));
    EXPECT_TRUE(button.isPulsing());
    // The colours move over with the spring rather than jumping.
    EXPECT_LT(button.stateBlend(), 1.0);
    // Compares with exactly 1.0, so the transition has to land on its target and not just come
    // near it.
    EXPECT_TRUE(testing::waitUntil([&] { return button.stateBlend() == 1.0; }, std::chrono::seconds(10)));
    button.setBlackout(false);
    EXPECT_FALSE(button.isPulsing());
    // The pulse may have been stopped at any opacity down to 0.35; the bulb must still return to
    // full.
    EXPECT_DOUBLE_EQ(button.bulbOpacity(), 1.0);
    EXPECT_EQ(button.text(), QStringLiteral("Blackout"));
}

// Each state is passed to the constructor, which sets the blend directly, so the pictures show the
// finished colours and no transition between them.
TEST_F(BlackoutButtonTest, SnapshotsOffAndOn) {
    for (bool on : {false, true}) {
        BlackoutToolbarButtonStyled button(on, [] {});
        testing::snapshotView(button, QStringLiteral("velumbra_blackout_button_%1").arg(on ? "on" : "off"),
                              button.sizeHint());
    }
}

}  // namespace
}  // namespace velumbra

/*
 * Checks the dot's colours by sampling pixels, the pill's pulse through its state getters, and its
 * size through sizeHint. The pulse tests walk through shows and status changes in a set order,
 * because the first show and later status changes are separate triggers. The last test lays out
 * both widgets in both states for a snapshot, with the ring frozen at a known phase.
 */
#include "ui/status_indicator.h"

#include "ui/ui_test_support.h"
#include "test_environment.h"
#include "view_snapshot.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace velumbra {
namespace {

class StatusIndicatorTest : public ViewTest {};

TEST_F(StatusIndicatorTest, DotIsGreenWithGlowWhenActiveAndRedWithoutWhenNot) {
    StatusDot dot(true, 10);
    EXPECT_EQ(dot.glowRadius(), 5.0);
    EXPECT_EQ(dot.sizeHint(), QSize(20, 20));
    dot.resize(dot.sizeHint());
    QImage image = dot.grab().toImage();
    // The dot is centred in its 20 by 20 widget, so this pixel lies well inside it.
    EXPECT_EQ(image.pixelColor(10, 10).name(), themeColor(ColorToken::success).name());
    // Just outside the dot the glow tints the background green.
    const QColor glow = image.pixelColor(10, 16);
    // Row 16 is about 6 pixels below the centre, past the dot's radius of 5 and within the glow's
    // outer radius of 10.
    EXPECT_GT(glow.green(), glow.red());

    dot.setActive(false);
    image = dot.grab().toImage();
    EXPECT_EQ(image.pixelColor(10, 10).name(), themeColor(ColorToken::danger).name());
    // With no glow drawn, the same pixel shows plain background.
    EXPECT_EQ(image.pixelColor(10, 16).name(), themeColor(ColorToken::background).name());
}

TEST_F(StatusIndicatorTest, PulseFollowsTheStatusNotTheLabel) {
    StatusIndicatorStyled pulsing(true, "Live", true);
    EXPECT_FALSE(pulsing.isPulsing());  // starts when it comes on screen
    pulsing.show();
    EXPECT_TRUE(pulsing.isPulsing());
    EXPECT_TRUE(pulsing.isRingShown());

    pulsing.setActive(false);
    EXPECT_FALSE(pulsing.isPulsing());
    EXPECT_FALSE(pulsing.isRingShown());
    pulsing.setLabel("Still off");
    // While inactive, neither a new label nor asking for the pulse may start it; the status change
    // below does.
    pulsing.setShowPulse(true);
    EXPECT_FALSE(pulsing.isPulsing());
    pulsing.setActive(true);
    EXPECT_TRUE(pulsing.isPulsing());

    StatusIndicatorStyled quiet(true, "Live", false);
    quiet.show();
    EXPECT_FALSE(quiet.isPulsing());
    EXPECT_FALSE(quiet.isRingShown());

    StatusIndicatorStyled off(false, "Offline", true);
    off.show();
    EXPECT_FALSE(off.isPulsing());
    // The first show passed while inactive, so here setActive itself has to start the pulse.
    off.setActive(true);
    EXPECT_TRUE(off.isPulsing());
}

TEST_F(StatusIndicatorTest, RestartedPulseBeginsAtRest) {
    Motion::setAnimationsEnabled(true);
    StatusIndicatorStyled indicator(true, "Live", true);
    indicator.show();
    // Waits until the phase has left 0; without that, the final check would pass even if the
    // restart did not reset it.
    ASSERT_TRUE(testing::waitUntil([&] { return indicator.pulsePhase() > 0.0; }));
    indicator.setActive(false);
    indicator.setActive(true);
    EXPECT_TRUE(indicator.isPulsing());
    EXPECT_DOUBLE_EQ(indicator.pulsePhase(), 0.0);  // scale 1.0, opacity 0.6
}

TEST_F(StatusIndicatorTest, LongLabelWidensThePill) {
    StatusIndicatorStyled shortLabel(true, "On", false);
    StatusIndicatorStyled longLabel(true, "Connected to the stage network", false);
    EXPECT_GT(longLabel.sizeHint().width(), shortLabel.sizeHint().width());
    // Both labels use one font, so only the width may differ.
    EXPECT_EQ(longLabel.sizeHint().height(), shortLabel.sizeHint().height());
}

TEST_F(StatusIndicatorTest, Snapshot) {
    QWidget panel;
    auto* column = new QVBoxLayout(&panel);
    column->setContentsMargins(16, 16, 16, 16);
    for (bool active : {true, false}) {
        auto* row = new QHBoxLayout();
        row->addWidget(new StatusDot(active, 10));
        auto* label = new QLabel(active ? "Connected" : "Disconnected");
        label->setFont(themeFont(FontToken::caption));
        row->addWidget(label);
        row->addSpacing(16);
        row->addWidget(new StatusIndicatorStyled(active, active ? "Art-Net live" : "Art-Net offline", false));
        row->addWidget(new StatusIndicatorStyled(active, "Pulsing ring", true));
        row->addStretch();
        column->addLayout(row);
    }
    // Show one ring at rest so it is visible in the picture.
    Motion::setAnimationsEnabled(true);
    // Showing must come first: the first show starts the pulse and resets the phase, which would
    // wipe out a value set earlier.
    panel.show();
    for (auto* indicator : panel.findChildren<StatusIndicatorStyled*>()) {
        // Stops the animation directly, not through the pill, so isPulsing() stays true and
        // paintEvent uses the phase set next. At 0.3 the ring has scale 1.15 and opacity 0.42.
        Motion::stop(indicator, "pulsePhase");
        indicator->setPulsePhase(0.3);
    }
    testing::snapshotView(panel, "velumbra_status_indicators");
}

}  // namespace
}  // namespace velumbra

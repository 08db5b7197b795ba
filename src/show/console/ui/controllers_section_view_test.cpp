/*
 * Drives the section through its accessors and emitted switch signals, and checks visibility,
 * tooltips, geometry and stored settings. Each test gets a loaded test context and in-memory
 * defaults from the fixture; sections made within one test share them, so a second section acts as
 * a relaunch with the settings kept. Events are processed after a show or resize because the
 * geometry checked depends on their delivery.
 */
#include "show/console/ui/controllers_section_view.h"

#include "ui/segmented_control.h"
#include "ui/ui_test_support.h"
#include "platform/user_defaults.h"
#include "show/console/ui/console_view_mouse.h"
#include "show/console/ui/console_view_test_support.h"
#include "show/console/ui/vc_grid_view.h"
#include "show/console/ui/vc_stage_preview.h"
#include "view_snapshot.h"

#include <QEnterEvent>
#include <QToolButton>

namespace velumbra {
namespace {

class ControllersSection : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        context.load();
    }
    // Gives a shown section of a fixed size, since the preview exists only while the section is
    // visible and the geometry checks need known numbers.
    std::unique_ptr<ControllersSectionView> makeSection() {
        auto section = std::make_unique<ControllersSectionView>(context, *defaults);
        section->resize(1000, 700);
        section->show();
        QCoreApplication::processEvents();
        return section;
    }
    // Sends enter or leave straight to the widget, so the result does not depend on where the real
    // pointer is.
    void hover(QWidget* widget, bool inside) {
        if (inside) {
            QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
            QApplication::sendEvent(widget, &enter);
        } else {
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(widget, &leave);
        }
    }

    testing::TestConsoleViewContext context;
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
};

TEST_F(ControllersSection, SwitchesAndThePreviewToggle) {
    auto section = makeSection();
    EXPECT_EQ(section->headerSymbol(), "square.grid.3x3");
    EXPECT_EQ(section->editSwitch()->toolTip(), "Switch to edit mode");
    // Emitting the signal takes the place of a click on the segment and runs the section's handler
    // directly.
    emit section->editSwitch()->segmentRequested(1);
    EXPECT_TRUE(context.store->isEditMode());
    EXPECT_EQ(section->editSwitch()->toolTip(), "Switch to operator mode");

    emit section->modeSwitch()->segmentRequested(1);
    EXPECT_EQ(context.controlMode(), ConsoleViewContext::ControlMode::midi);
    EXPECT_EQ(section->headerSymbol(), "pianokeys");
    EXPECT_TRUE(section->editSwitch()->isHidden());
    EXPECT_TRUE(section->grid()->isHidden());
    // Going to MIDI hides the edit switch but leaves the store in edit mode.
    EXPECT_TRUE(context.store->isEditMode());
    emit section->modeSwitch()->segmentRequested(0);

    // First launch shows the preview; hiding it sticks.
    ASSERT_NE(section->stagePreview(), nullptr);
    EXPECT_EQ(section->previewToggle()->toolTip(), "Hide stage preview");
    section->previewToggle()->click();
    EXPECT_EQ(section->stagePreview(), nullptr);
    EXPECT_EQ(section->previewToggle()->toolTip(), "Show stage preview");
    // A new section on the same defaults reads the stored false and makes no preview.
    EXPECT_FALSE(makeSection()->stagePreview());
}

// In MIDI mode the pads' view ends above the floating preview, so no pad or button lies under
// it; moved to the top, the preview has the view start below it; hidden, the view has it all.
TEST_F(ControllersSection, TheMidiPadsStayClearOfTheStagePreview) {
    auto section = makeSection();
    section->resize(900, 700);
    emit section->modeSwitch()->segmentRequested(1);
    QCoreApplication::processEvents();
    VCStagePreview* preview = section->stagePreview();
    ASSERT_NE(preview, nullptr);
    QWidget* midi = section->midiHolder();
    ASSERT_TRUE(midi->isVisible());
    EXPECT_FALSE(midi->geometry().intersects(preview->geometry()));
    // Guards against an area that avoids the preview by shrinking to almost nothing.
    EXPECT_GT(midi->height(), section->contentArea()->height() / 2);

    defaults->setValue(QStringLiteral("vcStagePreviewOffsetY"), -10000.0);
    // The offset was written straight to the defaults, so it takes effect at the next placement;
    // growing by one pixel makes the content area resize and run placePreview().
    section->resize(901, 700);
    QCoreApplication::processEvents();
    EXPECT_LT(preview->geometry().center().y(), section->contentArea()->height() / 2);
    EXPECT_FALSE(midi->geometry().intersects(preview->geometry()));
    EXPECT_GT(midi->y(), preview->geometry().bottom());

    section->previewToggle()->click();
    EXPECT_EQ(section->stagePreview(), nullptr);
    EXPECT_EQ(midi->geometry(), section->contentArea()->rect());
}

TEST_F(ControllersSection, PreviewSizeCameraAndPersistedOffsets) {
    context.provideStageView = true;
    auto section = makeSection();
    VCStagePreview* preview = section->stagePreview();
    ASSERT_NE(preview, nullptr);
    ASSERT_NE(preview->stageView(), nullptr);
    const QSize area = section->contentArea()->size();
    EXPECT_EQ(preview->size(), QSize(280, 180));
    // QRect's bottomRight() is the last pixel inside, so adding (1, 1) gives the outer corner,
    // which lies 12 from both edges.
    EXPECT_EQ(preview->geometry().bottomRight() + QPoint(1, 1), QPoint(area.width() - 12, area.height() - 12));

    // Controls only while the pointer is over the panel.
    EXPECT_TRUE(preview->cameraButton()->isHidden());
    hover(preview, true);
    EXPECT_FALSE(preview->cameraButton()->isHidden());
    EXPECT_EQ(preview->cameraButton()->toolTip(), "Cycle camera angle (Audience)");
    preview->cameraButton()->click();
    EXPECT_EQ(preview->cameraButton()->toolTip(), "Cycle camera angle (Top Down)");
    // One click went to Top Down; four more pass stage left, stage right and backstage and wrap
    // round to the audience.
    for (int i = 0; i < 4; ++i)
        preview->cameraButton()->click();
    EXPECT_EQ(preview->cameraPreset(), CameraPreset::audience);
    using enum CameraPreset;
    // The first entry precedes the clicks; the other five are the clicks in order.
    EXPECT_EQ(context.cameraCalls,
              (std::vector<CameraPreset>{audience, topDown, stageLeft, stageRight, backstage, audience}));
    hover(preview, false);
    EXPECT_TRUE(preview->cameraButton()->isHidden());

    EXPECT_EQ(preview->sizeButton()->toolTip(), "Enlarge preview");
    preview->sizeButton()->click();
    EXPECT_EQ(preview->size(), QSize(440, 280));
    EXPECT_TRUE(defaults->boolValue(VCStagePreview::expandedKey));

    // Dragging on the 3D view does not move the panel; the title bar's handle does.
    const QPoint before = preview->pos();
    testing::dragWidget(preview->stageView(), QPointF(50, 100), QPointF(0, 50));
    EXPECT_EQ(preview->pos(), before);
    // From (10, 5) to (-90, -45) is a move of (-100, -50), stored as the offset from the default
    // corner.
    testing::dragWidget(preview->handleArea(), QPointF(10, 5), QPointF(-90, -45));
    EXPECT_EQ(defaults->doubleValue(VCStagePreview::offsetXKey), -100.0);
    EXPECT_EQ(defaults->doubleValue(VCStagePreview::offsetYKey), -50.0);
    EXPECT_EQ(preview->pos(), before + QPoint(-100, -50));
    // A second drag adds to the stored offset: 30 - 10 = 20, and -100 + 20 = -80.
    testing::dragWidget(preview->handleArea(), QPointF(10, 5), QPointF(30, 5));
    EXPECT_EQ(defaults->doubleValue(VCStagePreview::offsetXKey), -80.0);
    testing::snapshotView(*section, "velumbra_vc_controllers_section", QSize(1000, 700));

    // A relaunch comes back large at the same place; a camera starts at the audience again.
    section.reset();
    auto again = makeSection();
    EXPECT_EQ(again->stagePreview()->size(), QSize(440, 280));
    EXPECT_EQ(again->stagePreview()->cameraPreset(), CameraPreset::audience);
}

TEST_F(ControllersSection, AnOffsetFarOutsideKeepsTheTitleBarReachable) {
    defaults->setValue(VCStagePreview::offsetXKey, 5000.0);
    defaults->setValue(VCStagePreview::offsetYKey, -5000.0);
    auto section = makeSection();
    VCStagePreview* preview = section->stagePreview();
    ASSERT_NE(preview, nullptr);
    const QRect area = section->contentArea()->rect();
    // The title bar is the panel's top strip, the part needed for dragging it back.
    const QRect title(preview->pos(), QSize(preview->width(), int(MovableStagePanel::titleBarHeight)));
    EXPECT_TRUE(area.intersects(title));
    // The - 1 leaves a pixel for rounding to whole coordinates.
    EXPECT_GE(area.intersected(title).width(), int(MovableStagePanel::minimumVisibleTitle) - 1);
    // The stored offsets are kept.
    EXPECT_EQ(defaults->doubleValue(VCStagePreview::offsetXKey), 5000.0);
}

}  // namespace
}  // namespace velumbra

/*
 * Runs the settings panel against a test editing context and checks what reaches the coordinator's
 * active layout and, where it matters, the store. Changes flow both ways: setConfig alters the
 * layout from outside and the panel's texts and labels must follow, while typed text, clicks and
 * emitted signals act on the panel and the layout must follow. Time is moved by hand through the
 * context's scheduler, so a comparison with the stored layout needs an advance first, and 0.31 is
 * enough for a pending write to land. Cases about first display or a missing layout prepare the
 * context before calling open.
 */
#include "stage/layout/ui/stage_settings_floating_panel.h"

#include "ui/continuous_slider.h"
#include "ui/switch_toggle.h"
#include "ui/ui_test_support.h"
#include "fixtures/ui/inspector_card.h"
#include "stage/layout/stage_element_catalog.h"
#include "stage/layout/ui/stage_editing_test_context.h"
#include "stage/layout/ui/stage_elements_section.h"
#include "stage/layout/ui/stage_settings_controls.h"
#include "view_snapshot.h"

#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>

#include <gtest/gtest.h>

namespace velumbra {
namespace {

using Section = StageSettingsFloatingPanel::PanelSection;

class StageSettingsPanelTest : public ViewTest {
protected:
    // Layout changes made before this call are what the panel fills itself from; later ones test
    // its refreshing.
    void open() {
        panel = std::make_unique<StageSettingsFloatingPanel>(context, 500, [this] { ++closes; });
        panel->show();
        // Keyboard focus needs an active window, and the Backspace cases depend on which widget
        // has the focus.
        QApplication::setActiveWindow(panel.get());
    }
    // Reads the coordinator and not the panel, so an expectation sees what was really written.
    StageConfiguration config() const { return context.coordinator->activeLayout().stageConfig; }
    // Changes a copy of the whole layout and hands it back, so the panel learns of it as it would
    // of a change made elsewhere.
    void setConfig(const std::function<void(StageConfiguration&)>& change) {
        StageLayout layout = context.coordinator->activeLayout();
        change(layout.stageConfig);
        context.coordinator->setActiveLayout(layout);
    }
    // The creation time is given by the caller because the order of the placed elements depends on
    // it.
    StageElement addElement(const std::string& id, double createdAt) {
        StageElement element = StageElementCatalog::createElement(StageElementType::riser, {0, 0, 0});
        element.id = id;
        element.name = "Riser " + id;
        element.createdAt = createdAt;
        context.putElement(element);
        return element;
    }

    // Declared before the panel, which is built with a reference to it: members are destroyed in
    // reverse order, so the panel goes first.
    stage_ui_testing::TestStageEditingContext context;
    std::unique_ptr<StageSettingsFloatingPanel> panel;
    int closes = 0;
};

TEST_F(StageSettingsPanelTest, HeightsSectionsAndOpeningWritesNothing) {
    // One height below, one inside and one above the range: 100 is raised to 160, 300 stays, 1000
    // is cut to 440.
    EXPECT_EQ(StageSettingsFloatingPanel::panelHeight(100), 160);
    EXPECT_EQ(StageSettingsFloatingPanel::panelHeight(300), 300);
    EXPECT_EQ(StageSettingsFloatingPanel::panelHeight(1000), 440);
    // The lookup is case-sensitive: "Look" names a section, "look" gives nothing.
    EXPECT_EQ(StageSettingsFloatingPanel::panelSectionFromRawValue("Look"), Section::look);
    EXPECT_FALSE(StageSettingsFloatingPanel::panelSectionFromRawValue("look"));

    // Both values have more digits than the fields show (12.3 and 0.7), so a text written back on
    // opening would change the layout and be noticed.
    setConfig([](StageConfiguration& c) {
        c.width = 12.34;
        c.gridSize = 0.74;
    });
    // Lets this change reach the store before the copy is taken; otherwise its own late write
    // would look like one caused by opening.
    context.scheduler->advance(0.31);
    const StageLayout before = context.stored();
    open();
    EXPECT_EQ(panel->size(), QSize(320, 440));
    EXPECT_EQ(panel->section(), Section::stage);
    EXPECT_EQ(panel->widthField()->text(), "12.3");
    EXPECT_EQ(panel->depthField()->text(), "8.0");
    EXPECT_EQ(panel->gridSizeField()->text(), "0.7");
    context.scheduler->advance(1.0);
    EXPECT_EQ(context.stored(), before);  // no rounded width written back just by opening
    EXPECT_DOUBLE_EQ(config().gridSize, 0.74);

    panel->findChild<QAbstractButton*>(QStringLiteral("close"))->click();
    EXPECT_EQ(closes, 1);
}

TEST_F(StageSettingsPanelTest, DimensionTextsPresetsAndOrientation) {
    open();
    struct Case {
        const char* text;
        bool writes;
    };
    // A text is written when the whole of it is a positive, finite number with a decimal point. A
    // comma, a space at either end, zero, a negative number and 1e999, which overflows a double,
    // leave the width alone.
    for (const Case& c : {Case{"12.5", true}, Case{"12,5", false}, Case{"abc", false}, Case{"", false},
                          Case{" 12", false}, Case{"12 ", false}, Case{"0", false}, Case{"-4", false},
                          Case{"inf", false}, Case{"nan", false}, Case{"1e999", false}}) {
        // Back to 9 before each text, so a rejected one cannot pass by finding the 12.5 of the
        // first case.
        setConfig([](StageConfiguration& c) { c.width = 9; });
        panel->widthField()->setText(QString::fromLatin1(c.text));
        EXPECT_DOUBLE_EQ(config().width, c.writes ? 12.5 : 9) << c.text;
    }

    // 12.05 by 7.95 still counts as Medium, so the match has a tolerance; 12.2 by 8 lies outside
    // it and selects no preset.
    panel->widthField()->setText("12.05");
    panel->depthField()->setText("7.95");
    EXPECT_TRUE(panel->presetButton("Medium")->isSelected());
    panel->widthField()->setText("12.2");
    panel->depthField()->setText("8");
    for (const char* name : {"Small", "Medium", "Large", "Club"})
        EXPECT_FALSE(panel->presetButton(name)->isSelected()) << name;

    // A preset sets width, depth and grid size together and refills the three texts.
    panel->presetButton("Club")->click();
    EXPECT_DOUBLE_EQ(config().width, 15);
    EXPECT_DOUBLE_EQ(config().depth, 10);
    EXPECT_DOUBLE_EQ(config().gridSize, 1.5);
    EXPECT_EQ(panel->widthField()->text(), "15.0");
    EXPECT_EQ(panel->depthField()->text(), "10.0");
    EXPECT_EQ(panel->gridSizeField()->text(), "1.5");
    EXPECT_TRUE(panel->presetButton("Club")->isSelected());
    context.scheduler->advance(0.31);
    EXPECT_EQ(context.stored().stageConfig, config());

    // Steps are quarter turns clockwise: 3 reads as 270°, and one more turn wraps round to 0. A
    // stored -1 reads as Default, and turning from it gives 0.
    setConfig([](StageConfiguration& c) { c.stageOrientationSteps = 3; });
    EXPECT_EQ(panel->orientationText()->text(), "270° CW");
    panel->findChild<QAbstractButton*>(QStringLiteral("rotate"))->click();
    EXPECT_EQ(config().stageOrientationSteps, 0);
    EXPECT_EQ(panel->orientationText()->text(), "Default");
    setConfig([](StageConfiguration& c) { c.stageOrientationSteps = -1; });
    EXPECT_EQ(panel->orientationLabel(), "Default");
    panel->rotateOrientation();
    EXPECT_EQ(config().stageOrientationSteps, 0);
    testing::snapshotView(*panel, "velumbra_stage_settings_stage", panel->size());
}

TEST_F(StageSettingsPanelTest, LookSectionLevelsGridAndColours) {
    open();
    panel->setSection(Section::look);
    setConfig([](StageConfiguration& c) { c.ambientLevel = 0.754; });
    EXPECT_EQ(panel->percentageLabel()->text(), "75%");
    setConfig([](StageConfiguration& c) { c.ambientLevel = 1; });
    EXPECT_EQ(panel->percentageLabel()->text(), "100%");
    Q_EMIT panel->ambientSlider()->valueChanged(0.25);
    EXPECT_DOUBLE_EQ(config().ambientLevel, 0.25);

    // Half of 255 is 127.5; the expected 127 shows that a channel is cut off, not rounded. The
    // floor colour below hits whole values: 0.2, 0.4 and 0.6 of 255 are 51, 102 and 153.
    panel->setBackgroundColor(QColor::fromRgbF(1, 0.5f, 0));
    EXPECT_EQ(config().backgroundR, 255);
    EXPECT_EQ(config().backgroundG, 127);
    EXPECT_EQ(config().backgroundB, 0);
    panel->setFloorColor(QColor::fromRgbF(0.2f, 0.4f, 0.6f));
    EXPECT_EQ(panel->floorColor(), QColor(51, 102, 153));
    testing::snapshotView(*panel, "velumbra_stage_settings_look", panel->size());

    const double grid = config().gridSize;
    EXPECT_TRUE(panel->gridSizeRow()->isVisibleTo(panel.get()));
    // Switching the grid off hides the size row but must keep the size, so that switching it on
    // again restores the same grid.
    Q_EMIT panel->showGridSwitch()->switchRequested(false);
    EXPECT_FALSE(config().showGrid);
    EXPECT_FALSE(panel->gridSizeRow()->isVisibleTo(panel.get()));
    EXPECT_DOUBLE_EQ(config().gridSize, grid);
    Q_EMIT panel->showGridSwitch()->switchRequested(true);
    QLineEdit* gridField = panel->gridSizeField();
    gridField->setFocus();
    // Selecting the text makes the first key replace it. The field then holds "2", "2." and "2.5"
    // in turn; if it were refilled with "2.0" after the first key, the rest would land in the
    // wrong text.
    gridField->selectAll();
    QTest::keyClicks(gridField, "2.5");
    EXPECT_DOUBLE_EQ(config().gridSize, 2.5);

    // With the cursor in Grid Size, Backspace deletes a character and no element.
    addElement("E1", 10);
    // With the element selected, Backspace would have something to delete if the key were not left
    // to the text field.
    context.elements = {"E1"};
    gridField->setFocus();
    QTest::keyClick(gridField, Qt::Key_Backspace);
    EXPECT_EQ(gridField->text(), "2.");
    EXPECT_EQ(context.coordinator->activeLayout().stageElements.size(), 1u);
}

TEST_F(StageSettingsPanelTest, ElementsSectionListsSortsSelectsAndDeletes) {
    // Insertion order is late, early, middle and id order is early, late, middle. Both differ from
    // the expected order, which can therefore come from the creation times alone.
    addElement("late", 11 * 3600.0);
    addElement("early", 9 * 3600.0);
    addElement("middle", 10 * 3600.0);
    // Put back under the same id, so the element is replaced and the count stays at 3.
    StageElement mounted = context.coordinator->activeLayout().stageElements.at("middle");
    mounted.mountedFixtureIds = {"F1", "F2"};
    context.putElement(mounted);
    open();
    panel->setSection(Section::elements);
    auto* section = panel->findChild<StageElementsSection*>();
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(section->placedTitle(), "Placed Elements · 3");
    std::vector<std::string> order;
    for (PlacedElementRow* row : section->placedRows())
        order.push_back(row->elementId());
    EXPECT_EQ(order, (std::vector<std::string>{"early", "middle", "late"}));
    EXPECT_EQ(section->placedRows()[1]->findChild<QLabel*>(QStringLiteral("mountedCount"))->text(), "2");
    EXPECT_EQ(section->placedRows()[0]->findChild<QLabel*>(QStringLiteral("mountedCount")), nullptr);

    QStringList headings;
    for (QLabel* label : section->findChildren<QLabel*>(QStringLiteral("categoryHeading")))
        headings << label->text();
    EXPECT_EQ(headings, (QStringList{"TRUSS", "PLATFORMS", "RISERS"}));
    auto* firstRow = section->findChild<ElementLibraryRow*>();
    // No drag is started that would take over the mime data, so the test owns it.
    std::unique_ptr<QMimeData> mime(firstRow->makeMimeData());
    EXPECT_EQ(StageElementDragData::decode(mime->data("application/json")).elementType, StageElementType::trussStraight);
    EXPECT_EQ(ElementLibraryRow::dimensionsText(StageElementCatalog::templateFor(StageElementType::floorSection)),
              "2.4 x 0.2 x 1.2m");

    // A plain click makes the row the whole selection and opens the inspector; a click with
    // Control adds to what is selected.
    QTest::mouseClick(section->placedRows()[0], Qt::LeftButton);
    EXPECT_EQ(context.elements, (std::set<std::string>{"early"}));
    EXPECT_TRUE(context.inspectorOpen);
    QTest::mouseClick(section->placedRows()[2], Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(context.elements, (std::set<std::string>{"early", "late"}));
    EXPECT_TRUE(section->placedRows()[0]->isSelected());
    EXPECT_FALSE(section->placedRows()[1]->isSelected());
    testing::snapshotView(*panel, "velumbra_stage_settings_elements", panel->size());

    // Forward delete passes; Backspace with the focus off any text removes both, once.
    if (QWidget* focus = QApplication::focusWidget())
        focus->clearFocus();
    QTest::keyClick(panel.get(), Qt::Key_Delete);
    EXPECT_EQ(context.coordinator->activeLayout().stageElements.size(), 3u);
    QTest::keyClick(panel.get(), Qt::Key_Backspace);
    EXPECT_EQ(context.coordinator->activeLayout().stageElements.size(), 1u);
    // Deleting also empties the selection and closes the inspector, which would otherwise refer to
    // elements that are gone.
    EXPECT_TRUE(context.elements.empty());
    EXPECT_FALSE(context.inspectorOpen);
    EXPECT_EQ(section->placedTitle(), "Placed Elements · 1");
    context.scheduler->advance(0.31);
    EXPECT_EQ(context.stored().stageElements.size(), 1u);

    panel->hide();
    EXPECT_FALSE(panel->isDeleteMonitorInstalled());
}

TEST_F(StageSettingsPanelTest, WithoutAStoredLayoutNothingChanges) {
    // An unknown id makes the default layout the active one. It is not stored, so typing, a preset
    // and a rotation are tried in turn and must be dropped.
    context.coordinator->selectLayout("missing");
    open();
    const StageConfiguration shown = config();
    panel->widthField()->setText("20");
    panel->presetButton("Large")->click();
    panel->rotateOrientation();
    EXPECT_EQ(config(), shown);
    EXPECT_EQ(context.coordinator->activeLayout(), StageLayout::defaultLayout());
}

}  // namespace
}  // namespace velumbra

/*
 * Drives the inspector through its real fields and buttons against the test context, then checks
 * three places: the widgets, the coordinator's active layout and the saved layout. A case adds
 * elements, sets the selection, and creates the view or emits selectionChanged so that the panel
 * reads it. Edits reach the active layout at once and the saved one only after the manual
 * scheduler is advanced, so the tests choose the moment at which a save happens.
 */
#include "stage/layout/ui/stage_element_inspector_view.h"

#include "ui/steppable_number_field.h"
#include "ui/ui_test_support.h"
#include "stage/layout/stage_element_catalog.h"
#include "stage/layout/ui/stage_editing_test_context.h"
#include "view_snapshot.h"

#include <QAbstractButton>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace velumbra {
namespace stage_element_inspector_view_test {

using Field = StageElementInspectorView::Field;

class StageElementInspectorViewTest : public ViewTest {
protected:
    // Stores a straight truss at (1, 2, 3) under the given id and returns the copy as it was
    // stored, for comparison after later edits.
    StageElement addTruss(const std::string& id, const std::string& name) {
        StageElement element = StageElementCatalog::createElement(StageElementType::trussStraight, {1, 2, 3});
        element.id = id;
        element.name = name;
        context.putElement(element);
        return element;
    }
    // The element as the coordinator holds it now, saved or not. Throws when the id is missing,
    // which fails the test.
    StageElement stored(const std::string& id) { return context.coordinator->activeLayout().stageElements.at(id); }
    // Selecting all first makes the typed text replace the old value, and Return commits it. The
    // field must exist, so a single element has to be selected.
    void typeInto(Field field, const QString& text) {
        SteppableFloatField* edit = view->field(field);
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, text);
        QTest::keyClick(edit, Qt::Key_Return);
    }
    QAbstractButton* button(const char* name) { return view->findChild<QAbstractButton*>(QString::fromLatin1(name)); }

    // Declared before the view so that it outlives it: the view keeps a reference to the context.
    stage_ui_testing::TestStageEditingContext context;
    std::unique_ptr<StageElementInspectorView> view;
};

TEST_F(StageElementInspectorViewTest, EmptySingleAndSeveralViews) {
    addTruss("A", "Truss A");
    addTruss("B", "Truss B");
    view = std::make_unique<StageElementInspectorView>(context);
    view->show();
    EXPECT_EQ(view->headerText(), "0 Elements");
    EXPECT_EQ(view->bodyText(), "No element selected");

    context.elements = {"A", "missing"};
    // The set was assigned directly, so the signal the context would send has to be sent here.
    Q_EMIT context.selectionChanged();
    EXPECT_EQ(view->headerText(), "Truss A");  // ids naming no element are skipped
    ASSERT_NE(view->field(Field::width), nullptr);
    EXPECT_EQ(view->field(Field::x)->text(), "1.00");
    EXPECT_EQ(view->findChildren<QWidget*>(QStringLiteral("connector")).size(), 2);
    testing::snapshotView(*view, "velumbra_stage_element_inspector", QSize(300, 560));

    addTruss("C", "Truss C");
    context.elements = {"A", "B", "C"};
    Q_EMIT context.selectionChanged();
    EXPECT_EQ(view->headerText(), "3 Elements");
    EXPECT_EQ(view->bodyText(), "3 elements selected");
    ASSERT_NE(button("deleteAll"), nullptr);
    // Each removal takes one id out of the selection. The third empties it, which is what closes
    // the inspector in the checks below.
    button("deleteAll")->click();
    EXPECT_EQ(context.removed, (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_TRUE(context.coordinator->activeLayout().stageElements.empty());
    EXPECT_TRUE(context.elements.empty());
    EXPECT_FALSE(context.inspectorOpen);
    // Moves the manual clock far enough for the delayed save to run; before that the storage may
    // still hold the trusses.
    context.scheduler->advance(0.31);
    EXPECT_TRUE(context.stored().stageElements.empty());
}

TEST_F(StageElementInspectorViewTest, FieldEditsAreBoundedAndStoredAfterTheDebounce) {
    const StageElement truss = addTruss("A", "Truss A");
    // Saves the new truss now. The check near the end that the storage still has the old width
    // needs "A" to be there already.
    context.scheduler->advance(0.31);
    context.elements = {"A"};
    view = std::make_unique<StageElementInspectorView>(context);
    view->show();
    const float maxWidth = StageElementCatalog::templateFor(StageElementType::trussStraight).maxDimensions.x;
    const float minWidth = StageElementCatalog::templateFor(StageElementType::trussStraight).minDimensions.x;

    // Entries above and below the catalog range end at its limits. A decimal comma is read like a
    // point, and text that is no number leaves the last width of 1.5 in place.
    typeInto(Field::width, "20");
    EXPECT_FLOAT_EQ(stored("A").width, maxWidth);
    EXPECT_NE(stored("A").connectors, truss.connectors);  // moved to the new size
    EXPECT_GT(stored("A").updatedAt, truss.updatedAt);
    typeInto(Field::width, "-1");
    EXPECT_FLOAT_EQ(stored("A").width, minWidth);
    typeInto(Field::width, "1,5");
    EXPECT_FLOAT_EQ(stored("A").width, 1.5f);
    typeInto(Field::width, "abc");
    EXPECT_FLOAT_EQ(stored("A").width, 1.5f);

    // Taken after the width edits, which do renew the element's stamp, to show that a rotation
    // edit leaves it alone.
    const double elementStamp = stored("A").updatedAt;
    typeInto(Field::rotation, "400");
    EXPECT_FLOAT_EQ(stored("A").rotation, 400);  // position and rotation as they are
    EXPECT_EQ(stored("A").updatedAt, elementStamp);
    SteppableFloatField* x = view->field(Field::x);
    x->setFocus();
    // With Shift a key press counts as ten steps: 1.0 + 10 x 0.1 = 2.0. The 25 plain steps down
    // then give 2.0 - 2.5 = -0.5, compared with a tolerance because float steps add up small
    // errors.
    QTest::keyClick(x, Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_FLOAT_EQ(stored("A").position.x, 2.0f);
    for (int i = 0; i < 25; ++i)
        QTest::keyClick(x, Qt::Key_Down);
    EXPECT_NEAR(stored("A").position.x, -0.5f, 1e-5);

    // Stepping W past its maximum stores the maximum while the focused field shows the steps.
    SteppableFloatField* width = view->field(Field::width);
    width->setFocus();
    // Ten steps of 0.05 make 0.5 for each press, so three presses take the width from 1.5 to 3.0.
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(width, Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_FLOAT_EQ(stored("A").width, 3.0f);
    view->updateElement(Field::width, 7.0f);
    EXPECT_FLOAT_EQ(stored("A").width, maxWidth);

    // The manual clock has stood still through all the edits above, so the storage still has the
    // width from the first save.
    EXPECT_EQ(context.stored().stageElements.at("A").width, truss.width);  // not yet saved
    context.scheduler->advance(0.31);
    EXPECT_EQ(context.stored().stageElements.at("A"), stored("A"));
}

TEST_F(StageElementInspectorViewTest, NonFiniteValuesAndUnstoredLayoutsChangeNothing) {
    addTruss("A", "Truss A");
    context.elements = {"A"};
    view = std::make_unique<StageElementInspectorView>(context);
    const StageElement before = stored("A");
    // Position and rotation drop such a value entirely, while a NaN dimension is stored as the
    // type's lower limit, as the depth check shows.
    view->updateElement(Field::x, std::numeric_limits<float>::infinity());
    view->updateElement(Field::rotation, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(stored("A"), before);
    view->updateElement(Field::depth, std::numeric_limits<float>::quiet_NaN());
    EXPECT_FLOAT_EQ(stored("A").depth, StageElementCatalog::templateFor(StageElementType::trussStraight).minDimensions.z);

    context.coordinator->selectLayout("gone");  // the fallback default layout: writes are dropped
    view->updateElement(Field::x, 5);
    // Back to the stored layout, to see that the edit made in between did not reach it.
    context.coordinator->selectLayout("L");
    EXPECT_FLOAT_EQ(stored("A").position.x, before.position.x);
}

TEST_F(StageElementInspectorViewTest, ConnectorsMountedFixturesAndUnmount) {
    StageElement a = addTruss("A", "Truss A");
    StageElement b = addTruss("B", "Truss B");
    // One connector points to a living element and the other to an id that was never added. The
    // mounts likewise pair a real fixture with an id that has none.
    a.connectors[0].connectedTo = ConnectorRef{"B", "left"};
    a.connectors[1].connectedTo = ConnectorRef{"deleted", "left"};
    a.mountedFixtureIds = {"F1", "ghost"};
    context.putElement(a);
    context.rig.push_back(std::make_shared<PatchedFixture>("F1", "Wash 1", "p", 1));
    FixturePosition mounted;
    mounted.mountedOnElementId = "A";
    // The element's list was set above; this adds the fixture's side of the mount, so unmounting
    // has both to undo.
    context.coordinator->setFixturePosition(mounted, "F1");
    context.elements = {"A"};
    view = std::make_unique<StageElementInspectorView>(context);
    view->show();

    QStringList texts;
    for (QLabel* label : view->findChildren<QLabel*>())
        texts << label->text();
    EXPECT_TRUE(texts.contains("Truss B"));
    EXPECT_TRUE(texts.contains("Available"));  // connected to an element that no longer exists
    EXPECT_TRUE(texts.contains("Wash 1"));
    EXPECT_TRUE(texts.contains("ghost"));      // a mounted id without a fixture shows itself
    EXPECT_TRUE(texts.contains("Left"));

    const auto rows = view->findChildren<QWidget*>(QStringLiteral("mounted"));
    ASSERT_EQ(rows.size(), 2);
    // Rows follow the order of mountedFixtureIds, so the first is F1, and its one button is the
    // unmount button. The click must clear both sides and leave "ghost" mounted.
    rows[0]->findChild<QAbstractButton*>()->click();
    EXPECT_EQ(stored("A").mountedFixtureIds, (std::vector<std::string>{"ghost"}));
    EXPECT_FALSE(context.coordinator->activeLayout().position("F1").mountedOnElementId);

    button("deleteElement")->click();
    EXPECT_FALSE(context.coordinator->activeLayout().stageElements.count("A"));
}

}  // namespace
}  // namespace velumbra

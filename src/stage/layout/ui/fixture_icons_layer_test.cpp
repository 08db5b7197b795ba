/*
 * Tests the rules behind an icon's colour, symbol, click and drag, then the icon layer and the
 * stage canvas as real widgets. The rule tests call FixtureIconRules directly and need no widget.
 * The layer tests hand a rig's fixtures, profiles, positions and snapshot to the setters, send
 * mouse events to the reported icon centres and read what the handlers recorded. The badge tests
 * only ask for geometry and never show the layer. The repaint tests count Paint events through an
 * event filter, so pending events have to be processed before a count is taken or compared.
 */
#include "stage/layout/ui/fixture_icons_layer.h"

#include "ui/system_colors.h"
#include "ui/ui_test_support.h"
#include "stage/layout/stage_layout.h"
#include "stage/layout/ui/fixture_icon_rules.h"
#include "stage/layout/ui/stage_canvas_view.h"
#include "stage/layout/ui/stage_ui_test_support.h"
#include "test_environment.h"
#include "view_snapshot.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

namespace velumbra {
namespace fixture_icons_layer_test {

using stage_ui_testing::light;
using stage_ui_testing::TestRig;

// QColor stores an RGB channel as a 16-bit number, one step being about 1.5e-5. A tolerance of
// 1e-6 therefore forgives only floating-point noise, and channels one step apart already differ.
bool sameColor(const QColor& a, const QColor& b) {
    return std::abs(a.redF() - b.redF()) < 1e-6 && std::abs(a.greenF() - b.greenF()) < 1e-6 &&
           std::abs(a.blueF() - b.blueF()) < 1e-6 && std::abs(a.alphaF() - b.alphaF()) < 1e-6;
}

TEST(FixtureIconRules, DisplayColorByCategoryAndState) {
    // Red 255 at intensity 0.5 gives 0.5, while the two channels left at their defaults come out
    // at 0.3 rather than black, so a dim or saturated fixture still has a visible icon.
    FixtureVisualizationState head;
    head.category = FixtureCategory::movingHead;
    head.colorR = 255;
    head.intensity = 0.5f;
    EXPECT_TRUE(sameColor(FixtureIconRules::displayColor(true, FixtureCategory::movingHead, &head),
                          QColor::fromRgbF(0.5f, 0.3f, 0.3f)));
    // The first argument wins over the state: the same lit head turns mid-grey when it is false.
    // With true but no state at all, the plain system grey is used instead, so the two cases stay
    // distinguishable.
    EXPECT_TRUE(sameColor(FixtureIconRules::displayColor(false, FixtureCategory::movingHead, &head),
                          SystemColor::gray(0.5)));
    EXPECT_TRUE(sameColor(FixtureIconRules::displayColor(true, FixtureCategory::movingHead, nullptr), SystemColor::gray()));

    // A laser takes its colour from its own laser channels, with the same 0.3 floor; colorR and
    // intensity are not set here. Once laserActive is cleared the icon is grey although laserG is
    // still 255.
    FixtureVisualizationState laser;
    laser.category = FixtureCategory::laser;
    laser.laserG = 255;
    laser.laserActive = true;
    EXPECT_TRUE(sameColor(FixtureIconRules::displayColor(true, FixtureCategory::laser, &laser),
                          QColor::fromRgbF(0.3f, 1.0f, 0.3f)));
    laser.laserActive = false;
    EXPECT_TRUE(sameColor(FixtureIconRules::displayColor(true, FixtureCategory::laser, &laser), SystemColor::gray()));

    // Haze counts as running only above a small threshold, which these two values bracket: 0.005
    // is still idle grey, 0.02 is already white at 0.8 opacity.
    FixtureVisualizationState haze;
    haze.category = FixtureCategory::hazeMachine;
    haze.hazeOutput = 0.005f;
    EXPECT_TRUE(sameColor(FixtureIconRules::displayColor(true, FixtureCategory::hazeMachine, &haze), SystemColor::gray()));
    haze.hazeOutput = 0.02f;
    EXPECT_TRUE(sameColor(FixtureIconRules::displayColor(true, FixtureCategory::hazeMachine, &haze),
                          QColor::fromRgbF(1, 1, 1, 0.8f)));

    // A flame has a fixed kind of orange that owes nothing to the colour channels, which are not
    // set here.
    FixtureVisualizationState flame;
    flame.category = FixtureCategory::flameThrower;
    flame.flameOutput = 0.5f;
    EXPECT_TRUE(sameColor(FixtureIconRules::displayColor(true, FixtureCategory::flameThrower, &flame),
                          QColor::fromRgbF(1.0f, 0.42f, 0.1f)));
}

TEST(FixtureIconRules, SymbolsSelectionAndDragEnds) {
    EXPECT_EQ(FixtureIconRules::symbolName(FixtureCategory::cycLight), FixtureIconRules::symbolName(FixtureCategory::ledBar));
    EXPECT_EQ(FixtureIconRules::symbolName(FixtureCategory::spotLight), QStringLiteral("flashlight.on.fill"));
    EXPECT_EQ(FixtureIconRules::symbolName(FixtureCategory::profileSpot), QStringLiteral("flashlight.on.fill"));
    EXPECT_EQ(FixtureIconRules::symbolName(FixtureCategory::hazeMachine), QStringLiteral("aqi.medium"));

    // An extending click toggles: "a" leaves the set {a, b}, "c" joins it. A plain click replaces
    // the whole set, even when the clicked fixture was already in it.
    const std::set<std::string> ab{"a", "b"};
    EXPECT_EQ(FixtureIconRules::selectionAfterClick(ab, "a", true), (std::set<std::string>{"b"}));
    EXPECT_EQ(FixtureIconRules::selectionAfterClick(ab, "c", true), (std::set<std::string>{"a", "b", "c"}));
    EXPECT_EQ(FixtureIconRules::selectionAfterClick(ab, "a", false), (std::set<std::string>{"a"}));

    // The pixel offset is divided by the stage size and added: x is 0.9 + 300/1000 = 1.2, held at
    // 1.0, and y is 0.5 - 50/500 = 0.4. The clamped value can be compared exactly, the computed
    // one only to within rounding.
    FixturePosition start(0.9, 0.5, 45, 10, 2.5, false);
    start.mountedOnElementId = "E";
    const auto end = FixtureIconRules::dragEndPosition(start, QPointF(300, -50), QSizeF(1000, 500));
    ASSERT_TRUE(end);
    EXPECT_EQ(end->x, 1.0);  // pulled past the edge
    EXPECT_DOUBLE_EQ(end->y, 0.4);
    // Comparing whole positions, with only x and y carried over, catches any other field the drag
    // might drop, the mounting element included.
    FixturePosition expected = start;
    expected.x = end->x;
    expected.y = end->y;
    EXPECT_EQ(*end, expected);  // everything else unchanged
    // A stage with no width gives no result, since the offset could not be turned into a fraction
    // of it.
    EXPECT_FALSE(FixtureIconRules::dragEndPosition(start, QPointF(30, 0), QSizeF(0, 500)));

    // The limit is a straight-line distance of 10, itself included: (6, 7.9) is about 9.92 long
    // and still a click, (6, 8) is exactly 10 and a drag.
    EXPECT_FALSE(FixtureIconRules::isDrag(QPointF(6, 7.9)));
    EXPECT_TRUE(FixtureIconRules::isDrag(QPointF(6, 8)));
}

// Gives each test a shown 400 x 200 layer with three fixtures in a row and handlers that record
// their calls. The rig is declared before the layer, so the layer is destroyed first, while the
// fixtures still exist.
class FixtureIconsLayerTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        light(rig.add("a", FixtureCategory::parLight, 0.25, 0.5));
        light(rig.add("b", FixtureCategory::movingHead, 0.75, 0.5));
        rig.add("c", FixtureCategory::laser, 0.5, 0.5);
        // Only the stored position goes; the fixture itself stays in the rig, so the layer has to
        // fall back on the default.
        rig.positions.erase("c");  // drawn at the default position
        layer.resize(400, 200);
        layer.setFixtures(rig.fixtures);
        layer.setProfiles(rig.profiles);
        layer.setPositions(rig.positions);
        layer.setSnapshot(&rig.snapshot);
        // The handlers only record. Nothing is written back to rig.positions or to the layer, so a
        // reported move is not followed by the new position an owner would normally set.
        layer.setOnPositionChange([this](const std::string& id, const FixturePosition& p) { moved.emplace_back(id, p); });
        layer.setOnFixtureSelect([this](const std::string& id, bool extend) { clicked.emplace_back(id, extend); });
        layer.setOnSelectionChange([this](const std::set<std::string>& s) { selections.push_back(s); });
        layer.show();
    }

    // Presses on the icon's centre, moves halfway, then to the end, and releases there. A zero
    // offset makes it a plain click. The id must have an icon, because the centre is dereferenced
    // unchecked. Modifiers go with the press and the release, not with the moves.
    void drag(const std::string& id, QPoint by, Qt::KeyboardModifiers modifiers = {}) {
        const QPoint from = layer.iconCenter(id)->toPoint();
        QTest::mousePress(&layer, Qt::LeftButton, modifiers, from);
        QTest::mouseMove(&layer, from + by / 2);
        QTest::mouseMove(&layer, from + by);
        QTest::mouseRelease(&layer, Qt::LeftButton, modifiers, from + by);
    }

    TestRig rig;
    FixtureIconsLayer layer;
    std::vector<std::pair<std::string, FixturePosition>> moved;
    std::vector<std::pair<std::string, bool>> clicked;
    std::vector<std::set<std::string>> selections;
};

// On a narrow stage the names of a row of fixtures would run into each other: each badge
// stays whole, inside the layer and apart from every other, whatever the row's height.
TEST(FixtureIconsLayerBadges, NamesOnANarrowStageStayWholeAndApart) {
    // The heights matter because a badge normally sits below its icon: near an edge of the stage
    // there may be no room on that side and it has to go elsewhere.
    struct Row {
        const char* what;
        double y;
    };
    for (const Row row : {Row{"mid-stage", 0.5}, Row{"at the back edge", 0.92}, Row{"at the front edge", 0.08}}) {
        SCOPED_TRACE(row.what);
        TestRig rig;
        // The icons stand 0.27 x 290 = 78.3 pixels apart, and the last, at x 0.91, has only about
        // 26 pixels to its right. A badge wider than about 52 pixels cannot be centred under it
        // and still lie inside the layer.
        for (int i = 0; i < 4; ++i)
            rig.add("Moving Head " + std::to_string(i + 1), FixtureCategory::movingHead, 0.1 + 0.27 * i, row.y);
        FixtureIconsLayer layer;
        layer.resize(290, 190);  // the 2D stage beside the assistant in a 900-wide window
        layer.setFixtures(rig.fixtures);
        layer.setProfiles(rig.profiles);
        layer.setPositions(rig.positions);
        std::vector<QRectF> boxes;
        for (const auto& fixture : rig.fixtures) {
            const auto box = layer.nameBadgeRect(fixture->id());
            ASSERT_TRUE(box);
            EXPECT_TRUE(QRectF(QPointF(0, 0), QSizeF(layer.size())).contains(*box)) << fixture->name();
            // Each box is compared with the ones gathered before it, which covers every pair once.
            for (const QRectF& other : boxes)
                EXPECT_FALSE(box->intersects(other)) << fixture->name();
            boxes.push_back(*box);
        }
        // Names of one length keep their whole width: none was shortened.
        for (std::size_t i = 1; i < boxes.size(); ++i)
            EXPECT_DOUBLE_EQ(boxes[i].width(), boxes[0].width());
    }
}

// A crowded narrow stage (the quick-start rig and more beside the assistant): no name lies under
// another fixture's icon or another name, and a shortened name keeps its first characters.
TEST(FixtureIconsLayerBadges, OnACrowdedStageNamesAvoidIconsAndKeepTheirStart) {
    TestRig rig;
    // Seven fixtures in the first row and six in the second, shifted by half a step. Neighbours in
    // a row are 0.14 x 290 = 40.6 pixels apart, so 36-pixel icons leave under 5 pixels between
    // them.
    for (int i = 0; i < 13; ++i) {
        const int row = i < 7 ? 0 : 1, column = row == 0 ? i : i - 7;
        rig.add("Wash " + std::to_string(i + 1), FixtureCategory::movingHead, 0.08 + 0.14 * column + 0.07 * row,
                row == 0 ? 0.35 : 0.65);
    }
    FixtureIconsLayer layer;
    layer.resize(330, 230);
    // The stage is 40 pixels smaller than the widget each way and centred, which leaves a 20-pixel
    // margin on every side. Badges may use that margin, so the check below is against the widget,
    // not the stage.
    layer.setStageSize(QSizeF(290, 190));
    layer.setFixtures(rig.fixtures);
    layer.setProfiles(rig.profiles);
    layer.setPositions(rig.positions);
    std::vector<std::pair<std::string, QRectF>> badges;
    // All boxes are gathered first because each is then checked against every other fixture. The
    // unchecked dereference requires that here, unlike in the heap below, every name finds a
    // place.
    for (const auto& fixture : rig.fixtures)
        badges.emplace_back(fixture->id(), *layer.nameBadgeRect(fixture->id()));
    for (const auto& [id, box] : badges) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(QRectF(QPointF(0, 0), QSizeF(layer.size())).contains(box));
        for (const auto& [other, otherBox] : badges) {
            // A badge is not tested against its own icon, only against those of the other
            // fixtures.
            if (other == id)
                continue;
            const QPointF centre = *layer.iconCenter(other);
            EXPECT_FALSE(box.intersects(QRectF(centre - QPointF(18, 18), QSizeF(36, 36)))) << "icon of " << other;
            EXPECT_FALSE(box.intersects(otherBox)) << "name of " << other;
        }
        const QString name = QString::fromStdString("Fixture " + id);
        const QString text = *layer.nameBadgeText(id);
        // Either the full name, or a true prefix of it followed by the ellipsis. chopped(1)
        // removes the ellipsis before the comparison, and a size of 4 means at least three
        // characters of the name survive.
        EXPECT_TRUE(text == name || (text.endsWith(QChar(0x2026)) && name.startsWith(text.chopped(1)) && text.size() >= 4))
            << text.toStdString();
    }
}

// A heap of fixtures on a small stage leaves some names no place at all: those are left out,
// and no two names that show lie over each other.
TEST(FixtureIconsLayerBadges, ANameWithNoPlaceLeftIsLeftOutNeverLaidOverAnother) {
    TestRig rig;
    // Ten icons only 0.01 x 200 = 2 pixels apart, from x 90 to 108, so they practically cover one
    // another and compete for the same space.
    for (int i = 0; i < 10; ++i)
        rig.add("Par " + std::to_string(i + 1), FixtureCategory::movingHead, 0.45 + 0.01 * i, 0.5);
    FixtureIconsLayer layer;
    layer.resize(200, 120);
    layer.setFixtures(rig.fixtures);
    layer.setProfiles(rig.profiles);
    layer.setPositions(rig.positions);
    std::vector<QRectF> shown;
    for (const auto& fixture : rig.fixtures)
        if (const auto box = layer.nameBadgeRect(fixture->id())) {
            for (const QRectF& other : shown)
                EXPECT_FALSE(box->intersects(other)) << fixture->name();
            shown.push_back(*box);
        } else {
            // The fixture still has an icon, so the text query answers with an empty string and
            // not with an empty optional; a caller must not take a present value as proof of a
            // visible badge.
            EXPECT_EQ(layer.nameBadgeText(fixture->id()), QString());
        }
    // Both bounds are needed: without the first, a layer that shows no names would pass, and
    // without the second the heap might not have been crowded enough to leave any out.
    EXPECT_FALSE(shown.empty());
    EXPECT_LT(shown.size(), rig.fixtures.size());
}

// Outside editing an icon has no drag: dragging one moves nothing and says, where the pointer
// is, how to move fixtures; in editing the same drag moves it and no note shows.
TEST_F(FixtureIconsLayerTest, ADragOutsideEditingShowsHowToMoveFixtures) {
    const QPoint from = layer.iconCenter("a")->toPoint();
    // The press, moves and release are sent one by one because the note has to be checked between
    // them, which the drag helper does not allow.
    QTest::mousePress(&layer, Qt::LeftButton, {}, from);
    QTest::mouseMove(&layer, from + QPoint(4, 0));
    EXPECT_FALSE(layer.dragHint());  // not yet a drag
    QTest::mouseMove(&layer, from + QPoint(40, 10));
    EXPECT_EQ(layer.dragHint(), FixtureIconsLayer::dragHintText());
    QTest::mouseRelease(&layer, Qt::LeftButton, {}, from + QPoint(40, 10));
    EXPECT_TRUE(moved.empty());
    // A drag outside editing is not reported as a click on release either.
    EXPECT_TRUE(clicked.empty());
    EXPECT_TRUE(layer.dragHint());  // stays a moment to be read
    // Waiting until the note has gone also matters for the next part: otherwise a leftover from
    // this drag could be mistaken for one shown in editing mode.
    EXPECT_TRUE(testing::waitUntil([&] { return !layer.dragHint(); }, std::chrono::milliseconds(10000)));

    layer.setEditing(true);
    drag("a", QPoint(40, 10));
    EXPECT_FALSE(layer.dragHint());
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].first, "a");
}

TEST_F(FixtureIconsLayerTest, EditingDragReportsTheEndAndShortMovesAreClicks) {
    layer.setEditing(true);
    EXPECT_EQ(*layer.iconCenter("c"), QPointF(200, 100));
    // 0.75 + 150/400 = 1.125, which is held at 1.0; y does not move.
    drag("b", QPoint(150, 0));  // x 0.75 of 400 pulled 150 to the right: past the edge
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].first, "b");
    EXPECT_EQ(moved[0].second.x, 1.0);
    EXPECT_DOUBLE_EQ(moved[0].second.y, 0.5);

    // -40/400 and 20/200 shift the default (0.5, 0.5) to (0.4, 0.6). The report is a complete
    // position, so the default height and overhead flag come along with it.
    drag("c", QPoint(-40, 20));  // no stored position: the default one, moved
    ASSERT_EQ(moved.size(), 2u);
    EXPECT_DOUBLE_EQ(moved[1].second.x, 0.4);
    EXPECT_DOUBLE_EQ(moved[1].second.y, 0.6);
    EXPECT_EQ(moved[1].second.height, 3.0);
    EXPECT_TRUE(moved[1].second.isOverhead);

    drag("a", QPoint(5, 5));  // under 10 points: a click selecting only "a"
    EXPECT_EQ(moved.size(), 2u);
    ASSERT_EQ(selections.size(), 1u);
    EXPECT_EQ(selections[0], (std::set<std::string>{"a"}));
    // No owner sets the selection here, so each click builds on the set the layer kept: {a}, then
    // {a, b} with Shift, then {b} once Control takes "a" out. Both modifiers extend.
    drag("b", QPoint(0, 0), Qt::ShiftModifier);
    drag("a", QPoint(0, 0), Qt::ControlModifier);
    EXPECT_EQ(selections.back(), (std::set<std::string>{"b"}));
    EXPECT_TRUE(clicked.empty());
}

TEST_F(FixtureIconsLayerTest, OutsideEditingClicksAreReportedAndNothingMoves) {
    layer.setSelectedFixtureIds({"a"});
    // The click is reported with extend set by Shift, and the drag after it adds no second entry.
    // The selection given by the owner stays {a}: outside editing the layer leaves any change to
    // the receiver of the click.
    drag("b", QPoint(0, 0), Qt::ShiftModifier);
    drag("b", QPoint(80, 0));
    ASSERT_EQ(clicked.size(), 1u);
    EXPECT_EQ(clicked[0], (std::pair<std::string, bool>{"b", true}));
    EXPECT_TRUE(moved.empty());
    EXPECT_TRUE(selections.empty());
    EXPECT_EQ(layer.selectedFixtureIds(), (std::set<std::string>{"a"}));
}

TEST_F(FixtureIconsLayerTest, DemoRigSnapshot) {
    // The stage with glows, beams, pools, a laser star, a strobe flash and haze halos, and the
    // icons with selection, hover and assistant rings; for a person to look at.
    TestRig demo;
    // From the first head to the last, red rises from 0 to 180, blue falls from 255 to 75 and pan
    // runs from -30 to 30, so the beams differ in both colour and direction.
    for (int i = 0; i < 4; ++i) {
        auto& head = demo.add("head" + std::to_string(i), FixtureCategory::movingHead, 0.2 + 0.2 * i, 0.25, 180);
        light(head, 1.0f, 18);
        head.colorR = std::uint8_t(60 * i);
        head.colorB = std::uint8_t(255 - 60 * i);
        head.panAngle = -30 + 20 * i;
        head.tiltAngle = 30;
    }
    auto& laser = demo.add("laser", FixtureCategory::laser, 0.5, 0.8);
    laser.laserActive = true;
    laser.laserG = 255;
    laser.laserB = 80;
    laser.laserPattern = 5;
    laser.laserRotation = 5;
    light(demo.add("strobe", FixtureCategory::strobe, 0.15, 0.75));
    auto& par = demo.add("par", FixtureCategory::parLight, 0.85, 0.75);
    light(par, 0.8f, 40);
    par.colorG = 80;
    par.colorB = 0;
    demo.haze = 0.8f;

    QWidget stage;
    stage.resize(800, 500);
    stage.setAutoFillBackground(true);
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(20, 20, 25));
    stage.setPalette(palette);
    auto* canvas = new StageCanvasView(&stage);
    canvas->setGeometry(0, 0, 800, 500);
    canvas->setFixtures(demo.fixtures);
    canvas->setProfiles(demo.profiles);
    StageLayout layout;
    layout.fixturePositions = demo.positions;
    canvas->setStageLayout(layout);
    canvas->setSnapshot(&demo.snapshot);
    canvas->setAtmosphere(demo.haze, 0);
    // A fixed time freezes everything that moves with time, the strobe and the laser's rotation
    // among them, so repeated runs draw the same moment.
    canvas->setTimeSource([] { return 1000.02; });
    // Created after the canvas under the same parent, so Qt stacks the icons above the light.
    auto* icons = new FixtureIconsLayer(&stage);
    icons->setGeometry(0, 0, 800, 500);
    icons->setFixtures(demo.fixtures);
    icons->setProfiles(demo.profiles);
    icons->setPositions(demo.positions);
    icons->setSnapshot(&demo.snapshot);
    icons->setSelectedFixtureIds({"head1"});
    icons->setHoveredFixtureIds({"head2"});
    icons->setAITargetedFixtureIds({"laser"});
    // The last fixture added is the par. The list holds shared pointers, so this changes the very
    // object handed to both widgets and puts a disabled fixture in the picture.
    demo.fixtures.back()->setIsEnabled(false);
    // Without a snapshot folder nothing is expected back; with one, two entries are.
    EXPECT_EQ(testing::snapshotView(stage, "velumbra_stage_canvas", QSize(800, 500)).size(),
              testing::viewSnapshotFolder().isEmpty() ? 0 : 2);
}

// Counts the paint events of the widget it is installed on. The filter returns false so that the
// event still reaches the widget; returning true would swallow the paint.
class CanvasPaintCounter : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
    int paints = 0;
};

// Frames run on the timer only while something moves with time; a still rig is drawn once per
// change, and a snapshot that differs only in its timestamp draws nothing.
TEST(StageCanvasView, RepaintsOnATimerOnlyWhileSomethingMovesAndTakesNoClicks) {
    StageCanvasView canvas;
    canvas.resize(200, 100);
    CanvasPaintCounter counter;
    canvas.installEventFilter(&counter);
    canvas.show();
    EXPECT_TRUE(canvas.testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_FALSE(canvas.isAnimating());

    VisualizationSnapshot still;
    // One steadily lit fixture: light alone, with no strobe and no laser, does not need a timer.
    still.timestamp = 1;
    light(still.fixtureStates["par"], 1.0f, 30);
    canvas.setSnapshot(&still);
    EXPECT_FALSE(canvas.isAnimating());
    // Delivers the paints queued by show() and the new snapshot. Their number depends on how Qt
    // merges them, hence "at least one"; what matters is that none is left over to be counted
    // after the next snapshot.
    QApplication::processEvents();
    const int afterChange = counter.paints;
    EXPECT_GE(afterChange, 1);
    VisualizationSnapshot later = still;
    later.timestamp = 2;
    canvas.setSnapshot(&later);
    QApplication::processEvents();
    EXPECT_EQ(counter.paints, afterChange);

    VisualizationSnapshot strobing = still;
    strobing.fixtureStates["par"].strobeActive = true;
    strobing.fixtureStates["par"].strobeFrequency = 10;
    canvas.setSnapshot(&strobing);
    EXPECT_TRUE(canvas.isAnimating());
    // Hiding stops the frames although the strobe is still on, and showing resumes them without a
    // new snapshot.
    canvas.hide();
    EXPECT_FALSE(canvas.isAnimating());
    canvas.show();
    EXPECT_TRUE(canvas.isAnimating());

    // Only the second of two heads has an active laser and the fixture's own flag is untouched, so
    // the canvas must look into the heads to know that something moves.
    VisualizationSnapshot laser;
    auto& head = laser.fixtureStates["bar"];
    head.headStates = std::vector<HeadVisualizationState>(2);
    head.headStates->at(1).laserActive = true;
    canvas.setSnapshot(&laser);
    EXPECT_TRUE(canvas.isAnimating());
    canvas.setSnapshot(&still);
    EXPECT_FALSE(canvas.isAnimating());
    canvas.setSnapshot(nullptr);
    EXPECT_FALSE(canvas.isAnimating());
}

// The live drawing is made only when its inputs change: a repaint caused by a layer above it
// (a selection ring, an icon's new colour) lays the held drawing again, and an icon change
// that shows nothing (a pan angle) repaints nothing.
// Icons hold their tinted symbol and glow and tint them again in place when the colour changes:
// a new colour shows, and going back gives the first picture again.
TEST_F(FixtureIconsLayerTest, AColourChangeRetintsTheHeldIconAndBackGivesTheSamePicture) {
    // Changes only the colour of "a" on a copy of the rig's snapshot, then renders. grab() paints
    // at once, so no event loop has to run in between.
    const auto shownIn = [&](std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        VisualizationSnapshot coloured = rig.snapshot;
        auto& state = coloured.fixtureStates["a"];
        state.colorR = r;
        state.colorG = g;
        state.colorB = b;
        layer.setSnapshot(&coloured);
        return layer.grab().toImage();
    };
    const QImage red = shownIn(255, 0, 0);
    const QImage blue = shownIn(0, 0, 255);
    EXPECT_NE(blue, red);
    const QPoint centre = layer.iconCenter("a")->toPoint();
    // Finds the largest excess of blue over red in the 25 x 25 pixels around the icon's centre. A
    // strong value shows the symbol or glow really took the colour, which a mere difference
    // between the two pictures would not.
    int bluest = 0;
    for (int y = -12; y <= 12; ++y)
        for (int x = -12; x <= 12; ++x) {
            const QRgb pixel = blue.pixel(centre + QPoint(x, y));
            bluest = std::max(bluest, qBlue(pixel) - qRed(pixel));
        }
    EXPECT_GT(bluest, 150);
    // The comparison is pixel for pixel, so any trace of blue left by tinting in place would fail
    // it.
    EXPECT_EQ(shownIn(255, 0, 0), red);
}

TEST_F(FixtureIconsLayerTest, NeighbouringRepaintsReuseTheLightAndUnseenChangesDrawNothing) {
    QWidget stage;
    stage.resize(400, 200);
    auto* canvas = new StageCanvasView(&stage);
    canvas->setGeometry(0, 0, 400, 200);
    int drawings = 0;  // the time source is read once per drawing
    canvas->setTimeSource([&] {
        ++drawings;
        return 1000.0;
    });
    canvas->setFixtures(rig.fixtures);
    canvas->setProfiles(rig.profiles);
    canvas->setSnapshot(&rig.snapshot);
    // Puts the layer above the canvas in one window, so that a repaint of the icons makes Qt
    // repaint the canvas beneath. Changing the parent hides the layer; it comes up again with
    // stage.show().
    layer.setParent(&stage);
    // A parent deletes its children, and the layer is a member of the fixture, not a heap object.
    // This guard is declared after the stage and so runs before it is destroyed, also when an
    // ASSERT leaves the test early.
    struct GiveBack {
        QWidget& layer;
        ~GiveBack() { layer.setParent(nullptr); }  // the fixture owns the layer
    } giveBack{layer};
    layer.setGeometry(0, 0, 400, 200);
    CanvasPaintCounter canvasPaints, iconPaints;
    canvas->installEventFilter(&canvasPaints);
    layer.installEventFilter(&iconPaints);
    stage.show();
    ASSERT_TRUE(testing::waitUntil([&] { return drawings == 1 && canvas->isLayerCurrent(); }));

    const int canvasBefore = canvasPaints.paints;
    // The ring belongs to the layer alone, yet the canvas is painted again; the drawing count
    // staying at 1 shows that the held picture was reused.
    layer.setSelectedFixtureIds({"a"});
    ASSERT_TRUE(testing::waitUntil([&] { return canvasPaints.paints > canvasBefore; }));
    EXPECT_EQ(drawings, 1);

    const int icons = iconPaints.paints;
    // Three calls that change nothing visible: a new timestamp and pan angle, the selection
    // already set, and the same positions. None may cause a paint of the icons.
    VisualizationSnapshot turned = rig.snapshot;
    turned.timestamp += 1;
    turned.fixtureStates["b"].panAngle += 30;
    layer.setSnapshot(&turned);
    layer.setSelectedFixtureIds({"a"});
    layer.setPositions(rig.positions);
    QApplication::processEvents();
    EXPECT_EQ(iconPaints.paints, icons);

    VisualizationSnapshot recoloured = turned;
    recoloured.fixtureStates["b"].colorG = 255;
    layer.setSnapshot(&recoloured);
    // The canvas gets its own call because it does not share the layer's snapshot. It is out of
    // date as soon as the call returns, and the second drawing is made later, while events are
    // processed.
    canvas->setSnapshot(&recoloured);
    EXPECT_FALSE(canvas->isLayerCurrent());
    ASSERT_TRUE(testing::waitUntil([&] { return iconPaints.paints > icons && drawings == 2; }));
}

}  // namespace
}  // namespace velumbra

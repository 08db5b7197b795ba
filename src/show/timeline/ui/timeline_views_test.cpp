/*
 * Tests the timeline views against a real store and runner, with an in-memory database and a
 * manually advanced scheduler, so delayed saves run only when a test moves the time on. The first
 * two tests check pure arithmetic such as time format, zoom, snapping and widths. The others build
 * a dock or panel, send it mouse or drag events, and then read the result from the store or runner
 * rather than from the widgets alone. The shared source sets just the fixtures and scene programs,
 * so transport acts run at once. The last test records snapshots.
 */
#include "ui/ui_test_support.h"
#include "platform/document_database_in_memory.h"
#include "show/timeline/show_runner.h"
#include "show/timeline/show_timeline_store.h"
#include "show/timeline/ui/show_timeline_dock_view.h"
#include "show/timeline/ui/show_timeline_panel_view.h"
#include "show/timeline/ui/timeline_help_view.h"
#include "show/timeline/ui/timeline_lanes_area.h"
#include "show/timeline/ui/timeline_transport_bar.h"
#include "show/timeline/ui/track_header_view.h"
#include "test_environment.h"
#include "view_snapshot.h"

#include <QDragEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace velumbra {
namespace {

using testing::waitUntil;

// A signed-out user for the store's dependencies. There is never a current user, and listeners are
// accepted but not kept, so no state change is reported.
class NoAuth : public AuthClient {
public:
    std::optional<AuthUser> currentUser() const override { return std::nullopt; }
    int addStateListener(AuthStateListener) override { return 0; }
    void removeStateListener(int) override {}
    // Answers before returning, always with the not-signed-in error, so a caller does not wait for
    // a token.
    void getIdToken(bool, std::function<void(std::optional<std::string>, std::optional<AuthClientError>)> done) override {
        done(std::nullopt, AuthClientError{AuthClientErrorCode::notSignedIn, "no"});
    }
    // Drops its callback uncalled; code that waits for this sign-in to finish would wait forever.
    void signInAnonymously(std::function<void(std::optional<AuthUser>, std::optional<AuthClientError>)>) override {}
    std::optional<AuthClientError> signOut() override { return std::nullopt; }
};

SceneConfig sceneProgram(std::string id, std::string name) {
    SceneConfig config;
    config.id = std::move(id);
    config.name = std::move(name);
    return config;
}

// Gives each test its own store, runner and database. Tests change the show through the store and
// hand the same source to the views they build.
class TimelineViewsTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        store = std::make_unique<ShowTimelineStore>(
            ShowTimelineStore::Dependencies{db, std::make_shared<NoAuth>(), scheduler, [] { return 1.0; }});
        // Attaching loads the show asynchronously, so the fixture waits for it; otherwise a test
        // could add tracks to a timeline that the load has yet to deliver. A failed assertion here
        // keeps the test body from running.
        store->attach("show");
        ASSERT_TRUE(waitUntil([&] { return store->hasLoaded(); }));
        // The closures read the members at call time, so a test may change fixtures or programs
        // after set-up and a view will see it on its next read.
        source.fixtures = [this] { return fixtures; };
        source.sceneConfigs = [this] { return programs; };
    }

    void addTracks(int count) {
        for (int i = 0; i < count; ++i)
            store->addTrack(std::nullopt, {});
    }

    // Declared first because the runner's initializer below uses it. Members are destroyed in
    // reverse order, so runner and store go before the database and scheduler they were given.
    std::shared_ptr<ManualDelayedTaskScheduler> scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    std::shared_ptr<InMemoryDocumentDatabase> db = std::make_shared<InMemoryDocumentDatabase>();
    std::unique_ptr<ShowTimelineStore> store;
    ShowRunner runner{scheduler, scheduler->sharedClock()};
    std::vector<PatchedFixturePtr> fixtures{std::make_shared<PatchedFixture>("f1", "Front wash", "par", 1, 1),
                                            std::make_shared<PatchedFixture>("f2", "Back wash", "par", 8, 1)};
    std::vector<SceneConfig> programs{sceneProgram("red", "Red wash"), sceneProgram("blue", "Blue wash")};
    TimelineViewSource source;
};

TEST(TimelineTransportBarRules, FormatTimeAndZoom) {
    // The pair 59999 and 60000 shows that tenths are cut off rather than rounded up into the next
    // minute, and 3600000 that an hour stays 60 minutes.
    const std::pair<std::int64_t, const char*> times[] = {
        {0, "0:00.0"}, {83456, "1:23.4"}, {59999, "0:59.9"}, {60000, "1:00.0"}, {3600000, "60:00.0"}};
    for (const auto& [ms, text] : times)
        EXPECT_EQ(TimelineTransportBar::formatTime(ms), text) << ms;

    double zoom = 100;
    // Each step multiplies by 1.25. The fourth would give about 244.1 and is held at 240, and a
    // further press stays there.
    for (double expected : {125.0, 156.25, 195.3125, 240.0, 240.0}) {
        zoom = TimelineTransportBar::zoomedIn(zoom);
        EXPECT_DOUBLE_EQ(zoom, expected);
    }
    zoom = 100;
    // Ten steps divide 100 by 1.25 to the tenth power, about 9.313, which leaves 10.74. One more
    // would give 8.59 and is held at 10.
    for (int i = 0; i < 10; ++i)
        zoom = TimelineTransportBar::zoomedOut(zoom);
    EXPECT_NEAR(zoom, 10.74, 0.01);
    EXPECT_DOUBLE_EQ(TimelineTransportBar::zoomedOut(zoom), 10);
    EXPECT_DOUBLE_EQ(TimelineTransportBar::zoomedOut(10), 10);
    // Inputs beyond the range are brought back by either direction: 300 in would be 375 and is
    // held at 240, while 300 out is 240 by the division itself.
    EXPECT_DOUBLE_EQ(TimelineTransportBar::zoomedIn(300), 240);
    EXPECT_DOUBLE_EQ(TimelineTransportBar::zoomedOut(300), 240);
    EXPECT_DOUBLE_EQ(TimelineTransportBar::zoomedIn(200), 240);
    EXPECT_DOUBLE_EQ(TimelineTransportBar::zoomedOut(12), 10);
}

TEST(TrackLaneRules, SnapSeekAndWidths) {
    // Snapping goes to the nearest multiple and halves go up: 374 / 250 is 1.496 and gives 250,
    // while 375 / 250 is exactly 1.5 and gives 500.
    EXPECT_EQ(TrackLaneView::snap(374, 250), 250);
    EXPECT_EQ(TrackLaneView::snap(375, 250), 500);
    EXPECT_EQ(TrackLaneView::snap(0, 250), 0);
    // A grid of 0 means no snapping, so the value comes back unchanged.
    EXPECT_EQ(TrackLaneView::snap(7, 0), 7);
    // Pixels over pixels per second, in milliseconds: 90 / 60 is 1.5 s. A fraction of a
    // millisecond becomes 0, and positions left of the origin are held at 0.
    EXPECT_EQ(TimelineRulerView::seekMs(90, 60), 1500);
    EXPECT_EQ(TimelineRulerView::seekMs(0.01, 60), 0);
    EXPECT_EQ(TimelineRulerView::seekMs(-40, 60), 0);
    const TimelineClip shortClip(QUuid::createUuid(), std::nullopt, 0, 100, 0, 0, "");
    // 100 ms at 100 pixels per second would be 10 pixels wide; the minimum of 24 applies instead.
    EXPECT_DOUBLE_EQ(TrackLaneView::clipWidth(shortClip, 100), 24);
    // The clip has no scene id, so the general label is used although the map holds a name.
    EXPECT_EQ(TrackLaneView::label(shortClip, {{"red", "Red"}}), "Scene");
    EXPECT_EQ(TrackHeaderView::fixtureCountText(0), "0 fixtures");
    EXPECT_EQ(TrackHeaderView::fixtureCountText(1), "1 fixture");
    EXPECT_EQ(TrackHeaderView::fixtureCountText(12), "12 fixtures");
}

TEST_F(TimelineViewsTest, EmptyDockAddsATrackAndTheRulerSeeks) {
    ShowTimelineDockView dock(store.get(), &runner, source);
    dock.resize(900, 280);
    dock.show();
    EXPECT_TRUE(dock.showsEmptyState());
    QTest::mouseClick(dock.addTrackButton(), Qt::LeftButton);
    ASSERT_EQ(store->timeline().tracks.size(), 1u);
    EXPECT_EQ(store->timeline().tracks[0].name, "Track 1");
    EXPECT_FALSE(dock.showsEmptyState());

    TimelineLanesArea* lanes = dock.lanesArea();
    // At the starting zoom of 60 pixels per second, 3600 pixels stand for 60 seconds.
    EXPECT_DOUBLE_EQ(lanes->contentWidth(), 3600);
    QTest::mousePress(lanes->viewport(), Qt::LeftButton, {}, QPoint(90, 10));
    // Checked before the release, since the press alone must already seek: 90 pixels at 60 per
    // second is 1500 ms. Dragging on to 120 gives 2000 ms.
    EXPECT_EQ(runner.positionMs(), 1500);
    QTest::mouseMove(lanes->viewport(), QPoint(120, 10));
    QTest::mouseRelease(lanes->viewport(), Qt::LeftButton, {}, QPoint(120, 10));
    EXPECT_EQ(runner.positionMs(), 2000);

    // The zoom buttons reach the lanes through the dock.
    QTest::mouseClick(dock.transportBar()->zoomInButton(), Qt::LeftButton);
    // One zoom step from 60 is 60 * 1.25 = 75, and the dock and its lanes must agree on it.
    EXPECT_DOUBLE_EQ(dock.pxPerSecond(), 75);
    EXPECT_DOUBLE_EQ(lanes->pxPerSecond(), 75);
}

TEST_F(TimelineViewsTest, DropsMakeClipsOnTheGridInTheTrackColour) {
    addTracks(3);
    ShowTimelineDockView dock(store.get(), &runner, source);
    // At this zoom one pixel is 10 ms, which keeps the positions below easy to convert.
    dock.setPxPerSecond(100);
    TimelineLanesArea* lanes = dock.lanesArea();
    QMimeData mime;
    mime.setText("red");
    const QUuid third = store->timeline().tracks[2].id;
    // Pixel 163 is 1630 ms, or 6.52 grid steps of 250, so the clip lands on step 7 at 1750 ms.
    EXPECT_TRUE(lanes->handleDrop(&mime, third, 163));
    const TimelineClip& clip = store->timeline().tracks[2].clips.at(0);
    EXPECT_EQ(clip.startMs, 1750);
    EXPECT_EQ(clip.durationMs, 5000);
    EXPECT_EQ(clip.fadeInMs, 0);
    EXPECT_EQ(clip.sceneConfigId, "red");
    EXPECT_EQ(clip.colorHex, "#50C878");
    // Dropping a clip does not select it.
    EXPECT_FALSE(store->selectedClipId());

    QMimeData empty;
    // Mime data without any format is refused. Data in some other format is taken as a drop but
    // adds nothing, so the track still has its one clip at the end.
    EXPECT_FALSE(lanes->handleDrop(&empty, third, 10));
    QMimeData notText;
    notText.setData("application/octet-stream", "x");
    EXPECT_TRUE(lanes->handleDrop(&notText, third, 10));
    EXPECT_EQ(store->timeline().tracks[2].clips.size(), 1u);
}

// A scene dragged from the panel comes into the lanes where the pointer crosses their edge,
// over the ruler: the drag is taken there, and the lane it is let go over gets the clip.
TEST_F(TimelineViewsTest, ADragComingInOverTheRulerDropsOnTheLaneUnderThePointer) {
    addTracks(1);
    ShowTimelineDockView dock(store.get(), &runner, source);
    dock.resize(800, 300);
    dock.show();
    dock.setPxPerSecond(100);
    QWidget* viewport = dock.lanesArea()->viewport();
    QMimeData mime;
    mime.setText("red");
    const QPointF ruler(200, TimelineLanesArea::rulerHeight / 2);
    const QPointF lane(200, TimelineLanesArea::rulerHeight + TimelineLanesArea::laneHeight / 2);
    // The drag events are built by hand and sent straight to the viewport. sendEvent returns after
    // delivery, so the accepted flag can be read on the next line.
    QDragEnterEvent enter(ruler.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &enter);
    // Qt sends no moves or drop to a widget that refused the enter event, so the ruler must accept
    // the enter even though it is no place to drop.
    EXPECT_TRUE(enter.isAccepted());
    QDragMoveEvent overRuler(ruler.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &overRuler);
    // Refusing a move does not end the drag; the next move, over a lane, is accepted again.
    EXPECT_FALSE(overRuler.isAccepted());
    QDragMoveEvent overLane(lane.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &overLane);
    EXPECT_TRUE(overLane.isAccepted());
    QDropEvent drop(lane, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &drop);
    ASSERT_EQ(store->timeline().tracks[0].clips.size(), 1u);
    EXPECT_EQ(store->timeline().tracks[0].clips[0].sceneConfigId, "red");
}

TEST_F(TimelineViewsTest, ClipsAreSelectedMovedAndResizedOnTheLane) {
    addTracks(1);
    const QUuid trackId = store->timeline().tracks[0].id;
    // At 100 pixels per second this clip starts at pixel 100. Its 100 ms would cover 10 pixels,
    // but the minimum width makes it reach to 124, and the presses below count on that.
    const TimelineClip clip(QUuid::createUuid(), "red", 1000, 100, 0, 0, "#4A90D9");
    store->addClip(trackId, clip);
    ShowTimelineDockView dock(store.get(), &runner, source);
    dock.resize(900, 280);
    dock.show();
    dock.setPxPerSecond(100);
    QWidget* viewport = dock.lanesArea()->viewport();
    const int y = static_cast<int>(TimelineLanesArea::rulerHeight + TimelineLanesArea::laneHeight / 2);

    QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(105, y));  // a tap selects clip and track
    EXPECT_EQ(store->selectedClipId(), clip.id);
    EXPECT_EQ(store->selectedTrackId(), trackId);

    // 15 points into the 24-point clip moves it; the live steps are debounced writes.
    QTest::mousePress(viewport, Qt::LeftButton, {}, QPoint(115, y));
    // 25 pixels to the right is 250 ms, one grid step, so the start goes from 1000 to 1250 ms.
    QTest::mouseMove(viewport, QPoint(140, y));
    EXPECT_EQ(store->timeline().tracks[0].clips[0].startMs, 1250);
    // The timeline in memory has already moved while a single delayed write is still waiting in
    // the scheduler.
    EXPECT_EQ(scheduler->pendingCount(), 1u);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, QPoint(140, y));
    EXPECT_EQ(store->timeline().tracks[0].clips[0].durationMs, 100);

    // 17 points in resizes; never below one grid step.
    const int left = 125;
    QTest::mousePress(viewport, Qt::LeftButton, {}, QPoint(left + 17, y));
    // The clip now begins at pixel 125. Pulling its edge 200 pixels left asks for 2000 ms less
    // than its 100 ms, so the length is held at 250.
    QTest::mouseMove(viewport, QPoint(left + 17 - 200, y));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, QPoint(left + 17 - 200, y));
    EXPECT_EQ(store->timeline().tracks[0].clips[0].durationMs, 250);
    // Resizing works on the end of the clip alone, so the start must not have moved.
    EXPECT_EQ(store->timeline().tracks[0].clips[0].startMs, 1250);
}

// Releasing a drag saves at once and drops the drag's delayed save, so a clip deleted right
// after the release (the Delete key) is not brought back 0.3 s later, on screen or stored.
TEST_F(TimelineViewsTest, AClipDeletedRightAfterADragStaysDeleted) {
    addTracks(1);
    const TimelineClip clip(QUuid::createUuid(), "red", 1000, 100, 0, 0, "#4A90D9");
    store->addClip(store->timeline().tracks[0].id, clip);
    ShowTimelineDockView dock(store.get(), &runner, source);
    dock.resize(900, 280);
    dock.show();
    dock.setPxPerSecond(100);
    QWidget* viewport = dock.lanesArea()->viewport();
    const int y = static_cast<int>(TimelineLanesArea::rulerHeight + TimelineLanesArea::laneHeight / 2);
    // Same move as in the test above: 25 pixels at 100 per second shifts the start by 250 ms.
    QTest::mousePress(viewport, Qt::LeftButton, {}, QPoint(115, y));
    QTest::mouseMove(viewport, QPoint(140, y));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, QPoint(140, y));
    ASSERT_EQ(store->timeline().tracks[0].clips.at(0).startMs, 1250);

    bool removed = false;
    store->removeClip(clip.id, [&] { removed = true; });
    // Goes past the debounce delay so that a save left over from the drag would run now and bring
    // the clip back if it had not been dropped.
    scheduler->advance(ShowTimelineStore::debounceSeconds + 0.1);
    ASSERT_TRUE(waitUntil([&] { return removed; }));
    EXPECT_TRUE(store->timeline().tracks[0].clips.empty());

    std::optional<DocumentResult<DocumentSnapshot>> stored;
    // Reads the document from the database itself, because the store's timeline could be right
    // while an outdated one was saved.
    db->getDocument(ShowTimelineStore::timelineDocument("show"), [&](DocumentResult<DocumentSnapshot> r) { stored = r; });
    ASSERT_TRUE(waitUntil([&] { return stored.has_value(); }));
    ASSERT_TRUE(stored->ok());
    EXPECT_TRUE(TimelineJson::decodeDocument(stored->value().data, DateForm::documentTimestamp).timeline.tracks.at(0).clips.empty());
}

TEST_F(TimelineViewsTest, PanelSteppersKeepTheirBoundsAndRowsToggleFixtures) {
    addTracks(2);
    const QUuid trackId = store->timeline().tracks[0].id;
    // The second track already holds f1, so giving it to the first track as well must raise the
    // conflict mark checked below.
    store->setTrackFixtures(store->timeline().tracks[1].id, {"f1"});
    // The scene id matches none of the programs, so the panel has to cope with a clip whose scene
    // is missing. Start 0 and length 250 both sit on their lower limits, which is why both
    // decrement buttons begin disabled.
    const TimelineClip clip(QUuid::createUuid(), "gone", 0, 250, 0, 0, "#4A90D9");
    store->addClip(trackId, clip);
    store->setSelectedClipId(clip.id);

    ShowTimelinePanelView panel(store.get(), source);
    panel.resize(320, 700);
    panel.show();
    QTest::mouseClick(panel.content()->findChild<QWidget*>("trackRow:Track 1"), Qt::LeftButton);
    // Lets queued events run before the panel is read again. The same call follows the clicks
    // below.
    QCoreApplication::processEvents();
    EXPECT_EQ(store->selectedTrackId(), trackId);
    ASSERT_TRUE(panel.trackNameField());
    EXPECT_EQ(panel.trackNameField()->text(), "Track 1");

    // Fixture toggle: append, then remove the first occurrence only.
    QTest::mouseClick(panel.content()->findChild<QWidget*>("fixtureRow:f1"), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(store->timeline().tracks[0].fixtureIds, std::vector<std::string>{"f1"});
    auto* row = panel.content()->findChild<QWidget*>("fixtureRow:f1");
    EXPECT_TRUE(row->findChild<QLabel*>("conflictMark"));
    EXPECT_EQ(row->findChild<QLabel*>("conflictMark")->toolTip(), "Also on another track");
    QTest::mouseClick(row, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_TRUE(store->timeline().tracks[0].fixtureIds.empty());

    // Duration cannot go below the grid, Start below 0; each step is 250.
    auto stepper = [&](const char* name) {
        // Finds the stepper by name on each use, so no pointer is kept across processEvents, where
        // the panel may replace its contents.
        return panel.content()->findChild<TimelineStepper*>(QStringLiteral("stepper:%1").arg(name));
    };
    EXPECT_FALSE(stepper("Duration")->decrementButton()->isEnabled());
    EXPECT_FALSE(stepper("Start")->decrementButton()->isEnabled());
    QTest::mouseClick(stepper("Duration")->incrementButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(store->timeline().tracks[0].clips[0].durationMs, 500);
    QTest::mouseClick(stepper("Start")->incrementButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(store->timeline().tracks[0].clips[0].startMs, 250);
    // A value equal to its upper limit must disable the increment button, the counterpart of the
    // lower limits above.
    const TimelineStepper top(600000, 0, 600000, 250);
    EXPECT_FALSE(top.incrementButton()->isEnabled());

    // A scene added from its row goes to the selected track at 0:00 in the track's colour.
    QTest::mouseClick(panel.content()->findChild<QWidget*>("sceneRow:blue")->findChild<QToolButton*>("addScene"),
                      Qt::LeftButton);
    QCoreApplication::processEvents();
    ASSERT_EQ(store->timeline().tracks[0].clips.size(), 2u);
    // The new clip comes second in the list though it starts at 0 and the first one at 250, so
    // list order here is order of adding, not of time.
    EXPECT_EQ(store->timeline().tracks[0].clips[1].startMs, 0);
    EXPECT_EQ(store->timeline().tracks[0].clips[1].colorHex, "#4A90D9");
}

TEST_F(TimelineViewsTest, Snapshots) {
    addTracks(2);
    store->setTrackFixtures(store->timeline().tracks[0].id, {"f1"});
    store->setTrackFixtures(store->timeline().tracks[1].id, {"f1", "f2"});
    store->addClip(store->timeline().tracks[0].id, TimelineClip(QUuid::createUuid(), "red", 1000, 6000, 500, 500, "#E74C3C"));
    store->addClip(store->timeline().tracks[1].id, TimelineClip(QUuid::createUuid(), "blue", 4000, 8000, 0, 0, "#3498DB"));
    store->setSelectedTrackId(store->timeline().tracks[0].id);
    store->setSelectedClipId(store->timeline().tracks[0].clips[0].id);
    // 5000 ms lies inside both clips, which cover 1000 to 7000 and 4000 to 12000, so the playhead
    // crosses each of them in the picture.
    runner.seek(5000);

    ShowTimelineDockView dock(store.get(), &runner, source);
    testing::snapshotView(dock, "velumbra_timeline_dock", QSize(900, 280));
    ShowTimelinePanelView panel(store.get(), source);
    // Lets any queued updates of the new panel finish before its picture is taken.
    QCoreApplication::processEvents();
    testing::snapshotView(panel, "velumbra_timeline_panel", QSize(300, 760));
    TimelineHelpView help;
    // The help view sets its own size on construction, so its snapshot is taken without passing
    // one.
    EXPECT_EQ(help.size(), QSize(340, 460));
    testing::snapshotView(help, "velumbra_timeline_help");
}

}  // namespace
}  // namespace velumbra

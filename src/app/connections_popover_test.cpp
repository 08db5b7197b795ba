// The connections indicator and its panel over a real application state: the sync tick only
// while the panel is open, the DMX panel unfolding and scrolling, tap tempo, the beat-follow
// choice, and a MIDI controller on a private JACK server.

#include "app/connections_popover.h"
#include "app/connections_status_indicator.h"
#include "app/window_test_support.h"
#include "bridge/mcp_bridge_handlers.h"
#include "bridge/mcp_bridge_test_support.h"
#include "bridge/mcp_route_table.h"
#include "inputs/midi_manager.h"
#include "inputs/tap_tempo_engine.h"
#include "inputs/testing/jack_server.h"
#include "inputs/testing/virtual_midi_controller.h"
#include "inputs/ui/beat_sources_panel.h"
#include "platform/midi_input.h"
#include "state/testing/rig_fixture.h"
#include "show/programs/playback/scene_config_playback_coordinator.h"
#include "ui/segmented_control.h"
#include "ui/spinner_view.h"
#include "dmx/output/ui/dmx_status_popover.h"
#include "ui/switch_toggle.h"
#include "view_snapshot.h"

#include "dmx/output/serial_port_catalog.h"

#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <pty.h>
#include <unistd.h>

namespace velumbra::window_test {
namespace {

// A sync whose status the test sets.
class SteeredSync final : public ShowSyncService {
public:
    SyncStatus syncStatus() const override { return status; }
    void steer(SyncStatus next) {
        status = std::move(next);
        Q_EMIT syncStatusChanged();
    }
    // Also written directly by a test, which changes the status without emitting
    // syncStatusChanged().
    SyncStatus status{SyncStatus::Kind::synced, {}};
};

// Runs the state, the indicator and the panel on one manual scheduler, so their delayed work
// happens only when a test calls advance(). Tests first build the state, then open the panel
// through the indicator.
class ConnectionsPopoverTest : public WindowTest {
protected:
    // Builds the state with default services for these tests. The adjust callback runs last, just
    // before the services are moved into the state, so it can replace any of them, including the
    // scheduler.
    void makeStateOnManualClock(const std::function<void(AppStateServices&)>& adjust = {}) {
        AppStateServices services;
        services.defaults = defaults.get();
        // Newly made interfaces with no port connected, which the DMX row reports as no interface
        // detected.
        services.outputs = std::make_shared<PhysicalOutputProvider>(
            *defaults, std::make_shared<USBDMXInterface>(), std::make_shared<SIUDIInterface>());
        services.shows = shows;
        services.liveStates = liveStates;
        services.scheduler = scheduler;
        if (adjust)
            adjust(services);
        state = std::make_unique<AppState>(*store, std::move(services));
    }

    // Opens the panel the way a user does, by clicking the indicator, so the indicator owns the
    // opening and its tick starts. The state must exist before this call.
    void openPopover() {
        indicator = std::make_unique<ConnectionsStatusIndicator>(*state, nullptr, scheduler);
        // The indicator has no parent layout here, so it takes its preferred size by hand.
        indicator->resize(indicator->sizeHint());
        indicator->show();
        indicator->click();
        settle();
        ASSERT_TRUE(indicator->showingPopover());
    }

    // Closing the panel only queues its deletion, and processEvents() does not deliver that
    // outside a running event loop, so DeferredDelete events are sent explicitly. Several rounds
    // let events posted by one deletion be handled in the next.
    static void flushDeletes() {
        for (int i = 0; i < 4; ++i) {
            QApplication::processEvents();
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    std::shared_ptr<ManualDelayedTaskScheduler> scheduler = std::make_shared<ManualDelayedTaskScheduler>();
    // Declared after the scheduler and so destroyed before it; members of the base class outlive
    // both.
    std::unique_ptr<ConnectionsStatusIndicator> indicator;
};

TEST_F(ConnectionsPopoverTest, TheSyncTickRunsOnlyWhileThePanelIsOpen) {
    makeStateOnManualClock();
    indicator = std::make_unique<ConnectionsStatusIndicator>(*state, nullptr, scheduler);
    indicator->show();
    // Ten seconds would hold five ticks of two seconds, yet none may run while the panel is
    // closed.
    scheduler->advance(10);
    EXPECT_EQ(indicator->syncTick(), 0);
    indicator->click();
    settle();
    ASSERT_TRUE(indicator->showingPopover());
    EXPECT_EQ(indicator->popover()->size(), QSize(ConnectionsPopover::kWidth, ConnectionsPopover::kHeight));
    // Checks both sides of the period: nothing at 1.9 seconds after opening, the first tick at
    // 2.0. Opening itself does not count as a tick.
    scheduler->advance(1.9);
    EXPECT_EQ(indicator->syncTick(), 0);
    scheduler->advance(0.1);
    EXPECT_EQ(indicator->syncTick(), 1);
    scheduler->advance(2);
    EXPECT_EQ(indicator->syncTick(), 2);
    indicator->popover()->close();
    // Lets the deletion queued by close() complete before the indicator is asked whether it still
    // shows a panel.
    flushDeletes();
    EXPECT_FALSE(indicator->showingPopover());
    // A tick left running would have raised the count from 2 to 7.
    scheduler->advance(10);
    EXPECT_EQ(indicator->syncTick(), 2);
}

// Follows the two scheduled scrolls of setShowDMXDetail() on the manual clock, then checks that
// folding drops the ones still pending.
TEST_F(ConnectionsPopoverTest, UnfoldingTheDMXPanelScrollsToItsEndTwiceAndFoldingCancels) {
    makeStateOnManualClock();
    openPopover();
    ConnectionsPopover* popover = indicator->popover();
    ConnectionPopoverRow* dmx = popover->dmxRow();
    EXPECT_EQ(dmx->detail(), QStringLiteral("No interface detected"));
    // An absent interface counts as degraded, not as an error.
    EXPECT_EQ(dmx->severity(), ConnectionRowState::Severity::degraded);
    EXPECT_EQ(dmx->actionButton()->text(), QStringLiteral("Configure\u2026"));

    // The click unfolds the panel synchronously, so the detail pointer and the new button title
    // can be checked without advancing the clock.
    dmx->actionButton()->click();
    ASSERT_NE(popover->dmxDetail(), nullptr);
    EXPECT_TRUE(popover->dmxDetail()->isInline());
    EXPECT_EQ(dmx->actionButton()->text(), QStringLiteral("Hide details"));
    // Scanning shows a turning spinner.
    ASSERT_TRUE(popover->dmxDetail()->isScanning());
    auto* spinner = popover->dmxDetail()->findChild<SpinnerView*>(QStringLiteral("scanSpinner"));
    ASSERT_NE(spinner, nullptr);
    // Reaches the first delay of 0.05 seconds; the next 0.2 seconds reach the second at 0.25,
    // since both count from the unfolding.
    scheduler->advance(0.05);
    EXPECT_EQ(popover->dmxScrolls(), 1);
    scheduler->advance(0.2);
    EXPECT_EQ(popover->dmxScrolls(), 2);
    // The panel's end sits at the list's bottom edge (or as near as the list scrolls).
    QScrollBar* bar = popover->scrollArea()->verticalScrollBar();
    QWidget* bottom = popover->findChild<QWidget*>(QStringLiteral("dmxDetailBottom"));
    ASSERT_NE(bottom, nullptr);
    // Repeats the panel's own calculation in content coordinates, so it stays valid wherever the
    // list is scrolled.
    const int end = bottom->mapTo(popover->scrollArea()->widget(), QPoint(0, bottom->height())).y();
    const int viewport = popover->scrollArea()->viewport()->height();
    EXPECT_EQ(bar->value(), std::clamp(end - viewport, bar->minimum(), bar->maximum()));
    // Holds independently of the clamped formula: the marker's lower edge must not lie below the
    // visible part.
    EXPECT_LE(end, bar->value() + viewport);
    testing::snapshotView(*popover, QStringLiteral("velumbra_connections_popover_dmx"), popover->size());

    // Folded again within 50 ms, then unfolded and folded: no scroll at all.
    dmx->actionButton()->click();
    // The click before this one folded the open panel; this one unfolds it and schedules a fresh
    // pair of scrolls. The third click comes at 0.04 seconds, before either is due.
    dmx->actionButton()->click();
    scheduler->advance(0.04);
    dmx->actionButton()->click();
    EXPECT_EQ(popover->dmxDetail(), nullptr);
    // Passes both due times, so the count would have reached 4 if folding had left the tasks in
    // place.
    scheduler->advance(1);
    EXPECT_EQ(popover->dmxScrolls(), 2);
}

TEST_F(ConnectionsPopoverTest, TapTempoAndTheBeatFollowChoice) {
    makeStateOnManualClock();
    openPopover();
    BeatSourcesPanel* beats = indicator->popover()->beatSources();
    for (int i = 0; i < 4; ++i) {
        // Only the gaps between taps matter: four taps leave three gaps of 0.5 seconds, and 60 /
        // 0.5 gives 120 beats per minute.
        if (i > 0)
            scheduler->advance(0.5);
        beats->tapButton()->click();
    }
    EXPECT_EQ(beats->tapDetail(), QStringLiteral("120.0 BPM"));
    // Ends the tapped tempo before beat sync is enabled, so it does not run on into the second
    // half of the test.
    state->tapTempoEngine().stop();

    auto& playback = state->sceneConfigPlayback();
    // Sets a mode from outside the picker. A sync on every fourth beat is shown as index 0, since
    // the second segment stands for every beat.
    playback.enableBeatSync(beat_sync::EveryNBeats{4});
    settle();
    EXPECT_EQ(beats->advancePicker()->currentIndex(), 0);
    SegmentedControl* picker = beats->advancePicker();
    // Clicks the segment's real position, so the picker's geometry and its connection to the
    // playback are both exercised.
    QTest::mouseClick(picker, Qt::LeftButton, {}, picker->segmentRect(1).center());
    ASSERT_TRUE(playback.beatSyncMode());
    EXPECT_TRUE(std::holds_alternative<beat_sync::EveryBeat>(*playback.beatSyncMode()));
    EXPECT_EQ(picker->currentIndex(), 1);
    QTest::mouseClick(picker, Qt::LeftButton, {}, picker->segmentRect(0).center());
    // The first segment clears the mode altogether; it does not bring back the four-beat mode set
    // earlier.
    EXPECT_FALSE(playback.beatSyncMode());
}

// A USB widget on a pseudo-terminal: the DMX row is healthy with its port name, the dot green
// while the sync is fine, red when it fails.
TEST_F(ConnectionsPopoverTest, AConnectedWidgetIsHealthyWithItsPortName) {
    // The test keeps its own reference so it can change the status after the state has taken the
    // service.
    auto sync = std::make_shared<SteeredSync>();
    makeStateOnManualClock([&](AppStateServices& services) { services.sync = sync; });
    int master = -1, slave = -1;
    char name[128] = {};
    // Opens both ends of a pseudo-terminal and writes the path of the slave end into name; the
    // interface connects to that path as if it were a serial port.
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    const QString path = QString::fromLocal8Bit(name);
    USBDMXInterface& usb = *state->physicalOutputs().dmxInterface();
    usb.connect({path, QStringLiteral("FT232R USB UART"), UsbVendor::ftdi, 0x6001});
    // Polled, since the connection need not be up when connect() returns.
    ASSERT_TRUE(testing::waitUntil([&] { return usb.isConnected(); }));
    openPopover();
    ASSERT_TRUE(usb.portName());
    // Index 0 of the indicator's rows is DMX; indicator and panel must show the same port name.
    EXPECT_EQ(indicator->rows()[0].detail, *usb.portName());
    EXPECT_EQ(indicator->popover()->dmxRow()->detail(), *usb.portName());
    EXPECT_EQ(indicator->popover()->dmxRow()->severity(), ConnectionRowState::Severity::healthy);
    // The total leaves out rows that are idle: rows() also holds MIDI, which is not listening
    // here.
    EXPECT_EQ(indicator->text(), QStringLiteral("Connections 2/2"));
    EXPECT_EQ(indicator->toolTip(), QStringLiteral("All connections healthy"));
    testing::snapshotView(*indicator, QStringLiteral("velumbra_connections_indicator_healthy"));

    // The sync announces nothing the indicator listens to; the tick picks the change up.
    sync->status = SyncStatus{SyncStatus::Kind::error, "Quota exceeded"};
    // Advances exactly one tick. No signal was emitted for the new status, so the panel's sync row
    // can only change through the refresh made by the tick.
    scheduler->advance(ConnectionsStatusIndicator::kTickSeconds);
    EXPECT_EQ(indicator->popover()->syncRow()->detail(), QStringLiteral("Quota exceeded"));
    // One failing connection outweighs the healthy DMX row in the overall severity.
    EXPECT_EQ(indicator->aggregateSeverity(), ConnectionRowState::Severity::error);
    EXPECT_EQ(indicator->toolTip(), QStringLiteral("A connection is failing — click to inspect"));
    testing::snapshotView(*indicator, QStringLiteral("velumbra_connections_indicator_error"));
    indicator->popover()->close();
    // Disconnects before the terminal's ends are closed, so the interface lets go of the port
    // while it still exists.
    usb.disconnect();
    ::close(master);
    ::close(slave);
}

// The toolbar and the bridge's connection report read one rule: an Art-Net or sACN output that
// sends is a working DMX connection for both, and none is for neither.
TEST_F(ConnectionsPopoverTest, TheBridgeReportsDMXAsTheToolbarCountsIt) {
    makeStateOnManualClock();
    MCPRouteTable routes;
    MCPBridgeServices services;
    MCPBridgeHandlers::registerStateHandlers(routes, services);
    MCPBridgeHandlers::registerOutputHandlers(routes);
    // Serves the routes over the same state and scheduler as the indicator, so both sides of each
    // comparison read one source.
    testing::BridgeHttp http(*state, routes, scheduler);
    openPopover();
    // Compares three things at once: the bridge's reply, the row's severity and the row's detail.
    // The reply's DMX part must equal the expected object exactly, so an additional key would fail
    // too.
    const auto agree = [&](bool connected, const QString& detail) {
        const auto reply = http.get("/state/connections");
        ASSERT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body["dmx"], (Json{{"connected", connected}}));
        const ConnectionRowState row = indicator->rows()[0];
        EXPECT_EQ(row.severity == ConnectionRowState::Severity::healthy, connected);
        EXPECT_EQ(row.detail, detail);
    };
    // Sets the baseline before any output exists.
    agree(false, QStringLiteral("No interface"));

    // Each entry gives the route, its request and the detail text expected while that output is
    // the only one. The universe is read again from the body when the output is removed.
    const struct {
        const char* path;
        Json body;
        const char* detail;
    } outputs[] = {
        {"/output/addArtNet", Json{{"universe", 1}, {"host", "127.0.0.1"}, {"broadcast", false}}, "Art-Net"},
        {"/output/addSACN", Json{{"universe", 2}, {"unicastHost", "127.0.0.1"}}, "sACN"},
    };
    for (const auto& output : outputs) {
        SCOPED_TRACE(output.path);
        const auto added = http.post(output.path, output.body);
        ASSERT_EQ(added.status, 200) << dumpJson(added.body);
        // Waits for the row to turn healthy, because adding an output is not yet the same as
        // sending on it.
        ASSERT_TRUE(testing::waitUntil([&] { return indicator->rows()[0].severity == ConnectionRowState::Severity::healthy; }));
        agree(true, QString::fromLatin1(output.detail));
        // The add reply names the output patchId and the remove request expects it as backendId;
        // the universe must be the one it was added to.
        const auto removed = http.post("/output/removeBackend", Json{{"universe", output.body["universe"]},
                                                                     {"backendId", added.body["patchId"]}});
        ASSERT_EQ(removed.status, 200) << dumpJson(removed.body);
        // Checked without waiting: the row has to fall back once the removal is answered. It also
        // restores the baseline for the next entry.
        agree(false, QStringLiteral("No interface"));
    }
    indicator->popover()->close();
}

// A controller on a private JACK server: the switch starts MIDI, the row names the controller
// and its model, a message shows as "Last: "; switching off stops the manager.
TEST_F(ConnectionsPopoverTest, AMIDIControllerShowsByNameWithItsLastEvent) {
    // Without the server program the test is reported as skipped rather than failed.
    if (!testing::JackServer::installed())
        GTEST_SKIP() << "jackd is not installed";
    testing::JackServer server;
    ASSERT_TRUE(server.isRunning());
    // The port name contains MPD218, and the panel is later expected to show the AKAI MPD218 model
    // for it.
    testing::VirtualMIDIController controller("Toolbar Controller", "MPD218 Toolbar");
    ASSERT_TRUE(controller.isOpen());
    makeStateOnManualClock([](AppStateServices& services) {
        // Replaces the client factory with one whose sequencer device path does not exist, which
        // leaves the JACK server as the source of controllers.
        services.midi.createClient = [](int& status) {
            return createMIDIInputClient(MIDIManager::clientName, MIDIInputOptions{"/nonexistent/snd/seq"}, status);
        };
        // The manager polls its sources on the main thread's own timer.
        services.midi.scheduler = DelayedTaskScheduler::mainThread();
    });
    openPopover();
    ConnectionsPopover* popover = indicator->popover();
    ConnectionPopoverRow* midiRow = popover->midiRow();
    // While MIDI is off the row invites a scan instead of reporting an absent controller.
    EXPECT_EQ(midiRow->detail(), QStringLiteral("Tap to scan for connected controllers."));
    // Goes through the switch, so the panel's handler starts the manager; the test never calls
    // start() itself.
    midiRow->toggle()->click();
    auto& midi = state->midiManager();
    // Runs in real time, because the manager was given the main thread's scheduler and does not
    // follow the manual clock.
    ASSERT_TRUE(testing::waitUntil([&] { return !midi.connectedDevices().empty(); }, std::chrono::seconds(5)));
    settle();
    EXPECT_TRUE(midiRow->toggle()->isOn());
    EXPECT_EQ(midiRow->severity(), ConnectionRowState::Severity::healthy);
    const QString name = QString::fromStdString(midi.connectedDevices().front().name);
    EXPECT_EQ(midiRow->detail(), name);
    ASSERT_EQ(popover->midiDeviceTexts().size(), 1);
    // midiDeviceTexts() joins the labels of a line with a bar and leaves out the dot, so one line
    // gives the name and the model.
    EXPECT_EQ(popover->midiDeviceTexts().front(), name + QStringLiteral(" | AKAI MPD218"));
    // A connected controller alone produces no last event line; a message has to arrive first.
    EXPECT_TRUE(popover->midiLastEventText().isEmpty());
    bool arrived = false;
    // Sends the note again on each attempt, since a message sent before the input is fully
    // connected would be lost. Fifty attempts of up to 100 milliseconds give at most about five
    // seconds.
    for (int attempt = 0; attempt < 50 && !arrived; ++attempt) {
        // A note-on message on the first channel: note 36 with velocity 100.
        controller.send({0x90, 36, 100});
        arrived = testing::waitUntil([&] { return midi.lastEvent().has_value(); }, std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(arrived);
    settle();
    EXPECT_TRUE(popover->midiLastEventText().startsWith(QStringLiteral("Last: ")));
    // Index 3 of the indicator's rows is MIDI, which shows the same name as the panel.
    EXPECT_EQ(indicator->rows()[3].detail, name);

    // The second click requests off. The device container is then hidden, so its texts come back
    // empty whatever event the manager last received.
    midiRow->toggle()->click();
    settle();
    EXPECT_FALSE(midi.isListening());
    EXPECT_TRUE(popover->midiDeviceTexts().isEmpty());
}

}  // namespace
}  // namespace velumbra::window_test

namespace velumbra {
namespace {

// A playing program on the state's manual clock: "Off" leaves its timed steps running, "Beat"
// stops them until a beat arrives.
class ConnectionsPopoverBeatFollowTest : public testing::RigFixture {};

// Plays a program of three timed steps and switches between the two choices in the panel while it
// runs.
TEST_F(ConnectionsPopoverBeatFollowTest, OffKeepsTheTimedAdvanceBeatCancelsIt) {
    patch("par-a", 1);
    makeState();
    state->refreshFixtures();
    addProgram(testing::parProgram("p", {testing::rawStep("one", 0, 1000, {{"dimmer", 10}}),
                                         testing::rawStep("two", 0, 1000, {{"dimmer", 20}}),
                                         testing::rawStep("three", 0, 1000, {{"dimmer", 30}})}));
    // Created directly, without the indicator, so no sync tick is involved. It shares the
    // scheduler that drives the playback.
    ConnectionsPopover popover(*state, nullptr, scheduler);
    popover.show();
    settle();
    ASSERT_TRUE(state->activateSceneConfig("p"));
    auto& playback = state->sceneConfigPlayback();
    SegmentedControl* picker = popover.beatSources()->advancePicker();
    QTest::mouseClick(picker, Qt::LeftButton, {}, picker->segmentRect(0).center());
    // Crosses one boundary of 1000 milliseconds: the first step ends at 1.0 seconds and the second
    // would last until 2.0, so the index is 1.
    run(1.2);
    EXPECT_EQ(playback.currentStepIndex(), 1);
    QTest::mouseClick(picker, Qt::LeftButton, {}, picker->segmentRect(1).center());
    run(3.0);
    EXPECT_EQ(playback.currentStepIndex(), 1);
    popover.close();
}

}  // namespace
}  // namespace velumbra

/*
 * Drives a real ContentView with key presses and button clicks and checks what they change in the
 * app state, the timeline, the toast and the sACN output. Stored fixtures, section factories and
 * the timeline are set up before the view is built, since the drawer creates its panels from them
 * as it refreshes. Keys go to the focused widget, so a test first puts the focus where its case
 * needs it. Results that come later, over the socket or from the database, are waited for while
 * events keep running.
 */
#include "app/content_view.h"

#include "app/keyboard_shortcut_monitor.h"
#include "app/ui/blackout_toolbar_button_styled.h"
#include "app/window_test_support.h"
#include "cloud/model/live_state_coding.h"
#include "dmx/engine/dmx_engine.h"
#include "dmx/engine/dmx_state_manager.h"
#include "dmx/output/physical_output_store.h"
#include "fixtures/library/fixture_manager.h"
#include "inputs/tap_tempo_engine.h"
#include "log_capture.h"
#include "platform/document_database_embedded.h"
#include "show/timeline/show_timeline_store.h"
#include "stage/layout/layout_coordinator.h"

#include <QAction>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velumbra::window_test {
namespace {

// sACN datagrams to one loopback address of this test's own (no other test binds it).
class SacnReceiver {
public:
    // The test hands this same address to the output patch, so the packets the app sends arrive at
    // this socket.
    static constexpr const char* host = "127.0.0.27";
    SacnReceiver() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        int yes = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        ::inet_pton(AF_INET, host, &address.sin_addr);
        // 5568 is the standard sACN port, so the sender needs no port of its own in the patch.
        address.sin_port = htons(5568);
        // A failed bind is only remembered here. A test has to ask bound() first, or waitFor would
        // run to its timeout without a packet.
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        // A read blocks for 50 ms at most, so waitFor gets back to the event loop and its deadline
        // even when nothing arrives.
        timeval timeout{0, 50000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    ~SacnReceiver() { ::close(fd_); }
    bool bound() const { return bound_; }
    // Waits (events running) for a packet whose channels from `first` on read `values`.
    bool waitFor(int first, const std::vector<std::uint8_t>& values, int milliseconds = 8000) {
        QElapsedTimer timer;
        timer.start();
        unsigned char buffer[700];
        while (timer.elapsed() < milliseconds) {
            QCoreApplication::processEvents();
            const auto size = ::recv(fd_, buffer, sizeof buffer, 0);
            // A full universe takes 126 bytes up to and including the start code plus 512 slots,
            // 638 in all. recv gives -1 on a timeout, which is skipped here as well.
            if (size < 638)
                continue;
            // Slot n of the universe follows the start code at offset 125.
            bool match = true;
            // `first` is a DMX address counted from 1: with 16, the values are compared from byte
            // 141 on. The last address compared must not pass 512.
            for (std::size_t i = 0; i < values.size(); ++i)
                match = match && buffer[125 + first + i] == values[i];
            // A packet that still carries earlier values does not fail the wait; the loop reads on
            // until one matches or the time is up.
            if (match)
                return true;
        }
        return false;
    }

private:
    int fd_ = -1;
    bool bound_ = false;
};

// A user who is signed in from the start and stays so: listeners are dropped because the state
// does not change, and a token request fails at once, inside the call, with notSignedIn.
class FixedUser final : public AuthClient {
public:
    std::optional<AuthUser> currentUser() const override { return AuthUser{"user-1", false}; }
    int addStateListener(AuthStateListener) override { return 0; }
    void removeStateListener(int) override {}
    void getIdToken(bool, std::function<void(std::optional<std::string>, std::optional<AuthClientError>)> done) override {
        done(std::nullopt, AuthClientError{AuthClientErrorCode::notSignedIn, "no"});
    }
    void signInAnonymously(std::function<void(std::optional<AuthUser>, std::optional<AuthClientError>)>) override {}
    std::optional<AuthClientError> signOut() override { return std::nullopt; }
};

// Holds the view and the objects it borrows by raw pointer. The state is inherited and so outlives
// the members here, which is why the destructor must detach the layouts from it.
class ContentViewTest : public WindowTest {
protected:
    void makeView() {
        makeState();
        layouts = std::make_unique<LayoutCoordinator>(nullptr, LayoutStorage(defaults.get()));
        layouts->loadLayouts();
        // A layout has to be active before fixtures can be given positions in it; front() relies
        // on loadLayouts leaving at least one.
        layouts->selectLayout(layouts->stageLayouts().front().id);
        state->fixtureClipboard().setLayoutProvider(layouts.get());
        DrawerServices services;
        services.defaults = defaults.get();
        // The pointer is read on every call, so the store may be null, as it is in the tests that
        // create no timeline.
        services.timelineStore = [this] { return timeline.get(); };
        view = std::make_unique<ContentView>(*state, std::move(services), &factories);
        view->resize(1400, 800);
        view->show();
        view->activateWindow();
        // Window shortcuts fire only in the active window, so no key may be pressed before this.
        ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
        settle();
    }

    // Presses the keys at the focused widget, as a person would, and lets the actions run.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // Without a focused widget the key goes to the view itself.
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : view.get();
        QTest::keyClick(target, key, modifiers);
        settle();
    }

    void tearDown() {
        // The clipboard keeps a raw pointer to the layouts. It is cleared in the destructor's
        // body, before the members are destroyed.
        if (state)
            state->fixtureClipboard().setLayoutProvider(nullptr);
    }
    ~ContentViewTest() override { tearDown(); }

    // Members are destroyed in reverse order: the view goes first, then the timeline and the
    // layouts it was using.
    std::unique_ptr<LayoutCoordinator> layouts;
    std::unique_ptr<ShowTimelineStore> timeline;
    std::unique_ptr<ContentView> view;
};

// The same keys are pressed twice and only the focus differs: a text field keeps Ctrl+C for its
// text, elsewhere it copies the selected fixtures.
TEST_F(ContentViewTest, CtrlCCopiesTextInAFieldElseTheSelectedFixtures) {
    storeFixture("w1", "Wash 1", 1);
    factories.registerSection(SidebarSection::fixtures, [](AppState&, QWidget* parent) {
        auto* field = new QLineEdit(QStringLiteral("typed text"), parent);
        field->setObjectName(QStringLiteral("field"));
        return field;
    });
    makeView();
    state->selectionManager().selectFixtures({"w1"});
    settle();
    // The field exists only if the fixtures section is open, because the drawer builds just the
    // active section's view.
    auto* field = view->findChild<QLineEdit*>(QStringLiteral("field"));
    ASSERT_NE(field, nullptr);
    field->setFocus();
    field->selectAll();
    // Emptied first, so that the text found afterwards can only come from this key press.
    QApplication::clipboard()->clear();
    press(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("typed text"));
    EXPECT_TRUE(state->fixtureClipboard().entries().empty());

    view->drawer()->setFocus();
    press(Qt::Key_C, Qt::ControlModifier);
    ASSERT_EQ(state->fixtureClipboard().entries().size(), 1u);
    EXPECT_EQ(state->fixtureClipboard().entries()[0].name, "Wash 1");
    // Shift defeats the exact Ctrl.
    state->selectionManager().selectFixtures({});
    // The clipboard holds a fixture by now, so a paste let through by mistake would raise the
    // count to 2.
    press(Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(state->fixtures().size(), 1u);
}

TEST_F(ContentViewTest, CtrlVPastesACopyBesideTheOriginalThatGoesOutAtRestOnTheWire) {
    SacnReceiver receiver;
    ASSERT_TRUE(receiver.bound());
    {
        // The patch is written to the defaults by a store that is gone again before makeView
        // creates the app state.
        PhysicalOutputStore outputs(*defaults);
        outputs.setActiveShow(QStringLiteral("show-1"));
        outputs.addPatch(UniverseOutputPatch::sacn(7, 100, std::string(SacnReceiver::host)), 0);
    }
    storeFixture("w1", "Wash 1", 1);
    makeView();
    shows->publish(CurrentShow{"show-1", "Show", std::nullopt});
    state->switchToShow("show-1", "user-1");
    // Channel values can reach the wire only once the engine runs.
    ASSERT_TRUE(testing::waitUntil([&] { return state->dmxStateManager().isEngineRunning(); }));
    layouts->modifyActiveLayout([](StageLayout& layout) { layout.setPosition(FixturePosition(0.4, 0.6, 0, 0, 3, true), "w1"); });

    // Ctrl+V with nothing copied passes.
    view->drawer()->setFocus();
    press(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(state->fixtures().size(), 1u);

    // The free address after the wash (15 channels) holds something before the paste.
    const int channels = int(state->fixtureManager().profiles().at("vireo-wash-19").channelCount);
    std::map<int, std::uint8_t> lit;
    for (int c = 0; c < channels; ++c)
        lit[1 + channels + c] = 200;
    // With 15 channels, the wash at address 1 ends at 15, so this lights 16 to 30, the addresses
    // the copy will take.
    state->dmxStateManager().dmxEngine().setChannelsImmediately(lit, 0);
    // Seeing the 200s on the wire first makes sure the later match is a real change from them to
    // the resting values.
    ASSERT_TRUE(receiver.waitFor(1 + channels, std::vector<std::uint8_t>(std::size_t(channels), 200)));

    state->selectionManager().selectFixtures({"w1"});
    press(Qt::Key_C, Qt::ControlModifier);
    press(Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(state->fixtures().size(), 2u);
    const auto copy = state->selectedFixtures();
    // The paste moves the selection from the original to the copy.
    ASSERT_EQ(copy.size(), 1u);
    EXPECT_EQ(copy[0]->name(), "Wash 1 Copy");
    EXPECT_EQ(copy[0]->dmxAddress(), 1 + channels);
    // The copy is shifted by 0.03 in x: 0.4 becomes 0.43.
    EXPECT_NEAR(layouts->activeLayout().fixturePositions.at(copy[0]->id()).x, 0.43, 1e-12);
    // The copy is a new fixture: at its profile's defaults (the head level), not 0.
    const auto rest = state->fixtureManager().profiles().at("vireo-wash-19").restingValues();
    // A resting value other than 0 is needed here, or the next check could not tell defaults from
    // cleared channels.
    EXPECT_EQ(rest[0], 128);
    EXPECT_TRUE(receiver.waitFor(1 + channels, rest));
    state->dmxStateManager().shutdown();
}

TEST_F(ContentViewTest, DeleteRemovesTheSelectedClipOnlyInTheTimelineSection) {
    QTemporaryDir dir;
    EmbeddedDocumentDatabaseOptions options;
    options.filePath = dir.filePath(QStringLiteral("CloudDocuments.sqlite"));
    options.pollIntervalMs = 20;
    timeline = std::make_unique<ShowTimelineStore>(ShowTimelineStore::Dependencies{
        std::make_shared<EmbeddedDocumentDatabase>(options), std::make_shared<FixedUser>(), nullptr, {}});
    timeline->attach(std::string("show-1"));
    // The store loads and saves asynchronously, so each step of the setup waits for the one before
    // it.
    ASSERT_TRUE(testing::waitUntil([&] { return timeline->hasLoaded(); }));
    bool done = false;
    timeline->addTrack(std::string("Track"), {}, [&] { done = true; });
    ASSERT_TRUE(testing::waitUntil([&] { return done; }));
    const QUuid trackId = timeline->timeline().tracks.at(0).id;
    const QUuid clipId = QUuid::createUuid();
    done = false;
    timeline->addClip(trackId, TimelineClip(clipId, std::nullopt, 0, 1000, 0, 0, "#FF0000"), [&] { done = true; });
    ASSERT_TRUE(testing::waitUntil([&] { return done; }));
    timeline->setSelectedClipId(clipId);
    // Counts afresh on each call, so it can be polled while the removal is under way.
    auto clipCount = [&] { return timeline->timeline().tracks.at(0).clips.size(); };

    makeView();
    view->drawer()->setFocus();
    state->selectionManager().setActiveSection(SidebarSection::scenes);
    press(Qt::Key_Delete);
    // The clip is selected here too; only the active section keeps Delete from removing it.
    EXPECT_EQ(clipCount(), 1u);
    state->selectionManager().setActiveSection(SidebarSection::timeline);
    press(Qt::Key_Delete, Qt::ShiftModifier);  // any modifier lets it through
    EXPECT_EQ(clipCount(), 1u);
    press(Qt::Key_Backspace);
    // Backspace works like Delete. The removal goes through the store, hence the wait.
    EXPECT_TRUE(testing::waitUntil([&] { return clipCount() == 0u; }));
    // Without a selected clip Delete passes.
    timeline->setSelectedClipId(std::nullopt);
    // A key press that does nothing would prove little with the clip already gone, so the monitor
    // is asked directly. The timeline section is still active, which leaves the missing selection
    // as the reason for `none`.
    EXPECT_EQ(view->drawer()->keyboardMonitor()->decide(Qt::Key_Delete, Qt::NoModifier, view->drawer()),
              KeyboardShortcutMonitor::Action::none);
}

TEST_F(ContentViewTest, CtrlHAndCtrlKToggleTheirOverlaysBothWays) {
    makeView();
    view->drawer()->setFocus();
    press(Qt::Key_H, Qt::ControlModifier);
    EXPECT_TRUE(state->flag(AppState::Flag::showKeyboardShortcuts));
    // With Shift added the overlay neither closes nor toggles, so the flag stays set.
    press(Qt::Key_H, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(state->flag(AppState::Flag::showKeyboardShortcuts));
    press(Qt::Key_H, Qt::ControlModifier);
    EXPECT_FALSE(state->flag(AppState::Flag::showKeyboardShortcuts));
    press(Qt::Key_K, Qt::ControlModifier);
    EXPECT_TRUE(state->flag(AppState::Flag::showCommandPalette));
    press(Qt::Key_K, Qt::ControlModifier);
    EXPECT_FALSE(state->flag(AppState::Flag::showCommandPalette));
}

TEST_F(ContentViewTest, ConsoleShortcutsSwitchOrCloseTheConsoleSection) {
    makeView();
    view->drawer()->setFocus();
    auto& selection = state->selectionManager();
    // One key press and what must hold after it; no section means that the drawer is closed. The
    // steps build on each other, so their order matters.
    struct Step {
        Qt::Key key;
        std::optional<SidebarSection> section;
        ControlMode mode;
    };
    // V opens the console, M switches it to MIDI and keeps it open, M again closes it, V opens
    // it in console mode, V again closes it.
    for (const Step step : {Step{Qt::Key_V, SidebarSection::virtualConsole, ControlMode::console},
                            Step{Qt::Key_M, SidebarSection::virtualConsole, ControlMode::midi},
                            Step{Qt::Key_M, std::nullopt, ControlMode::midi},
                            Step{Qt::Key_V, SidebarSection::virtualConsole, ControlMode::console},
                            Step{Qt::Key_V, std::nullopt, ControlMode::console}}) {
        press(step.key, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(selection.activeSection(), step.section) << int(step.key);
        // Closing the section leaves the mode as it was, as the third step shows with midi.
        EXPECT_EQ(selection.controlMode(), step.mode);
    }
    // S opens scenes and closes the second level; T toggles the timeline; G flips the stage
    // settings panel and leaves the section alone.
    selection.openLevelTwo(LevelTwoContent::elementInspector());
    press(Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(selection.activeSection(), SidebarSection::scenes);
    EXPECT_EQ(selection.activeLevelTwo(), std::nullopt);
    // From another section T switches straight to the timeline; only a second T closes it.
    press(Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(selection.activeSection(), SidebarSection::timeline);
    press(Qt::Key_G, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(state->flag(AppState::Flag::showStageSettingsPanel));
    EXPECT_EQ(selection.activeSection(), SidebarSection::timeline);
    press(Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(selection.activeSection(), std::nullopt);
}

// The cue panel's action has the same keys as the stage settings shortcut. Qt triggers neither of
// two enabled actions that clash in one window, so the count can reach 1 only if the settings
// shortcut gives way.
TEST_F(ContentViewTest, CtrlShiftGIsTheCueGoWhileTheCuePanelIsShown) {
    int goes = 0;
    factories.registerSection(SidebarSection::cues, [&goes](AppState&, QWidget* parent) {
        auto* panel = new QWidget(parent);
        auto* go = new QAction(panel);
        go->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+G")));
        go->setShortcutContext(Qt::WindowShortcut);
        QObject::connect(go, &QAction::triggered, panel, [&goes] { ++goes; });
        panel->addAction(go);
        return panel;
    });
    makeView();
    view->drawer()->setFocus();
    press(Qt::Key_G, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(state->flag(AppState::Flag::showStageSettingsPanel));
    EXPECT_EQ(goes, 0);

    // Opens the cues section, which builds the panel and its action.
    state->selectionManager().toggleSection(SidebarSection::cues);
    settle();
    press(Qt::Key_G, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(goes, 1);
    EXPECT_TRUE(state->flag(AppState::Flag::showStageSettingsPanel));

    // Closing the section deletes the panel with its action, and the keys go back to the stage
    // settings: the flag turns from true to false.
    state->selectionManager().toggleSection(SidebarSection::cues);
    settle();
    press(Qt::Key_G, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(goes, 1);
    EXPECT_FALSE(state->flag(AppState::Flag::showStageSettingsPanel));
}

TEST_F(ContentViewTest, BlackoutTogglesTheRigAndSaysWhatItShows) {
    makeView();
    auto& engine = state->dmxStateManager().dmxEngine();
    testing::LogCapture logs;
    // `pushes` is the running total, not the count per step: 1, still 1 after the remote step,
    // then 2.
    struct Step {
        bool applyingRemote;
        bool blackout;
        const char* toast;
        int pushes;
    };
    int step = 0;
    for (const Step s : {Step{false, true, "Blackout activated", 1}, Step{true, false, "Lights restored", 1},
                         Step{false, true, "Blackout activated", 2}}) {
        if (s.applyingRemote) {
            // The click lands while a live state from another device is being applied.
            auto once = std::make_shared<QMetaObject::Connection>();
            *once = QObject::connect(&state->dmxStateManager(), &DMXStateManager::globalColorChanged, [this, once] {
                // Disconnected before the click, so that another color change cannot click a
                // second time.
                QObject::disconnect(*once);
                view->blackoutButton()->click();
            });
            // The color differs from the one before, so that globalColorChanged fires and the
            // click lands inside the apply. Blackout is off in this state, which is also what the
            // click leads to.
            FirestoreLiveState remote(RGBColor{std::uint8_t(10 + step), 0, 0}, 1.0f, s.blackout, std::nullopt,
                                      std::string("phone"), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                      std::nullopt);
            remote.updatedAt = 100.0 + step;
            liveStates->publishReceived(Json(remote));
        } else {
            view->blackoutButton()->click();
        }
        settle();
        // Raised before the checks, so it equals the number of toggles so far and thus the
        // expected undo depth.
        ++step;
        EXPECT_EQ(engine.isBlackout(), s.blackout) << step;
        EXPECT_EQ(view->blackoutButton()->isBlackout(), s.blackout) << step;
        ASSERT_TRUE(view->toast()) << step;
        EXPECT_EQ(view->toast()->message, QString::fromLatin1(s.toast)) << step;
        // Undoable also during a remote apply; the push is skipped then.
        EXPECT_EQ(state->lightingCoordinator().undoStack().size(), std::size_t(step));
        EXPECT_EQ(logs.count(QStringLiteral("Pushing state to cloud")), s.pushes) << step;
    }
}

TEST_F(ContentViewTest, EverySyncErrorShowsAToast) {
    state.reset();
    makeState();
    state->setLastSyncError(std::string("present before"));
    DrawerServices services;
    services.defaults = defaults.get();
    view = std::make_unique<ContentView>(*state, std::move(services), &factories);
    EXPECT_FALSE(view->toast());  // the value found at the start is not shown

    QSignalSpy toasts(view->toastContainer(), &ToastContainer::toastChanged);
    // The same text is set twice. It shows again because the state's error is cleared once it is
    // toasted, so the second one counts as new.
    for (int i = 0; i < 2; ++i) {
        state->setLastSyncError(std::string("Upload failed"));
        settle();
        EXPECT_EQ(state->lastSyncError(), std::nullopt);
        ASSERT_TRUE(view->toast());
        EXPECT_EQ(view->toast()->message, QStringLiteral("Upload failed"));
        EXPECT_EQ(view->toast()->style, ToastView::Style::error);
        EXPECT_EQ(view->toast()->duration, 3.0);
    }
    // One change per error: clearing the state's error does not touch the toast.
    EXPECT_EQ(toasts.count(), 2);
}

}  // namespace
}  // namespace velumbra::window_test

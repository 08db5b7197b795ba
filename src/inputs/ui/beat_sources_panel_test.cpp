// The beat sources switched from the connections panel over a real application state: taps,
// a click track played into the microphone engine's input and DJ-player beat datagrams on
// loopback each step a beat-synced program, seen on an sACN receiver.

#include "inputs/ui/beat_sources_panel.h"

#include "ui/segmented_control.h"
#include "ui/switch_toggle.h"
#include "inputs/microphone_bpm_engine.h"
#include "inputs/pro_dj_link_engine.h"
#include "inputs/tap_tempo_engine.h"
#include "inputs/testing/fake_audio_capture.h"
#include "state/testing/rig_fixture.h"
#include "view_snapshot.h"

#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velumbra {
namespace beat_sources_panel_test {

using testing::parProgram;
using testing::rawStep;
using testing::waitUntil;
using Row = BeatSourcesPanel::RowState;
using Severity = BeatSourcesPanel::Severity;

TEST(BeatSourcesPanelRows, TextsAndSeverities) {
    EXPECT_EQ(BeatSourcesPanel::djLinkRow(false, 0, std::nullopt),
              (Row{"Tap to scan for CDJs and DJM mixers.", Severity::idle}));
    // A tempo without a device counts for nothing: with 0 devices the row stays at scanning
    // although 120.0 BPM is passed in.
    EXPECT_EQ(BeatSourcesPanel::djLinkRow(true, 0, 120.0), (Row{"Scanning\u2026", Severity::degraded}));
    EXPECT_EQ(BeatSourcesPanel::djLinkRow(true, 3, std::nullopt), (Row{"3 device(s)", Severity::healthy}));
    // The text is compared whole, so the wording is part of the contract: "device(s)" after the
    // count without a tempo, "device" with one, and the tempo with one decimal.
    EXPECT_EQ(BeatSourcesPanel::djLinkRow(true, 3, 126.5), (Row{"3 device \u00B7 126.5 BPM", Severity::healthy}));
    EXPECT_EQ(BeatSourcesPanel::microphoneRow(true, std::nullopt, 0, true), (Row{"Listening\u2026", Severity::degraded}));
    EXPECT_EQ(BeatSourcesPanel::microphoneRow(true, 120.0, 0.85, true),
              (Row{"120.0 BPM \u00B7 85% conf.", Severity::healthy}));
    EXPECT_EQ(BeatSourcesPanel::microphoneRow(false, std::nullopt, 0, true),
              (Row{"Tap to detect BPM from ambient music.", Severity::idle}));
    // Missing permission outranks all other input: the row is idle and asks for access although
    // 120.0 BPM at full confidence is passed in.
    EXPECT_EQ(BeatSourcesPanel::microphoneRow(false, 120.0, 1, false), (Row{"Microphone access required.", Severity::idle}));
    EXPECT_EQ(BeatSourcesPanel::tapTempoDetail(std::nullopt), "Tap the button on the beat to set tempo.");
    EXPECT_EQ(BeatSourcesPanel::tapTempoDetail(120.0), "120.0 BPM");
    EXPECT_EQ(BeatSourcesPanel::advanceSegment(std::nullopt), 0);
    // Every N beats shares segment 0 with no mode at all, so segment 0 alone does not show that
    // the program has stopped following beats.
    EXPECT_EQ(BeatSourcesPanel::advanceSegment(beat_sync::EveryNBeats{4}), 0);
    EXPECT_EQ(BeatSourcesPanel::advanceSegment(beat_sync::EveryBeat{}), 1);
    EXPECT_EQ(BeatSourcesPanel::advanceSegment(beat_sync::EveryBar{}), 2);
}

// Sends datagrams to 127.0.0.1.
class DJPlayer {
public:
    // The object owns the descriptor from here until the destructor closes it, so use one instance
    // in place and do not copy it.
    DJPlayer() { fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); }
    ~DJPlayer() { ::close(fd_); }
    // Takes the port in host order and swaps it here. The result of sendto is not looked at, as a
    // datagram can get lost anyway; callers repeat the send until they see its effect.
    void send(std::uint16_t port, const std::vector<std::uint8_t>& data) const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    // Builds the start that both datagrams share: zeros, ten fixed bytes, then the type at offset
    // 10. The length must therefore be at least 11. Copying exactly 10 characters leaves out the
    // terminating zero of the literal.
    static std::vector<std::uint8_t> packet(std::uint8_t type, std::size_t length) {
        std::vector<std::uint8_t> p(length, 0);
        const char magic[] = "Qspt1WmJOL";
        std::copy(magic, magic + 10, p.begin());
        p[10] = type;
        return p;
    }
    // The name takes bytes 11 to 18 and the zero fill ends it. Byte 36 holds 2, the same number
    // beat() puts at byte 33, so both datagrams speak for one player.
    static std::vector<std::uint8_t> announcement() {
        auto p = packet(0x06, 54);
        const std::string name = "CDJ-3000";
        std::copy(name.begin(), name.end(), p.begin() + 11);
        p[36] = 2;
        p[44] = 192, p[45] = 168, p[46] = 1, p[47] = 20;
        return p;
    }
    static std::vector<std::uint8_t> beat(double bpm, std::uint8_t beatInBar) {
        auto p = packet(0x28, 96);
        // The tempo goes out in hundredths, rounded, high byte first: 124.0 gives 12400, or
        // 0x3070, so byte 90 is 0x30 and byte 91 is 0x70. Sixteen bits end at 655.35 BPM.
        const auto raw = std::uint16_t(bpm * 100.0 + 0.5);
        p[33] = 2;
        p[90] = std::uint8_t(raw >> 8), p[91] = std::uint8_t(raw);
        p[92] = beatInBar;
        return p;
    }
    // Reads the port of a temporary receiver that is gone when the function returns. The number is
    // a recent pick, not a reservation.
    static std::uint16_t freePort() { return testing::LoopbackUdpReceiver().port(); }

private:
    int fd_ = -1;
};

struct BeatSourcesApp : testing::RigFixture {
    void SetUp() override {
        patch("par-a", 1);
        // The settings are complete before makeState(), because the services copy them from
        // djSettings through the hook assigned below. Changes made after the state exists would
        // come too late for that copy.
        djSettings.listenAddress = "127.0.0.1";
        djSettings.discoveryPort = DJPlayer::freePort();
        djSettings.beatPort = DJPlayer::freePort();
        djSettings.statusPort = DJPlayer::freePort();
        djSettings.keepAliveHost = "127.0.0.1";
        // Keep-alives go to a receiver the fixture owns for its whole life, so they have a real
        // port on this host to arrive at.
        djSettings.keepAlivePort = keepAlive.port();
        adjustServices = [this](AppStateServices& services) {
            services.proDJLink = djSettings;
            // Each capture made here shares the one `microphone` object, which is how the test
            // gets at the handler and can push samples in as if they were recorded.
            services.microphoneCapture = [input = microphone] { return std::make_unique<testing::FakeAudioCapture>(input); };
        };
        makeState();
        addSacnReceiver();
        // Four steps that differ in their dimmer, held for ever: only beats move them on.
        SceneConfig program =
            parProgram("p", {rawStep("one", 0, 60000, {{"dimmer", 10}}), rawStep("two", 0, 60000, {{"dimmer", 20}}),
                             rawStep("three", 0, 60000, {{"dimmer", 30}}), rawStep("four", 0, 60000, {{"dimmer", 40}})});
        // With the loop on, the step after index 3 is index 0, which the "% 4" in the expectations
        // depends on.
        program.loop = true;
        addProgram(program);
        panel = std::make_unique<BeatSourcesPanel>(*state);
        panel->resize(320, panel->sizeHint().height());
        panel->show();
    }
    void TearDown() override {
        // The panel goes first because the test hangs its counting lambdas on it as context
        // object. They refer to locals of the finished test body, so they must be disconnected
        // before stopping an engine can emit anything.
        panel.reset();
        state->proDJLinkEngine().stop();
        state->microphoneBPMEngine().stop();
    }
    // A null point means the centre of the widget. QPoint(0, 0) is null too, so the top left
    // corner cannot be asked for.
    void click(QWidget* widget, QPoint at = {}) {
        QTest::mouseClick(widget, Qt::LeftButton, {}, at.isNull() ? widget->rect().center() : at);
        settle();
    }
    // The dimmer of the par as the sACN receiver last saw it.
    int dimmerOnWire() { return onWire(1)[0]; }
    int step() { return state->sceneConfigPlayback().currentStepIndex(); }

    ProDJLinkEngine::Settings djSettings;
    testing::LoopbackUdpReceiver keepAlive;
    std::shared_ptr<testing::FakeAudioCapture::Shared> microphone = std::make_shared<testing::FakeAudioCapture::Shared>();
    std::unique_ptr<BeatSourcesPanel> panel;
};

// The sources take turns: each is switched off before the next comes on, so activeBeatSource() has
// one candidate and a step can be put down to one source.
TEST_F(BeatSourcesApp, TapsMicrophoneAndDJPlayerEachStepABeatSyncedProgram) {
    ASSERT_TRUE(state->activateSceneConfig("p"));
    EXPECT_EQ(dimmerOnWire(), 10);
    // "Beat" in the picker: every beat is a step.
    SegmentedControl* picker = panel->advancePicker();
    click(picker, QPoint(picker->width() / 2, picker->height() / 2));
    ASSERT_TRUE(state->sceneConfigPlayback().beatSyncMode().has_value());
    EXPECT_EQ(BeatSourcesPanel::advanceSegment(state->sceneConfigPlayback().beatSyncMode()), 1);
    run(2.0);
    EXPECT_EQ(dimmerOnWire(), 10);  // no beat source: the step holds

    // Taps at 120 BPM: the tap engine leads and its clock steps the program every 0.5 s.
    click(panel->tapButton());
    // Half a second between two taps makes 60 / 0.5 = 120 BPM.
    scheduler->advance(0.5);
    click(panel->tapButton());
    EXPECT_EQ(state->activeBeatSource(), BeatSource::tapTempo);
    EXPECT_EQ(panel->tapDetail(), "120.0 BPM");
    // Read after both taps, so that any step the taps themselves cause is not counted.
    const int tapStart = step();
    // Ends 0.05 s past the first beat at 0.5 s; the next run of 0.5 s ends at 1.05 s, just past
    // the second. Each run thus holds exactly one beat and stays clear of the edge.
    run(0.55);
    EXPECT_EQ(step(), (tapStart + 1) % 4);
    EXPECT_EQ(dimmerOnWire(), 10 * (step() + 1));
    run(0.5);
    EXPECT_EQ(step(), (tapStart + 2) % 4);
    EXPECT_EQ(dimmerOnWire(), 10 * (step() + 1));
    testing::snapshotView(*panel, "velumbra_beat_sources_tapping");
    ASSERT_TRUE(panel->stopButton()->isVisible());
    click(panel->stopButton());
    EXPECT_EQ(state->activeBeatSource(), BeatSource::none);

    // The microphone: a click track at 120 BPM through its audio input.
    click(panel->microphoneSwitch());
    ASSERT_TRUE(waitUntil([&] { return state->microphoneBPMEngine().isListening(); }));
    settle();
    EXPECT_EQ(state->activeBeatSource(), BeatSource::microphone);
    int micSteps = 0;
    // Counts signals instead of comparing indexes, since the index comes round again after four
    // steps.
    QObject::connect(&state->sceneConfigPlayback(), &SceneConfigPlaybackCoordinator::currentStepIndexChanged, panel.get(),
                     [&] { ++micSteps; });
    const auto samples = testing::clickTrack(44100, 1, 120.0, 8.0);
    // Feeds 882 samples at a time, 20 ms at 44100 per second. The handler takes a size in bytes,
    // and the minimum keeps a shorter last piece inside the buffer.
    for (std::size_t at = 0; at < samples.size(); at += 882)
        microphone->handler(reinterpret_cast<const char*>(samples.data() + at),
                            std::min<std::size_t>(882, samples.size() - at) * sizeof(float));
    // The analysis has to be finished before settle() passes its results on; otherwise the steps
    // would be counted too early.
    state->microphoneBPMEngine().waitForAnalysis();
    settle();
    EXPECT_GE(micSteps, 6);  // beats from the fifth onset on, about two a second
    EXPECT_EQ(dimmerOnWire(), 10 * (step() + 1));
    EXPECT_NEAR(state->microphoneBPMEngine().currentBPM().value_or(0), 120.0, 1.0);
    EXPECT_TRUE(panel->microphoneDetail().contains(" BPM \u00B7 ")) << panel->microphoneDetail().toStdString();
    click(panel->microphoneSwitch());
    EXPECT_FALSE(state->microphoneBPMEngine().isListening());

    // A DJ player on the network: the switch starts the listener, each beat datagram is a step.
    click(panel->djLinkSwitch());
    ASSERT_TRUE(waitUntil([&] { return state->proDJLinkEngine().isListening(); }));
    settle();
    EXPECT_EQ(panel->djLinkDetail(), "Scanning\u2026");
    EXPECT_EQ(state->activeBeatSource(), BeatSource::proDJLink);
    DJPlayer player;
    // Announces up to 20 times, 200 ms apart, and stops at the first device found. If none turns
    // up, the row text checked below fails.
    for (int attempt = 0; attempt < 20 && state->proDJLinkEngine().discoveredDevices().empty(); ++attempt) {
        player.send(djSettings.discoveryPort, DJPlayer::announcement());
        waitUntil([&] { return !state->proDJLinkEngine().discoveredDevices().empty(); }, std::chrono::milliseconds(200));
    }
    settle();
    EXPECT_EQ(panel->djLinkDetail(), "1 device(s)");
    for (std::uint8_t beat : {1, 2, 3}) {
        // Taken anew for each beat, so every datagram is checked to move the program by exactly
        // one step.
        const int before = step();
        // Loopback may drop a datagram when its buffer is full: send again until the step moves.
        bool stepped = false;
        for (int attempt = 0; attempt < 10 && !stepped; ++attempt) {
            player.send(djSettings.beatPort, DJPlayer::beat(124.0, beat));
            stepped = waitUntil([&] { return step() != before; }, std::chrono::milliseconds(500));
        }
        ASSERT_TRUE(stepped) << int(beat);
        EXPECT_EQ(step(), (before + 1) % 4);
        EXPECT_EQ(dimmerOnWire(), 10 * (step() + 1));
    }
    EXPECT_EQ(panel->djLinkDetail(), "1 device \u00B7 124.0 BPM");
    testing::snapshotView(*panel, "velumbra_beat_sources_dj_link");

    // "Off" stops following the beat; a beat then changes nothing.
    click(picker, QPoint(picker->width() / 6, picker->height() / 2));
    EXPECT_FALSE(state->sceneConfigPlayback().beatSyncMode());
    const int held = step();
    int djBeats = 0;
    // Counting the beats that arrive gives the held step its meaning: without it, a lost datagram
    // would look the same as a beat that was ignored.
    QObject::connect(&state->proDJLinkEngine(), &ProDJLinkEngine::latestBeatChanged, panel.get(), [&] { ++djBeats; });
    for (int attempt = 0; attempt < 10 && djBeats == 0; ++attempt) {
        player.send(djSettings.beatPort, DJPlayer::beat(124.0, 1));
        waitUntil([&] { return djBeats > 0; }, std::chrono::milliseconds(500));
    }
    ASSERT_GT(djBeats, 0);
    settle();
    EXPECT_EQ(step(), held);
    click(panel->djLinkSwitch());
    EXPECT_FALSE(state->proDJLinkEngine().isListening());
}

}  // namespace beat_sources_panel_test
}  // namespace velumbra

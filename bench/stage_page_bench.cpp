// The 3D stage page's frame path end to end: 256 fixtures (moving heads and four-head bars),
// one live frame pushed and acknowledged by the real page in an offscreen web view, one at a
// time as the view sends them. Reports frames a second the page acknowledges and bytes per
// frame. Run by hand: QTWEBENGINE_DISABLE_SANDBOX=1 build/bench/stage_page_bench
// (offscreen there is no WebGL: the page updates its scene on its null engine).

#include "stage/visualization/ui/babylon_stage_view.h"
#include "stage/visualization/ui/stage_page_scheme.h"
#include "stage/visualization/web_frame_packet.h"

#include <QApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

using namespace velumbra;

// Measures how many frames a second a live web page can take when each one must be acknowledged
// before the next is sent. inputs() and snapshot() describe the same fixtures by the same ids,
// even indices as moving heads and odd ones as bars, so the frames match the slot table of the
// view built from those inputs. The benchmark waits for the page to become ready, prepares its
// frames, then pushes them in turn. The view runs on this thread's event loop, so each wait has to
// pump events through waitFor.
constexpr int kFixtures = 256;

std::shared_ptr<ProfileMap> profiles() {
    auto map = std::make_shared<ProfileMap>();
    FixtureProfile head("head", "Spot", "Bench", 16, {}, FixtureCategory::movingHead);
    head.beamAngle = 15;
    FixtureProfile bar("bar", "Bar", "Bench", 16, {}, FixtureCategory::ledBar);
    std::vector<HeadConfiguration> heads;
    for (int i = 0; i < 4; ++i)
        heads.emplace_back(i, std::nullopt, i * 3, std::vector<ChannelDefinition>{}, std::nullopt);
    bar.heads = heads;
    map->emplace(head.id, head);
    map->emplace(bar.id, bar);
    return map;
}

VisualizationSnapshot snapshot(int frame) {
    VisualizationSnapshot s;
    s.timestamp = frame / 60.0;
    s.ambientHaze = 0.3f;
    for (int i = 0; i < kFixtures; ++i) {
        FixtureVisualizationState st;
        st.fixtureId = "F" + std::to_string(i);
        const bool isBar = i % 2 == 1;
        st.category = isBar ? FixtureCategory::ledBar : FixtureCategory::movingHead;
        // The colours, intensity and angles depend on the frame number as well as the fixture, so
        // successive frames carry different values. The modulo keeps each within range: pan starts
        // at -270 for i = 0 in frame 0, and tilt stays between -135 and 134.
        st.colorR = std::uint8_t((i * 7 + frame) % 256);
        st.colorG = std::uint8_t((i * 13) % 256);
        st.colorB = std::uint8_t((frame * 3) % 256);
        st.intensity = float((i + frame) % 100) / 100.0f;
        st.panAngle = (frame + i) % 540 - 270;
        st.tiltAngle = (frame * 2 + i) % 270 - 135;
        st.beamAngle = 15;
        if (isBar) {
            std::vector<HeadVisualizationState> heads(4);
            for (int h = 0; h < 4; ++h) {
                heads[h].headIndex = h;
                heads[h].colorR = std::uint8_t((h * 60 + frame) % 256);
                heads[h].intensity = 0.5f;
            }
            st.headStates = heads;
        }
        s.fixtureStates[st.fixtureId] = st;
    }
    return s;
}

BabylonStageInputs inputs() {
    BabylonStageInputs in;
    in.layout.stageConfig = StageConfiguration::makeDefault();
    in.profiles = profiles();
    for (int i = 0; i < kFixtures; ++i) {
        PatchedFixtureAttributes f;
        f.id = "F" + std::to_string(i);
        f.name = f.id;
        f.profileId = i % 2 ? "bar" : "head";
        in.fixtures.push_back(f);
        // Puts the fixtures at the cell centres of a 16 x 16 grid. i / 16 is an integer division
        // that yields the row, so i = 17 lands at 1.5 / 16 = 0.09375 on both axes.
        in.layout.fixturePositions[f.id] = FixturePosition((i % 16 + 0.5) / 16, (i / 16 + 0.5) / 16, 0, 0, 4, true);
    }
    return in;
}

// Tests the condition before the clock, so a condition that already holds succeeds whatever the
// timeout. The clock is read only between event passes, so one long handler can stretch the wait
// beyond timeoutMs.
bool waitFor(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

void BM_PageAcknowledgedFrames(benchmark::State& state) {
    BabylonStageView view(inputs());
    view.resize(1280, 720);
    view.show();
    if (!waitFor([&] { return view.coordinator().ready(); }, 120000)) {
        state.SkipWithError("the page never reported viewReady");
        return;
    }
    std::vector<VisualizationSnapshot> frames;
    // Built ahead of the loop to keep snapshot construction out of the measured time. The loop
    // cycles through these 60, so the timestamp falls back from 59/60 s to 0 at each wrap.
    for (int i = 0; i < 60; ++i)
        frames.push_back(snapshot(i));
    const SlotTable table = view.coordinator().slotTable();
    // Taken from frame 0 alone, as a size for the report; it is not summed over the frames pushed.
    const auto bytes = encodeWebRecord(WebFramePacket::build(frames[0], table))->size();

    std::int64_t count = 0;
    for (auto _ : state) {
        view.coordinator().pushFrame(frames[std::size_t(count % 60)]);
        // Holds the loop to one frame in flight: the next push waits until the page has answered
        // this one.
        if (!waitFor([&] { return !view.coordinator().isEvaluating(); }, 10000)) {
            state.SkipWithError("a frame was never acknowledged");
            return;
        }
        ++count;
    }
    state.counters["frames_per_s"] = benchmark::Counter(double(count), benchmark::Counter::kIsRate);
    // Adds the 27 characters of the script call that wraps the encoded record.
    state.counters["bytes_per_frame"] = double(bytes + std::strlen("window.Velumbra.pushFrame()"));
    state.counters["fixtures"] = kFixtures;
}
// Wall time is needed because the page works in the web engine, outside the CPU time of this
// thread.
BENCHMARK(BM_PageAcknowledgedFrames)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

}  // namespace

int main(int argc, char** argv) {
    // The last argument 0 keeps a value already set in the environment. Both variables and the
    // page's URL scheme have to be in place before QApplication starts Qt.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    registerStagePageScheme();
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

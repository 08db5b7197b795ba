/*
 * These tests run the engine on a fake input whose handler they call directly, standing in for the
 * capture thread, while the analysis queue and the main-thread posting stay real. Results
 * therefore arrive in two steps: the queue has to be drained, then the posted events delivered,
 * and a test that looks earlier sees old readings. One test opens the system's own input instead,
 * and the last one checks the adapter that cuts deliveries into buffers.
 */
#include "inputs/microphone_bpm_engine.h"

#include "inputs/testing/fake_audio_capture.h"
#include "log_capture.h"
#include "test_environment.h"

#include <QCoreApplication>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace velumbra {
namespace {

using testing::FakeAudioCapture;
using testing::clickTrack;

struct EngineFixture {
    // Shared with each fake capture the factory makes, so the test can still set the format or
    // push samples after the engine has taken the capture over. Declared before the engine, whose
    // initialiser copies it.
    std::shared_ptr<FakeAudioCapture::Shared> input = std::make_shared<FakeAudioCapture::Shared>();
    MicrophoneBPMEngine engine{[input = input] { return std::make_unique<FakeAudioCapture>(input); }};

    void startListening() {
        engine.start();  // asks for access first; starts on the next turn of the main thread
        ASSERT_TRUE(testing::waitUntil([&] { return engine.isListening(); }));
    }
    // Pushes samples in deliveries of an odd size, as a device would, then lets the analysis
    // and its main-thread results finish.
    void play(const std::vector<float>& samples, std::size_t samplesPerDelivery = 882) {
        // The default of 882 mono frames does not divide the engine's 1024-frame buffers, so
        // buffers keep straddling deliveries.
        for (std::size_t at = 0; at < samples.size(); at += samplesPerDelivery) {
            // The last delivery carries whatever is left.
            const std::size_t n = std::min(samplesPerDelivery, samples.size() - at);
            input->handler(reinterpret_cast<const char*>(samples.data() + at), n * sizeof(float));
        }
        settle();
    }
    void settle() {
        // Draining comes first because the analysis is what posts the results; the other way round
        // they would still be waiting when the test looks.
        engine.waitForAnalysis();
        QCoreApplication::sendPostedEvents();
    }
};

TEST(MicrophoneBPMEngine, FindsTheTempoOfClickTracksWithinOneBPM) {
    for (int rate : {44100, 48000})
        for (int channels : {1, 2})
            for (double bpm : {80.0, 120.0, 150.0, 174.0}) {
                // Names the failing one of the 16 combinations of rate, channels and tempo.
                SCOPED_TRACE(fmt::format("{} Hz, {} ch, {} BPM", rate, channels, bpm));
                EngineFixture f;
                f.input->format = {rate, channels, true};
                f.startListening();
                int beats = 0;
                f.engine.onBeat = [&](int, double) { ++beats; };
                // Scaled by the channel count so that a delivery is 441 frames in mono and in
                // stereo.
                f.play(clickTrack(rate, channels, bpm, 15.0), std::size_t(441 * channels));
                ASSERT_TRUE(f.engine.currentBPM().has_value());
                const double error = *f.engine.currentBPM() - bpm;
                fmt::print("click track {} Hz, {} ch, {:>3} BPM: read {:.3f} BPM, error {:+.3f}\n", rate, channels,
                           bpm, *f.engine.currentBPM(), error);
                EXPECT_LE(std::abs(error), 1.0);
                // More than 8 beats means the averaging window has filled. Even the slowest track
                // allows it: 15 s at 80 BPM holds about 20 clicks, and the first estimate takes
                // five onsets.
                EXPECT_GT(beats, 8);
                EXPECT_GT(f.engine.audioLevel(), 0.0f);
                EXPECT_GE(f.engine.currentBeatInBar(), 1);
            }
}

TEST(MicrophoneBPMEngine, FirstStartAsksForAccessAndStartsOnTheNextTurn) {
    testing::LogCapture log;
    EngineFixture f;
    f.engine.start();
    // The permission is granted inside the call, but the start it leads to is posted, so the
    // engine is not listening yet.
    EXPECT_FALSE(f.engine.isListening());
    EXPECT_TRUE(f.engine.permissionGranted());
    ASSERT_TRUE(testing::waitUntil([&] { return f.engine.isListening(); }));
    EXPECT_EQ(log.messages("com.velumbra.MicrophoneBPM"),
              (QStringList{"Microphone permission not granted, requesting\u2026", "Starting microphone BPM detection",
                           "Microphone BPM engine started (format: 1 ch, 44100 Hz, Float32)"}));

    log.clear();
    f.engine.start();  // already listening: nothing, not even a log line
    EXPECT_EQ(f.input->starts, 1);
    EXPECT_TRUE(log.messages("com.velumbra.MicrophoneBPM").isEmpty());
}

TEST(MicrophoneBPMEngine, StopClearsTheReadingsAndLateResultsDoNotBringThemBack) {
    testing::LogCapture log;
    EngineFixture f;
    f.startListening();
    f.play(clickTrack(44100, 1, 120.0, 6.0));
    ASSERT_TRUE(f.engine.currentBPM().has_value());

    // Results still waiting for the main thread when stop runs are dropped.
    const auto more = clickTrack(44100, 1, 120.0, 2.0);
    // Calls the handler directly because play would also deliver the results. Two seconds are
    // 88200 frames, enough for 86 whole buffers.
    f.input->handler(reinterpret_cast<const char*>(more.data()), more.size() * sizeof(float));
    // Now the results of those buffers wait as main-thread tasks, made under the run that stop is
    // about to end.
    f.engine.waitForAnalysis();
    f.engine.stop();
    // Runs the waiting tasks. Each finds a newer run number and leaves the cleared readings alone.
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(f.engine.isListening());
    EXPECT_FALSE(f.engine.currentBPM().has_value());
    EXPECT_EQ(f.engine.confidence(), 0.0);
    EXPECT_EQ(f.engine.currentBeatInBar(), 0);
    EXPECT_EQ(f.engine.audioLevel(), 0.0f);
    EXPECT_TRUE(f.engine.permissionGranted());
    EXPECT_EQ(log.count("com.velumbra.MicrophoneBPM", "Microphone BPM engine stopped"), 1);

    // A new start begins a fresh detector and average: the first beats come one period
    // after the fifth onset of the new run.
    f.startListening();
    std::vector<int> beats;
    f.engine.onBeat = [&](int beat, double) { beats.push_back(beat); };
    // Four seconds at 120 BPM hold about 8 clicks: five for the first estimate and a few more for
    // beats to fall on.
    f.play(clickTrack(44100, 1, 120.0, 4.0));
    ASSERT_FALSE(beats.empty());
    // A detector that had kept its state could go on from a later beat in the bar.
    EXPECT_EQ(beats.front(), 1);

    // Stop while stopped still clears and logs.
    f.engine.stop();
    f.engine.stop();
    // One line from the stop further up and one from each of these two.
    EXPECT_EQ(log.count("com.velumbra.MicrophoneBPM", "Microphone BPM engine stopped"), 3);
}

TEST(MicrophoneBPMEngine, AnInputThatCannotStartLeavesTheEngineStopped) {
    testing::LogCapture log;
    EngineFixture f;
    f.input->startError = QStringLiteral("No audio input device is available");
    // With access granted beforehand, start does all its work within the call, so the result can
    // be checked without waiting.
    f.engine.requestPermission();
    f.engine.start();
    EXPECT_FALSE(f.engine.isListening());
    EXPECT_EQ(log.count("com.velumbra.MicrophoneBPM", "Failed to start audio engine: No audio input device is available"),
              1);
}

TEST(MicrophoneBPMEngine, TheSystemInputEitherListensOrReportsWhyNot) {
    testing::LogCapture log;
    MicrophoneBPMEngine engine;
    engine.requestPermission();
    engine.start();
    // Whether an input exists depends on the machine, so both outcomes pass. A failure has to be
    // logged, and its reason is left open.
    if (!engine.isListening()) {
        EXPECT_EQ(log.count("com.velumbra.MicrophoneBPM", "Failed to start audio engine: "), 1);
    }
    engine.stop();
    EXPECT_FALSE(engine.isListening());
}

TEST(AudioCaptureAdapter, CutsAnyDeliverySizeIntoWholeBuffers) {
    std::vector<CapturedBuffer> buffers;
    // Two channels and 4 frames per buffer: a whole buffer is 8 floats, or 32 bytes.
    AudioCaptureAdapter adapter({48000, 2, true}, 4, [&](CapturedBuffer&& b) { buffers.push_back(std::move(b)); });
    std::vector<float> samples(20);
    // Each value is its own index, so a lost or shifted byte shows up in the comparison.
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = float(i);
    // The pieces grow from 3 to 17 bytes and end at 3, 8, 15, 24, 35, 48, 63 and 80, so the buffer
    // boundaries at 32 and 64 both fall inside a piece.
    const char* bytes = reinterpret_cast<const char*>(samples.data());
    // 80 bytes in pieces that split samples and frames.
    for (std::size_t at = 0, piece = 3; at < 80; at += piece, piece += 2)
        adapter.append(bytes + at, std::min<std::size_t>(piece, 80 - at));
    ASSERT_EQ(buffers.size(), 2u);  // 10 frames: two buffers of 4, two frames pending
    EXPECT_EQ(buffers[1].frameCount, 4u);
    EXPECT_EQ(buffers[1].channelCount, 2);
    EXPECT_EQ(buffers[1].samples, (std::vector<float>{8, 9, 10, 11, 12, 13, 14, 15}));

    std::vector<CapturedBuffer> none;
    // A format not marked as float yields no buffers, although 80 bytes would fill several of 4
    // mono frames.
    AudioCaptureAdapter integers({48000, 1, false}, 4, [&](CapturedBuffer&& b) { none.push_back(std::move(b)); });
    integers.append(bytes, 80);
    EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace velumbra

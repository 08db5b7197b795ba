#pragma once
// Listens to the default audio input, feeds every captured buffer to a BeatDetector on the
// analysis queue "com.velumbra.micBPM" and publishes tempo, confidence, beat in bar and input
// level on the main thread. One of the three beat sources.

#include "inputs/audio_capture.h"
#include "inputs/beat_detector.h"
#include "platform/log.h"
#include "platform/serial_queue.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace velumbra {

class MicrophoneBPMEngine : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isListening READ isListening NOTIFY isListeningChanged)
    Q_PROPERTY(double confidence READ confidence NOTIFY confidenceChanged)
    Q_PROPERTY(int currentBeatInBar READ currentBeatInBar NOTIFY currentBeatInBarChanged)
    Q_PROPERTY(float audioLevel READ audioLevel NOTIFY audioLevelChanged)
    Q_PROPERTY(bool permissionGranted READ permissionGranted NOTIFY permissionGrantedChanged)

public:
    static constexpr std::size_t framesPerBuffer = 1024;

    explicit MicrophoneBPMEngine(AudioCaptureFactory captureFactory = makeDefaultAudioCapture,
                                 QObject* parent = nullptr);
    ~MicrophoneBPMEngine() override;

    bool isListening() const { return isListening_; }
    // Mean of the tempos reported with the last 8 beats.
    std::optional<double> currentBPM() const { return currentBPM_; }
    double confidence() const { return confidence_; }
    int currentBeatInBar() const { return currentBeatInBar_; }
    float audioLevel() const { return audioLevel_; }
    bool permissionGranted() const { return permissionGranted_; }

    // Main thread. Beat in bar (1 to 4) and the averaged tempo.
    std::function<void(int beatInBar, double bpm)> onBeat;

    // Main thread.
    void start();
    void stop();
    // Linux asks no one: capture is always authorised, so the answer is true at once.
    void requestPermission(std::function<void(bool granted)> completion = {});

    // Waits until every buffer handed to the analysis queue so far has been analysed; the
    // results then wait as main-thread tasks.
    void waitForAnalysis() { processingQueue_.drain(); }

Q_SIGNALS:
    void isListeningChanged(bool);
    void currentBPMChanged();
    void confidenceChanged(double);
    void currentBeatInBarChanged(int);
    void audioLevelChanged(float);
    void permissionGrantedChanged(bool);

private:
    struct SampleCounter {
        std::mutex lock;
        std::int64_t value = 0;
        double sampleRate = 44100.0;
    };

    void processBuffer(const CapturedBuffer& buffer);  // on the analysis queue
    void handleDetectedBeat(int beatInBar, double bpm, double confidence);
    void setListening(bool value);
    void setCurrentBPM(std::optional<double> value);
    void setConfidence(double value);
    void setCurrentBeatInBar(int value);
    void setAudioLevel(float value);
    void setPermissionGranted(bool value);

    Logger log_{"com.velumbra", "MicrophoneBPM"};
    AudioCaptureFactory captureFactory_;

    bool isListening_ = false;
    std::optional<double> currentBPM_;
    double confidence_ = 0.0;
    int currentBeatInBar_ = 0;
    float audioLevel_ = 0.0f;
    bool permissionGranted_ = false;
    std::vector<double> bpmBuffer_;
    std::unique_ptr<AudioCapture> audioEngine_;
    // Bumped by every start and stop: results of an earlier run that still wait as
    // main-thread tasks are dropped instead of bringing back cleared readings.
    std::uint64_t run_ = 0;

    // Analysis queue state: touched only on processingQueue_.
    BeatDetector beatDetector_;
    std::uint64_t queueRun_ = 0;
    std::vector<float> firstChannel_;
    SampleCounter sampleCounter_;

    // Last member: destroyed first, so queued analysis finishes while the rest still exists.
    SerialQueue processingQueue_{"com.velumbra.micBPM"};
};

}  // namespace velumbra

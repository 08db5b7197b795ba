/*
 * Audio passes through three threads here: the capture thread cuts raw bytes into buffers, the
 * analysis queue finds onsets and beats in them, and the main thread publishes the results as
 * properties, signals and the beat callback. A run number ties them together: start and stop raise
 * it, each posted result carries the number it was made under, and the main thread drops a result
 * whose number is out of date. Each start queues a reset of the analysis state before capture
 * begins, and stop queues another after capture has ended.
 */
#include "inputs/microphone_bpm_engine.h"

#include "platform/main_thread.h"

#include <QPointer>

#include <numeric>

namespace velumbra {

MicrophoneBPMEngine::MicrophoneBPMEngine(AudioCaptureFactory captureFactory, QObject* parent)
    : QObject(parent), captureFactory_(std::move(captureFactory)) {}

MicrophoneBPMEngine::~MicrophoneBPMEngine() {
    // No capture callback may reach the queue while it shuts down.
    if (audioEngine_)
        audioEngine_->stop();
    audioEngine_.reset();
}

void MicrophoneBPMEngine::start() {
    if (isListening_)
        return;
    if (!permissionGranted_) {
        log_.error("Microphone permission not granted, requesting\u2026");
        // The pointer turns null when the engine is destroyed, so a completion or a posted task
        // that outlives it starts nothing.
        QPointer<MicrophoneBPMEngine> self(this);
        requestPermission([self](bool granted) {
            if (granted && self)
                runOnMainThread(self, [self] {
                    // By now permissionGranted_ is true, so this second call passes the check
                    // above and goes on to open the input.
                    if (self)
                        self->start();
                });
        });
        return;
    }
    log_.info("Starting microphone BPM detection");

    // An empty factory counts as one that found no input. Both return before run_ is raised, so
    // nothing has changed.
    auto engine = captureFactory_ ? captureFactory_() : nullptr;
    if (!engine) {
        log_.error("Failed to start audio engine: No audio input is available");
        return;
    }
    const AudioCaptureFormat format = engine->format();

    // A fresh run on the queue: counter at 0 on the input's real rate (dividing by a fixed
    // 44100 would read 120 BPM as 110.25 from a 48 kHz input), a reset detector, and a beat
    // handler that hands each beat to the main thread.
    const std::uint64_t run = ++run_;
    processingQueue_.async([this, run, rate = double(format.sampleRate)] {
        {
            std::lock_guard guard(sampleCounter_.lock);
            sampleCounter_.value = 0;
            // processBuffer divides by this rate, so it must be above zero.
            sampleCounter_.sampleRate = rate > 0.0 ? rate : 44100.0;
        }
        // The queue's own copy of the run number. processBuffer stamps its level with it because
        // run_ belongs to the main thread.
        queueRun_ = run;
        beatDetector_.reset();
        beatDetector_.sampleRate = sampleCounter_.sampleRate;
        // Posted with the engine as context: dropped if it is gone by then.
        beatDetector_.onBeatDetected = [this, run](int beatInBar, double bpm, double confidence, float) {
            runOnMainThread(this, [this, run, beatInBar, bpm, confidence] {
                // Compared on the main thread, where run_ changes: a beat of run 3 still waiting
                // when stop raises the number to 4 is dropped.
                if (run_ == run)
                    handleDetectedBeat(beatInBar, bpm, confidence);
            });
        };
    });

    // The capture thread only cuts and hands on; all arithmetic runs on the queue.
    auto adapter = std::make_shared<AudioCaptureAdapter>(format, framesPerBuffer, [this](CapturedBuffer&& buffer) {
        processingQueue_.async([this, buffer = std::move(buffer)] { processBuffer(buffer); });
    });
    // The handler holds a share of the adapter, which keeps it alive after start returns. On an
    // error the local engine goes away with this call and audioEngine_ stays empty, so a later
    // start can try again.
    if (auto error = engine->start([adapter](const char* data, std::size_t size) { adapter->append(data, size); })) {
        log_.error(QStringLiteral("Failed to start audio engine: %1").arg(*error));
        return;
    }
    audioEngine_ = std::move(engine);
    setListening(true);
    log_.info(QStringLiteral("Microphone BPM engine started (format: %1)").arg(format.description()));
}

void MicrophoneBPMEngine::processBuffer(const CapturedBuffer& buffer) {
    if (buffer.samples.empty() || buffer.frameCount == 0 || buffer.channelCount <= 0)
        return;
    const std::size_t channels = std::size_t(buffer.channelCount);
    // Reads no further than the samples present: 2000 samples in 2 channels give 1000 frames even
    // if frameCount says 1024.
    const std::size_t frames = std::min(buffer.frameCount, buffer.samples.size() / channels);
    firstChannel_.resize(frames);
    // Samples are interleaved, so with 2 channels this takes 0, 2, 4 and so on. The other channels
    // are ignored.
    for (std::size_t i = 0; i < frames; ++i)
        firstChannel_[i] = buffer.samples[i * channels];

    double time = 0.0;
    {
        std::lock_guard guard(sampleCounter_.lock);
        // Time of the buffer's first frame, taken before the counter moves on: at 44100 Hz the
        // third buffer of 1024 starts at 2048 / 44100 = 0.0464 s. Counting samples instead of
        // reading a clock keeps queue delays out of the onset times.
        time = double(sampleCounter_.value) / sampleCounter_.sampleRate;
        sampleCounter_.value += std::int64_t(frames);
    }
    beatDetector_.process(firstChannel_.data(), frames, time);

    const float level = BeatDetector::rms(firstChannel_.data(), frames);
    runOnMainThread(this, [this, run = queueRun_, level] {
        if (run_ == run)
            setAudioLevel(level);
    });
}

void MicrophoneBPMEngine::handleDetectedBeat(int beatInBar, double bpm, double confidence) {
    setCurrentBeatInBar(beatInBar);
    setConfidence(confidence);
    bpmBuffer_.push_back(bpm);
    // Drops the oldest tempo, so a change spreads over 8 beats: four beats at 120 and four at 128
    // read 124.
    if (bpmBuffer_.size() > 8)
        bpmBuffer_.erase(bpmBuffer_.begin());
    setCurrentBPM(std::accumulate(bpmBuffer_.begin(), bpmBuffer_.end(), 0.0) / double(bpmBuffer_.size()));
    // Called last, so a handler that reads the engine's properties finds this beat's values.
    if (onBeat)
        onBeat(beatInBar, *currentBPM_);
}

void MicrophoneBPMEngine::stop() {
    // Capture ends before the reset is queued. Without an input the rest still runs, so stopping
    // twice is allowed.
    if (audioEngine_) {
        audioEngine_->stop();
        audioEngine_.reset();
    }
    // On the queue, so that neither overlaps the analysis of a buffer; buffers still queued
    // from before feed the reset detector, which has no handler.
    const std::uint64_t run = ++run_;
    processingQueue_.async([this, run] {
        beatDetector_.reset();
        beatDetector_.onBeatDetected = nullptr;
        queueRun_ = run;
        std::lock_guard guard(sampleCounter_.lock);
        sampleCounter_.value = 0;
    });
    setListening(false);
    // The permission is not cleared with the readings, so the next start opens the input directly.
    setCurrentBPM(std::nullopt);
    setConfidence(0.0);
    setCurrentBeatInBar(0);
    setAudioLevel(0.0f);
    bpmBuffer_.clear();
    log_.info("Microphone BPM engine stopped");
}

void MicrophoneBPMEngine::requestPermission(std::function<void(bool)> completion) {
    // Set before the completion runs, because the start it leads to checks this flag.
    setPermissionGranted(true);
    if (completion)
        completion(true);
}

// Like the setters below, it stores the value before it emits, so a slot reads the new state, and
// an unchanged value emits nothing.
void MicrophoneBPMEngine::setListening(bool value) {
    if (isListening_ == value)
        return;
    isListening_ = value;
    Q_EMIT isListeningChanged(value);
}

void MicrophoneBPMEngine::setCurrentBPM(std::optional<double> value) {
    if (currentBPM_ == value)
        return;
    currentBPM_ = value;
    Q_EMIT currentBPMChanged();
}

void MicrophoneBPMEngine::setConfidence(double value) {
    if (confidence_ == value)
        return;
    confidence_ = value;
    Q_EMIT confidenceChanged(value);
}

void MicrophoneBPMEngine::setCurrentBeatInBar(int value) {
    if (currentBeatInBar_ == value)
        return;
    currentBeatInBar_ = value;
    Q_EMIT currentBeatInBarChanged(value);
}

void MicrophoneBPMEngine::setAudioLevel(float value) {
    // An exact comparison: the smallest change in level is signalled.
    if (audioLevel_ == value)
        return;
    audioLevel_ = value;
    Q_EMIT audioLevelChanged(value);
}

void MicrophoneBPMEngine::setPermissionGranted(bool value) {
    if (permissionGranted_ == value)
        return;
    permissionGranted_ = value;
    Q_EMIT permissionGrantedChanged(value);
}

}  // namespace velumbra

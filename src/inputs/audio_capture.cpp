/*
 * Captures sound from the default input and cuts it into equal buffers. QAudioSource writes into a
 * small QIODevice, which hands the bytes to the handler given to start().
 * AudioCaptureAdapter::append() can serve as that handler's target: it gathers bytes of any
 * delivery size and calls its sink once per full buffer.
 */
#include "inputs/audio_capture.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QIODevice>
#include <QMediaDevices>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace velumbra {

QString AudioCaptureFormat::description() const {
    return QString::fromStdString(
        fmt::format("{} ch, {} Hz, {}", channelCount, sampleRate, isFloat ? "Float32" : "non-float"));
}

namespace {

// Receives what QAudioSource pushes and hands it on unchanged.
class CaptureSinkDevice final : public QIODevice {
public:
    explicit CaptureSinkDevice(AudioCapture::DataHandler handler) : handler_(std::move(handler)) {}

protected:
    qint64 readData(char*, qint64) override { return 0; }
    qint64 writeData(const char* data, qint64 size) override {
        // The whole size is reported as written even without a handler, so the source treats the
        // data as consumed.
        if (size > 0 && handler_)
            handler_(data, std::size_t(size));
        return size;
    }

private:
    AudioCapture::DataHandler handler_;
};

QString describe(QAudio::Error error) {
    switch (error) {
    case QAudio::NoError: return QStringLiteral("no error");
    case QAudio::OpenError: return QStringLiteral("The audio input could not be opened");
    case QAudio::IOError: return QStringLiteral("The audio input failed to deliver data");
    case QAudio::UnderrunError: return QStringLiteral("The audio input ran out of data");
    case QAudio::FatalError: return QStringLiteral("The audio input is not usable");
    }
    return QStringLiteral("Unknown audio error");
}

class QtAudioCapture final : public AudioCapture {
public:
    QtAudioCapture() : device_(QMediaDevices::defaultAudioInput()) {
        if (device_.isNull())
            return;
        format_ = device_.preferredFormat();
        // Only the sample type is replaced; rate and channel count stay those the device prefers.
        format_.setSampleFormat(QAudioFormat::Float);
    }
    ~QtAudioCapture() override { stop(); }

    AudioCaptureFormat format() const override {
        return {format_.sampleRate(), format_.channelCount(), format_.sampleFormat() == QAudioFormat::Float};
    }

    std::optional<QString> start(DataHandler handler) override {
        if (device_.isNull())
            return QStringLiteral("No audio input device is available");
        if (format_.sampleRate() <= 0 || format_.channelCount() <= 0)
            return QStringLiteral("The audio input reports no usable format");
        // Makes start() usable as a restart: the old source is gone before its sink is replaced.
        stop();
        sink_ = std::make_unique<CaptureSinkDevice>(std::move(handler));
        sink_->open(QIODevice::WriteOnly);
        source_ = std::make_unique<QAudioSource>(device_, format_);
        // About 1024 frames per delivery keeps the analysis close to the sound.
        source_->setBufferSize(int(format_.bytesForFrames(2048)));
        source_->start(sink_.get());
        if (source_->error() != QAudio::NoError) {
            // Read the error before stop(), which destroys source_.
            const QString message = describe(source_->error());
            stop();
            return message;
        }
        return std::nullopt;
    }

    void stop() override {
        // The source goes first because it holds a plain pointer to the sink and writes into it.
        if (source_) {
            source_->stop();
            source_.reset();
        }
        sink_.reset();
    }

private:
    QAudioDevice device_;
    QAudioFormat format_;
    std::unique_ptr<CaptureSinkDevice> sink_;
    std::unique_ptr<QAudioSource> source_;
};

}  // namespace

std::unique_ptr<AudioCapture> makeDefaultAudioCapture() { return std::make_unique<QtAudioCapture>(); }

AudioCaptureAdapter::AudioCaptureAdapter(AudioCaptureFormat format, std::size_t framesPerBuffer, Sink sink)
    : format_(format), framesPerBuffer_(std::max<std::size_t>(1, framesPerBuffer)), sink_(std::move(sink)) {}

void AudioCaptureAdapter::append(const char* data, std::size_t size) {
    if (!format_.isFloat || format_.channelCount <= 0 || !sink_)
        return;
    const std::size_t bytesPerBuffer = framesPerBuffer_ * std::size_t(format_.channelCount) * sizeof(float);
    while (size > 0) {
        // With 1024 stereo frames a buffer is 8192 bytes. Two deliveries of 5000 leave 5000
        // pending, then take 3192, emit one buffer and keep 1808 for the next.
        const std::size_t take = std::min(size, bytesPerBuffer - pending_.size());
        pending_.insert(pending_.end(), data, data + take);
        data += take;
        size -= take;
        if (pending_.size() == bytesPerBuffer) {
            CapturedBuffer buffer;
            buffer.channelCount = format_.channelCount;
            buffer.frameCount = framesPerBuffer_;
            buffer.samples.resize(framesPerBuffer_ * std::size_t(format_.channelCount));
            std::memcpy(buffer.samples.data(), pending_.data(), bytesPerBuffer);
            // Cleared before the sink runs, so the next buffer starts empty; capacity is kept.
            pending_.clear();
            sink_(std::move(buffer));
        }
    }
}

}  // namespace velumbra

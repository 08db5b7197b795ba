#pragma once
// The audio input the microphone engine listens to, and the adapter that cuts its byte
// stream into fixed-size buffers of float frames. Production uses QAudioSource on the default
// input; tests hand the engine a capture that plays synthetic audio.

#include <QString>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velumbra {

struct AudioCaptureFormat {
    int sampleRate = 0;
    int channelCount = 0;
    bool isFloat = false;  // interleaved 32-bit float samples

    // For the log: "2 ch, 48000 Hz, Float32".
    QString description() const;
};

class AudioCapture {
public:
    // Interleaved bytes in the capture format, in capture order, on the capture thread.
    using DataHandler = std::function<void(const char* data, std::size_t size)>;

    virtual ~AudioCapture() = default;
    // The input's own format, valid before start().
    virtual AudioCaptureFormat format() const = 0;
    // An error text when capture cannot start (no input device, the device refused).
    virtual std::optional<QString> start(DataHandler handler) = 0;
    // No handler call follows once it returns.
    virtual void stop() = 0;
};

using AudioCaptureFactory = std::function<std::unique_ptr<AudioCapture>()>;

// QAudioSource on the system's default input, asking for float samples at the device's own
// rate and channel count. Lives on the main thread.
std::unique_ptr<AudioCapture> makeDefaultAudioCapture();

// One buffer as the analysis receives it.
struct CapturedBuffer {
    std::vector<float> samples;  // interleaved; empty when the format is not float
    int channelCount = 0;
    std::size_t frameCount = 0;
};

// Cuts a capture byte stream into buffers of `framesPerBuffer` frames, whatever sizes the
// capture delivers. Used from the capture thread only.
class AudioCaptureAdapter {
public:
    using Sink = std::function<void(CapturedBuffer&&)>;

    AudioCaptureAdapter(AudioCaptureFormat format, std::size_t framesPerBuffer, Sink sink);

    void append(const char* data, std::size_t size);

private:
    AudioCaptureFormat format_;
    std::size_t framesPerBuffer_;
    Sink sink_;
    std::vector<char> pending_;  // bytes of the buffer being filled, including a partial sample
};

}  // namespace velumbra

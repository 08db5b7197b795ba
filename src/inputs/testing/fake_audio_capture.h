#pragma once
// Synthetic audio for the microphone engine: an input that plays whatever the test pushes,
// and click tracks to push.

#include "inputs/audio_capture.h"

#include <cmath>
#include <memory>
#include <optional>
#include <random>
#include <vector>

namespace velumbra::testing {

// An audio input that plays whatever the test pushes, as the capture thread would.
class FakeAudioCapture final : public AudioCapture {
public:
    struct Shared {
        AudioCaptureFormat format{44100, 1, true};
        std::optional<QString> startError;
        DataHandler handler;
        int starts = 0;
    };
    explicit FakeAudioCapture(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    AudioCaptureFormat format() const override { return shared_->format; }
    std::optional<QString> start(DataHandler handler) override {
        if (shared_->startError)
            return shared_->startError;
        ++shared_->starts;
        shared_->handler = std::move(handler);
        return std::nullopt;
    }
    void stop() override { shared_->handler = nullptr; }

private:
    std::shared_ptr<Shared> shared_;
};

// Short decaying noise bursts on the beat over faint noise, interleaved; a second channel, when
// there is one, carries bursts at another tempo that the analysis must not hear.
inline std::vector<float> clickTrack(int rate, int channels, double bpm, double seconds) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-0.002f, 0.002f), burst(-1.0f, 1.0f), gain(0.4f, 0.9f);
    const auto frames = std::size_t(seconds * rate);
    std::vector<float> samples(frames * std::size_t(channels));
    for (auto& s : samples)
        s = noise(random);
    for (int channel = 0; channel < channels; ++channel) {
        const double period = 60.0 / (channel == 0 ? bpm : bpm * 0.77);
        for (double t = 0.1 + 0.031 * channel; t < seconds; t += period) {
            const auto start = std::size_t(std::ceil(t * rate));
            const float g = gain(random);
            for (std::size_t k = 0; k < std::size_t(0.04 * rate) && start + k < frames; ++k)
                samples[(start + k) * std::size_t(channels) + std::size_t(channel)] +=
                    g * std::exp(-float(k) / (0.006f * float(rate))) * burst(random);
        }
    }
    return samples;
}

}  // namespace velumbra::testing

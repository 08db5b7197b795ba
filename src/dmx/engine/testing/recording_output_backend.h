#pragma once
// A backend that remembers what it was sent, for tests and benchmarks. Thread-safe: send()
// runs on the output thread while the test reads on its own.

#include "dmx/engine/dmx_output_backend.h"
#include "platform/clock.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace velumbra::testing {

class RecordingOutputBackend final : public DMXOutputBackend {
public:
    struct Delivery {
        int universe = 0;
        double time = 0;
        const DMXFrame* frameAddress = nullptr;  // identity of the frame object handed over
        DMXFrame frame;
    };

    // keepFrames false: only count (what a benchmark wants: no allocation in send).
    explicit RecordingOutputBackend(std::string id = "recording", bool keepFrames = true)
        : id_(std::move(id)), keepFrames_(keepFrames) {}

    std::string id() const override { return id_; }
    std::string displayName() const override { return "Recording " + id_; }
    bool isConnected() const override { return started_.load(); }
    void start() override {
        started_ = true;
        ++startCount_;
    }
    void stop() override {
        started_ = false;
        ++stopCount_;
    }
    void stopForReplacement() override {
        ++replacementStopCount_;
        stop();
    }
    void send(const DMXFrame& frame, int universeIndex) override {
        sendCount_.fetch_add(1, std::memory_order_relaxed);
        if (!keepFrames_)
            return;
        std::lock_guard guard(mutex_);
        deliveries_.push_back({universeIndex, monotonicSeconds(), &frame, frame});
    }

    int sendCount() const { return sendCount_.load(); }
    int startCount() const { return startCount_.load(); }
    int stopCount() const { return stopCount_.load(); }
    // Of the stops, those for a backend of the same id taking over.
    int replacementStopCount() const { return replacementStopCount_.load(); }
    std::vector<Delivery> deliveries() const {
        std::lock_guard guard(mutex_);
        return deliveries_;
    }
    void reserve(std::size_t n) {
        std::lock_guard guard(mutex_);
        deliveries_.reserve(n);
    }

private:
    std::string id_;
    bool keepFrames_;
    std::atomic<bool> started_{false};
    std::atomic<int> startCount_{0};
    std::atomic<int> stopCount_{0};
    std::atomic<int> replacementStopCount_{0};
    std::atomic<int> sendCount_{0};
    mutable std::mutex mutex_;
    std::vector<Delivery> deliveries_;
};

}  // namespace velumbra::testing

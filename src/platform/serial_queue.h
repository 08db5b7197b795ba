#pragma once
// A serial dispatch queue: one worker thread running submitted work in FIFO order.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace velumbra {

class SerialQueue {
public:
    explicit SerialQueue(std::string label);
    // Runs the work already queued, then stops the worker.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const { return label_; }

    // Queues `work`; returns at once.
    void async(std::function<void()> work);
    // Queues `work` and waits until it has run. Calling it from the queue's own
    // thread runs `work` directly instead of deadlocking.
    void sync(const std::function<void()>& work);
    // Waits until everything queued before this call has run.
    void drain();
    bool isCurrent() const;

private:
    void run();

    std::string label_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> work_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace velumbra

#pragma once
// A serial dispatch queue: one worker thread running submitted work in FIFO order.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace velumbra {

class SerialQueue {
public:
    explicit SerialQueue(std::string label);
    // Runs the work already queued, then stops the worker. When the last owner lets go inside
    // one of the queue's own tasks (the destructor runs on the worker), the work still queued,
    // which can only point at the owner being destroyed, is dropped and the worker ends after
    // that task.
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
    // Shared with the worker, which may outlive the queue object (see the destructor).
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::function<void()>> work;
        bool stopping = false;
    };
    static void run(const std::shared_ptr<State>& state);

    std::string label_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::thread thread_;
};

}  // namespace velumbra

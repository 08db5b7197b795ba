#include "platform/serial_queue.h"

#include <future>
#include <pthread.h>

namespace velumbra {

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)) {
    thread_ = std::thread([state = state_] { run(state); });
    // Thread names are limited to 15 characters; keep the tail, which is the distinctive part.
    std::string name = label_.size() > 15 ? label_.substr(label_.size() - 15) : label_;
    pthread_setname_np(thread_.native_handle(), name.c_str());
}

SerialQueue::~SerialQueue() {
    const bool onWorker = isCurrent();
    std::deque<std::function<void()>> dropped;  // destroyed after the lock is released
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        if (onWorker)
            dropped.swap(state_->work);
    }
    state_->wake.notify_one();
    if (onWorker)
        thread_.detach();  // a thread cannot join itself; it ends once the running task returns
    else if (thread_.joinable())
        thread_.join();
}

void SerialQueue::async(std::function<void()> work) {
    {
        std::lock_guard lock(state_->mutex);
        state_->work.push_back(std::move(work));
    }
    state_->wake.notify_one();
}

void SerialQueue::sync(const std::function<void()>& work) {
    if (isCurrent()) {
        work();
        return;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    async([&] {
        work();
        done.set_value();
    });
    finished.wait();
}

void SerialQueue::drain() {
    sync([] {});
}

bool SerialQueue::isCurrent() const {
    return std::this_thread::get_id() == thread_.get_id();
}

void SerialQueue::run(const std::shared_ptr<State>& state) {
    for (;;) {
        std::function<void()> next;
        {
            std::unique_lock lock(state->mutex);
            state->wake.wait(lock, [&] { return state->stopping || !state->work.empty(); });
            if (state->work.empty())
                return;  // stopping and nothing left
            next = std::move(state->work.front());
            state->work.pop_front();
        }
        next();
    }
}

}  // namespace velumbra

/*
 * Runs a batch by publishing it under one mutex and letting the caller and the woken workers claim
 * indices until none are left. Each batch has its own generation number, which claim() and
 * finish() compare so that a late worker can't disturb a newer batch. The caller waits for the
 * last finish() before returning, so the context need only live for the call.
 */
#include "stage/layout/ui/band_worker_pool.h"

#include <pthread.h>

#include <algorithm>

namespace velumbra {

BandWorkerPool::BandWorkerPool(int workers) {
    threads_.reserve(std::size_t(std::max(0, workers)));
    for (int i = 0; i < workers; ++i) {
        threads_.emplace_back([this] { work(); });
        pthread_setname_np(threads_.back().native_handle(), "stage bands");
    }
}

BandWorkerPool::~BandWorkerPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_)
        thread.join();
}

int BandWorkerPool::workersForThisMachine(int limit) {
    // hardware_concurrency() may return 0 when the count is unknown; that is taken as one core and
    // gives no workers. With 8 cores and a limit of 4 the result is 4.
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    return std::clamp(cores - 1, 0, std::max(0, limit));
}

void BandWorkerPool::runTasks(int count, Call call, void* context) {
    if (count <= 0)
        return;
    std::uint64_t generation;
    {
        std::lock_guard lock(mutex_);
        generation = ++generation_;
        call_ = call;
        context_ = context;
        count_ = count;
        next_ = 0;
        finished_ = 0;
    }
    if (count > 1)
        wake_.notify_all();
    for (int index; (index = claim(generation)) >= 0;) {
        call(context, index);
        finish(generation);
    }
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return finished_ == count_; });
}

int BandWorkerPool::claim(std::uint64_t generation) {
    std::lock_guard lock(mutex_);
    // A worker that copied generation 7 and gets here after 8 was published receives -1, so it
    // never runs the old task with a new index.
    if (generation != generation_ || next_ >= count_)
        return -1;
    return next_++;
}

void BandWorkerPool::finish(std::uint64_t generation) {
    bool all;
    {
        std::lock_guard lock(mutex_);
        all = generation == generation_ && ++finished_ == count_;
    }
    if (all)
        done_.notify_all();
}

void BandWorkerPool::work() {
    std::uint64_t seen = 0;
    for (;;) {
        Call call;
        void* context;
        std::uint64_t generation;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || (generation_ != seen && next_ < count_); });
            if (stopping_)
                return;
            seen = generation = generation_;
            call = call_;
            context = context_;
        }
        for (int index; (index = claim(generation)) >= 0;) {
            call(context, index);
            finish(generation);
        }
    }
}

}  // namespace velumbra

#pragma once
// A fixed set of threads that shares out one frame's row bands: `run(count, task)` calls
// task(i) once for every i in [0, count) on the workers and on the calling thread, and returns
// when every call has returned. Bands are claimed one at a time, so a worker the system is
// slow to wake only takes fewer of them; a call allocates nothing. One caller at a time.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace velumbra {

class BandWorkerPool {
public:
    // `workers` threads besides the caller (none: everything runs on the caller).
    explicit BandWorkerPool(int workers);
    ~BandWorkerPool();
    BandWorkerPool(const BandWorkerPool&) = delete;
    BandWorkerPool& operator=(const BandWorkerPool&) = delete;

    int threadCount() const { return int(threads_.size()) + 1; }
    // Workers for the machine: one fewer than its cores, at most `limit`.
    static int workersForThisMachine(int limit);

    // `task` must not throw.
    template <class Task>
    void run(int count, Task& task) {
        runTasks(count, [](void* context, int index) { (*static_cast<Task*>(context))(index); }, &task);
    }

private:
    using Call = void (*)(void*, int);
    void runTasks(int count, Call call, void* context);
    void work();
    // Takes the next index of generation `generation`, or -1 when there is none.
    int claim(std::uint64_t generation);
    void finish(std::uint64_t generation);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::uint64_t generation_ = 0;
    bool stopping_ = false;
    Call call_ = nullptr;
    void* context_ = nullptr;
    int count_ = 0;
    int next_ = 0;
    int finished_ = 0;
    std::vector<std::thread> threads_;
};

}  // namespace velumbra

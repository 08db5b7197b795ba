#pragma once
// A mutex whose holder runs at the priority of the highest-priority thread waiting for it.
// The DMX output thread runs real-time where the system allows it and shares short locks with
// ordinary writers (the UI thread, playback); with a plain mutex a writer preempted inside its
// few nanoseconds of lock would hold the tick back for a whole scheduler slice of some other
// process. Uncontended, it costs what std::mutex does (an atomic in user space); it meets
// the standard Lockable requirements, so lock_guard and unique_lock take it.

#include <pthread.h>

namespace velumbra {

class PriorityInheritanceMutex {
public:
    PriorityInheritanceMutex() {
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
        pthread_mutex_init(&mutex_, &attributes);
        pthread_mutexattr_destroy(&attributes);
    }
    ~PriorityInheritanceMutex() { pthread_mutex_destroy(&mutex_); }
    PriorityInheritanceMutex(const PriorityInheritanceMutex&) = delete;
    PriorityInheritanceMutex& operator=(const PriorityInheritanceMutex&) = delete;

    void lock() { pthread_mutex_lock(&mutex_); }
    bool try_lock() { return pthread_mutex_trylock(&mutex_) == 0; }
    void unlock() { pthread_mutex_unlock(&mutex_); }

private:
    pthread_mutex_t mutex_;
};

}  // namespace velumbra

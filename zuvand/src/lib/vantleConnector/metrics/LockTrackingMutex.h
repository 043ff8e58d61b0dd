#pragma once
// A mutex that also records which thread holds it, so a debugger or a core file shows the owner
// of a metric lock at a glance. Used through std::unique_lock like any standard mutex.
//
//   LockTrackingMutex mutex;
//   std::unique_lock lock(mutex);
//
// The recorded id is written by the holder only; nothing in the program reads it.

#include <atomic>
#include <mutex>
#include <thread>

namespace telemetry {

class LockTrackingMutex {
public:
    void lock();
    void unlock();
    bool try_lock();

    // The current holder; the empty id while free.
    std::thread::id Holder() const { return m_holder.load(); }

private:
    std::mutex m_mutex;
    std::atomic<std::thread::id> m_holder{};
};

}  // namespace telemetry

#pragma once
// A mutex the compiler can reason about. Clang's thread-safety analysis (-Wthread-safety, on in
// the clang build) checks that a member marked GUARDED_BY(m) is touched only with m held and that
// a function marked REQUIRES(m) is called only with it held. libstdc++'s std::mutex carries no
// such attributes, so code that wants the check uses Mutex and MutexLock; under g++ the marks
// expand to nothing and Mutex is a plain std::mutex.
//
//   platform::thread::Mutex m_mutex;
//   int m_count GUARDED_BY(m_mutex) = 0;
//
//   void bump() {
//       platform::thread::MutexLock lock(m_mutex);
//       ++m_count;
//       m_changed.wait(lock.native(), [&]() REQUIRES(m_mutex) { return m_count > 1; });
//   }
//   void bumpLocked() REQUIRES(m_mutex) { ++m_count; }
//
// A condition variable waits on lock.native(): the wait gives the mutex up and takes it back
// before it returns, so the analysis sees it held throughout, as it is for the code around it.

#include <mutex>

#if defined(__clang__)
#define ZV_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZV_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) ZV_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY ZV_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) ZV_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) ZV_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) ZV_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) ZV_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) ZV_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) ZV_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) ZV_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) ZV_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) ZV_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define RETURN_CAPABILITY(x) ZV_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS ZV_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace platform::thread {

class CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() ACQUIRE() { m_mutex.lock(); }
    void unlock() RELEASE() { m_mutex.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return m_mutex.try_lock(); }

    // For a condition variable's wait through MutexLock::native(); never lock it directly.
    std::mutex& native() { return m_mutex; }

private:
    std::mutex m_mutex;
};

// Holds a Mutex for its scope; unlock() and lock() let a scope give it up for a call that must
// run without it (a callback, a join) and take it back.
class SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : m_lock(mutex.native()) {}
    ~MutexLock() RELEASE() = default;
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    void unlock() RELEASE() { m_lock.unlock(); }
    void lock() ACQUIRE() { m_lock.lock(); }

    // The held std::mutex, for std::condition_variable::wait.
    std::unique_lock<std::mutex>& native() { return m_lock; }

private:
    std::unique_lock<std::mutex> m_lock;
};

}  // namespace platform::thread

#pragma once
// Process-lifetime singletons that are never destroyed.
//
// The dispatch worker pool, reactor and global queue, for example, must outlive every static that
// may still submit work or wait on it during process exit (the default task executor is such a
// static). Destroying them at exit would join or free threads that other exit-time code still
// needs, so they live in storage that is constructed once and never torn down.
//
//   static NoDestructor<WorkerPool> pool(WorkerPool::Limits{});
//   pool->submit(...);

#include <new>
#include <utility>

namespace platform::base {

template <typename T>
class NoDestructor {
public:
    template <typename... Args>
    explicit NoDestructor(Args&&... args) {
        new (storage_) T(std::forward<Args>(args)...);
    }
    NoDestructor(const NoDestructor&) = delete;
    NoDestructor& operator=(const NoDestructor&) = delete;
    ~NoDestructor() = default;

    T& operator*() { return *get(); }
    T* operator->() { return get(); }
    T* get() { return std::launder(reinterpret_cast<T*>(storage_)); }

private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace platform::base

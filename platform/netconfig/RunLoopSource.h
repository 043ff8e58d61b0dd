#pragma once
// Something a StoreRunLoop waits on: a readable descriptor and the work to run when it is
// readable. Invalidating it makes every loop skip it from then on.
//
//   auto source = std::make_shared<RunLoopSource>(fd, [&] { drain(fd); });
//   loop->addSource(source); ... source->invalidate(); loop->removeSource(source);
//
// The descriptor belongs to whoever made the source and must outlive it. invalidate() and
// valid() may be called from any thread; the work runs on the thread running the loop.
#include <atomic>
#include <functional>

namespace platform::netconfig {

class RunLoopSource {
public:
    RunLoopSource(int descriptor, std::function<void()> perform);
    RunLoopSource(const RunLoopSource&) = delete;
    RunLoopSource& operator=(const RunLoopSource&) = delete;

    int descriptor() const { return descriptor_; }
    void perform() const;
    void invalidate() { valid_ = false; }
    bool valid() const { return valid_; }

private:
    const int descriptor_;
    const std::function<void()> perform_;
    std::atomic<bool> valid_{true};
};

}  // namespace platform::netconfig

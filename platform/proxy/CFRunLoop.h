#pragma once
// Run loops of threads: each thread has one, made when it first asks for it, that runs the
// sources added to it on that thread until it is stopped. A stop made while the loop is not
// running ends its next run at once, so a stop from another thread is never lost to a race
// with the start of the run.
//
//   CFRunLoopRef loop = CFRunLoopGetCurrent();          // not retained for the caller
//   CFRunLoopAddSource(loop, source, kCFRunLoopDefaultMode);
//   CFRunLoopRun();                                     // until CFRunLoopStop(loop)
//   CFRunLoopRemoveSource(loop, source, kCFRunLoopDefaultMode);
//
// CFRunLoopRun runs only on the loop's own thread; stop, wake-up, adding and removing sources
// may come from any thread. A source's perform function runs on the loop's thread without any
// lock of the loop held, so it may add, remove or stop. Only the default mode exists: every mode
// names it. A run returns at once when the loop has no source.

#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/cf/CFBase.h"
#include "platform/cf/CFObject.h"
#include "platform/cf/CFString.h"
#include "platform/proxy/CFRunLoopSource.h"

using CFRunLoopMode = CFStringRef;
extern const CFRunLoopMode kCFRunLoopDefaultMode;

namespace platform::proxy {

class RunLoop final : public cf::Object {
public:
    RunLoop() = default;
    ~RunLoop() override;

    static CFTypeID TypeID();
    CFTypeID GetTypeID() const noexcept override { return TypeID(); }
    bool Equals(const Object& other) const override { return this == &other; }

    // The calling thread's loop, released when the thread ends.
    static const RunLoop* Current();

    void Run() const;
    void Stop() const;
    void WakeUp() const;
    void AddSource(CFRunLoopSourceRef source) const;
    void RemoveSource(CFRunLoopSourceRef source) const;
    bool ContainsSource(CFRunLoopSourceRef source) const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_wake;
    mutable bool m_stopped = false;
    mutable bool m_woken = false;
    mutable std::vector<CFRunLoopSourceRef> m_sources;  // each retained
};

}  // namespace platform::proxy

using CFRunLoopRef = const platform::proxy::RunLoop*;

CFTypeID CFRunLoopGetTypeID();
CFRunLoopRef CFRunLoopGetCurrent();
// Runs the current thread's loop until it is stopped (or has no source).
void CFRunLoopRun();
void CFRunLoopStop(CFRunLoopRef loop);
void CFRunLoopWakeUp(CFRunLoopRef loop);
// The loop retains the source while it holds it; adding a source twice adds it once.
void CFRunLoopAddSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFRunLoopMode mode);
void CFRunLoopRemoveSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFRunLoopMode mode);
Boolean CFRunLoopContainsSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFRunLoopMode mode);

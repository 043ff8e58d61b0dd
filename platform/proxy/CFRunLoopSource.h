#pragma once
// Run-loop sources of the first kind: a client's info with schedule, cancel and perform
// functions. A loop calls schedule when the source is added to it and cancel when it is taken
// out; a signalled source has its perform function called once by a loop that holds it, on
// that loop's thread (a signal wakes no loop by itself: CFRunLoopWakeUp does).
//
//   CFRunLoopSourceContext context{0, info, retain, release, nullptr, nullptr, nullptr,
//                                  schedule, cancel, perform};
//   CFRunLoopSourceRef source = CFRunLoopSourceCreate(kCFAllocatorDefault, 0, &context);
//   CFRunLoopSourceSignal(source);  CFRunLoopWakeUp(loop);
//
// Signalling may come from any thread. The info is retained through the context's retain
// function (when given) and released when the source goes.

#include <atomic>

#include "platform/cf/CFBase.h"
#include "platform/cf/CFObject.h"
#include "platform/cf/CFString.h"

namespace platform::proxy {
class RunLoop;
}

using CFHashCode = unsigned long;

struct CFRunLoopSourceContext {
    CFIndex version;
    void* info;
    const void* (*retain)(const void* info);
    void (*release)(const void* info);
    CFStringRef (*copyDescription)(const void* info);
    Boolean (*equal)(const void* info1, const void* info2);
    CFHashCode (*hash)(const void* info);
    void (*schedule)(void* info, const platform::proxy::RunLoop* loop, CFStringRef mode);
    void (*cancel)(void* info, const platform::proxy::RunLoop* loop, CFStringRef mode);
    void (*perform)(void* info);
};

namespace platform::proxy {

class RunLoopSource final : public cf::Object {
public:
    explicit RunLoopSource(const CFRunLoopSourceContext& context);
    ~RunLoopSource() override;

    static CFTypeID TypeID();
    CFTypeID GetTypeID() const noexcept override { return TypeID(); }
    bool Equals(const Object& other) const override { return this == &other; }

    void Signal() const noexcept { m_signalled.store(true, std::memory_order_release); }
    // Whether it was signalled; the signal is consumed.
    bool TakeSignal() const noexcept { return m_signalled.exchange(false, std::memory_order_acq_rel); }

    void Schedule(const RunLoop* loop, CFStringRef mode) const;
    void Cancel(const RunLoop* loop, CFStringRef mode) const;
    void Perform() const;

private:
    CFRunLoopSourceContext m_context;
    mutable std::atomic<bool> m_signalled{false};
};

}  // namespace platform::proxy

using CFRunLoopSourceRef = const platform::proxy::RunLoopSource*;

CFTypeID CFRunLoopSourceGetTypeID();
// Only the first kind of context (version 0) is supported; null for another.
CFRunLoopSourceRef CFRunLoopSourceCreate(CFAllocatorRef allocator, CFIndex order, CFRunLoopSourceContext* context);
void CFRunLoopSourceSignal(CFRunLoopSourceRef source);

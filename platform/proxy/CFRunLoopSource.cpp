// Run-loop sources: the client's functions called with its info.
#include "platform/proxy/CFRunLoopSource.h"

namespace platform::proxy {

// The context is copied, so the caller's struct need not outlive the call. A retain function may
// return a different pointer, and that one is what the later calls receive.
RunLoopSource::RunLoopSource(const CFRunLoopSourceContext& context) : m_context(context) {
    if (m_context.retain != nullptr && m_context.info != nullptr)
        m_context.info = const_cast<void*>(m_context.retain(m_context.info));
}

// Tests the same null info as the constructor, so info that was never retained is not released
// either.
RunLoopSource::~RunLoopSource() {
    if (m_context.release != nullptr && m_context.info != nullptr)
        m_context.release(m_context.info);
}

CFTypeID RunLoopSource::TypeID() {
    static const CFTypeID id = cf::RegisterTypeID("CFRunLoopSource");
    return id;
}

void RunLoopSource::Schedule(const RunLoop* loop, CFStringRef mode) const {
    if (m_context.schedule != nullptr)
        m_context.schedule(m_context.info, loop, mode);
}

void RunLoopSource::Cancel(const RunLoop* loop, CFStringRef mode) const {
    if (m_context.cancel != nullptr)
        m_context.cancel(m_context.info, loop, mode);
}

void RunLoopSource::Perform() const {
    if (m_context.perform != nullptr)
        m_context.perform(m_context.info);
}

}  // namespace platform::proxy

using platform::proxy::RunLoopSource;

CFTypeID CFRunLoopSourceGetTypeID() {
    return RunLoopSource::TypeID();
}

// The allocator and order are ignored. The version is checked before the context is copied, as
// another version may have a different layout.
CFRunLoopSourceRef CFRunLoopSourceCreate(CFAllocatorRef, CFIndex, CFRunLoopSourceContext* context) {
    if (context == nullptr || context->version != 0)
        return nullptr;
    return platform::cf::Object::Create<RunLoopSource>(*context);
}

// Signals do not add up: two made before a loop takes the first lead to one perform call.
void CFRunLoopSourceSignal(CFRunLoopSourceRef source) {
    if (source != nullptr)
        source->Signal();
}

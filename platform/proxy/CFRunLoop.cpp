// Run loops of threads: a list of sources, a stop flag and a condition variable; the loop
// performs signalled sources until it is stopped.
#include "platform/proxy/CFRunLoop.h"

#include <algorithm>

const CFRunLoopMode kCFRunLoopDefaultMode =
    CFStringCreateWithCString(kCFAllocatorDefault, "kCFRunLoopDefaultMode", kCFStringEncodingUTF8);

namespace platform::proxy {

namespace {

// The thread's loop, made on first use and released when the thread ends.
struct CurrentLoop {
    // Holds the one reference that creation gave; a caller that retained the loop can keep it
    // alive past the thread's end.
    const RunLoop* loop = nullptr;
    ~CurrentLoop() {
        if (loop != nullptr)
            CFRelease(loop);
    }
};

thread_local CurrentLoop t_current;

}  // namespace

// Drops the reference AddSource took for each source still listed. Cancel functions are not called
// from here, only from RemoveSource.
RunLoop::~RunLoop() {
    for (CFRunLoopSourceRef source : m_sources)
        CFRelease(source);
}

CFTypeID RunLoop::TypeID() {
    static const CFTypeID id = cf::RegisterTypeID("CFRunLoop");
    return id;
}

const RunLoop* RunLoop::Current() {
    if (t_current.loop == nullptr)
        t_current.loop = cf::Object::Create<RunLoop>();
    return t_current.loop;
}

void RunLoop::Run() const {
    std::unique_lock lock(m_mutex);
    for (;;) {
        // Checked before the sources, so a stop made before the run or by a perform function wins
        // over pending signals. Clearing the flag lets the next run go on normally.
        if (m_stopped) {
            m_stopped = false;
            return;
        }
        if (m_sources.empty())
            return;
        // The search ends at the first source whose signal it takes, so those after it keep
        // theirs. With A and B listed in that order and both signalled, one pass performs A and
        // the next performs B.
        auto ready = std::find_if(m_sources.begin(), m_sources.end(),
                                  [](CFRunLoopSourceRef source) { return source->TakeSignal(); });
        if (ready != m_sources.end()) {
            CFRunLoopSourceRef source = *ready;
            // The perform function may remove this very source; the extra reference keeps it alive
            // until Perform has returned.
            CFRetain(source);
            // The mutex is not recursive: a perform function that stops the loop or removes a
            // source would deadlock if it were still held.
            lock.unlock();
            source->Perform();
            CFRelease(source);
            lock.lock();
            continue;
        }
        // A wake-up made while the lock was released for Perform finds no waiter to notify. The
        // flag remembers it and forces one more scan before the loop sleeps.
        if (m_woken) {
            m_woken = false;
            continue;
        }
        // A spurious return is harmless, since each return from the wait starts a full pass.
        m_wake.wait(lock);
    }
}

void RunLoop::Stop() const {
    std::lock_guard lock(m_mutex);
    m_stopped = true;
    m_wake.notify_all();
}

void RunLoop::WakeUp() const {
    std::lock_guard lock(m_mutex);
    m_woken = true;
    m_wake.notify_all();
}

void RunLoop::AddSource(CFRunLoopSourceRef source) const {
    {
        std::lock_guard lock(m_mutex);
        if (std::find(m_sources.begin(), m_sources.end(), source) != m_sources.end())
            return;
        CFRetain(source);
        m_sources.push_back(source);
    }
    // The source is already listed, so a signal raised by its schedule function is found by the
    // next scan. The lock is released first because that function may use the loop itself.
    source->Schedule(this, kCFRunLoopDefaultMode);
    WakeUp();
}

void RunLoop::RemoveSource(CFRunLoopSourceRef source) const {
    {
        std::lock_guard lock(m_mutex);
        auto found = std::find(m_sources.begin(), m_sources.end(), source);
        if (found == m_sources.end())
            return;
        // Only the list entry goes here; the loop's reference is kept until Cancel has returned.
        m_sources.erase(found);
    }
    source->Cancel(this, kCFRunLoopDefaultMode);
    CFRelease(source);
}

bool RunLoop::ContainsSource(CFRunLoopSourceRef source) const {
    std::lock_guard lock(m_mutex);
    return std::find(m_sources.begin(), m_sources.end(), source) != m_sources.end();
}

}  // namespace platform::proxy

using platform::proxy::RunLoop;

CFTypeID CFRunLoopGetTypeID() {
    return RunLoop::TypeID();
}

CFRunLoopRef CFRunLoopGetCurrent() {
    return RunLoop::Current();
}

void CFRunLoopRun() {
    RunLoop::Current()->Run();
}

void CFRunLoopStop(CFRunLoopRef loop) {
    if (loop != nullptr)
        loop->Stop();
}

void CFRunLoopWakeUp(CFRunLoopRef loop) {
    if (loop != nullptr)
        loop->WakeUp();
}

void CFRunLoopAddSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFRunLoopMode) {
    if (loop != nullptr && source != nullptr)
        loop->AddSource(source);
}

void CFRunLoopRemoveSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFRunLoopMode) {
    if (loop != nullptr && source != nullptr)
        loop->RemoveSource(source);
}

Boolean CFRunLoopContainsSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFRunLoopMode) {
    return loop != nullptr && source != nullptr && loop->ContainsSource(source);
}

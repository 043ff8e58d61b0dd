// Posts call copies of the matching observers, each checked to be still registered just before
// its call; removals wait for posts in progress unless they come from inside one.
#include "MacOSNative/macOS/Common/WorkspaceNotificationCenter.h"

#include <algorithm>

#include "platform/base/NoDestructor.h"

namespace macosnative {
namespace {

// Above zero while this thread is calling observers. It then already holds m_calls shared, and a
// std::shared_mutex must not be locked again by a thread that holds it.
thread_local int postingDepth = 0;

}  // namespace

WorkspaceNotificationCenter& WorkspaceNotificationCenter::shared() {
    static platform::base::NoDestructor<WorkspaceNotificationCenter> center;
    return *center;
}

// Nothing is merged: an owner that registers twice for one name has two entries and is called
// twice per post.
void WorkspaceNotificationCenter::addObserver(const void* owner, const std::string& name, Observer observer) {
    platform::thread::MutexLock guard(m_entriesLock);
    m_entries.push_back({m_nextId++, owner, name, std::move(observer)});
}

void WorkspaceNotificationCenter::removeObserver(const void* owner) {
    std::unique_lock<std::shared_mutex> calls(m_calls, std::defer_lock);
    // Taking the lock exclusively waits until the posts on other threads have let go of it. Inside
    // an observer this thread's own post holds it, so waiting would never end.
    if (postingDepth == 0) {
        calls.lock();
    }
    eraseObservers(owner);
}

void WorkspaceNotificationCenter::dropObserver(const void* owner) {
    eraseObservers(owner);
}

void WorkspaceNotificationCenter::eraseObservers(const void* owner) {
    platform::thread::MutexLock guard(m_entriesLock);
    m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(),
                                   [owner](const Entry& entry) { return entry.owner == owner; }),
                    m_entries.end());
}

bool WorkspaceNotificationCenter::registered(std::uint64_t id) const {
    platform::thread::MutexLock guard(m_entriesLock);
    return std::any_of(m_entries.begin(), m_entries.end(), [id](const Entry& entry) { return entry.id == id; });
}

void WorkspaceNotificationCenter::postNotification(const WorkspaceNotification& notification) {
    std::shared_lock calls(m_calls, std::defer_lock);
    if (postingDepth == 0) {
        calls.lock();
    }
    // Copied so that observers run with m_entriesLock free and may add or remove entries. An
    // observer added during the post is not in the copy and first hears the next one.
    std::vector<Entry> matching;
    {
        platform::thread::MutexLock guard(m_entriesLock);
        for (const auto& entry : m_entries) {
            if (entry.name == notification.name) {
                matching.push_back(entry);
            }
        }
    }
    ++postingDepth;
    for (const auto& entry : matching) {
        // Checked by id, not owner: if an earlier observer removes an owner and registers it
        // again, the new entry has a new id and the old copy is not called.
        if (registered(entry.id)) {
            entry.observer(notification);
        }
    }
    --postingDepth;
}

std::size_t WorkspaceNotificationCenter::observerCount() const {
    platform::thread::MutexLock guard(m_entriesLock);
    return m_entries.size();
}

}  // namespace macosnative

#pragma once
// The in-process stand-in for the workspace's notification centre: the host (or a test) posts
// sleep, wake, application activation and deactivation, and every observer registered for that
// name is called on the posting thread.
//
//   auto& center = WorkspaceNotificationCenter::shared();
//   center.addObserver(this, NSWorkspaceWillSleepNotification, [this](const auto& n) { handle(n); });
//   center.postNotification({NSWorkspaceDidActivateApplicationNotification, pid});
//   center.removeObserver(this);          // after it returns, no call of this owner's runs or starts
//
// Thread-safe. An observer may remove observers (its own too) while it is being called; removal
// from any other thread waits for calls in progress, except dropObserver's.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "platform/thread/Mutex.h"

namespace macosnative {

inline constexpr const char* NSWorkspaceWillSleepNotification = "NSWorkspaceWillSleepNotification";
inline constexpr const char* NSWorkspaceDidWakeNotification = "NSWorkspaceDidWakeNotification";
inline constexpr const char* NSWorkspaceDidActivateApplicationNotification =
    "NSWorkspaceDidActivateApplicationNotification";
inline constexpr const char* NSWorkspaceDidDeactivateApplicationNotification =
    "NSWorkspaceDidDeactivateApplicationNotification";

struct WorkspaceNotification {
    std::string name;
    // The process identifier of the application under NSWorkspaceApplicationKey, when there is one.
    std::optional<std::int32_t> applicationProcessIdentifier;
};

class WorkspaceNotificationCenter {
public:
    using Observer = std::function<void(const WorkspaceNotification& notification)>;

    static WorkspaceNotificationCenter& shared();
    WorkspaceNotificationCenter() = default;
    WorkspaceNotificationCenter(const WorkspaceNotificationCenter&) = delete;
    WorkspaceNotificationCenter& operator=(const WorkspaceNotificationCenter&) = delete;

    void addObserver(const void* owner, const std::string& name, Observer observer);
    void removeObserver(const void* owner);
    // Removes the owner's observers at once, leaving calls in progress to run: for an owner that
    // lives on and registers again (a call in progress may still reach it), and so never waits
    // on a post that waits on it.
    void dropObserver(const void* owner);
    void postNotification(const WorkspaceNotification& notification);
    std::size_t observerCount() const;

private:
    struct Entry {
        std::uint64_t id;
        const void* owner;
        std::string name;
        Observer observer;
    };
    bool registered(std::uint64_t id) const;
    void eraseObservers(const void* owner);

    mutable platform::thread::Mutex m_entriesLock;
    std::vector<Entry> m_entries GUARDED_BY(m_entriesLock);
    std::uint64_t m_nextId GUARDED_BY(m_entriesLock) = 1;
    // Held shared by posts while they call observers, exclusively by removals from other threads.
    std::shared_mutex m_calls;
};

}  // namespace macosnative

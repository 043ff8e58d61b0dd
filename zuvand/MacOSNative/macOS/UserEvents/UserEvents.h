#pragma once
// The user event source: logon, logout and fast user switch from the console-user store, screen
// lock, unlock and failed authentication from the authentication records of the audit pipe, and
// sleep and wake from the workspace notification centre; each reaches the host as a user_event_t
// valid only during the call. Whenever the console user may have changed, the switch-user
// callback gets the console user's name (null when nobody is logged in).
//
//   UserEvents source(UserEvents::kDefaultAuditPipe, {}, WorkspaceNotificationCenter::shared());
//   source.setSwitchUserCallback(&onConsoleUser);
//   source.startListening(&onUserEvent);
//   ...
//   source.stopListening();                 // every watch ends at once; a later start reads again
//
// Threads: records come from the console watch's thread (logon, logout), the audit reader's
// thread (lock, unlock, failed logon) and the thread that posts workspace notifications (sleep,
// wake); the host callback must be safe on all of them at once. The record callback, the
// switch-user callback and the saved console user's name are process-wide: the first behind its
// lock, the second an atomic slot, the name behind its lock (readers take a reference). Start and
// stop from any thread, a record callback or the switch-user callback included; destroy a source
// only from outside its callbacks.

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "MacOSNative/macOS/Common/AuditRecordReader.h"
#include "MacOSNative/macOS/Common/MacOSNativeRecords.h"
#include "MacOSNative/macOS/Common/NativeObject.h"
#include "MacOSNative/macOS/Common/Process.h"
#include "MacOSNative/macOS/Common/WorkspaceNotificationCenter.h"
#include "MacOSNative/macOS/UserEvents/AuthEvent.h"
#include "platform/cf/CFString.h"
#include "platform/plist/CFArray.h"
#include "platform/thread/Mutex.h"
#include "platform/users/ConsoleUserStore.h"

extern "C" {
typedef void (*switchUserCallback)(CFStringRef userName);

// The console user's name (a new reference the caller releases), or null when there is none or
// it is "loginwindow"; a null store asks the machine's.
CFStringRef copyCurrentConsoleUsername(const platform::users::ConsoleUserStore* store);
// The store's change handler; the context is the UserEvents object.
void currentUserChangedCallback(const platform::users::ConsoleUserStore* store, CFArrayRef changedKeys, void* context);
CFStringRef getRetainedSavedUserName(void);
void setSavedUserName(CFStringRef name);
userEventsCallback getUserEventsCallback(void);
switchUserCallback getSwitchUserCallback(void);
}

namespace macosnative {

class UserEvents : public NativeObject {
public:
    static constexpr const char* kDefaultAuditPipe = "/dev/auditpipe";
    // The audit classes of login and logout (0x1000) and of authentication (0x2000).
    static constexpr std::uint32_t kAuthenticationClasses = 0x3000;
    static constexpr const char* kLoginWindowPath =
        "/System/Library/CoreServices/loginwindow.app/Contents/MacOS/loginwindow";

    UserEvents(std::filesystem::path auditPipe, platform::users::ConsoleUserStore::Paths consoleUser,
               WorkspaceNotificationCenter& notifications,
               std::shared_ptr<const platform::processlist::ProcessTable> table = Process::systemTable());
    ~UserEvents() override;

    void startListening(userEventsCallback callback);
    void stopListening();
    void setSwitchUserCallback(switchUserCallback callback);

    // Whether the audit reader runs.
    bool isReading() const;

    static bool shouldProcessRecord(std::uint16_t type);
    static std::string getUserFromLogonText(const std::optional<std::string>& text);

    void handleAuthEvent(AuthEvent& event);
    void notificationRecevied(const WorkspaceNotification& notification);
    void onUserSwitched(CFStringRef name);

private:
    void setupEventSource();
    void stopEventSource();
    // How a removal treats sleep and wake calls in progress: a stop waits until they are done; the
    // re-registration of a user switch leaves them running, so it never waits on a post whose
    // callback may be stopping this very source.
    enum class CallsInProgress { waitForThem, leaveRunning };
    void addObservers();
    void removeObservers(CallsInProgress calls = CallsInProgress::waitForThem);

    const platform::users::ConsoleUserStore::Paths m_consoleUser;
    WorkspaceNotificationCenter& m_notifications;
    const std::shared_ptr<const platform::processlist::ProcessTable> m_table;
    platform::thread::Mutex m_eventSourceMutex;
    std::mutex m_observerMutex;
    std::shared_ptr<platform::users::ConsoleUserStore> m_eventSource GUARDED_BY(m_eventSourceMutex);
    bool m_eventSourceStopped GUARDED_BY(m_eventSourceMutex) = false;
    std::thread m_watch GUARDED_BY(m_eventSourceMutex);
    AuditRecordReader m_reader;
};

class ClassRegistry;
// "UserEvents": texts "auditPipe" (kDefaultAuditPipe without it), "consoleSeat" and
// "consoleUtmp" (the console-user store's files), "processTable" (the process table's folder).
void registerUserEventsClasses(ClassRegistry& registry);

}  // namespace macosnative

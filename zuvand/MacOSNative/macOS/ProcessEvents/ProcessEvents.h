#pragma once
// The process event source: process starts and exits read from the process records of the audit
// pipe, and application activation and deactivation from the workspace notification centre; each
// reaches the host as a process_event_t valid only during the call.
//
//   ProcessEvents source(ProcessEvents::kDefaultAuditPipe, WorkspaceNotificationCenter::shared());
//   source.startListening(&onProcessEvent);
//   source.onUserSwitched(name);          // the user source's switch-user callback gives names
//   ...
//   source.stopListening();               // the reader ends at once; a later start reads again
//
// Threads: records come from the reader's thread (starts, exits) and from the thread that posts
// workspace notifications (activations); the host callback must be safe on both at once. The
// callback slot is process-wide (getProcessEventsCallback) and guarded by its lock, read under it
// and called outside it; the console user's name is process-wide and guarded too. Start, stop
// and onUserSwitched from any thread, the callback included; destroy a source only from outside
// its callbacks.

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "MacOSNative/macOS/Common/AuditRecordReader.h"
#include "MacOSNative/macOS/Common/MacOSNativeRecords.h"
#include "MacOSNative/macOS/Common/NativeObject.h"
#include "MacOSNative/macOS/Common/Process.h"
#include "MacOSNative/macOS/Common/WorkspaceNotificationCenter.h"
#include "MacOSNative/macOS/ProcessEvents/BundleAttributes.h"
#include "platform/cf/CFString.h"

extern "C" {
// The host's record callback as the last start stored it, or null; read under its lock.
processEventsCallback getProcessEventsCallback(void);
// The name last given to onUserSwitched with an added reference (the caller releases it), or null.
CFStringRef getRetainedCurrentUserName(void);
}

namespace macosnative {

class ProcessEvents : public NativeObject {
public:
    static constexpr const char* kDefaultAuditPipe = "/dev/auditpipe";
    // The audit classes of process events (0x80) and of exec (0x40000000).
    static constexpr std::uint32_t kProcessClasses = 0x40000080;

    // A start waits at most `bundleWait` for its bundle's attributes (BundleAttributes.h).
    ProcessEvents(std::filesystem::path auditPipe, WorkspaceNotificationCenter& notifications,
                  std::shared_ptr<const platform::processlist::ProcessTable> table = Process::systemTable(),
                  std::chrono::milliseconds bundleWait = BundleAttributes::kDefaultWait);
    ~ProcessEvents() override;

    void startListening(processEventsCallback callback);
    void stopListening();
    std::vector<Process> currentProcesses() const;
    void onUserSwitched(CFStringRef name);

    // Whether the audit reader runs (it ends at stop, at the stream's end or on a closed pipe).
    bool isReading() const;

    static bool shouldProcessRecord(std::uint16_t type);
    // The login name of a user id, or absent; kept until the password file changes.
    static std::optional<std::string> getUserByUid(std::uint32_t uid);

    void handleProcessStart(Process& process);
    void handleProcessExit(Process& process);
    void notificationRecevied(const WorkspaceNotification& notification);

private:
    void addObservers();
    void removeObservers();
    void handleProcessStartOrActivated(Process* process, std::uint32_t eventType);
    void handleProcessExitOrDeactivated(Process* process, std::uint32_t eventType);

    WorkspaceNotificationCenter& m_notifications;
    const std::shared_ptr<const platform::processlist::ProcessTable> m_table;
    std::mutex m_observerMutex;
    BundleAttributes m_bundles;
    AuditRecordReader m_reader;
};

class ClassRegistry;
// "ProcessEvents": texts "auditPipe" (the pipe's path, kDefaultAuditPipe without it) and
// "processTable" (the process table's folder, "/proc" without it).
void registerProcessEventsClasses(ClassRegistry& registry);

}  // namespace macosnative

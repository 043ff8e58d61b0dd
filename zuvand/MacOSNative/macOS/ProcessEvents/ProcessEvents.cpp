// The source's start and stop, its records and its process-wide state. The audit pipe is read
// through Common/AuditRecordReader: each start reads it anew, and stop wakes the reader at once.
#include "MacOSNative/macOS/ProcessEvents/ProcessEvents.h"

#include <cstdlib>

#include "MacOSNative/macOS/Common/CRecordStrings.h"
#include "MacOSNative/macOS/Common/Logger.h"
#include "MacOSNative/macOS/Common/PasswordDatabaseCache.h"
#include "MacOSNative/macOS/Common/ProcessInformation.h"
#include "MacOSNative/macOS/ProcessEvents/ProcessAuditRecords.h"
#include "platform/plist/CFNumber.h"

namespace macosnative {
namespace {

platform::thread::Mutex callbackMutex;
processEventsCallback callbackSlot GUARDED_BY(callbackMutex) = nullptr;
platform::thread::Mutex userNameMutex;
CFStringRef currentUserName GUARDED_BY(userNameMutex) = nullptr;

processEventsCallback currentCallback() {
    platform::thread::MutexLock lock(callbackMutex);
    return callbackSlot;
}

void storeCallback(processEventsCallback callback) {
    platform::thread::MutexLock lock(callbackMutex);
    callbackSlot = callback;
}

void fillIds(process_event_t& event, const Process& process, std::uint32_t eventType) {
    event.eventType = eventType;
    event.auditType = process.type;
    event.pid = static_cast<std::uint32_t>(process.pid);
    event.ppid = static_cast<std::uint32_t>(process.ppid);
    event.uid = process.uid;
    event.ruid = process.ruid;
    event.sid = process.sid;
    event.exitStatus = process.exit;
}

char* userOf(std::uint32_t uid) {
    const auto name = ProcessEvents::getUserByUid(uid);
    return name ? makeCString(*name) : nullptr;
}

}  // namespace

ProcessEvents::ProcessEvents(std::filesystem::path auditPipe, WorkspaceNotificationCenter& notifications,
                             std::shared_ptr<const platform::processlist::ProcessTable> table,
                             std::chrono::milliseconds bundleWait)
    : m_notifications(notifications),
      m_table(std::move(table)),
      m_bundles(bundleWait),
      m_reader(std::move(auditPipe), {kProcessClasses, 0}, "process events") {}

ProcessEvents::~ProcessEvents() {
    removeObservers();
    m_reader.stop();
}

void ProcessEvents::startListening(processEventsCallback callback) {
    storeCallback(callback);
    removeObservers();
    addObservers();
    auto records = std::make_shared<ProcessAuditRecords>(
        m_table, [this](Process& process) { handleProcessStart(process); },
        [this](Process& process) { handleProcessExit(process); });
    m_reader.start([records](const std::vector<std::uint8_t>& record) { records->consume(record); });
}

void ProcessEvents::stopListening() {
    Logger::logDebug("ProcessEvents::stopListening");
    removeObservers();
    m_reader.stop();
    storeCallback(nullptr);
}

bool ProcessEvents::isReading() const {
    return m_reader.isReading();
}

std::vector<Process> ProcessEvents::currentProcesses() const {
    std::vector<Process> processes;
    CFArrayRef pids = PI_enumerateProcesses();
    for (CFIndex i = 0; i < CFArrayGetCount(pids); ++i) {
        std::int64_t pid = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(CFArrayGetValueAtIndex(pids, i)), kCFNumberSInt64Type, &pid);
        if (auto process = Process::withPid(static_cast<std::int32_t>(pid), m_table)) {
            processes.push_back(std::move(*process));
        }
    }
    CFRelease(pids);
    return processes;
}

void ProcessEvents::onUserSwitched(CFStringRef name) {
    Logger::logDebug("ProcessEvents::onUserSwitched %@", name);
    CFStringRef previous = nullptr;
    {
        platform::thread::MutexLock lock(userNameMutex);
        previous = currentUserName;
        currentUserName = name ? static_cast<CFStringRef>(CFRetain(name)) : nullptr;
    }
    if (previous) {
        CFRelease(previous);
    }
    removeObservers();
    addObservers();
}

bool ProcessEvents::shouldProcessRecord(std::uint16_t type) {
    return ProcessAuditRecords::shouldProcessRecord(type);
}

std::optional<std::string> ProcessEvents::getUserByUid(std::uint32_t uid) {
    return PasswordDatabaseCache::shared().nameOf(uid);
}

void ProcessEvents::addObservers() {
    Logger::logDebug("ProcessEvents::addObservers");
    std::lock_guard guard(m_observerMutex);
    for (const char* name :
         {NSWorkspaceDidActivateApplicationNotification, NSWorkspaceDidDeactivateApplicationNotification}) {
        m_notifications.addObserver(
            this, name, [this](const WorkspaceNotification& notification) { notificationRecevied(notification); });
    }
}

void ProcessEvents::removeObservers() {
    Logger::logDebug("ProcessEvents::removeObservers");
    std::lock_guard guard(m_observerMutex);
    m_notifications.removeObserver(this);
}

void ProcessEvents::handleProcessStart(Process& process) {
    Logger::logDebug("Process started: %s", process.description().c_str());
    handleProcessStartOrActivated(&process, PE_STARTED);
}

void ProcessEvents::handleProcessExit(Process& process) {
    Logger::logDebug("Process ended: %s", process.description().c_str());
    handleProcessExitOrDeactivated(&process, PE_ENDED);
}

void ProcessEvents::notificationRecevied(const WorkspaceNotification& notification) {
    const bool activated = notification.name == NSWorkspaceDidActivateApplicationNotification;
    if ((!activated && notification.name != NSWorkspaceDidDeactivateApplicationNotification) ||
        !notification.applicationProcessIdentifier) {
        return;
    }
    auto process = Process::withPid(*notification.applicationProcessIdentifier, m_table);
    const std::string description = process ? process->description() : "(null)";
    if (activated) {
        Logger::logDebug("Process activated: %s", description.c_str());
        handleProcessStartOrActivated(process ? &*process : nullptr, PE_ACTIVATED);
    } else {
        Logger::logDebug("Process deactivated: %s", description.c_str());
        handleProcessExitOrDeactivated(process ? &*process : nullptr, PE_DEACTIVATED);
    }
}

void ProcessEvents::handleProcessStartOrActivated(Process* process, std::uint32_t eventType) {
    const processEventsCallback callback = currentCallback();
    // A process gone before it was described leaves an empty path: no path, no start record.
    if (!callback || !process || process->pid == -1 || !process->path || process->path->empty()) {
        return;
    }
    if (process->ppid == -1) {
        process->ppid = Process::getParentID(process->pid, *m_table);
    }
    process_event_t event{};
    fillIds(event, *process, eventType);
    event.user = userOf(process->uid);
    event.path = makeCString(*process->path);
    event.argc = static_cast<std::uint32_t>(process->arguments.size());
    std::vector<char*> arguments;
    for (const auto& argument : process->arguments) {
        arguments.push_back(argument.empty() ? nullptr : makeCString(argument));
    }
    event.argv = arguments.empty() ? nullptr : arguments.data();
    BundleAttributes::Found bundle;
    if (event.path) {
        bundle = m_bundles.of(*process->path);
        event.publisher = bundle.publisher ? bundle.publisher->c_str() : nullptr;
        event.shortVersion = bundle.shortVersion ? bundle.shortVersion->c_str() : nullptr;
    }
    callback(&event);
    std::free(event.path);
    for (char* argument : arguments) {
        std::free(argument);
    }
    std::free(event.user);
}

void ProcessEvents::handleProcessExitOrDeactivated(Process* process, std::uint32_t eventType) {
    const processEventsCallback callback = currentCallback();
    if (!callback || !process) {
        return;
    }
    process_event_t event{};
    fillIds(event, *process, eventType);
    event.user = userOf(process->uid);
    callback(&event);
    std::free(event.user);
}

}  // namespace macosnative

extern "C" processEventsCallback getProcessEventsCallback(void) {
    return macosnative::currentCallback();
}

extern "C" CFStringRef getRetainedCurrentUserName(void) {
    platform::thread::MutexLock lock(macosnative::userNameMutex);
    return macosnative::currentUserName ? static_cast<CFStringRef>(CFRetain(macosnative::currentUserName)) : nullptr;
}

// The source's three watches and its process-wide state. The audit pipe is read through
// Common/AuditRecordReader: each start reads it anew; stop wakes the reader and ends the console
// watch at once.
#include "MacOSNative/macOS/UserEvents/UserEvents.h"

#include <strings.h>

#include <cstdlib>
#include <utility>

#include "MacOSNative/macOS/Common/CRecordStrings.h"
#include "MacOSNative/macOS/Common/Logger.h"
#include "MacOSNative/macOS/Common/PasswordDatabase.h"
#include "MacOSNative/macOS/UserEvents/AuthAuditRecords.h"
#include "platform/base/NoDestructor.h"
#include "platform/regex/Regex.h"

namespace macosnative {
namespace {

platform::thread::Mutex callbackMutex;
userEventsCallback callbackSlot GUARDED_BY(callbackMutex) = nullptr;
std::atomic<switchUserCallback> switchUserSlot{nullptr};
platform::thread::Mutex userNameMutex;
// Holds a reference of its own, or is null while no console user is recorded.
CFStringRef savedUserName GUARDED_BY(userNameMutex) = nullptr;

// Hands out a copy, so the lock is free again before the host's callback runs. A callback may stop
// the source, and that takes this same lock in storeCallback.
userEventsCallback currentCallback() {
    platform::thread::MutexLock lock(callbackMutex);
    return callbackSlot;
}

void storeCallback(userEventsCallback callback) {
    platform::thread::MutexLock lock(callbackMutex);
    callbackSlot = callback;
}

std::string textOf(CFStringRef name) {
    const auto* string = platform::cf::CastRef<platform::cf::String>(name);
    return string ? string->Utf8() : std::string();
}

// Owns one reference for its lifetime.
class RetainedString {
public:
    // Adopts the reference without retaining it, so pass a name that was copied or retained for
    // the caller, as copyCurrentConsoleUsername and getRetainedSavedUserName return. A borrowed
    // name would be released once too often.
    explicit RetainedString(CFStringRef name) : m_name(name) {}
    ~RetainedString() {
        if (m_name) {
            CFRelease(m_name);
        }
    }
    // A copy would release the same reference a second time.
    RetainedString(const RetainedString&) = delete;
    RetainedString& operator=(const RetainedString&) = delete;
    CFStringRef get() const { return m_name; }
    explicit operator bool() const { return m_name != nullptr; }

private:
    CFStringRef m_name;
};

void send(std::uint32_t type, std::uint32_t uid, std::uint32_t sid, const std::string& user,
          std::uint8_t fromLoginWindow = 0, std::uint8_t userKnown = 0) {
    // Read once, so the pointer that was tested is the one called, even if a stop clears the slot
    // in between.
    const userEventsCallback callback = currentCallback();
    if (!callback) {
        return;
    }
    user_event_t event{};
    event.type = type;
    event.uid = uid;
    event.sid = sid;
    event.fromLoginWindow = fromLoginWindow;
    event.userKnown = userKnown;
    event.user = makeCString(user);
    callback(&event);
    std::free(event.user);
}

// Logon and logout: the entry's uid and name; without an entry, uid 0 and the name itself, as
// sleep and wake are sent.
void sendForName(std::uint32_t type, CFStringRef name) {
    const std::string text = textOf(name);
    const auto entry = PasswordDatabase::byName(text);
    send(type, entry ? entry->uid : 0, 0, entry ? entry->name : text);
}

}  // namespace

UserEvents::UserEvents(std::filesystem::path auditPipe, platform::users::ConsoleUserStore::Paths consoleUser,
                       WorkspaceNotificationCenter& notifications,
                       std::shared_ptr<const platform::processlist::ProcessTable> table)
    : m_consoleUser(std::move(consoleUser)),
      m_notifications(notifications),
      m_table(std::move(table)),
      m_reader(std::move(auditPipe), {kAuthenticationClasses, kAuthenticationClasses}, "user auth events") {}

// The console watch ends before the observers are removed, since each user switch it reports
// registers them again. The process-wide callback and the saved name are left as they are.
UserEvents::~UserEvents() {
    stopEventSource();
    removeObservers();
    m_reader.stop();
}

void UserEvents::startListening(userEventsCallback callback) {
    Logger::logDebug("UserEvents::startListening");
    // Stored before the watches start, so their first records already find it.
    storeCallback(callback);
    stopEventSource();  // a second start without a stop keeps one watch of each kind
    m_reader.stop();
    {
        platform::thread::MutexLock lock(m_eventSourceMutex);
        // Must be cleared before the thread starts: the stopEventSource call above has set it, and
        // a new watch that saw it set would return without watching.
        m_eventSourceStopped = false;
        m_watch = std::thread([this] { setupEventSource(); });
    }
    // The reader's function shares ownership of the records object, which therefore lives as long
    // as the reader keeps that function.
    auto records = std::make_shared<AuthAuditRecords>([this](AuthEvent& event) { handleAuthEvent(event); });
    m_reader.start([records](const std::vector<std::uint8_t>& record) { records->consume(record); });
}

// The watch goes before the observers, because a switch still being handled would register them
// again through onUserSwitched. The callback is cleared last. The saved name stays, and the next
// start replaces it without sending a logon or logout.
void UserEvents::stopListening() {
    Logger::logDebug("UserEvents::stopListening");
    m_reader.stop();  // no record is handed on from here
    stopEventSource();
    removeObservers();
    storeCallback(nullptr);
}

void UserEvents::setSwitchUserCallback(switchUserCallback callback) {
    Logger::logDebug("UsersEvents::setSwitchUserCallback");
    switchUserSlot = callback;
}

bool UserEvents::isReading() const {
    return m_reader.isReading();
}

// Body of the watch thread. It saves the name now on the console, registers the sleep and wake
// observers and tells the switch-user callback through onUserSwitched, then stays in the store's
// run until a stop. A user who is already logged in gets no logon record.
void UserEvents::setupEventSource() {
    // The watch keeps its own reference: a stop from one of its callbacks must not free it.
    auto store = std::make_shared<platform::users::ConsoleUserStore>(m_consoleUser);
    std::error_code error;
    const bool watching = store->open(error);
    // A failed open does not end the method: the name is still asked for and the observers are
    // still added, so sleep and wake can be reported without a console watch.
    if (!watching) {
        Logger::logError("SCDynamicStoreKeyCreateConsoleUser failed");
    }
    {
        platform::thread::MutexLock lock(m_eventSourceMutex);
        // A stop that came before the store was published had nothing to call stop on. Without
        // this check the thread would enter run after that, and the stop that joins it would wait
        // for good.
        if (m_eventSourceStopped) {
            return;
        }
        m_eventSource = store;
    }
    RetainedString name(copyCurrentConsoleUsername(store.get()));
    // Saved before run, as the first change is compared with it: with daemon saved, a change to
    // bin gives a logout of daemon and a logon of bin rather than a bare logon.
    setSavedUserName(name.get());
    onUserSwitched(name.get());
    Logger::logDebug("Current user: %@ ", name.get());
    // Returns at once when nothing is watched.
    store->run([this, raw = store.get()] { currentUserChangedCallback(raw, nullptr, this); });
    Logger::logDebug("Stopped monitoring user change events.");
}

void UserEvents::stopEventSource() {
    std::thread watch;
    {
        platform::thread::MutexLock lock(m_eventSourceMutex);
        // Set under the lock that also guards publishing the store, so a stop either finds the
        // store here or is noticed by setupEventSource through the flag.
        m_eventSourceStopped = true;
        if (m_eventSource) {
            Logger::logDebug("Will Stop monitoring user change events.");
            m_eventSource->stop();
        }
        // Moving the thread out leaves m_watch empty, so a second stop has nothing to join. The
        // join waits outside the lock because the watch needs that lock to publish its store.
        watch = std::move(m_watch);
    }
    if (watch.joinable()) {
        // A thread cannot join itself; std::thread reports the attempt by throwing.
        if (watch.get_id() == std::this_thread::get_id()) {
            watch.detach();  // stopped from a logon or logout callback: the watch ends on its own
        } else {
            watch.join();
        }
    }
    // A detached watch may still be inside run; the reference it holds in setupEventSource keeps
    // the store alive after this reset.
    platform::thread::MutexLock lock(m_eventSourceMutex);
    m_eventSource.reset();
}

void UserEvents::addObservers() {
    Logger::logDebug("UsersEvents::addObservers");
    // Keeps the two registrations together against a removal on another thread.
    std::lock_guard guard(m_observerMutex);
    for (const char* name : {NSWorkspaceWillSleepNotification, NSWorkspaceDidWakeNotification}) {
        m_notifications.addObserver(this, name, [this](const WorkspaceNotification& n) { notificationRecevied(n); });
    }
}

void UserEvents::removeObservers(CallsInProgress calls) {
    Logger::logDebug("UsersEvents::removeObservers");
    std::lock_guard guard(m_observerMutex);
    if (calls == CallsInProgress::waitForThem) {
        m_notifications.removeObserver(this);
    } else {
        m_notifications.dropObserver(this);
    }
}

// Runs at the start of a watch and on changes of the console user, with a null name when nobody is
// logged in. Dropping the observers before adding them keeps the source at one registration per
// notification, however many switches come; otherwise one sleep would be reported several times.
void UserEvents::onUserSwitched(CFStringRef name) {
    Logger::logDebug("UserEvents::onUserSwitched %@", name);
    removeObservers(CallsInProgress::leaveRunning);
    addObservers();
    if (const switchUserCallback callback = switchUserSlot.load()) {
        callback(name);
    }
}

bool UserEvents::shouldProcessRecord(std::uint16_t type) {
    return AuthAuditRecords::shouldProcessRecord(type);
}

// The closing quote needs a blank after it. The group takes as much as it can and backs up to the
// last such quote: in "Users 'alice' node '/Local/Default'" the final quote ends the text, so the
// match falls back to alice. Text without a match, or no text, gives "Unknown".
std::string UserEvents::getUserFromLogonText(const std::optional<std::string>& text) {
    // Compiled once, on the first call; a pattern that did not compile leaves every call at
    // "Unknown".
    static platform::base::NoDestructor<const std::optional<platform::regex::Regex>> pattern(
        platform::regex::Regex::compile("Users\\s'(.+)'\\s", {.caseInsensitive = true}));
    if (!*pattern || !text) {
        return "Unknown";
    }
    if (const auto match = (*pattern)->firstMatch(*text)) {
        return std::string(match->group(1));
    }
    Logger::logDebug("Failed to get user name with text (%s)", text->c_str());
    return "Unknown";
}

// Decides what one authentication record means for the saved console user. The lock or unlock test
// and the failed-logon test are independent, so a single record can send two events, the failed
// logon last.
void UserEvents::handleAuthEvent(AuthEvent& event) {
    // The time and the Touch ID mark are set on the caller's event even when no callback is stored
    // and nothing is sent.
    gettimeofday(&event.timestamp, nullptr);
    event.wasTouchID = event.text && event.text->find("Touch ID authentication") != std::string::npos;
    if (!currentCallback()) {
        return;
    }
    RetainedString saved(getRetainedSavedUserName());
    const std::string savedText = saved ? textOf(saved.get()) : std::string();
    const auto entry = saved ? PasswordDatabase::byName(savedText) : std::nullopt;
    const bool authentication = event.type == AuthAuditRecords::kUserAuthentication;
    // Without an entry for the saved name nothing says whose screen this is: no lock or unlock.
    if (authentication && saved && entry) {
        // The real uid decides. With daemon (uid 1) on the console, ruid 1 sends a lock and ruid 0
        // an unlock, both under uid 1; other ruids send neither. The order matters when root
        // itself is the console user: ruid 0 then matches here and counts as a lock.
        if (event.ruid == entry->uid) {
            send(UE_LOCK, event.ruid, event.sid, entry->name);
            Logger::logDebug("UE_LOCK User=%@", saved.get());
        } else if (event.ruid == 0) {
            send(UE_UNLOCK, entry->uid, event.sid, entry->name);
            Logger::logDebug("UE_UNLOCK User=%@", saved.get());
        }
    }
    if (event.ruid == 0 && authentication && event.result != 0) {
        // Starts from the record's effective uid, which is replaced only when the saved name has a
        // password entry. A saved "ghost" without an entry and effective uid 66 are sent as 66 and
        // ghost; with no saved name, 501 and a text naming alice are sent as 501 and alice.
        std::uint32_t uid = event.uid;
        std::string user;
        if (saved && entry) {
            uid = entry->uid;
            user = entry->name;
        } else if (saved) {
            user = savedText;
        } else {
            user = getUserFromLogonText(event.text);
        }
        const auto process = Process::withPid(event.pid, m_table);
        // Compared without regard to case, so a path ending in LoginWindow counts too. A process
        // that is not found or has no path counts as something other than the login window.
        const bool fromLoginWindow =
            process && process->path && strcasecmp(process->path->c_str(), kLoginWindowPath) == 0;
        // The last argument says that the name is the saved console user's, with or without a
        // password entry; 0 means it was taken from the record's text.
        send(UE_LOGON_FAILED, uid, event.sid, user, fromLoginWindow ? 1 : 0, saved ? 1 : 0);
        Logger::logDebug("UE_LOGON_FAILED User=%@", saved.get());
    }
}

// Runs on the thread that posts the notification. Sleep and wake are sent only while a console
// user is saved, under the saved name itself; the password entry supplies just the uid, 0 without
// one. Other notification names send nothing.
void UserEvents::notificationRecevied(const WorkspaceNotification& notification) {
    RetainedString saved(getRetainedSavedUserName());
    if (!saved) {
        return;
    }
    Logger::logDebug("Notification Name= %s User= %@", notification.name.c_str(), saved.get());
    if (!currentCallback()) {
        return;
    }
    const std::string text = textOf(saved.get());
    const auto entry = PasswordDatabase::byName(text);
    if (notification.name == NSWorkspaceWillSleepNotification) {
        send(UE_SLEEP, entry ? entry->uid : 0, 0, text);
        Logger::logDebug("UE_SLEEP User=%@", saved.get());
    } else if (notification.name == NSWorkspaceDidWakeNotification) {
        send(UE_WAKE, entry ? entry->uid : 0, 0, text);
        Logger::logDebug("UE_WAKE User=%@", saved.get());
    }
}

}  // namespace macosnative

using macosnative::Logger;
using macosnative::RetainedString;

extern "C" CFStringRef copyCurrentConsoleUsername(const platform::users::ConsoleUserStore* store) {
    std::optional<std::string> user;
    if (store) {
        user = store->consoleUser();
    } else {
        user = platform::users::ConsoleUserStore().consoleUser();
    }
    // The login window on the console counts as nobody logged in.
    if (!user || *user == "loginwindow") {
        return nullptr;
    }
    // The length is passed, so no terminator is needed. Bytes that are not valid UTF-8 give null,
    // which the callers treat as nobody logged in.
    return CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(user->data()),
                                   static_cast<CFIndex>(user->size()), kCFStringEncodingUTF8, false);
}

// Turns the difference between the name now on the console and the saved one into records: a saved
// name alone is a logout, a current name alone a logon, two different names a logout and then a
// logon. An unchanged name sends no record but still goes through onUserSwitched.
extern "C" void currentUserChangedCallback(const platform::users::ConsoleUserStore* store, CFArrayRef, void* context) {
    if (!macosnative::currentCallback()) {
        return;
    }
    auto* source = static_cast<macosnative::UserEvents*>(context);
    RetainedString current(copyCurrentConsoleUsername(store));
    // This reference keeps the old name alive for the logout record after setSavedUserName has
    // dropped its own.
    RetainedString saved(getRetainedSavedUserName());
    if (!current && !saved) {
        Logger::logDebug("CurrentUserChnaged: Still loading ...");
        return;
    }
    // The switch-user callback hears of the change before the logout and logon records go out.
    source->onUserSwitched(current.get());
    Logger::logDebug("CurrentUserChnaged: Console user Changed from: %@ to: %@", saved.get(), current.get());
    if (!current) {
        Logger::logDebug("CurrentUserChnaged: User logged out.. Prev user %@..", saved.get());
        // Updated before the record is sent, so a callback that asks for the saved name gets the
        // new state.
        setSavedUserName(nullptr);
        macosnative::sendForName(UE_LOGOUT, saved.get());
        Logger::logDebug("UE_LOGOUT User=%@", saved.get());
    } else if (!saved) {
        Logger::logDebug("CurrentUserChnaged:  User logged in from the login page... New user: %@", current.get());
        setSavedUserName(current.get());
        macosnative::sendForName(UE_LOGON, current.get());
        Logger::logDebug("UE_LOGON User=%@", current.get());
    } else if (CFEqual(current.get(), saved.get())) {
        Logger::logDebug("CurrentUserChnaged: Call back invoked for the same user: %@", current.get());
    } else {
        Logger::logDebug("CurrentUserChnaged:  Fast user switch... prev user: %@ new user: %@", saved.get(),
                         current.get());
        Logger::logDebug("CurrentUserChnaged:  Fast user switch... old user:  %@ anew user: %@", saved.get(),
                         current.get());
        // For daemon (1) to bin (2) the saved name becomes bin, then UE_LOGOUT goes out with uid 1
        // and UE_LOGON with uid 2.
        setSavedUserName(current.get());
        macosnative::sendForName(UE_LOGOUT, saved.get());
        Logger::logDebug("UE_LOGOUT User=%@", saved.get());
        macosnative::sendForName(UE_LOGON, current.get());
        Logger::logDebug("UE_LOGON User=%@", current.get());
    }
}

extern "C" CFStringRef getRetainedSavedUserName(void) {
    platform::thread::MutexLock lock(macosnative::userNameMutex);
    // Retained under the lock; otherwise another thread could replace and release the name between
    // the read and the retain. The caller releases the result.
    return macosnative::savedUserName ? static_cast<CFStringRef>(CFRetain(macosnative::savedUserName)) : nullptr;
}

// Takes its own reference, so the caller keeps and releases the one it has; null clears the name.
extern "C" void setSavedUserName(CFStringRef name) {
    CFStringRef released = nullptr;
    {
        platform::thread::MutexLock lock(macosnative::userNameMutex);
        const bool same = name == macosnative::savedUserName ||
                          (name && macosnative::savedUserName && CFEqual(name, macosnative::savedUserName));
        // An equal text keeps the object already stored and leaves its reference count alone.
        if (same) {
            return;
        }
        released = macosnative::savedUserName;
        macosnative::savedUserName = name ? static_cast<CFStringRef>(CFRetain(name)) : nullptr;
    }
    // By now the slot no longer holds the old name, so no reader can pick it up, and the release
    // need not happen under the lock.
    if (released) {
        CFRelease(released);
    }
}

extern "C" userEventsCallback getUserEventsCallback(void) {
    return macosnative::currentCallback();
}

extern "C" switchUserCallback getSwitchUserCallback(void) {
    return macosnative::switchUserSlot.load();
}

/*
 * Receives notifications of unresponsive applications and hands each event to the host's callback
 * as a C record. A payload is checked as a whole on arrival, then hops to the target queue, where
 * its events are converted, passed on and freed one by one. Listening state and the notification
 * center change on the exec queue, while agent loads and unloads and the set of loaded users stay
 * on the launch queue. Queued work holds the object weakly, so work that runs after its end does
 * nothing.
 */
#include "MacOSNative/macOS/AppEvents/AppUnresponsiveEvents.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "MacOSNative/macOS/Common/CRecordStrings.h"
#include "MacOSNative/macOS/Common/CommandRunner.h"
#include "MacOSNative/macOS/Common/Logger.h"
#include "platform/dispatch/MainQueue.h"

namespace macosnative {
namespace {

using platform::plist::PropertyValue;
using Events = std::vector<std::map<std::string, std::string>>;

void Log(std::uint32_t level, const std::string& message) {
    Logger::shared().logWith(level, message);
}

// A payload is outside text of any size: the log gets its beginning only, cut before a whole
// character so the line stays UTF-8.
void LogInvalid(const std::string& dump) {
    // With a dump of 5000 bytes the cut starts at 4096. If a three-byte character began at 4095,
    // the byte at 4096 is a continuation byte, so the cut moves back to 4095 and the character is
    // left out whole. A dump that fits has its cut at the end, where there is no byte to test.
    std::size_t cut = std::min(dump.size(), AppUnresponsiveEvents::kMaxLoggedDump);
    while (cut > 0 && cut < dump.size() && (static_cast<unsigned char>(dump[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    std::string shown = dump.substr(0, cut);
    if (shown.size() < dump.size()) {
        shown += "...";
    }
    Log(Logger::error, "Received invalid notification userInfo " + shown);
}

// Decimal digits with an optional leading "+"; a minus sign, a blank or any other character makes
// the whole text invalid, as does a value too large for Number.
template <typename Number>
std::optional<Number> ParseUnsigned(const std::string& text) {
    // Both an empty text and a lone "+" end up with no digit left and are refused by the next
    // test.
    std::size_t at = !text.empty() && text[0] == '+' ? 1 : 0;
    if (at == text.size()) {
        return std::nullopt;
    }
    Number value = 0;
    for (; at < text.size(); ++at) {
        if (text[at] < '0' || text[at] > '9') {
            return std::nullopt;
        }
        const Number digit = static_cast<Number>(text[at] - '0');
        // Tested before multiplying, because unsigned arithmetic would wrap silently. For 32 bits,
        // after 429496729 the digit 5 passes (4294967290 / 10 is 429496729) and gives 4294967295,
        // while 6 fails (4294967289 / 10 is 429496728).
        if (value > (std::numeric_limits<Number>::max() - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

std::string Dump(const std::map<std::string, std::string>& values) {
    std::string dump = "{";
    for (const auto& [key, value] : values) {
        // Only the opening brace is there before the first entry, so a size above 1 means that a
        // separator is due.
        dump += (dump.size() > 1 ? ", " : "") + key + " = " + value;
    }
    return dump + "}";
}

// The events of a user information value, or absent unless it is an array of dictionaries of
// texts under "events".
std::optional<Events> EventsOf(const std::optional<PropertyValue>& userInfo) {
    // A missing user information, one that is not a dictionary and one without "events" all end as
    // a null list, so a single test covers them.
    const auto* info = userInfo ? userInfo->dictionary() : nullptr;
    const auto* list = info ? info->find("events") : nullptr;
    if (!list || !list->array()) {
        return std::nullopt;
    }
    Events events;
    for (const auto& item : *list->array()) {
        const auto* entry = item.dictionary();
        // One malformed entry rejects the whole payload, unlike a dictionary of texts with a bad
        // or missing key, which costs only its own event in deliver.
        if (!entry) {
            return std::nullopt;
        }
        std::map<std::string, std::string> values;
        for (const auto& [key, value] : entry->entries()) {
            if (!value.text()) {
                return std::nullopt;
            }
            values[key] = *value.text();
        }
        events.push_back(std::move(values));
    }
    return events;
}

// Runs the agent control command; the runner's error when it could not be launched.
std::optional<std::string> RunAgentControl(const std::string& launchctl, const std::string& service, std::uint32_t uid,
                                           const char* verb) {
    CommandRunner runner;
    // The outer launchctl runs the inner one in the context of the given user, since the agent
    // belongs to that user's session and not to this process's own.
    if (runner.runWithCommand(launchctl, std::vector<std::string>{"asuser", std::to_string(uid), "/bin/launchctl", verb,
                                                                  "-w", service})) {
        return std::nullopt;
    }
    const auto error = runner.error();
    // An empty text still counts as a failure: callers test whether the optional holds a value,
    // not what it says.
    return error ? error->message() : std::string();
}

}  // namespace

// The members are initialised in the order of their declaration, so the account look-up and the
// login users can read m_paths, which has already taken over the argument.
AppUnresponsiveEvents::AppUnresponsiveEvents(Paths paths, std::shared_ptr<platform::dispatch::Queue> targetQueue)
    : m_paths(std::move(paths)),
      m_accounts(m_paths.passwordFile),
      m_loginUsers(std::make_shared<ConsoleLoginUsers>(m_paths.loginLog, m_paths.passwordFile)),
      m_targetQueue(targetQueue ? std::move(targetQueue)
                                : std::static_pointer_cast<platform::dispatch::Queue>(platform::dispatch::mainQueue())),
      m_launchQueue(platform::dispatch::makeSerialQueue("launchRivOVIvazirQueue")),
      m_execQueue(platform::dispatch::makeSerialQueue("appUnresponsiveEventsQueue")) {
    // Clears agents that may already be loaded, before this object has loaded one itself. It has
    // to stay in the body, where the queue and the life token exist.
    stopUIEventsForAllLoginUsers();
}

AppUnresponsiveEvents::~AppUnresponsiveEvents() {
    *m_alive = false;
}

std::set<std::string> AppUnresponsiveEvents::getAllLoginUsers() const {
    return m_loginUsers->names();
}

bool AppUnresponsiveEvents::PosterAllowed(std::uint32_t uid, ConsoleLoginUsers& loginUsers) {
    return uid == 0 || loginUsers.includesUid(uid);
}

// The set is tested on the launch queue and not by the caller, so two requests queued for one user
// run a single load. A failed load leaves the user out of the set, and a later request tries
// again.
void AppUnresponsiveEvents::startUserEvents(std::uint32_t uid) {
    m_launchQueue->async([weak = weak_from_this(), uid] {
        const auto self = weak.lock();
        if (!self || self->m_usersStartedService.contains(uid)) {
            return;
        }
        if (const auto failed = RunAgentControl(self->m_paths.launchctl, self->m_paths.uiEventsService, uid, "load")) {
            Log(Logger::error, "Error running launchctl: " + *failed);
            return;
        }
        self->m_usersStartedService.insert(uid);
        Log(Logger::info, "RivOVIvazir for user " + std::to_string(uid) + " is loaded");
    });
}

// Unloads only for a user this object loaded. After a failure the user stays in the set, so the
// next stop repeats the attempt.
void AppUnresponsiveEvents::stopUserEvents(std::uint32_t uid) {
    m_launchQueue->async([weak = weak_from_this(), uid] {
        const auto self = weak.lock();
        if (!self || !self->m_usersStartedService.contains(uid)) {
            return;
        }
        if (const auto failed =
                RunAgentControl(self->m_paths.launchctl, self->m_paths.uiEventsService, uid, "unload")) {
            Log(Logger::error, "Error running launchctl: " + *failed);
            return;
        }
        self->m_usersStartedService.erase(uid);
        Log(Logger::info, "RivOVIvazir for user " + std::to_string(uid) + " is unloaded");
    });
}

void AppUnresponsiveEvents::stopAllUserEvents() {
    m_launchQueue->async([weak = weak_from_this()] {
        if (const auto self = weak.lock()) {
            // stopUserEvents only queues its work behind this block on the same serial queue, so
            // the set is not erased from while the loop walks it.
            for (std::uint32_t uid : self->m_usersStartedService) {
                self->stopUserEvents(uid);
            }
        }
    });
}

// Works from the login log and not from m_usersStartedService, which is still empty when the
// constructor calls this. Being queued first, it runs before the loads of a later startListening.
void AppUnresponsiveEvents::stopUIEventsForAllLoginUsers() {
    std::vector<std::uint32_t> uids;
    for (const auto& user : getAllLoginUsers()) {
        if (const auto uid = m_accounts.uidForName(user)) {
            uids.push_back(*uid);
        }
    }
    if (uids.empty()) {
        return;
    }
    // Made inside the constructor, so the object is not yet owned: the work holds what it
    // needs and checks the object's life through its own token.
    m_launchQueue->async(
        [alive = std::weak_ptr<bool>(m_alive), uids, launchctl = m_paths.launchctl, service = m_paths.uiEventsService] {
            for (std::uint32_t uid : uids) {
                // Looked at again before each user, so that the end of the object also ends the
                // remaining runs.
                const auto token = alive.lock();
                if (!token || !*token) {
                    return;
                }
                if (const auto failed = RunAgentControl(launchctl, service, uid, "unload")) {
                    Log(Logger::error, "Error running launchctl: " + *failed);
                } else {
                    Log(Logger::info, "RivOVIvazir for user " + std::to_string(uid) + " is unloaded");
                }
            }
        });
}

void AppUnresponsiveEvents::startListening(appUnresponsiveEventCallback callback) {
    m_execQueue->async([weak = weak_from_this(), callback] {
        const auto self = weak.lock();
        if (!self) {
            return;
        }
        self->m_hasStartedListening = true;
        self->m_appUnresponsiveEventCallback = callback;
        // A repeated start replaces the callback but keeps the present center; stopListening drops
        // it, so the next start builds a new one.
        if (!self->m_center) {
            auto center = std::make_unique<platform::notify::DistributedNotificationCenter>(
                self->m_paths.notificationSocket,
                // Holds no reference to the source: the center's thread must never be the one
                // that ends it.
                [loginUsers = self->m_loginUsers](std::uint32_t uid) { return PosterAllowed(uid, *loginUsers); },
                self->m_execQueue);
            // Registered before the center starts, so that no notification can come in without an
            // observer.
            center->addObserver(kNotificationName, kNotificationObject,
                                [weak](const platform::notify::Notification& notification) {
                                    if (const auto source = weak.lock()) {
                                        source->handleUnresponsiveNotification(notification);
                                    }
                                });
            if (const auto failed = center->start()) {
                Log(Logger::error, "Failed to listen for " + std::string(kNotificationName) + " at " +
                                       self->m_paths.notificationSocket.string() + ": " + failed.message());
            }
            self->m_center = std::move(center);
        }
        // Covers the users already logged in; onUserSwitched brings in later ones. Names without
        // an account are passed over, and users already loaded are skipped in startUserEvents.
        for (const auto& user : self->getAllLoginUsers()) {
            if (const auto uid = self->m_accounts.uidForName(user)) {
                self->startUserEvents(*uid);
            }
        }
    });
}

void AppUnresponsiveEvents::stopListening() {
    m_execQueue->async([weak = weak_from_this()] {
        const auto self = weak.lock();
        if (!self) {
            return;
        }
        // Cleared before the unloads are queued, so a user switch from here on asks for an unload
        // and not a load.
        self->m_hasStartedListening = false;
        // Deliveries already waiting on the target queue find no callback and drop their events.
        self->m_appUnresponsiveEventCallback = nullptr;
        self->m_center.reset();
        self->stopAllUserEvents();
    });
}

void AppUnresponsiveEvents::onUserSwitched(const std::string& userName) {
    const auto uid = m_accounts.uidForName(userName);
    if (!uid) {
        return;
    }
    if (m_hasStartedListening) {
        startUserEvents(*uid);
    } else {
        stopUserEvents(*uid);
    }
}

void AppUnresponsiveEvents::handleUnresponsiveNotification(const platform::notify::Notification& notification) {
    const auto events = EventsOf(notification.userInfo);
    if (!events) {
        LogInvalid(notification.userInfo ? notification.userInfo->description() : std::string("(null)"));
        return;
    }
    // An empty list is a valid payload, so it is neither logged nor sent on to the target queue.
    if (events->empty()) {
        return;
    }
    // The events are copied into the work, as it can run after the notification is gone.
    m_targetQueue->async([weak = weak_from_this(), events = *events] {
        if (const auto self = weak.lock()) {
            self->deliver(events);
        }
    });
}

// The record and its texts live only for the duration of the callback: a host that needs them
// later must copy them.
void AppUnresponsiveEvents::deliver(const Events& events) const {
    for (const auto& values : events) {
        app_unresponsive_event_t event;
        if (!makeAppUnresponsiveEvent(event, values)) {
            LogInvalid(Dump(values));
            continue;
        }
        // Loaded once per event, so the pointer tested is the pointer called even if stopListening
        // clears it in between.
        if (const auto callback = m_appUnresponsiveEventCallback.load()) {
            callback(&event);
        }
        // Runs whether or not there was a callback, because the texts were allocated either way.
        for (char* text : {event.application, event.appPath, event.user, event.version, event.publisher}) {
            std::free(text);
        }
    }
}

bool AppUnresponsiveEvents::makeAppUnresponsiveEvent(app_unresponsive_event_t& event,
                                                     const std::map<std::string, std::string>& values) {
    // Every pointer starts as null, so a refused event holds nothing to free.
    std::memset(&event, 0, sizeof event);
    const auto text = [&](const char* key) -> const std::string* {
        const auto found = values.find(key);
        return found == values.end() ? nullptr : &found->second;
    };
    const std::string* pid = text("pid");
    const auto pidValue = pid ? ParseUnsigned<std::uint32_t>(*pid) : std::nullopt;
    const std::string* duration = text("duration");
    const auto durationValue = duration ? ParseUnsigned<std::uint64_t>(*duration) : std::nullopt;
    const std::string* application = text("application");
    const std::string* user = text("user");
    const std::string* appPath = text("appPath");
    // All required keys are checked before the first text is allocated, so this return leaks
    // nothing. Only presence counts for the three texts: an empty one is accepted.
    if (!pidValue || !durationValue || !application || !user || !appPath) {
        return false;
    }
    event.pid = *pidValue;
    event.duration = *durationValue;
    event.application = makeCString(*application);
    event.appPath = makeCString(*appPath);
    event.user = makeCString(*user);
    const std::string* version = text("version");
    const std::string* publisher = text("publisher");
    // Version and publisher are optional, and a missing one becomes an empty text.
    event.version = makeCString(version ? *version : std::string());
    event.publisher = makeCString(publisher ? *publisher : std::string());
    return true;
}

}  // namespace macosnative

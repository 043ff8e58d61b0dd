#pragma once
// Tells a host when an application stops responding: the per-user agent RivOVIvazir detects it
// and posts "AppUnresponsiveNotification" (object "com.zuvand.RivOVIvazir") with its events;
// this source loads the agent into every console user's session while it listens (and unloads
// it when it stops), turns each event into an app_unresponsive_event_t and calls the host back
// on the target queue (the main queue, which the host keeps serviced).
//
//   auto source = std::make_shared<AppUnresponsiveEvents>();
//   source->startListening(&onUnresponsive);
//   source->onUserSwitched("ada");
//   source->stopListening();
//
// Only root and the users with a console login since the last boot may post: the notification
// center checks the poster's kernel credentials. Agent control runs launchctl with each
// argument as one item, one run at a time on "launchRivOVIvazirQueue", which alone touches the
// set of users it loaded; start and stop run on "appUnresponsiveEventsQueue". Every path
// (launchctl, the agent's property list, the login accounting log, the password database, the
// notification socket) is a constructor argument. Held in a std::shared_ptr.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "MacOSNative/macOS/AppEvents/ConsoleLoginUsers.h"
#include "MacOSNative/macOS/Common/AccountLookup.h"
#include "MacOSNative/macOS/Common/MacOSNativeRecords.h"
#include "MacOSNative/macOS/Common/NativeObject.h"
#include "platform/dispatch/Queue.h"
#include "platform/notify/DistributedNotificationCenter.h"

namespace macosnative {

// Where the source finds its tool, the agent's property list, the login accounting log, the
// password database and the notification socket.
struct AppUnresponsivePaths {
    std::filesystem::path notificationSocket = platform::notify::DistributedNotificationCenter::kDefaultSocket;
    std::string launchctl = "/bin/launchctl";
    std::string uiEventsService = "/Library/LaunchAgents/com.kv7.zuvan.RivOVIvazir.plist";
    std::filesystem::path loginLog = "/var/log/wtmp";
    std::filesystem::path passwordFile = "/etc/passwd";
};

class AppUnresponsiveEvents final : public NativeObject, public std::enable_shared_from_this<AppUnresponsiveEvents> {
public:
    static constexpr const char* kNotificationName = "AppUnresponsiveNotification";
    static constexpr const char* kNotificationObject = "com.zuvand.RivOVIvazir";
    // The longest dump of an invalid payload that goes to the log.
    static constexpr std::size_t kMaxLoggedDump = 4096;

    using Paths = AppUnresponsivePaths;

    explicit AppUnresponsiveEvents(Paths paths = Paths(),
                                   std::shared_ptr<platform::dispatch::Queue> targetQueue = nullptr);
    ~AppUnresponsiveEvents() override;

    void startListening(appUnresponsiveEventCallback callback);
    void stopListening();
    void onUserSwitched(const std::string& userName);
    void handleUnresponsiveNotification(const platform::notify::Notification& notification);

    const std::shared_ptr<platform::dispatch::Queue>& launchQueue() const { return m_launchQueue; }
    const std::shared_ptr<platform::dispatch::Queue>& execQueue() const { return m_execQueue; }

    // The event of one dictionary; false (nothing filled) when a required key is missing or bad.
    static bool makeAppUnresponsiveEvent(app_unresponsive_event_t& event,
                                         const std::map<std::string, std::string>& values);

private:
    std::set<std::string> getAllLoginUsers() const;
    void startUserEvents(std::uint32_t uid);
    void stopUserEvents(std::uint32_t uid);
    void stopAllUserEvents();
    void stopUIEventsForAllLoginUsers();
    void deliver(const std::vector<std::map<std::string, std::string>>& events) const;
    // Root, or a user with a console login since the last boot.
    static bool PosterAllowed(std::uint32_t uid, ConsoleLoginUsers& loginUsers);

    const Paths m_paths;
    const AccountLookup m_accounts;
    // Shared with the notification center's check of each poster.
    const std::shared_ptr<ConsoleLoginUsers> m_loginUsers;
    std::atomic<appUnresponsiveEventCallback> m_appUnresponsiveEventCallback{nullptr};
    const std::shared_ptr<platform::dispatch::Queue> m_targetQueue;
    const std::shared_ptr<platform::dispatch::Queue> m_launchQueue;
    const std::shared_ptr<platform::dispatch::Queue> m_execQueue;
    std::atomic<bool> m_hasStartedListening{false};
    std::set<std::uint32_t> m_usersStartedService;
    std::unique_ptr<platform::notify::DistributedNotificationCenter> m_center;
    // Lets the unloading queued by the constructor see whether the object still exists.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace macosnative

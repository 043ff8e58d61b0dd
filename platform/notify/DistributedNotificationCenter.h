#pragma once
// Notifications posted between processes on this machine, by name and object, with a property
// list of user information: a poster connects to the center's local socket and sends one
// notification; the center checks the poster's kernel credentials (the uid the kernel recorded
// for the connection, which the poster cannot fake) against the caller's rule, and hands what
// passes to the observers of that name and object on the delivery queue.
//
//   DistributedNotificationCenter center(socketPath, [](uint32_t uid) { return uid == 0; }, queue);
//   auto id = center.addObserver("AppUnresponsiveNotification", "com.zuvand.RivOVIvazir",
//                                [](const Notification& n) { ... });   // on the delivery queue
//   if (std::error_code failed = center.start()) ...;
//   postDistributedNotification(socketPath, "AppUnresponsiveNotification", "com.zuvand.RivOVIvazir", info);
//
// Wire form: a 4-byte big-endian length, then the message (NotificationMessage.h). Larger than 1 MiB,
// malformed, or from a refused poster: dropped. The center serves its posters side by side on a
// thread of its own, and each message has one deadline (the read limit from its connection): a
// poster that sends a byte now and then is dropped at its deadline and holds nobody else back.
// The posts being read are bounded per poster uid and in all, with places kept for root's
// posters; a connection past its user's bound is closed unread. When accept fails (the
// descriptor limit) the center stops watching its socket for a moment and logs one line for the
// spell, through the log given or else the system log. The destructor stops the thread and
// removes the socket; deliveries still queued then find no observer. Observers may be added and
// removed from any thread.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "platform/dispatch/Queue.h"
#include "platform/notify/NotificationMessage.h"

namespace platform::notify {

class DistributedNotificationCenter {
public:
    static constexpr const char* kDefaultSocket = "/var/run/com.zuvand.distributed-notifications";
    static constexpr std::size_t kMaxMessage = 1 << 20;
    using Handler = std::function<void(const Notification&)>;
    using PosterCheck = std::function<bool(std::uint32_t uid)>;
    using LogLine = std::function<void(const std::string& line)>;
    // Posts read at the same time: per poster user, in all, and of those kept for root's posters.
    static constexpr std::size_t kPostsPerUser = 4;
    static constexpr std::size_t kPostsInAll = 32;
    static constexpr std::size_t kPostsKeptForRoot = 4;
    static constexpr std::chrono::milliseconds kAcceptPause{250};

    DistributedNotificationCenter(std::filesystem::path socketPath, PosterCheck allowed,
                                  std::shared_ptr<dispatch::Queue> deliveryQueue,
                                  std::chrono::milliseconds readLimit = std::chrono::seconds(2), LogLine log = {});
    ~DistributedNotificationCenter();
    DistributedNotificationCenter(const DistributedNotificationCenter&) = delete;
    DistributedNotificationCenter& operator=(const DistributedNotificationCenter&) = delete;

    // Binds the socket (replacing a stale one), open to every local user: who may post is the
    // poster check's decision.
    std::error_code start();
    std::uint64_t addObserver(std::string name, std::string object, Handler handler);
    void removeObserver(std::uint64_t id);

private:
    struct Observer {
        std::string name;
        std::string object;
        Handler handler;
    };
    struct Serving;  // the serving thread's own state
    void serve();
    void accept(Serving& serving);
    void deliver(Notification notification);

    const std::filesystem::path socketPath_;
    const PosterCheck allowed_;
    const std::shared_ptr<dispatch::Queue> deliveryQueue_;
    const std::chrono::milliseconds readLimit_;
    const LogLine log_;
    int listening_ = -1;
    int wake_[2] = {-1, -1};
    std::thread thread_;
    std::uint64_t nextId_ = 1;
    // Shared with queued deliveries, which look up their observers when they run.
    std::shared_ptr<std::map<std::uint64_t, Observer>> observers_;
    std::shared_ptr<std::mutex> observersMutex_;
};

// Sends one notification to the center at the socket; an error when it cannot be sent whole.
std::error_code postDistributedNotification(const std::filesystem::path& socketPath, const std::string& name,
                                            const std::string& object,
                                            const std::optional<plist::PropertyValue>& userInfo);

}  // namespace platform::notify

/*
 * Receives notifications over a Unix socket and calls the observers whose name and object match;
 * postDistributedNotification is the sending side. start() opens the socket and begins one thread,
 * which polls a wake pipe, the listener and the half-read posts in serve(). A connection goes
 * through accept(), where its user is checked, then its bytes are collected and decoded, and
 * deliver() queues the handler calls. The observers and their mutex are held by shared pointers,
 * because queued deliveries may outlive the center.
 */
#include "platform/notify/DistributedNotificationCenter.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/notify/PendingPosts.h"
#include "platform/peers/DescriptorLimitPause.h"
#include "platform/process/SocketPeer.h"
#include "platform/socket/Socket.h"

namespace platform::notify {
namespace {

// Call it straight after the failing call, before another one can change errno.
std::error_code lastError() {
    return {errno, std::generic_category()};
}

std::optional<sockaddr_un> socketAddress(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for a closing zero, so a length equal to the array is refused as well.
    // The copy leaves the zero out; the cleared structure supplies it.
    if (path.native().size() >= sizeof address.sun_path) {
        return std::nullopt;
    }
    std::memcpy(address.sun_path, path.c_str(), path.native().size());
    return address;
}

// The center's own diagnostics, where the caller gave no log: the system log, as the platform's
// notification service keeps its own.
void systemLogLine(const std::string& line) {
    ::syslog(LOG_USER | LOG_ERR, "%s", line.c_str());
}

}  // namespace

// Stores its arguments and touches no socket; that waits for start(). An empty log is replaced, so
// log_ can be called without a test.
DistributedNotificationCenter::DistributedNotificationCenter(std::filesystem::path socketPath, PosterCheck allowed,
                                                             std::shared_ptr<dispatch::Queue> deliveryQueue,
                                                             std::chrono::milliseconds readLimit, LogLine log)
    : socketPath_(std::move(socketPath)),
      allowed_(std::move(allowed)),
      deliveryQueue_(std::move(deliveryQueue)),
      readLimit_(readLimit),
      log_(log ? std::move(log) : LogLine(systemLogLine)),
      observers_(std::make_shared<std::map<std::uint64_t, Observer>>()),
      observersMutex_(std::make_shared<std::mutex>()) {}

DistributedNotificationCenter::~DistributedNotificationCenter() {
    // The thread goes first: it uses the descriptors and queues deliveries, so closing or clearing
    // has to wait for the join. serve() returns on the byte without reading it.
    if (thread_.joinable()) {
        const char stop = 1;
        [[maybe_unused]] const auto written = ::write(wake_[1], &stop, 1);
        thread_.join();
    }
    // Deliveries still queued share the observers: an ended center delivers nothing more.
    {
        std::lock_guard guard(*observersMutex_);
        observers_->clear();
    }
    for (int fd : {listening_, wake_[0], wake_[1]}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    if (listening_ >= 0) {
        std::error_code ignored;
        std::filesystem::remove(socketPath_, ignored);
    }
}

std::error_code DistributedNotificationCenter::start() {
    // A second start on a running center changes nothing and reports success.
    if (listening_ >= 0) {
        return {};
    }
    const auto address = socketAddress(socketPath_);
    if (!address) {
        return std::make_error_code(std::errc::filename_too_long);
    }
    // Non-blocking: a connection that goes between the poll and the accept must not hold the center.
    const int fd = socket::openStreamSocket(true);
    if (fd < 0) {
        return lastError();
    }
    std::error_code ignored;
    // A socket file left by an earlier run would make bind fail with "address in use".
    std::filesystem::remove(socketPath_, ignored);
    // The steps stop at the first failure. Mode 0666 lets any user connect, and the decision who
    // is heard falls in accept(). The pipe comes last, so a failure in this chain leaves just fd
    // to close.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
        ::chmod(socketPath_.c_str(), 0666) != 0 || ::listen(fd, 16) != 0 || ::pipe(wake_) != 0) {
        // Taken before close, which may overwrite errno.
        const auto failed = lastError();
        ::close(fd);
        return failed;
    }
    // Set before the thread starts, since serve() reads it, and set on success alone, so a failed
    // start can be tried again.
    listening_ = fd;
    thread_ = std::thread([this] { serve(); });
    return {};
}

std::uint64_t DistributedNotificationCenter::addObserver(std::string name, std::string object, Handler handler) {
    std::lock_guard guard(*observersMutex_);
    // Ids count up and are not reused after a removal, so an old id cannot remove a newer
    // observer.
    const std::uint64_t id = nextId_++;
    (*observers_)[id] = Observer{std::move(name), std::move(object), std::move(handler)};
    return id;
}

void DistributedNotificationCenter::removeObserver(std::uint64_t id) {
    std::lock_guard guard(*observersMutex_);
    observers_->erase(id);
}

// The state of one serve() run. It lives on the serving thread's stack and is touched by no other
// thread, so it needs no lock.
struct DistributedNotificationCenter::Serving {
    using Clock = PendingPosts::Clock;

    explicit Serving(std::chrono::milliseconds readLimit)
        : posts({.perUser = kPostsPerUser, .inAll = kPostsInAll, .keptForRoot = kPostsKeptForRoot}, readLimit,
                kMaxMessage) {}

    PendingPosts posts;
    peers::DescriptorLimitPause pause{kAcceptPause};
    std::optional<Clock::time_point> pausedUntil;  // the listener is not watched until then
    Clock::time_point now;

    // How long the poll may wait: until the first post's deadline or the end of the pause.
    int timeout() const {
        // Takes the earlier of the two times. With 2.3 ms left the result is 3, a time already
        // past gives 0, and with neither set -1 waits without limit.
        std::optional<Clock::time_point> wakeAt = posts.nextDeadline();
        if (pausedUntil && (!wakeAt || *pausedUntil < *wakeAt)) {
            wakeAt = pausedUntil;
        }
        if (!wakeAt) {
            return -1;
        }
        // Rounded up, so that the poll never ends before the time it waits for.
        return static_cast<int>(
            std::max<std::int64_t>(std::chrono::ceil<std::chrono::milliseconds>(*wakeAt - now).count(), 0));
    }
};

void DistributedNotificationCenter::serve() {
    Serving serving(readLimit_);
    std::vector<pollfd> entries;
    for (;;) {
        serving.now = Serving::Clock::now();
        if (serving.pausedUntil && *serving.pausedUntil <= serving.now) {
            serving.pausedUntil.reset();
        }
        // Entry 0 is the wake pipe and entry 1 the listener; watch() adds the posts from entry 2
        // on. poll skips a negative descriptor and reports no events for it, which keeps the
        // positions fixed during a pause.
        entries.assign({{wake_[0], POLLIN, 0}, {serving.pausedUntil ? -1 : listening_, POLLIN, 0}});
        serving.posts.watch(entries);
        if (::poll(entries.data(), entries.size(), serving.timeout()) < 0 && errno != EINTR) {
            return;
        }
        if (entries[0].revents != 0) {
            return;
        }
        // Read again because the poll may have waited long; expiry and new posts have to count
        // from the present.
        serving.now = Serving::Clock::now();
        // Ready posts are read before expired ones are dropped, so a message completed in this
        // round still counts. Bytes that do not decode are skipped without a log line.
        for (auto& message : serving.posts.readReady(&entries[2])) {
            if (auto notification = decodeNotificationMessage(message.bytes, message.posterUid)) {
                deliver(std::move(*notification));
            }
        }
        serving.posts.dropExpired(serving.now);
        // Comes after readReady, which works on the entries added before the poll. One connection
        // is taken per round; poll reports the listener again while others wait.
        if (entries[1].revents != 0) {
            accept(serving);
        }
    }
}

void DistributedNotificationCenter::accept(Serving& serving) {
    const int connection = socket::acceptConnection(listening_, nullptr, nullptr);
    if (connection < 0) {
        // Kept in a variable because the calls below may change errno before strerror needs it.
        const int error = errno;
        const auto verdict = serving.pause.acceptFailed(error);
        // The line is written when a spell of failures begins, not at each failure, so a lasting
        // shortage does not flood the log.
        if (verdict.startsSpell) {
            log_("Notification center " + socketPath_.string() + ": accept failed: " + std::strerror(error) +
                 "; the socket is left alone for " + std::to_string(serving.pause.length().count()) +
                 " ms at a time until an accept succeeds");
        }
        if (verdict.pause) {
            serving.pausedUntil = serving.now + serving.pause.length();
        }
        return;
    }
    serving.pause.accepted();
    std::error_code failed;
    const auto peer = process::socketPeer(connection, failed);
    // An empty check refuses everyone, as does a peer whose user cannot be read.
    if (failed || !allowed_ || !allowed_(peer.uid)) {
        ::close(connection);
        return;
    }
    serving.posts.admit(connection, peer.uid, serving.now);
}

void DistributedNotificationCenter::deliver(Notification notification) {
    // Captures the shared pointers and not the center itself, so the block stays valid after the
    // center is gone.
    deliveryQueue_->async([observers = observers_, lock = observersMutex_, notification = std::move(notification)] {
        std::vector<Handler> handlers;
        {
            std::lock_guard guard(*lock);
            for (const auto& [id, observer] : *observers) {
                // Both texts must be equal; an empty object matches an empty object and is no
                // wildcard.
                if (observer.name == notification.name && observer.object == notification.object) {
                    handlers.push_back(observer.handler);
                }
            }
        }
        // Called without the lock, so a handler may add or remove observers without a deadlock.
        // One removed after the copy was made still gets this notification. The map is ordered by
        // id, so handlers run in the order they were added.
        for (const auto& handler : handlers) {
            handler(notification);
        }
    });
}

std::error_code postDistributedNotification(const std::filesystem::path& socketPath, const std::string& name,
                                            const std::string& object,
                                            const std::optional<plist::PropertyValue>& userInfo) {
    const auto bytes = encodeNotificationMessage(name, object, userInfo);
    const auto address = socketAddress(socketPath);
    // Refused before a socket is opened: what cannot be encoded, a path too long, or a message
    // over the center's limit.
    if (!bytes || !address || bytes->size() > DistributedNotificationCenter::kMaxMessage) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    const int fd = socket::openStreamSocket(false);
    if (fd < 0) {
        return lastError();
    }
    std::error_code failed;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        failed = lastError();
    } else {
        const std::size_t size = bytes->size();
        // The length goes ahead in four bytes, highest first: 300 is sent as 0, 0, 1, 44.
        std::string frame = {static_cast<char>(size >> 24), static_cast<char>(size >> 16), static_cast<char>(size >> 8),
                             static_cast<char>(size)};
        frame += *bytes;
        // A send may take part of the frame, so the next one starts at sent: after 600 of 1000
        // bytes, 400 remain. An interrupted call is tried again from the same place.
        for (std::size_t sent = 0; sent < frame.size() && !failed;) {
            const ssize_t n = socket::sendNoSignal(fd, frame.data() + sent, frame.size() - sent, 0);
            if (n < 0 && errno != EINTR) {
                failed = lastError();
            } else if (n > 0) {
                sent += static_cast<std::size_t>(n);
            }
        }
        // Wait for the center to close its end, so a post has been read when this returns.
        char ignored;
        ::shutdown(fd, SHUT_WR);
        // An interrupted read is repeated; another read error ends the wait without becoming the
        // result. Success therefore tells that the bytes were sent, not that an observer was
        // called.
        while (!failed && ::read(fd, &ignored, 1) < 0 && errno == EINTR) {
        }
    }
    ::close(fd);
    return failed;
}

}  // namespace platform::notify

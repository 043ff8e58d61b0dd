#include "platform/notify/DistributedNotificationCenter.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/process/SocketPeer.h"
#include "platform/socket/Socket.h"

namespace platform::notify {
namespace {

std::error_code LastError() {
    return {errno, std::generic_category()};
}

std::optional<sockaddr_un> Address(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.native().size() >= sizeof address.sun_path) {
        return std::nullopt;
    }
    std::memcpy(address.sun_path, path.c_str(), path.native().size());
    return address;
}

// Reads exactly `size` bytes, each wait bounded by the limit.
bool ReadAll(int fd, char* data, std::size_t size, std::chrono::milliseconds limit) {
    while (size > 0) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(limit.count())) <= 0) {
            return false;
        }
        const ssize_t got = ::read(fd, data, size);
        if (got <= 0) {
            if (got < 0 && errno == EINTR) {
                continue;
            }
            return false;
        }
        data += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace

DistributedNotificationCenter::DistributedNotificationCenter(std::filesystem::path socketPath, PosterCheck allowed,
                                                             std::shared_ptr<dispatch::Queue> deliveryQueue,
                                                             std::chrono::milliseconds readLimit)
    : socketPath_(std::move(socketPath)),
      allowed_(std::move(allowed)),
      deliveryQueue_(std::move(deliveryQueue)),
      readLimit_(readLimit),
      observers_(std::make_shared<std::map<std::uint64_t, Observer>>()),
      observersMutex_(std::make_shared<std::mutex>()) {}

DistributedNotificationCenter::~DistributedNotificationCenter() {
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
    if (listening_ >= 0) {
        return {};
    }
    const auto address = Address(socketPath_);
    if (!address) {
        return std::make_error_code(std::errc::filename_too_long);
    }
    const int fd = socket::OpenStreamSocket(false);
    if (fd < 0) {
        return LastError();
    }
    std::error_code ignored;
    std::filesystem::remove(socketPath_, ignored);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
        ::chmod(socketPath_.c_str(), 0666) != 0 || ::listen(fd, 16) != 0 || ::pipe(wake_) != 0) {
        const auto failed = LastError();
        ::close(fd);
        return failed;
    }
    listening_ = fd;
    thread_ = std::thread([this] { serve(); });
    return {};
}

std::uint64_t DistributedNotificationCenter::addObserver(std::string name, std::string object, Handler handler) {
    std::lock_guard guard(*observersMutex_);
    const std::uint64_t id = nextId_++;
    (*observers_)[id] = Observer{std::move(name), std::move(object), std::move(handler)};
    return id;
}

void DistributedNotificationCenter::removeObserver(std::uint64_t id) {
    std::lock_guard guard(*observersMutex_);
    observers_->erase(id);
}

void DistributedNotificationCenter::serve() {
    for (;;) {
        pollfd ready[2] = {{listening_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(ready, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (ready[1].revents != 0) {
            return;
        }
        const int connection = socket::AcceptConnection(listening_, nullptr, nullptr);
        if (connection >= 0) {
            handle(connection);
            ::close(connection);
        }
    }
}

void DistributedNotificationCenter::handle(int connection) {
    std::error_code failed;
    const auto peer = process::SocketPeer(connection, failed);
    if (failed || !allowed_ || !allowed_(peer.uid)) {
        return;
    }
    unsigned char header[4];
    if (!ReadAll(connection, reinterpret_cast<char*>(header), sizeof header, readLimit_)) {
        return;
    }
    const std::size_t size = (std::size_t{header[0]} << 24) | (std::size_t{header[1]} << 16) |
                             (std::size_t{header[2]} << 8) | std::size_t{header[3]};
    if (size == 0 || size > kMaxMessage) {
        return;
    }
    std::string bytes(size, '\0');
    if (!ReadAll(connection, bytes.data(), size, readLimit_)) {
        return;
    }
    auto notification = decodeNotificationMessage(bytes, peer.uid);
    if (!notification) {
        return;
    }
    deliveryQueue_->async([observers = observers_, lock = observersMutex_, notification = std::move(*notification)] {
        std::vector<Handler> handlers;
        {
            std::lock_guard guard(*lock);
            for (const auto& [id, observer] : *observers) {
                if (observer.name == notification.name && observer.object == notification.object) {
                    handlers.push_back(observer.handler);
                }
            }
        }
        for (const auto& handler : handlers) {
            handler(notification);
        }
    });
}

std::error_code postDistributedNotification(const std::filesystem::path& socketPath, const std::string& name,
                                            const std::string& object,
                                            const std::optional<plist::PropertyValue>& userInfo) {
    const auto bytes = encodeNotificationMessage(name, object, userInfo);
    const auto address = Address(socketPath);
    if (!bytes || !address || bytes->size() > DistributedNotificationCenter::kMaxMessage) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    const int fd = socket::OpenStreamSocket(false);
    if (fd < 0) {
        return LastError();
    }
    std::error_code failed;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        failed = LastError();
    } else {
        const std::size_t size = bytes->size();
        std::string frame = {static_cast<char>(size >> 24), static_cast<char>(size >> 16), static_cast<char>(size >> 8),
                             static_cast<char>(size)};
        frame += *bytes;
        for (std::size_t sent = 0; sent < frame.size() && !failed;) {
            const ssize_t n = socket::SendNoSignal(fd, frame.data() + sent, frame.size() - sent, 0);
            if (n < 0 && errno != EINTR) {
                failed = LastError();
            } else if (n > 0) {
                sent += static_cast<std::size_t>(n);
            }
        }
        // Wait for the center to close its end, so a post has been read when this returns.
        char ignored;
        ::shutdown(fd, SHUT_WR);
        while (!failed && ::read(fd, &ignored, 1) < 0 && errno == EINTR) {
        }
    }
    ::close(fd);
    return failed;
}

}  // namespace platform::notify

// The event queue over epoll: each registration is an epoll interest in readability and
// hang-up, level-triggered, whose data word carries the descriptor number; the user-data
// pointers live in a map beside it, so a wait can hand back both and notice a number that
// no registration owns any more.
#include "platform/eventqueue/EventQueue.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>

namespace platform::eventqueue {
namespace {

std::error_code lastError() {
    return {errno, std::generic_category()};
}

}  // namespace

std::unique_ptr<EventQueue> EventQueue::create(std::error_code& ec) {
    const int fd = epoll_create1(EPOLL_CLOEXEC);
    if (fd < 0) {
        ec = lastError();
        return nullptr;
    }
    ec.clear();
    return std::unique_ptr<EventQueue>(new EventQueue(fd));
}

EventQueue::EventQueue(int fd) : m_fd(fd) {}

EventQueue::~EventQueue() {
    close(m_fd);
}

bool EventQueue::addReadSource(int fd, void* userData, std::error_code& ec) {
    // The descriptor number travels with the pointer so the event can name both.
    epoll_event interest{};
    interest.events = EPOLLIN | EPOLLRDHUP;
    interest.data.u64 = static_cast<std::uint64_t>(static_cast<std::uint32_t>(fd));
    if (epoll_ctl(m_fd, EPOLL_CTL_ADD, fd, &interest) != 0) {
        ec = lastError();
        return false;
    }
    if (!m_userData.emplace(fd, userData).second) {
        // Cannot happen while the kernel refuses duplicates; keep the two views in step anyway.
        m_userData[fd] = userData;
    }
    ec.clear();
    return true;
}

bool EventQueue::removeSource(int fd) {
    const bool known = m_userData.erase(fd) > 0;
    const bool removed = epoll_ctl(m_fd, EPOLL_CTL_DEL, fd, nullptr) == 0;
    return known && removed;
}

bool EventQueue::waitOne(Event& event, std::error_code& ec, int timeoutMs) {
    epoll_event ready{};
    const int count = epoll_wait(m_fd, &ready, 1, timeoutMs);
    if (count < 0) {
        ec = lastError();
        return false;
    }
    ec.clear();
    if (count == 0) {
        return false;
    }
    const int ident = static_cast<int>(ready.data.u64);
    const auto found = m_userData.find(ident);
    if (found == m_userData.end() || fcntl(ident, F_GETFD) < 0) {
        // A number closed while still watched: the kernel reports the open file it leaves
        // behind (a duplicate elsewhere keeps it alive), and nothing here owns that number.
        ec = std::make_error_code(std::errc::bad_file_descriptor);
        return false;
    }
    event.ident = ident;
    event.userData = found->second;
    event.endOfFile = (ready.events & (EPOLLHUP | EPOLLRDHUP)) != 0;
    event.error = (ready.events & EPOLLERR) != 0;
    return true;
}

}  // namespace platform::eventqueue

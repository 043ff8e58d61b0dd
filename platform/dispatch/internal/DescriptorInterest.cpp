/*
 * Turns the sources armed on a descriptor into one epoll registration and routes its events back
 * to them. arm() and remove() change the waiter list, and updateLocked() then derives the event
 * mask from the waiters still armed. When an event comes, dispatch() disarms the waiters it
 * concerns, registers the rest again and only then, with the lock released, tells the sources.
 */
#include "platform/dispatch/internal/DescriptorInterest.h"

#include <sys/epoll.h>

#include <algorithm>
#include <cerrno>

#include "platform/dispatch/DescriptorSource.h"

namespace platform::dispatch {

namespace {

constexpr std::uint32_t kReadEvents = EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR;
constexpr std::uint32_t kWriteEvents = EPOLLOUT | EPOLLHUP | EPOLLERR;

// The generation fills the upper half, so generation 3 on descriptor 7 gives 0x300000007. The cast
// to 32 bits keeps a negative fd from spreading its sign into the generation.
std::uint64_t tagOf(int fd, std::uint32_t generation) {
    return (static_cast<std::uint64_t>(generation) << 32) | static_cast<std::uint32_t>(fd);
}

}  // namespace

bool DescriptorInterest::arm(const std::shared_ptr<DescriptorSource>& source, int fd, Direction direction) {
    std::lock_guard guard(mutex_);
    Registration& registration = registrations_[fd];
    if (registration.generation == 0) {
        registration.generation = nextGeneration_++;
        // Zero marks an entry that has no generation yet, and isDescriptorTag() needs a nonzero
        // upper half, so the counter skips it when it wraps.
        if (nextGeneration_ == 0)
            nextGeneration_ = 1;
    }
    auto it = std::find_if(registration.waiters.begin(), registration.waiters.end(),
                           [&](const Waiter& waiter) { return waiter.key == source.get(); });
    if (it == registration.waiters.end()) {
        registration.waiters.push_back(Waiter{source.get(), source, direction, true});
    } else {
        it->armed = true;
    }
    return !updateLocked(fd, registration, false);
}

void DescriptorInterest::remove(const DescriptorSource* source, int fd) {
    std::lock_guard guard(mutex_);
    auto found = registrations_.find(fd);
    if (found == registrations_.end())
        return;
    Registration& registration = found->second;
    std::erase_if(registration.waiters, [&](const Waiter& waiter) { return waiter.key == source; });
    if (!registration.waiters.empty()) {
        updateLocked(fd, registration, false);
        return;
    }
    if (registration.inEpoll)
        epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    registrations_.erase(found);
}

// Brings the epoll registration in line with the armed waiters. Returns false when the
// descriptor cannot be polled at all.
bool DescriptorInterest::updateLocked(int fd, Registration& registration, bool afterEvent) {
    std::uint32_t events = 0;
    for (const Waiter& waiter : registration.waiters) {
        if (waiter.armed)
            events |= waiter.direction == Direction::Read ? EPOLLIN | EPOLLRDHUP : EPOLLOUT;
    }
    epoll_event event{};
    event.events = events | EPOLLONESHOT;
    event.data.u64 = tagOf(fd, registration.generation);
    if (registration.inEpoll) {
        if (events == 0 && afterEvent)
            return true;  // the one-shot event disabled it already
        // Falls through to an add when this fails, as it does when the descriptor was closed,
        // which takes it out of the epoll set, and its number was opened again.
        if (epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &event) == 0)
            return true;
    } else if (events == 0) {
        return true;
    }
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) == 0) {
        registration.inEpoll = true;
        return true;
    }
    return errno == EEXIST && epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &event) == 0;
}

void DescriptorInterest::dispatch(std::uint64_t tag, std::uint32_t events) {
    int fd = static_cast<int>(tag & 0xffffffffu);
    std::vector<std::shared_ptr<DescriptorSource>> ready;
    {
        std::lock_guard guard(mutex_);
        auto found = registrations_.find(fd);
        if (found == registrations_.end() || tagOf(fd, found->second.generation) != tag)
            return;
        for (Waiter& waiter : found->second.waiters) {
            // Hangup and error are in both masks: EPOLLHUP alone wakes readers and writers,
            // EPOLLIN only readers.
            std::uint32_t wanted = waiter.direction == Direction::Read ? kReadEvents : kWriteEvents;
            if (!waiter.armed || (events & wanted) == 0)
                continue;
            // Cleared before onReady() runs, so a source that arms itself again from there is not
            // undone.
            waiter.armed = false;
            if (auto source = waiter.source.lock())
                ready.push_back(std::move(source));
        }
        updateLocked(fd, found->second, true);  // the one-shot event disabled the others too
    }
    for (const auto& source : ready)
        source->onReady();
}

}  // namespace platform::dispatch

/*
 * Sets up one epoll set over the timers, inotify, signals, an interrupt eventfd and the
 * descriptors of sources, and hands each event to the table it belongs to. The constructor
 * registers the reactor's own descriptors and then gives the worker pool pollOnce() and
 * interrupt() to call. pollOnce() chooses the receiver by the event's tag. start() and shared()
 * make the same instance and differ in how they treat a failure.
 */
#include "platform/dispatch/internal/Reactor.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/Fatal.h"
#include "platform/base/NoDestructor.h"
#include "platform/dispatch/internal/StartFailure.h"
#include "platform/dispatch/internal/WorkerPool.h"

namespace platform::dispatch {

namespace {

// Tags of the reactor's own descriptors; descriptor sources use tags with a generation in the
// upper half (DescriptorInterest).
enum Tag : std::uint64_t { kMonotonicTimers = 1, kWallTimers, kInotify, kSignals, kInterrupt };

// Level-triggered and not one-shot: the registration stays active, and a descriptor left unread is
// reported again by the next wait.
void watchInternal(int epoll, int fd, Tag tag) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = tag;
    if (epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event) != 0)
        throwStartFailure("cannot poll a reactor descriptor");
}

// Made once; a throw while it is made leaves it to the next call.
Reactor& madeReactor() {
    static base::NoDestructor<Reactor> reactor;
    return *reactor;
}

}  // namespace

Reactor::OwnDescriptor::OwnDescriptor(int fd, const char* what) : fd_(fd) {
    if (fd_ < 0)
        throwStartFailure(what);
}

Reactor::OwnDescriptor::~OwnDescriptor() {
    close(fd_);
}

Reactor::Reactor()
    : epoll_(epoll_create1(EPOLL_CLOEXEC), "cannot create the reactor's epoll descriptor"),
      descriptors_(epoll_.get()),
      monotonic_(Deadline::Clock::Monotonic),
      wall_(Deadline::Clock::Wall),
      interrupt_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC), "cannot create the reactor's interrupt descriptor") {
    watchInternal(epoll_.get(), monotonic_.descriptor(), kMonotonicTimers);
    watchInternal(epoll_.get(), wall_.descriptor(), kWallTimers);
    watchInternal(epoll_.get(), inotify_.descriptor(), kInotify);
    watchInternal(epoll_.get(), signals_.descriptor(), kSignals);
    watchInternal(epoll_.get(), interrupt_.get(), kInterrupt);
    // Comes last, since a worker may call pollOnce() as soon as the pool has it, and a throw above
    // must not leave the pool with a pointer to a reactor that was never made.
    WorkerPool::shared().setPoller([this](bool block) { pollOnce(block); }, [this] { interrupt(); });
}

Reactor& Reactor::shared() {
    try {
        return madeReactor();
    } catch (const std::system_error& failure) {
        base::fatalFailure("dispatch", failure.what());
    }
}

std::error_code Reactor::start() {
    try {
        madeReactor();
        return {};
    } catch (const std::system_error& failure) {
        return failure.code();
    }
}

void Reactor::pollOnce(bool block) {
    epoll_event events[64];
    // Takes at most 64 events; others stay ready for the next call. A timeout of -1 waits without
    // limit, 0 returns at once.
    int count = epoll_wait(epoll_.get(), events, 64, block ? -1 : 0);
    if (count < 0) {
        if (errno == EINTR)
            return;
        base::fatalMisuse("dispatch", "the reactor's epoll_wait failed");
    }
    for (int i = 0; i < count; ++i) {
        std::uint64_t tag = events[i].data.u64;
        if (DescriptorInterest::isDescriptorTag(tag)) {
            descriptors_.dispatch(tag, events[i].events);
            continue;
        }
        switch (tag) {
            case kMonotonicTimers:
                monotonic_.fireDue();
                break;
            case kWallTimers:
                wall_.fireDue();
                break;
            case kInotify:
                inotify_.readEvents();
                break;
            case kSignals:
                signals_.readSignals();
                break;
            case kInterrupt: {
                // The read sets the eventfd's counter back to zero; without it every later wait
                // would return at once.
                std::uint64_t count = 0;
                (void)!read(interrupt_.get(), &count, sizeof count);
                break;
            }
            default:
                break;
        }
    }
}

void Reactor::interrupt() {
    std::uint64_t one = 1;
    (void)!write(interrupt_.get(), &one, sizeof one);
}

}  // namespace platform::dispatch

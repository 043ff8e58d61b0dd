/*
 * Gathers timers, file changes, signals and descriptor readiness in one epoll set and passes each
 * event to the table that owns it. Construction registers the internal descriptors and then gives
 * the worker pool two callbacks, one to poll and one to interrupt a poll. Each event carries a
 * 64-bit tag, by which pollOnce picks the table.
 */
#include "platform/dispatch/Reactor.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

#include "platform/dispatch/Fatal.h"
#include "platform/dispatch/NoDestructor.h"
#include "platform/dispatch/WorkerPool.h"

namespace platform::dispatch {

namespace {

// Tags of the reactor's own descriptors; descriptor sources use tags with a generation in the
// upper half (DescriptorInterest).
enum Tag : std::uint64_t { kMonotonicTimers = 1, kWallTimers, kInotify, kSignals, kInterrupt };

void watchInternal(int epoll, int fd, Tag tag) {
  epoll_event event{};
  // Level-triggered: a descriptor that is still readable is reported again by the next epoll_wait.
  event.events = EPOLLIN;
  event.data.u64 = tag;
  if (epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event) != 0)
    fatalMisuse("cannot poll a reactor descriptor");
}

}  // namespace

Reactor::Reactor()
    : epoll_(epoll_create1(EPOLL_CLOEXEC)),
      descriptors_(epoll_),
      monotonic_(Deadline::Clock::Monotonic),
      wall_(Deadline::Clock::Wall),
      interrupt_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (epoll_ < 0) fatalMisuse("cannot create the reactor's epoll descriptor");
  if (interrupt_ < 0) fatalMisuse("cannot create the reactor's interrupt descriptor");
  watchInternal(epoll_, monotonic_.descriptor(), kMonotonicTimers);
  watchInternal(epoll_, wall_.descriptor(), kWallTimers);
  watchInternal(epoll_, inotify_.descriptor(), kInotify);
  watchInternal(epoll_, signals_.descriptor(), kSignals);
  watchInternal(epoll_, interrupt_, kInterrupt);
  // Handed over last, so no poll from the pool can start before the descriptors above are
  // registered.
  WorkerPool::shared().setPoller([this](bool block) { pollOnce(block); }, [this] { interrupt(); });
}

Reactor& Reactor::shared() {
  static NoDestructor<Reactor> reactor;
  return *reactor;
}

void Reactor::pollOnce(bool block) {
  epoll_event events[64];
  // A timeout of -1 sleeps until an event comes; 0 only collects what is ready.
  int count = epoll_wait(epoll_, events, 64, block ? -1 : 0);
  if (count < 0) {
    // A signal handler cut the wait short; nothing was collected, so the caller simply polls again
    // when it wants to.
    if (errno == EINTR) return;
    fatalMisuse("the reactor's epoll_wait failed");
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
        // Reading resets the eventfd counter, so three interrupts before this point are cleared by
        // one read. Left unread, it would make every later blocking poll return at once.
        std::uint64_t count = 0;
        (void)!read(interrupt_, &count, sizeof count);
        break;
      }
      default:
        break;
    }
  }
}

void Reactor::interrupt() {
  std::uint64_t one = 1;
  (void)!write(interrupt_, &one, sizeof one);
}

}  // namespace platform::dispatch

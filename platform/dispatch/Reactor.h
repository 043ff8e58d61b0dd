#pragma once
// The one thread that waits for every kernel event the sources need: descriptor readiness
// (epoll), timers (timerfd), file changes (inotify) and signals (signalfd).
//
// The reactor only notices events; it hands each to its source, which posts the handler to its
// queue, so a slow handler never delays another source's event. Each kind of registration lives
// in its own table (DescriptorInterest, TimerHeap, InotifyWatches, SignalDescriptor) whose
// descriptor the reactor polls.
//
// Lifetime: Reactor::shared() starts it on first use; it runs until the process ends.

#include <memory>

#include "platform/dispatch/DescriptorInterest.h"
#include "platform/dispatch/InotifyWatches.h"
#include "platform/dispatch/SignalDescriptor.h"
#include "platform/dispatch/TimerHeap.h"

namespace platform::dispatch {

class Reactor {
 public:
  Reactor();
  Reactor(const Reactor&) = delete;
  Reactor& operator=(const Reactor&) = delete;
  ~Reactor() = delete;  // lives until the process ends

  static Reactor& shared();

  DescriptorInterest& descriptors() { return descriptors_; }
  TimerHeap& timers(Deadline::Clock clock) { return clock == Deadline::Clock::Monotonic ? monotonic_ : wall_; }
  InotifyWatches& inotify() { return inotify_; }
  SignalDescriptor& signals() { return signals_; }

 private:
  void run();

  const int epoll_;
  DescriptorInterest descriptors_;
  TimerHeap monotonic_;
  TimerHeap wall_;
  InotifyWatches inotify_;
  SignalDescriptor signals_;
};

}  // namespace platform::dispatch

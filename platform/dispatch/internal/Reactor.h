#pragma once
// The wait for every kernel event the sources need: descriptor readiness (epoll), timers
// (timerfd), file changes (inotify) and signals (signalfd), in one epoll set.
//
// The reactor only notices events; it hands each to its source, which posts the handler to its
// queue. It is the shared worker pool's poller: one worker at a time waits in pollOnce, and
// once events came it runs the first handler itself and then waits again; the pool hands the
// wait to another worker if that handler takes long (WorkerPool). Each kind of registration lives
// in its own table (DescriptorInterest, TimerHeap, InotifyWatches, SignalDescriptor) whose
// descriptor is polled.
//
// Lifetime: Reactor::shared() makes it on first use; it lives until the process ends. When its
// descriptors cannot be made (the descriptor limit), shared() ends the process, and start()
// answers the error instead, for a program that asks first (startSources, Source.h); a later
// call tries again.

#include <memory>
#include <system_error>

#include "platform/dispatch/internal/DescriptorInterest.h"
#include "platform/dispatch/internal/InotifyWatches.h"
#include "platform/dispatch/internal/SignalDescriptor.h"
#include "platform/dispatch/internal/TimerHeap.h"

namespace platform::dispatch {

class Reactor {
public:
    Reactor();
    Reactor(const Reactor&) = delete;
    Reactor& operator=(const Reactor&) = delete;
    ~Reactor() = delete;  // lives until the process ends

    static Reactor& shared();
    // Makes the shared reactor now if it does not exist yet; the error when it cannot be made.
    static std::error_code start();

    DescriptorInterest& descriptors() { return descriptors_; }
    TimerHeap& timers(Deadline::Clock clock) { return clock == Deadline::Clock::Monotonic ? monotonic_ : wall_; }
    InotifyWatches& inotify() { return inotify_; }
    SignalDescriptor& signals() { return signals_; }

private:
    // One wait for events (or, without `block`, a look at those that are there), each delivered
    // to its source.
    void pollOnce(bool block);
    // Makes a wait in progress (or the next one) return.
    void interrupt();

    // One of the reactor's own descriptors, or the start failure of `what`; closed only when
    // making the reactor fails after it (the reactor is never destroyed).
    class OwnDescriptor {
    public:
        OwnDescriptor(int fd, const char* what);
        OwnDescriptor(const OwnDescriptor&) = delete;
        OwnDescriptor& operator=(const OwnDescriptor&) = delete;
        ~OwnDescriptor();
        int get() const { return fd_; }

    private:
        const int fd_;
    };

    const OwnDescriptor epoll_;
    DescriptorInterest descriptors_;
    TimerHeap monotonic_;
    TimerHeap wall_;
    InotifyWatches inotify_;
    SignalDescriptor signals_;
    const OwnDescriptor interrupt_;  // an eventfd, written to end a wait early
};

}  // namespace platform::dispatch

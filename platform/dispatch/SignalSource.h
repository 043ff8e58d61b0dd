#pragma once
// A source that fires when the process receives a signal, so that a signal is handled as
// ordinary work on a queue instead of inside a signal handler.
//
// Making the source blocks the signal in the calling thread; make signal sources on the main
// thread before other threads start (the dispatch layer's own threads block every signal).
// data() is the number of arrivals the invocation stands for. Cancelling the source leaves the
// signal blocked.
//
//   auto terminate = SignalSource::create(SIGTERM, mainQueue());
//   terminate->setEventHandler([] { RunLoop::main().stop(); });
//   terminate->resume();
//
// Rules shared by all sources: Source.h.

#include "platform/dispatch/Source.h"

namespace platform::dispatch {

class SignalSource final : public Source {
    struct Key {};

public:
    // Null for a signal that cannot be taken (SIGKILL, SIGSTOP, out of range).
    static std::shared_ptr<SignalSource> create(int signalNumber, std::shared_ptr<Queue> queue);

    SignalSource(Key, int signalNumber, std::shared_ptr<Queue> queue);
    ~SignalSource() override;

    int signalNumber() const { return signalNumber_; }

    // Signal table: the signal arrived.
    void onSignal() { signal(1, Merge::Add); }

private:
    void unwatch() override REQUIRES(lock());

    const int signalNumber_;
};

}  // namespace platform::dispatch

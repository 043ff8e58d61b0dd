#pragma once
// SIGINT and SIGTERM end zuvand's run: each arrival is taken by a signal source on the main
// queue, whose handler stops the main run loop as ordinary work on the main thread. No code runs
// in signal context, and the stop reaches the main thread whichever thread the kernel picked.
//
//   auto stopSignals = zuvand::SetSignalHandlers();   // first thing in main, before any thread
//   ...
//   platform::runloop::RunLoop::main().run();          // returns after SIGINT or SIGTERM
//
// Making the sources blocks both signals in the calling thread, and threads started later
// inherit that. The object owns the sources; they are cancelled when it goes. Main thread only.

#include <memory>
#include <vector>

#include "platform/dispatch/SignalSource.h"

namespace zuvand {

class StopSignals {
public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    std::vector<std::shared_ptr<platform::dispatch::SignalSource>> m_sources;
};

std::unique_ptr<StopSignals> SetSignalHandlers();

// Stops the main run loop; runs on the main thread for each stop signal.
void SignalCallbackHandler(int signalNumber);

}  // namespace zuvand

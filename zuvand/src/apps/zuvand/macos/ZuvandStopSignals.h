#pragma once
// SIGINT and SIGTERM end zuvand's run: each arrival is taken by a signal source on a queue of the
// signals' own, never by code in signal context. Its handler first runs the owner's `onStop`
// (zuvand ends the connection start in progress with it: the main thread may be blocked there,
// not in its run loop), then stops the main run loop, which ends the next run if none is in
// progress. The stop reaches the main thread whichever thread the kernel picked.
//
//   std::error_code error;
//   auto stopSignals = zuvand::SetSignalHandlers(onStop, error);   // first thing in main
//   if (!stopSignals) ...                                          // error: what failed
//   platform::runloop::RunLoop::main().run();                      // returns after SIGINT or SIGTERM
//
// Making the sources blocks both signals in the calling thread, and threads started later
// inherit that. The object owns the sources; they are cancelled when it goes. Made and destroyed
// on the main thread; Arrived may be asked from any thread.

#include <atomic>
#include <functional>
#include <memory>
#include <system_error>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/dispatch/SignalSource.h"

namespace zuvand {

class StopSignals {
public:
    // Use SetSignalHandlers, which reports a failure.
    explicit StopSignals(std::function<void()> onStop);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // A stop signal has come.
    bool Arrived() const { return m_arrived->load(); }

private:
    friend std::unique_ptr<StopSignals> SetSignalHandlers(std::function<void()> onStop, std::error_code& error);

    std::shared_ptr<std::atomic<bool>> m_arrived = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<platform::dispatch::Queue> m_queue;
    std::vector<std::shared_ptr<platform::dispatch::SignalSource>> m_sources;
};

// Null, with the reason in `error`, when the signals cannot be taken (the process is at its
// descriptor limit before the sources' descriptors exist).
std::unique_ptr<StopSignals> SetSignalHandlers(std::function<void()> onStop, std::error_code& error);

// Stops the main run loop; runs for each stop signal, after the owner's onStop.
void SignalCallbackHandler(int signalNumber);

}  // namespace zuvand

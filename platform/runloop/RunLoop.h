#pragma once
// The main thread's run loop: it runs the main queue's items (and so every handler of a source
// made on the main queue) until it is stopped.
//
//   auto terminate = platform::dispatch::SignalSource::create(SIGTERM,
//   platform::dispatch::mainQueue()); terminate->setEventHandler([] {
//   platform::runloop::RunLoop::main().stop(); }); terminate->resume();
//   platform::runloop::RunLoop::main().run();  // returns after the stop
//
// run() belongs to the main thread; stop() and performOnMain() may be called from any thread.
// A stop made while no run is in progress ends the next run once it has run what was pending,
// so a stop is never lost to a race with the start of run().

#include <functional>
#include <mutex>

#include "platform/base/NoDestructor.h"

namespace platform::runloop {

class RunLoop {
public:
    static RunLoop& main();

    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // Runs main-queue items, waiting for new ones, until stop() is called.
    void run();
    void stop();
    bool isRunning() const;

    // Runs work on the thread of run(), after what is queued already.
    void performOnMain(std::function<void()> work);

private:
    friend class base::NoDestructor<RunLoop>;
    RunLoop() = default;
    bool takeStop();

    mutable std::mutex m_mutex;
    bool m_stopRequested = false;
    bool m_running = false;
};

}  // namespace platform::runloop

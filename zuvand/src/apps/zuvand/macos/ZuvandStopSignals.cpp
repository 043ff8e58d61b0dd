#include "src/apps/zuvand/macos/ZuvandStopSignals.h"

#include <csignal>

#include "platform/dispatch/Source.h"
#include "platform/runloop/RunLoop.h"

namespace zuvand {

StopSignals::StopSignals(std::function<void()> onStop)
    : m_queue(platform::dispatch::makeSerialQueue("zuvand.stop-signals")) {
    for (const int signalNumber : {SIGINT, SIGTERM}) {
        auto source = platform::dispatch::SignalSource::create(signalNumber, m_queue);
        if (!source)
            continue;
        source->setEventHandler([signalNumber, onStop, arrived = m_arrived] {
            arrived->store(true);
            if (onStop)
                onStop();
            SignalCallbackHandler(signalNumber);
        });
        source->resume();
        m_sources.push_back(std::move(source));
    }
}

StopSignals::~StopSignals() {
    for (const auto& source : m_sources)
        source->cancel();
}

std::unique_ptr<StopSignals> SetSignalHandlers(std::function<void()> onStop, std::error_code& error) {
    // Every source waits through descriptors of the dispatch layer's own; made here, a process
    // at its descriptor limit learns it as an error rather than an abort.
    error = platform::dispatch::startSources();
    if (error)
        return nullptr;
    auto stopSignals = std::make_unique<StopSignals>(std::move(onStop));
    if (stopSignals->m_sources.size() != 2) {
        error = std::make_error_code(std::errc::invalid_argument);
        return nullptr;
    }
    return stopSignals;
}

void SignalCallbackHandler(int) {
    platform::runloop::RunLoop::main().stop();
}

}  // namespace zuvand

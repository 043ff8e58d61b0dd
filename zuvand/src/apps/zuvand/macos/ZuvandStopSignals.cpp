#include "src/apps/zuvand/macos/ZuvandStopSignals.h"

#include <csignal>

#include "platform/dispatch/MainQueue.h"
#include "platform/runloop/RunLoop.h"

namespace zuvand {

StopSignals::StopSignals() {
    for (const int signalNumber : {SIGINT, SIGTERM}) {
        auto source = platform::dispatch::SignalSource::create(signalNumber, platform::dispatch::mainQueue());
        if (!source)
            continue;
        source->setEventHandler([signalNumber] { SignalCallbackHandler(signalNumber); });
        source->resume();
        m_sources.push_back(std::move(source));
    }
}

StopSignals::~StopSignals() {
    for (const auto& source : m_sources)
        source->cancel();
}

std::unique_ptr<StopSignals> SetSignalHandlers() {
    return std::make_unique<StopSignals>();
}

void SignalCallbackHandler(int) {
    platform::runloop::RunLoop::main().stop();
}

}  // namespace zuvand

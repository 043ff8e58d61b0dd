/*
 * Ties a source to its entry in the reactor's signal table: create adds the entry, and cancelling
 * or destroying the source removes it.
 */
#include "platform/dispatch/SignalSource.h"

#include "platform/dispatch/internal/Reactor.h"

namespace platform::dispatch {

std::shared_ptr<SignalSource> SignalSource::create(int signalNumber, std::shared_ptr<Queue> queue) {
    if (!queue)
        return nullptr;
    auto source = std::make_shared<SignalSource>(Key{}, signalNumber, std::move(queue));
    if (!Reactor::shared().signals().add(source, signalNumber))
        return nullptr;
    return source;
}

SignalSource::SignalSource(Key, int signalNumber, std::shared_ptr<Queue> queue)
    : Source(std::move(queue)), signalNumber_(signalNumber) {}

SignalSource::~SignalSource() {
    // A cancelled source was already removed by unwatch, so remove is called a second time here
    // and has to accept that.
    Reactor::shared().signals().remove(this, signalNumber_);
}

void SignalSource::unwatch() {
    Reactor::shared().signals().remove(this, signalNumber_);
}

}  // namespace platform::dispatch

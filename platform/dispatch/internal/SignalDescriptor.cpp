/*
 * Receives signals through one signalfd and passes each to the sources registered for its number.
 * add() blocks the signal, lists the source and widens the descriptor's mask; remove() narrows the
 * mask once a number has no sources left. readSignals() collects the sources of the arrived
 * signals under the lock and calls onSignal() after releasing it.
 */
#include "platform/dispatch/internal/SignalDescriptor.h"

#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>

#include "platform/dispatch/SignalSource.h"
#include "platform/dispatch/internal/StartFailure.h"

namespace platform::dispatch {

namespace {

int createSignalDescriptor() {
    sigset_t none;
    sigemptyset(&none);
    return signalfd(-1, &none, SFD_NONBLOCK | SFD_CLOEXEC);
}

}  // namespace

SignalDescriptor::SignalDescriptor() : signalfd_(createSignalDescriptor()) {
    if (signalfd_ < 0)
        throwStartFailure("cannot create a signalfd");
}

SignalDescriptor::~SignalDescriptor() {
    close(signalfd_);
}

bool SignalDescriptor::add(const std::shared_ptr<SignalSource>& source, int signalNumber) {
    sigset_t one;
    sigemptyset(&one);
    if (sigaddset(&one, signalNumber) != 0 || signalNumber == SIGKILL || signalNumber == SIGSTOP)
        return false;
    // Blocked before the mask takes it in: a signal that is not blocked gets its ordinary action,
    // which can end the process, instead of waiting for the descriptor.
    pthread_sigmask(SIG_BLOCK, &one, nullptr);
    std::lock_guard guard(mutex_);
    waiters_[signalNumber].push_back(Waiter{source.get(), source});
    updateMaskLocked();
    return true;
}

void SignalDescriptor::remove(const SignalSource* source, int signalNumber) {
    std::lock_guard guard(mutex_);
    auto found = waiters_.find(signalNumber);
    if (found == waiters_.end())
        return;
    std::erase_if(found->second, [&](const Waiter& waiter) { return waiter.key == source; });
    if (!found->second.empty())
        return;
    // The signal stays blocked: unblocking it now could end the process on a late arrival.
    waiters_.erase(found);
    updateMaskLocked();
}

void SignalDescriptor::updateMaskLocked() {
    sigset_t mask;
    sigemptyset(&mask);
    for (const auto& [signalNumber, unused] : waiters_)
        sigaddset(&mask, signalNumber);
    // Passing the existing descriptor replaces its whole mask, so the set is built anew from the
    // table each time.
    signalfd(signalfd_, &mask, 0);
}

void SignalDescriptor::readSignals() {
    std::vector<std::shared_ptr<SignalSource>> arrived;
    signalfd_siginfo info[16];
    for (;;) {
        // Read under the lock that guards mask updates: both act on the one descriptor.
        std::lock_guard guard(mutex_);
        ssize_t length = read(signalfd_, info, sizeof info);
        // The descriptor does not block, so the read fails once no signal is pending, which ends
        // the loop.
        if (length <= 0)
            break;
        for (std::size_t i = 0; i < static_cast<std::size_t>(length) / sizeof(signalfd_siginfo); ++i) {
            auto found = waiters_.find(static_cast<int>(info[i].ssi_signo));
            if (found == waiters_.end())
                continue;
            for (const Waiter& waiter : found->second) {
                if (auto source = waiter.source.lock())
                    arrived.push_back(std::move(source));
            }
        }
    }
    for (const auto& source : arrived)
        source->onSignal();
}

}  // namespace platform::dispatch

#pragma once
// The signals that signal sources wait for, read from one signalfd.
//
// A signal is taken through the descriptor only while it is blocked in every thread: add()
// blocks it in the calling thread, and the dispatch layer's own threads block every signal from
// the start. Signal sources should therefore be made on the main thread before it starts other
// threads; a thread that leaves the signal unblocked may still receive it the ordinary way.
//
// Thread safety: add and remove may be called from any thread.

#include <csignal>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace platform::dispatch {

class SignalSource;

class SignalDescriptor {
public:
    SignalDescriptor();
    SignalDescriptor(const SignalDescriptor&) = delete;
    SignalDescriptor& operator=(const SignalDescriptor&) = delete;
    ~SignalDescriptor();

    int descriptor() const { return signalfd_; }

    // Returns false for a signal number that cannot be taken this way.
    bool add(const std::shared_ptr<SignalSource>& source, int signalNumber);
    void remove(const SignalSource* source, int signalNumber);

    // Reactor thread: the signalfd is readable.
    void readSignals();

private:
    struct Waiter {
        const SignalSource* key;
        std::weak_ptr<SignalSource> source;
    };

    void updateMaskLocked();

    const int signalfd_;
    std::mutex mutex_;
    std::unordered_map<int, std::vector<Waiter>> waiters_;
};

}  // namespace platform::dispatch

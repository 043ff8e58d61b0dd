#pragma once
// A source that fires when a descriptor is readable or writable.
//
// Readiness is a level: while the source is suspended or its handler runs nothing is queued,
// and when it can deliver again it looks at the descriptor anew. End of file and hang-up count
// as readable (and as writable, so a writer learns of the failure from its next write). The
// handler should read or write until the call would block; if it leaves data behind, the
// source fires again. data() is the number of bytes waiting to be read when the handler first
// asks (read sources, when the descriptor tells; 0 otherwise) or 1 (write sources).
//
//   auto readable = DescriptorSource::createRead(socket, queue);
//   readable->setEventHandler([&] { drain(socket); });
//   readable->resume();
//
// The descriptor stays the owner's: cancel the source, and close the descriptor in (or after)
// the cancel handler. Regular files cannot be polled and are always ready. Rules shared by all
// sources: Source.h.

#include <memory>

#include "platform/dispatch/Source.h"
#include "platform/dispatch/internal/DescriptorInterest.h"

namespace platform::dispatch {

class DescriptorSource final : public Source {
    struct Key {};

public:
    // Null when fd is not an open descriptor.
    static std::shared_ptr<DescriptorSource> createRead(int fd, std::shared_ptr<Queue> queue);
    static std::shared_ptr<DescriptorSource> createWrite(int fd, std::shared_ptr<Queue> queue);

    DescriptorSource(Key, int fd, DescriptorInterest::Direction direction, std::shared_ptr<Queue> queue);
    ~DescriptorSource() override;

    int descriptor() const { return fd_; }

    // Reactor: the awaited readiness came.
    void onReady() { signal(1, Merge::Or); }

private:
    static std::shared_ptr<DescriptorSource> create(int fd, DescriptorInterest::Direction direction,
                                                    std::shared_ptr<Queue> queue);
    bool watch() override REQUIRES(lock());
    bool rechecksOnResume() const override REQUIRES(lock()) { return true; }
    std::uintptr_t dataForInvocation(std::uintptr_t merged) override REQUIRES(lock());
    std::uintptr_t measureData() const override;
    void unwatch() override REQUIRES(lock());

    const int fd_;
    const DescriptorInterest::Direction direction_;
};

}  // namespace platform::dispatch

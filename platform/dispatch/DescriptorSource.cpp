/*
 * Connects a source to the shared reactor: watch arms the descriptor for one direction, and
 * unwatch and the destructor remove it again. The reactor reports readiness through onReady.
 */
#include "platform/dispatch/DescriptorSource.h"

#include <fcntl.h>
#include <sys/ioctl.h>

#include "platform/dispatch/internal/Reactor.h"

namespace platform::dispatch {

std::shared_ptr<DescriptorSource> DescriptorSource::createRead(int fd, std::shared_ptr<Queue> queue) {
    return create(fd, DescriptorInterest::Direction::Read, std::move(queue));
}

std::shared_ptr<DescriptorSource> DescriptorSource::createWrite(int fd, std::shared_ptr<Queue> queue) {
    return create(fd, DescriptorInterest::Direction::Write, std::move(queue));
}

std::shared_ptr<DescriptorSource> DescriptorSource::create(int fd, DescriptorInterest::Direction direction,
                                                           std::shared_ptr<Queue> queue) {
    // F_GETFD changes nothing and fails for a number that is not an open descriptor, so a stale fd
    // is refused here and not when the source is armed.
    if (fd < 0 || fcntl(fd, F_GETFD) < 0 || !queue)
        return nullptr;
    return std::make_shared<DescriptorSource>(Key{}, fd, direction, std::move(queue));
}

DescriptorSource::DescriptorSource(Key, int fd, DescriptorInterest::Direction direction, std::shared_ptr<Queue> queue)
    : Source(std::move(queue)), fd_(fd), direction_(direction) {}

DescriptorSource::~DescriptorSource() {
    // Passes the plain pointer, because shared_from_this no longer works during destruction.
    Reactor::shared().descriptors().remove(this, fd_);
}

bool DescriptorSource::watch() {
    return Reactor::shared().descriptors().arm(std::static_pointer_cast<DescriptorSource>(shared_from_this()), fd_,
                                               direction_);
}

// Asking the descriptor is a system call, made only for a handler that wants to know.
std::uintptr_t DescriptorSource::dataForInvocation(std::uintptr_t merged) {
    // A write source passes on the merged 1; a read source answers a marker, and measureData
    // supplies the number.
    return direction_ == DescriptorInterest::Direction::Write ? merged : kMeasuredOnDemand;
}

std::uintptr_t DescriptorSource::measureData() const {
    int waiting = 0;
    // Not every descriptor can tell its byte count; 0 then means unknown, not end of file.
    if (ioctl(fd_, FIONREAD, &waiting) != 0 || waiting < 0)
        return 0;
    return static_cast<std::uintptr_t>(waiting);
}

void DescriptorSource::unwatch() {
    Reactor::shared().descriptors().remove(this, fd_);
}

}  // namespace platform::dispatch

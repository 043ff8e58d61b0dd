#pragma once
// Which read and write sources wait on which descriptor, kept as one epoll registration per
// descriptor (epoll takes a descriptor only once, and a socket often has both a read and a
// write source).
//
// Registrations are one-shot: a source asks for its next event with arm(), and the reactor
// disarms it when the event comes, so a source that is suspended or busy costs nothing and a
// level that stays ready is reported again only when the source asks. Each registration carries
// a generation, so an event of a descriptor number that was reused reaches no stale source.
//
// Thread safety: arm, disarm and remove may be called from any thread (sources call them under
// their own lock; this table never calls a source under its lock).

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace platform::dispatch {

class DescriptorSource;

class DescriptorInterest {
public:
    enum class Direction { Read, Write };

    explicit DescriptorInterest(int epoll) : epoll_(epoll) {}

    // Asks for the next event of the source. Returns true when the descriptor cannot be polled
    // (a regular file), which counts as always ready.
    bool arm(const std::shared_ptr<DescriptorSource>& source, int fd, Direction direction);
    void remove(const DescriptorSource* source, int fd);

    // Reactor thread: an epoll event with this registration tag and these events.
    void dispatch(std::uint64_t tag, std::uint32_t events);

    static bool isDescriptorTag(std::uint64_t tag) { return (tag >> 32) != 0; }

private:
    struct Waiter {
        const DescriptorSource* key;
        std::weak_ptr<DescriptorSource> source;
        Direction direction;
        bool armed;
    };
    struct Registration {
        std::uint32_t generation = 0;
        bool inEpoll = false;
        std::vector<Waiter> waiters;
    };

    bool updateLocked(int fd, Registration& registration, bool afterEvent);

    const int epoll_;
    std::mutex mutex_;
    std::unordered_map<int, Registration> registrations_;
    std::uint32_t nextGeneration_ = 1;
};

}  // namespace platform::dispatch

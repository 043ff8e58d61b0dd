// A queue of readability events over a set of descriptors, in the shape the client services
// daemon's kqueue loop expects: each descriptor is registered once with a user-data pointer,
// and a wait returns exactly one ready descriptor with that pointer. Readability is
// level-triggered: a descriptor that stays readable is reported again by the next wait. The
// end of the other side (hang-up) and a pending error count as readable, as a kqueue read
// filter reports end of file.
//
//   std::error_code ec;
//   auto queue = EventQueue::create(ec);
//   queue->addReadSource(listenFd, &OnNewClient, ec);
//   EventQueue::Event event;
//   while (queue->waitOne(event, ec)) { ... event.ident, event.userData ... }
//   queue->removeSource(fd);   // always before close(fd)
//
// A descriptor must be removed before it is closed: the kernel keeps reporting a closed number
// for as long as another reference to its open file exists (a duplicate in a child, a copy in
// flight in a socket), which would hand the loop an event for a number it no longer owns.
//
// The queue owns its own kernel descriptor (closed with the object), never the registered ones.
// One thread uses a queue at a time.
#pragma once

#include <memory>
#include <system_error>
#include <unordered_map>

namespace platform::eventqueue {

class EventQueue {
public:
    struct Event {
        int ident = -1;            // the registered descriptor
        void* userData = nullptr;  // the pointer given at registration
        bool endOfFile = false;    // the other side hung up
        bool error = false;        // the descriptor has a pending error
    };

    static std::unique_ptr<EventQueue> create(std::error_code& ec);
    ~EventQueue();
    EventQueue(const EventQueue&) = delete;
    EventQueue& operator=(const EventQueue&) = delete;

    // Watches fd for readability. A descriptor already registered, or one the kernel cannot
    // watch (a regular file, a closed number), fails with the kernel's error.
    bool addReadSource(int fd, void* userData, std::error_code& ec);

    // Stops watching fd; false when it was not registered.
    bool removeSource(int fd);

    // The time-out of a wait that lasts until a descriptor is readable.
    static constexpr int kNoTimeout = -1;

    // Blocks until one registered descriptor is readable (or until timeoutMs passes). False with
    // ec set on failure (EINTR included, for the caller to retry), false with ec clear on a
    // time-out. A descriptor closed before it was removed fails every wait with
    // bad_file_descriptor for as long as its open file lives elsewhere.
    bool waitOne(Event& event, std::error_code& ec, int timeoutMs = kNoTimeout);

    // The kernel descriptor of the queue, for diagnostics.
    int descriptor() const { return m_fd; }

private:
    explicit EventQueue(int fd);

    int m_fd;
    std::unordered_map<int, void*> m_userData;
};

}  // namespace platform::eventqueue

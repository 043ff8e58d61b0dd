#pragma once
// The posts a notification center is reading, side by side: each connection with what has come
// of its message so far and its one deadline, the read limit from its acceptance. A poster that
// sends a byte now and then is closed at its deadline, whatever it sent; the others are read
// meanwhile. Places are bounded per poster uid and in all, with some kept for root's posters
// (platform/peers), so that one user's silent connections take only that user's places.
//
//   PendingPosts posts(limits, 2s, 1 << 20);
//   if (!posts.admit(connection, uid, now)) ...;          // closed unread: its user is at its bound
//   std::vector<pollfd> entries = ...;  posts.watch(entries);
//   poll(...);
//   for (auto& message : posts.readReady(&entries[first])) deliver(message);
//   posts.dropExpired(now);
//
// Owns the descriptors it admits and closes each when its post is whole, broken, oversized or
// late. Not thread-safe: the center's serving thread owns it.
#include <poll.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/peers/PeerBudget.h"

namespace platform::notify {

class PendingPosts {
public:
    using Clock = std::chrono::steady_clock;

    struct Message {
        std::string bytes;  // the message after its length
        std::uint32_t posterUid = 0;
    };

    PendingPosts(peers::PeerBudgetLimits limits, std::chrono::milliseconds readLimit, std::size_t largestMessage);
    ~PendingPosts();
    PendingPosts(const PendingPosts&) = delete;
    PendingPosts& operator=(const PendingPosts&) = delete;

    // Takes the connection (non-blocking) when its poster's user has a place; otherwise closes it
    // and answers false.
    bool admit(int connection, std::uint32_t posterUid, Clock::time_point now);
    // Appends one entry per post being read, in order.
    void watch(std::vector<pollfd>& entries) const;
    // Reads what has come on the ready entries (the ones watch appended, in its order): the
    // messages now whole, their connections closed.
    std::vector<Message> readReady(const pollfd* entries);
    // Closes the posts whose deadline has come.
    void dropExpired(Clock::time_point now);
    std::optional<Clock::time_point> nextDeadline() const;
    std::size_t size() const { return posts_.size(); }

private:
    struct Post {
        int connection;
        std::uint32_t posterUid;
        Clock::time_point deadline;
        std::string received;  // the frame so far: its 4-byte length, then the message
        std::size_t expected;  // frame bytes to have: 4 until the length is in
    };
    enum class Progress { waiting, whole, broken };
    Progress readSome(Post& post) const;
    void close(Post& post);

    peers::PeerBudget budget_;
    const std::chrono::milliseconds readLimit_;
    const std::size_t largestMessage_;
    std::vector<Post> posts_;
};

}  // namespace platform::notify

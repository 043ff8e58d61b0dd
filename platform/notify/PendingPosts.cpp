// A post's frame is read as it comes, in as many reads as the poster makes of it; the length
// read first bounds the rest.
#include "platform/notify/PendingPosts.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform::notify {
namespace {

// Also the mark of a post's first phase: while expected equals this, the length is still being
// read.
constexpr std::size_t kLengthBytes = 4;
constexpr std::size_t kReadChunk = 64 * 1024;

}  // namespace

PendingPosts::PendingPosts(peers::PeerBudgetLimits limits, std::chrono::milliseconds readLimit,
                           std::size_t largestMessage)
    : budget_(limits), readLimit_(readLimit), largestMessage_(largestMessage) {}

// Only the descriptors need closing here; the budget's places end with the budget itself.
PendingPosts::~PendingPosts() {
    for (Post& post : posts_) {
        ::close(post.connection);
    }
}

bool PendingPosts::admit(int connection, std::uint32_t posterUid, Clock::time_point now) {
    const int flags = ::fcntl(connection, F_GETFL);
    if (budget_.admit(posterUid) != peers::PeerBudget::Admission::admitted) {
        ::close(connection);
        return false;
    }
    // The place is already taken here, so a failure has to release it, or the user would have one
    // place fewer from then on. Non-blocking mode matters because readSome reads until nothing is
    // left, and a blocking read would stall all the other posts.
    if (flags < 0 || ::fcntl(connection, F_SETFL, flags | O_NONBLOCK) != 0) {
        budget_.release(posterUid);
        ::close(connection);
        return false;
    }
    // The deadline is set once here and bytes that come later do not move it.
    posts_.push_back(Post{connection, posterUid, now + readLimit_, std::string(), kLengthBytes});
    return true;
}

void PendingPosts::watch(std::vector<pollfd>& entries) const {
    for (const Post& post : posts_) {
        entries.push_back({post.connection, POLLIN, 0});
    }
}

// Entry i is matched to post i by position alone, so no post may be admitted or dropped between
// watch and this call.
std::vector<PendingPosts::Message> PendingPosts::readReady(const pollfd* entries) {
    std::vector<Message> whole;
    std::vector<Post> kept;
    kept.reserve(posts_.size());
    for (std::size_t i = 0; i < posts_.size(); ++i) {
        Post& post = posts_[i];
        // Any event counts, not just POLLIN: a hang-up or error is found by the read, and left
        // unread it would wake poll again at once.
        const Progress progress = entries[i].revents != 0 ? readSome(post) : Progress::waiting;
        if (progress == Progress::waiting) {
            kept.push_back(std::move(post));
            continue;
        }
        if (progress == Progress::whole) {
            whole.push_back(Message{post.received.substr(kLengthBytes), post.posterUid});
        }
        close(post);
    }
    // Finished posts were closed in the loop, because replacing the vector closes no descriptor.
    posts_ = std::move(kept);
    return whole;
}

void PendingPosts::dropExpired(Clock::time_point now) {
    // A deadline equal to now is late. Partitioning keeps the late posts intact behind the others,
    // so their descriptors can still be closed.
    const auto late =
        std::stable_partition(posts_.begin(), posts_.end(), [now](const Post& post) { return post.deadline > now; });
    for (auto it = late; it != posts_.end(); ++it) {
        close(*it);
    }
    posts_.erase(late, posts_.end());
}

std::optional<PendingPosts::Clock::time_point> PendingPosts::nextDeadline() const {
    std::optional<Clock::time_point> next;
    for (const Post& post : posts_) {
        if (!next || post.deadline < *next) {
            next = post.deadline;
        }
    }
    return next;
}

PendingPosts::Progress PendingPosts::readSome(Post& post) const {
    for (;;) {
        // Room for what has come, not for what the length claims.
        const std::size_t have = post.received.size();
        // Never asks past the frame's end. With 100000 bytes still to come, a full first read
        // takes 65536 and the next asks for 34464.
        const std::size_t room = std::min(post.expected - have, kReadChunk);
        post.received.resize(have + room);
        const ssize_t got = ::read(post.connection, post.received.data() + have, room);
        post.received.resize(have + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno == EAGAIN || errno == EWOULDBLOCK ? Progress::waiting : Progress::broken;
        }
        if (got == 0) {
            return Progress::broken;  // the poster left before its message was whole
        }
        if (post.received.size() < post.expected) {
            continue;
        }
        if (post.expected > kLengthBytes) {
            return Progress::whole;
        }
        const auto* length = reinterpret_cast<const unsigned char*>(post.received.data());
        const std::size_t size = (std::size_t{length[0]} << 24) | (std::size_t{length[1]} << 16) |
                                 (std::size_t{length[2]} << 8) | std::size_t{length[3]};
        // Size zero must stop here: expected would stay at 4 and look like a length not yet read.
        if (size == 0 || size > largestMessage_) {
            return Progress::broken;
        }
        // Length bytes 0, 0, 1, 44 give 300, so the frame is whole at 304 bytes.
        post.expected = kLengthBytes + size;
    }
}

void PendingPosts::close(Post& post) {
    ::close(post.connection);
    budget_.release(post.posterUid);
}

}  // namespace platform::notify

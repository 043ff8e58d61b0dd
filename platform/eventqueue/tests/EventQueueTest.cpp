// The event queue over real pipes and socket pairs: readiness with its user data, level
// triggering, hang-up, removal before close, and the registrations it refuses.
#include "platform/eventqueue/EventQueue.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace platform::eventqueue {
namespace {

// Owns both ends of one pipe for the length of a test. A test may close either end early to cause
// a hang-up or a stale number, and the destructor then closes only what is left.
struct Pipe {
    Pipe() { EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0); }
    ~Pipe() {
        CloseRead();
        CloseWrite();
    }
    void CloseRead() { CloseEnd(0); }
    void CloseWrite() { CloseEnd(1); }
    // Marking the end as -1 makes a second close do nothing. Without it the destructor would close
    // the old number again, which by then may belong to another open descriptor.
    void CloseEnd(int end) {
        if (fds[end] >= 0) {
            close(fds[end]);
            fds[end] = -1;
        }
    }
    int read() const { return fds[0]; }
    int write() const { return fds[1]; }
    int fds[2] = {-1, -1};
};

// Bounds each wait: a ready descriptor returns at once, while a check that expects silence takes
// the full 50 ms.
constexpr int kShortWaitMs = 50;

class EventQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::error_code ec;
        queue = EventQueue::create(ec);
        ASSERT_TRUE(queue) << ec.message();
    }

    // waitOne returns false both for a time-out and for a failure; checking ec here leaves a false
    // result to mean only that nothing was ready. A test that expects an error calls waitOne
    // directly.
    bool WaitShort(EventQueue::Event& event) {
        std::error_code ec;
        const bool got = queue->waitOne(event, ec, kShortWaitMs);
        EXPECT_FALSE(ec) << ec.message();
        return got;
    }

    std::unique_ptr<EventQueue> queue;
    // Only the addresses of the tags matter, as distinct user-data pointers; their values are not
    // read.
    int tagA = 0;
    int tagB = 0;
};

TEST_F(EventQueueTest, ReportsTheReadyDescriptorWithItsUserData) {
    Pipe a, b;
    std::error_code ec;
    ASSERT_TRUE(queue->addReadSource(a.read(), &tagA, ec));
    ASSERT_TRUE(queue->addReadSource(b.read(), &tagB, ec));

    EventQueue::Event event;
    EXPECT_FALSE(WaitShort(event)) << "nothing is readable yet";

    // Writing to the pipe registered second shows that the pointer is looked up by the ready
    // descriptor, not by order of registration.
    ASSERT_EQ(::write(b.write(), "x", 1), 1);
    ASSERT_TRUE(WaitShort(event));
    EXPECT_EQ(event.ident, b.read());
    EXPECT_EQ(event.userData, &tagB);
    EXPECT_FALSE(event.endOfFile);
}

TEST_F(EventQueueTest, IsLevelTriggeredUntilTheDataIsRead) {
    Pipe p;
    std::error_code ec;
    ASSERT_TRUE(queue->addReadSource(p.read(), &tagA, ec));
    ASSERT_EQ(::write(p.write(), "x", 1), 1);

    EventQueue::Event event;
    ASSERT_TRUE(WaitShort(event));
    ASSERT_TRUE(WaitShort(event)) << "still readable: reported again";
    char byte;
    ASSERT_EQ(::read(p.read(), &byte, 1), 1);
    // The write end is still open, so the emptied pipe is neither readable nor hung up and the
    // wait times out.
    EXPECT_FALSE(WaitShort(event));
}

TEST_F(EventQueueTest, HangUpCountsAsReadable) {
    Pipe p;
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    std::error_code ec;
    ASSERT_TRUE(queue->addReadSource(p.read(), &tagA, ec));
    ASSERT_TRUE(queue->addReadSource(pair[0], &tagB, ec));

    // Closing the only writer makes the kernel report EPOLLHUP on the read end; a closed socket
    // peer also raises EPOLLRDHUP. waitOne turns either bit into endOfFile.
    p.CloseWrite();
    EventQueue::Event event;
    ASSERT_TRUE(WaitShort(event));
    EXPECT_EQ(event.userData, &tagA);
    EXPECT_TRUE(event.endOfFile);
    // A hang-up stays ready like unread data, so with the pipe still registered the next wait
    // could return tagA again instead of the socket's tagB.
    ASSERT_TRUE(queue->removeSource(p.read()));

    close(pair[1]);
    ASSERT_TRUE(WaitShort(event));
    EXPECT_EQ(event.userData, &tagB);
    EXPECT_TRUE(event.endOfFile);
    queue->removeSource(pair[0]);
    close(pair[0]);
}

// The reason removal must come before close: a duplicate keeps the open file alive, and the
// kernel would go on reporting the closed number.
TEST_F(EventQueueTest, RemovedDescriptorIsNotReportedEvenWhileADuplicateLives) {
    Pipe p;
    std::error_code ec;
    ASSERT_TRUE(queue->addReadSource(p.read(), &tagA, ec));
    const int duplicate = dup(p.read());
    ASSERT_GE(duplicate, 0);

    ASSERT_TRUE(queue->removeSource(p.read()));
    p.CloseRead();
    // The duplicate is still a reader, so this write succeeds; with no reader left it would raise
    // SIGPIPE.
    ASSERT_EQ(::write(p.write(), "x", 1), 1);

    EventQueue::Event event;
    EXPECT_FALSE(WaitShort(event));
    close(duplicate);
}

// Closing before removing breaks the queue's contract; the wait says so instead of handing
// back an event for a number nobody owns, whether or not the removal came late.
TEST_F(EventQueueTest, ANumberClosedWhileWatchedFailsTheWait) {
    // The two passes reach the same error by different checks in waitOne. With no removal the map
    // still holds the number and fcntl rejects it; after a late removal the map lookup itself
    // finds nothing.
    for (const bool removedLate : {false, true}) {
        Pipe p;
        std::error_code ec;
        ASSERT_TRUE(queue->addReadSource(p.read(), &tagA, ec));
        const int duplicate = dup(p.read());
        ASSERT_GE(duplicate, 0);
        const int closed = p.read();
        p.CloseRead();
        if (removedLate) {
            // The map entry is erased, but the kernel refuses to delete a closed number, so the
            // combined result is false.
            EXPECT_FALSE(queue->removeSource(closed));
        }
        ASSERT_EQ(::write(p.write(), "x", 1), 1);

        EventQueue::Event event;
        EXPECT_FALSE(queue->waitOne(event, ec, kShortWaitMs)) << removedLate;
        EXPECT_EQ(ec, std::errc::bad_file_descriptor) << removedLate;
        EXPECT_EQ(event.userData, nullptr) << removedLate;
        // Closing the duplicate drops the last reference to the read end, and with it the kernel's
        // registration. removeSource then clears the map entry left by the first pass, since the
        // next pipe may get the same number.
        close(duplicate);
        queue->removeSource(closed);
    }
}

TEST_F(EventQueueTest, RefusesDuplicatesClosedNumbersAndRegularFiles) {
    Pipe p;
    std::error_code ec;
    ASSERT_TRUE(queue->addReadSource(p.read(), &tagA, ec));
    // The kernel refuses the second add before the map is touched, so tagA stays registered.
    EXPECT_FALSE(queue->addReadSource(p.read(), &tagB, ec));
    EXPECT_EQ(ec, std::errc::file_exists);

    EXPECT_FALSE(queue->addReadSource(1000, &tagB, ec));
    EXPECT_EQ(ec, std::errc::bad_file_descriptor);

    char path[] = "/tmp/eventqueue-XXXXXX";
    const int file = mkstemp(path);
    ASSERT_GE(file, 0);
    // The open descriptor keeps the unlinked file usable, and nothing is left in /tmp afterwards.
    unlink(path);
    EXPECT_FALSE(queue->addReadSource(file, &tagB, ec));
    EXPECT_EQ(ec, std::errc::operation_not_permitted);
    close(file);

    EXPECT_FALSE(queue->removeSource(1000));
}

}  // namespace
}  // namespace platform::eventqueue

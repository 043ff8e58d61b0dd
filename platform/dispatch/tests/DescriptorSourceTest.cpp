/*
 * Drives read and write sources over pipes, socket pairs and a temporary file, and counts handler
 * calls to see when a source fires. Most tests go through Reader: the test thread makes the
 * descriptor readable, waits on the counter, and then checks the data the handler noted. Tests
 * that expect silence call Settle before they read the count.
 */
#include "platform/dispatch/DescriptorSource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <vector>

#include "platform/dispatch/tests/CancelAndWait.h"
#include "testing/EventCounter.h"
#include "testing/Pipe.h"
#include "testing/Settle.h"
#include "testing/SocketPair.h"

namespace platform::dispatch {
namespace {

using namespace testing;
using namespace zv::testing;
using namespace std::chrono_literals;

// A read source whose handler records what was waiting and may drain it.
struct Reader {
    std::shared_ptr<DescriptorSource> source;
    EventCounter invocations;
    std::atomic<std::uintptr_t> lastData{0};
    std::atomic<bool> drain{true};

    explicit Reader(int fd) : source(DescriptorSource::createRead(fd, makeConcurrentQueue())) {
        // The handler captures this, so the Reader has to outlive the last handler call. The
        // source is not resumed here, which lets a test change drain or suspend first.
        source->setEventHandler([this, fd] {
            // Noted before the drain and before the bump: a test that has waited for the count
            // then finds the value that belongs to it.
            lastData = source->data();
            if (drain) {
                char buffer[4096];
                // The loop ends when read returns 0 or fails, so on a pipe or socket that stays
                // open the descriptor must be non-blocking, or the handler would hang here.
                while (::read(fd, buffer, sizeof buffer) > 0) {
                }
            }
            invocations.Bump();
        });
    }
    // Waits for the cancel handler before the members go, since the event handler uses them. If a
    // test has cancelled the source already, this returns at once.
    ~Reader() { cancelAndWait(source); }
};

void writeBytes(int fd, int count) {
    std::vector<char> bytes(count, 'x');
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), count);
}

TEST(DescriptorSourceTest, ReadSourceFiresWithTheBytesWaiting) {
    Pipe pipe;
    Reader reader(pipe.read.get());
    reader.source->resume();
    writeBytes(pipe.write.get(), 5);
    ASSERT_TRUE(reader.invocations.WaitForAtLeast(1));
    EXPECT_EQ(reader.lastData, 5u);
    writeBytes(pipe.write.get(), 3);
    ASSERT_TRUE(reader.invocations.WaitForAtLeast(2));
    EXPECT_EQ(reader.lastData, 3u);
}

TEST(DescriptorSourceTest, DataLeftBehindFiresAgain) {
    Pipe pipe;
    Reader reader(pipe.read.get());
    // Only one byte is written and never read, so the second and third calls can come only from
    // the byte still waiting.
    reader.drain = false;
    reader.source->resume();
    writeBytes(pipe.write.get(), 1);
    EXPECT_TRUE(reader.invocations.WaitForAtLeast(3));
}

TEST(DescriptorSourceTest, ResumeLooksAtTheDescriptorAgain) {
    Pipe pipe;
    Reader reader(pipe.read.get());
    reader.source->resume();
    reader.source->suspend();
    writeBytes(pipe.write.get(), 4);
    Settle();
    EXPECT_EQ(reader.invocations.Count(), 0);
    // Consumed by someone else while suspended: nothing is readable any more.
    char buffer[8];
    // Takes all four bytes, so a source that fired on resume would be acting on a remembered event
    // rather than on the descriptor's present state.
    ASSERT_EQ(::read(pipe.read.get(), buffer, sizeof buffer), 4);
    reader.source->resume();
    Settle();
    EXPECT_EQ(reader.invocations.Count(), 0);
    writeBytes(pipe.write.get(), 2);
    EXPECT_TRUE(reader.invocations.WaitForAtLeast(1));
}

TEST(DescriptorSourceTest, EndOfFileAndHangUpCountAsReadable) {
    SocketPair sockets;
    Reader socketReader(sockets.a.get());
    socketReader.source->resume();
    ::shutdown(sockets.b.get(), SHUT_WR);
    EXPECT_TRUE(socketReader.invocations.WaitForAtLeast(1));

    Pipe pipe;
    Reader pipeReader(pipe.read.get());
    pipeReader.source->resume();
    // No byte was ever written, so the call can come only from the closing of the write end.
    pipe.write.reset();
    EXPECT_TRUE(pipeReader.invocations.WaitForAtLeast(1));
}

TEST(DescriptorSourceTest, WriteSourceWaitsForRoomAndSharesTheDescriptorWithAReader) {
    SocketPair sockets;
    int fd = sockets.a.get();
    char chunk[65536] = {};
    // Fills the socket until a write fails, so the write source starts with no room to report.
    while (::write(fd, chunk, sizeof chunk) > 0) {
    }
    auto writable = DescriptorSource::createWrite(fd, makeConcurrentQueue());
    EventCounter writes;
    writable->setEventHandler([&] { writes.Bump(); });
    writable->resume();
    Reader reader(fd);
    reader.source->resume();
    Settle();
    EXPECT_EQ(writes.Count(), 0);

    writeBytes(sockets.b.get(), 1);  // the reader fires, the full writer does not
    ASSERT_TRUE(reader.invocations.WaitForAtLeast(1));
    EXPECT_EQ(writes.Count(), 0);

    char sink[65536];
    // Emptying the peer's side makes room for fd again, which is what the write source has been
    // waiting for.
    while (::read(sockets.b.get(), sink, sizeof sink) > 0) {
    }
    EXPECT_TRUE(writes.WaitForAtLeast(1));
    // The handler refers to the local counter, so it must be finished before the test returns.
    cancelAndWait(writable);
}

TEST(DescriptorSourceTest, CancelLeavesTheReactorBeforeTheCancelHandlerClosesTheDescriptor) {
    // The owner closes in the cancel handler, and the number comes back for a new pipe at once:
    // the old source must not see the new pipe's events.
    for (int round = 0; round < 50; ++round) {
        Pipe pipe;
        // Ownership passes to the cancel handler; had the Pipe kept the number, its destructor
        // would close it a second time, by then perhaps as someone else's descriptor.
        int fd = pipe.read.release();
        auto source = DescriptorSource::createRead(fd, makeConcurrentQueue());
        EventCounter oldEvents;
        EventCounter closed;
        source->setEventHandler([&] { oldEvents.Bump(); });
        source->setCancelHandler([&, fd] {
            ::close(fd);
            closed.Bump();
        });
        source->resume();
        source->cancel();
        ASSERT_TRUE(closed.WaitForAtLeast(1));

        Pipe reused;
        Reader reader(reused.read.get());
        reader.source->resume();
        writeBytes(reused.write.get(), 1);
        ASSERT_TRUE(reader.invocations.WaitForAtLeast(1));
        // The new reader has already fired for this byte, so the reused descriptor did have an
        // event that the old source could have picked up.
        EXPECT_EQ(oldEvents.Count(), 0);
    }
}

TEST(DescriptorSourceTest, RegularFilesAreAlwaysReadable) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    Reader reader(fileno(file));
    reader.source->resume();
    // The file is empty, so the handler's read meets end of file at once; the source fires all the
    // same.
    EXPECT_TRUE(reader.invocations.WaitForAtLeast(1));
    // Cancelled before fclose, so the source is done with the descriptor when it closes. The
    // Reader's destructor then finds the source cancelled and does nothing.
    cancelAndWait(reader.source);
    std::fclose(file);
}

TEST(DescriptorSourceTest, ClosedDescriptorsMakeNoSource) {
    EXPECT_EQ(DescriptorSource::createRead(-1, globalQueue()), nullptr);
    Pipe pipe;
    int fd = pipe.read.get();
    pipe.read.reset();
    // Unlike -1 above, this number was valid until a moment ago.
    EXPECT_EQ(DescriptorSource::createWrite(fd, globalQueue()), nullptr);
}

}  // namespace
}  // namespace platform::dispatch

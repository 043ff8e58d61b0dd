// The descriptor run loop: slices end when a source ran, at the deadline, or at a stop from
// another thread; a loop without sources cannot run.
#include <gtest/gtest.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/netconfig/StoreRunLoop.h"

namespace platform::netconfig {
namespace {

using namespace std::chrono_literals;

// An eventfd to make a source ready on demand. It closes the descriptor at the end of the test, so
// it has to be declared before the source that uses it.
class EventDescriptor {
public:
    EventDescriptor() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~EventDescriptor() { ::close(fd_); }
    int fd() const { return fd_; }
    void signal() const {
        const std::uint64_t one = 1;
        ASSERT_EQ(::write(fd_, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    }
    // Reads until the non-blocking descriptor is empty; otherwise it would stay readable and make
    // the next poll return at once.
    void drain() const {
        std::uint64_t count = 0;
        while (::read(fd_, &count, sizeof count) > 0) {
        }
    }

private:
    int fd_;
};

TEST(StoreRunLoopTest, WithoutSourcesASliceFails) {
    StoreRunLoop loop;
    EXPECT_FALSE(loop.runUntil(std::chrono::steady_clock::now() + 10s));
}

// The signal comes before the slice, so poll finds the source ready at once; 60 s is merely an
// upper limit.
TEST(StoreRunLoopTest, ReadySourceRunsOnTheLoopThread) {
    StoreRunLoop loop;
    EventDescriptor event;
    std::thread::id ranOn;
    auto source = std::make_shared<RunLoopSource>(event.fd(), [&] {
        ranOn = std::this_thread::get_id();
        event.drain();
    });
    loop.addSource(source);
    EXPECT_TRUE(loop.containsSource(source));
    event.signal();
    EXPECT_TRUE(loop.runUntil(std::chrono::steady_clock::now() + 60s));
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

// The stop may come before or during the slice, and both must end it with true, because the flag
// waits for the next slice. The event is not signalled until the source is invalid, so runs has to
// stay 0.
TEST(StoreRunLoopTest, StopFromAnotherThreadEndsTheSliceAndInvalidSourcesDoNotRun) {
    StoreRunLoop loop;
    EventDescriptor event;
    std::atomic<int> runs{0};
    auto source = std::make_shared<RunLoopSource>(event.fd(), [&] { ++runs; });
    loop.addSource(source);
    std::thread stopper([&] { loop.stop(); });
    EXPECT_TRUE(loop.runUntil(std::chrono::steady_clock::now() + 600s));
    stopper.join();

    source->invalidate();
    event.signal();
    loop.removeSource(source);
    EXPECT_FALSE(loop.containsSource(source));
    // With its one source removed the loop answers false despite the far deadline.
    EXPECT_FALSE(loop.runUntil(std::chrono::steady_clock::now() + 600s));
    EXPECT_EQ(runs, 0);
}

// A deadline already reached still counts as a finished slice, so the answer is true, unlike for a
// loop without sources.
TEST(StoreRunLoopTest, DeadlineEndsAnIdleSlice) {
    StoreRunLoop loop;
    EventDescriptor event;
    loop.addSource(std::make_shared<RunLoopSource>(event.fd(), [] {}));
    EXPECT_TRUE(loop.runUntil(std::chrono::steady_clock::now()));
    EXPECT_EQ(StoreRunLoop::current(), StoreRunLoop::current());
}

}  // namespace
}  // namespace platform::netconfig

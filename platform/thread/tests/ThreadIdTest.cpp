/*
 * Compares pthread_threadid_np with gettid() in the calling thread, between two threads and across
 * a fork. Each thread caches its id, so the fork case asks in the parent first, to have a cached
 * value for the child to inherit.
 */
#include "platform/thread/ThreadId.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <thread>

namespace {

TEST(ThreadId, CallingThreadHasItsKernelTaskId) {
    uint64_t id = 0;
    ASSERT_EQ(pthread_threadid_np(nullptr, &id), 0);
    EXPECT_EQ(id, static_cast<uint64_t>(::gettid()));
    uint64_t viaSelf = 0;
    ASSERT_EQ(pthread_threadid_np(::pthread_self(), &viaSelf), 0);
    EXPECT_EQ(viaSelf, id);
}

TEST(ThreadId, ThreadsHaveDistinctIdsAndOthersCannotBeAsked) {
    uint64_t mine = 0;
    pthread_threadid_np(nullptr, &mine);
    uint64_t theirs = 0;
    pthread_t mainThread = ::pthread_self();
    int askMain = 0;
    std::thread other([&] {
        pthread_threadid_np(nullptr, &theirs);
        uint64_t ignored = 0;
        // The main thread is alive but is not the caller, so this gives ESRCH and leaves ignored
        // untouched.
        askMain = pthread_threadid_np(mainThread, &ignored);
    });
    other.join();
    EXPECT_NE(theirs, 0u);
    EXPECT_NE(theirs, mine);
    EXPECT_EQ(askMain, ESRCH);
    EXPECT_EQ(pthread_threadid_np(nullptr, nullptr), EINVAL);
}

}  // namespace

namespace {

TEST(ThreadId, ForkedChildReportsItsOwnId) {
    uint64_t parent = 0;
    pthread_threadid_np(nullptr, &parent);
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        uint64_t id = 0;
        pthread_threadid_np(nullptr, &id);
        // An id still cached from before the fork would equal parent and fail both comparisons.
        const bool ok = id == static_cast<uint64_t>(::gettid()) && id != parent;
        // A failed expectation in the child would not reach the parent's test result, so one byte
        // carries the verdict.
        static_cast<void>(::write(pipeFds[1], ok ? "1" : "0", 1));
        ::_exit(0);
    }
    char answer = 0;
    EXPECT_EQ(::read(pipeFds[0], &answer, 1), 1);
    EXPECT_EQ(answer, '1');
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
}

}  // namespace

#include "platform/process/ProcessHandle.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform::process {
namespace {

pid_t StartSleeper() {
    const char* argv[] = {"/bin/sleep", "30", nullptr};
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    return pid;
}

TEST(ProcessHandle, FollowsTheProcessNotItsId) {
    const pid_t pid = StartSleeper();
    auto handle = ProcessHandle::Open(pid);
    ASSERT_TRUE(handle);
    EXPECT_TRUE(handle->IsRunning());

    // Ended but not yet reaped: the id still names it, yet it no longer runs.
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
    EXPECT_FALSE(handle->IsRunning());

    ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
    EXPECT_FALSE(handle->IsRunning());

    ProcessHandle moved = std::move(*handle);
    EXPECT_FALSE(moved.IsRunning());
}

TEST(ProcessHandle, NoHandleWithoutAProcess) {
    EXPECT_FALSE(ProcessHandle::Open(0));
    EXPECT_FALSE(ProcessHandle::Open(-1));
    EXPECT_TRUE(ProcessHandle::Open(::getpid()));
}

}  // namespace
}  // namespace platform::process

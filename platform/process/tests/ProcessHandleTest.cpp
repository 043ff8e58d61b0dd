#include "platform/process/ProcessHandle.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testing/ChildProcess.h"

namespace platform::process {
namespace {

TEST(ProcessHandle, FollowsTheProcessNotItsId) {
    const auto child = zv::testing::ChildProcess::Start("/bin/sleep", {"sleep", "30"});
    ASSERT_TRUE(child);
    const pid_t pid = child->pid();
    auto handle = ProcessHandle::Open(pid);
    ASSERT_TRUE(handle);
    EXPECT_TRUE(handle->IsRunning());

    // Ended but not yet reaped: the id still names it, yet it no longer runs.
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
    EXPECT_FALSE(handle->IsRunning());

    child->Stop();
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

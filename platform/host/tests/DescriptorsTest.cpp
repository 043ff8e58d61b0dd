// Closing inherited descriptors, in a real forked child.
#include "platform/host/Descriptors.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform::host {
namespace {

bool IsOpen(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

// Runs in a child, as the real caller does, and reports through the exit status.
TEST(closeDescriptorsExcept, ClosesEverythingAboveTheFloorButTheKeptOnes) {
    int a = open("/dev/null", O_RDONLY);
    int b = open("/dev/null", O_RDONLY);
    int c = open("/dev/null", O_RDONLY);
    const int high = fcntl(a, F_DUPFD, 900);
    ASSERT_GE(high, 900);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int keep[] = {b, high};
        closeDescriptorsExcept(3, keep, 2);
        const bool ok = IsOpen(0) && IsOpen(1) && IsOpen(2) && !IsOpen(a) && IsOpen(b) && !IsOpen(c) && IsOpen(high);
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int fd : {a, b, c, high}) {
        close(fd);
    }
}

}  // namespace
}  // namespace platform::host

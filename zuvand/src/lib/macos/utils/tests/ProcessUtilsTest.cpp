/*
 * Checks ProcessUtils against real processes: the test program itself, whose facts are known from
 * elsewhere, a child that has been stopped, and a child whose program file was removed. The
 * failure cases read error() as well, because callers are promised TlmStatus::Unexpected and not
 * just a missing value.
 */
#include "src/lib/macos/utils/ProcessUtils.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "testing/ChildProcess.h"
#include "testing/TempFolder.h"

namespace telemetry::macos {
namespace {

using zv::testing::ChildProcess;
using zv::testing::TempFolder;

TEST(ProcessUtils, AnswersTheFactsOfALiveProcess) {
    const auto pid = static_cast<uint32_t>(getpid());
    const ProcessUtils process;
    EXPECT_EQ(process.GetProcessUid(pid).value(), geteuid());
    // The kernel's own link to the image serves as the reference, independent of how the test was
    // started.
    EXPECT_EQ(process.GetProcessImageName(pid).value(), std::filesystem::read_symlink("/proc/self/exe").string());
    const auto start = process.GetProcessStartTime(pid).value();
    EXPECT_LE(start, std::chrono::system_clock::now());
    // The start time is a fixed fact of the process, so a second query must give exactly the same
    // value.
    EXPECT_EQ(process.GetProcessStartTime(pid).value(), start);
}

TEST(ProcessUtils, AProcessThatIsGoneIsUnexpected) {
    auto child = ChildProcess::Start("/bin/sleep", {"sleep", "30"});
    ASSERT_TRUE(child);
    // The pid is copied while the child runs, because the queries need it after the child has
    // gone.
    const auto pid = static_cast<uint32_t>(child->pid());
    child->Stop();
    const ProcessUtils process;
    EXPECT_EQ(process.GetProcessUid(pid).error(), TlmStatus::Unexpected);
    EXPECT_EQ(process.GetProcessImageName(pid).error(), TlmStatus::Unexpected);
    EXPECT_EQ(process.GetProcessStartTime(pid).error(), TlmStatus::Unexpected);
}

TEST(ProcessUtils, AnUnreadableImagePathFailsClosedInsteadOfTrustingTheArguments) {
    // The process names the trusted path in its own arguments; its real image is gone.
    TempFolder folder;
    const auto program = folder.path() / "impostor";
    std::filesystem::copy_file("/bin/sleep", program);
    const std::string claimed = "/Library/Application Support/Tessarow/kv7etlm";
    // The claimed path goes in as the first argument, where a program's own name normally stands;
    // 30 keeps sleep running through the check.
    auto child = ChildProcess::Start(program, {claimed, "30"});
    ASSERT_TRUE(child);
    // Unlinking the file leaves the process alive, but its path no longer names a file.
    std::filesystem::remove(program);

    const auto image = ProcessUtils().GetProcessImageName(static_cast<uint32_t>(child->pid()));
    ASSERT_FALSE(image) << image.value();
    EXPECT_EQ(image.error(), TlmStatus::Unexpected);
}

}  // namespace
}  // namespace telemetry::macos

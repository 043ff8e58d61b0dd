// A child the kernel keeps from dying: it waits on a FUSE mount of the test's own whose server
// never answers, a wait that not even SIGKILL ends. Root, in a mount namespace of the test's own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <string>

#include "platform/mounts/testing/TestFuseMount.h"
#include "platform/spawn/SpawnedChild.h"
#include "testing/Eventually.h"
#include "testing/TempFolder.h"

namespace platform::spawn {
namespace {

using namespace std::chrono_literals;
using platform::mounts::testing::TestFuseMount;

bool InProcessTable(pid_t pid) {
    struct stat facts {};
    return ::stat(("/proc/" + std::to_string(pid)).c_str(), &facts) == 0;
}

TEST(UnreapableChild, TheDrainAnswersWithinItsStepsAndTheReaperTakesTheChildOnceItCanDie) {
    zv::testing::TempFolder folder;
    std::string error;
    auto silent = TestFuseMount::mount(folder / "share", std::nullopt, &error);
    ASSERT_TRUE(silent) << error;

    SpawnedChild child;
    ASSERT_FALSE(child.launch("/bin/cat", {(folder / "share" / "file").string()}));
    const pid_t pid = child.pid();
    // Until the server holds the child's request, a SIGKILL would still end it.
    ASSERT_TRUE(zv::testing::Eventually([&] { return silent->requestsTaken() > 0; }));

    const auto started = std::chrono::steady_clock::now();
    const auto outcome = child.drain(
        Limits{100ms, 100ms}, [](std::string_view) {}, [](std::string_view) {});
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(outcome.timedOut);
    EXPECT_FALSE(outcome.reaped);
    EXPECT_EQ(outcome.terminationStatus, SpawnedChild::Outcome::kNotReaped);
    EXPECT_EQ(child.pid(), -1);
    // The three steps and the reaping's look; a blocking reap would never have come back.
    EXPECT_LT(took, zv::testing::kPatience);
    EXPECT_TRUE(InProcessTable(pid));

    // The connection's end ends the wait; the pending SIGKILL ends the child; the reaper reaps it.
    silent.reset();
    EXPECT_TRUE(zv::testing::Eventually([&] { return !InProcessTable(pid); })) << pid;
}

}  // namespace
}  // namespace platform::spawn

// The source on the machine's own process events, through the process connector's pump.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "EventCollector.h"
#include "MacOSNative/macOS/ProcessEvents/ProcessEvents.h"
#include "platform/bsm/ProcessConnectorPump.h"
#include "testing/ChildProcess.h"
#include "testing/Eventually.h"
#include "testing/TempFolder.h"

namespace macosnative {
namespace {

using testing::CopiedEvent;
using testing::EventCollector;

class ProcessEventsLive : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "the process connector listens for root only";
        }
        EventCollector::reset();
        std::error_code error;
        pump = platform::bsm::ProcessConnectorPump::start(folder / "auditpipe", error);
        ASSERT_TRUE(pump) << error.message();
    }

    zv::testing::TempFolder folder;
    std::unique_ptr<platform::bsm::ProcessConnectorPump> pump;
    WorkspaceNotificationCenter notifications;
};

TEST_F(ProcessEventsLive, AChildsStartAndExitArriveFromTheKernel) {
    ProcessEvents source(folder / "auditpipe", notifications);
    source.startListening(&EventCollector::collect);

    // The child waits on its input until its start has been seen, so its image is there to read.
    auto child = zv::testing::ChildProcess::Start("/bin/sh", {"/bin/sh", "-c", "read line; exit 7"});
    ASSERT_TRUE(child);
    const auto pid = static_cast<std::uint32_t>(child->pid());
    const std::string shell = std::filesystem::canonical("/bin/sh").string();
    EXPECT_TRUE(EventCollector::waitForMatch(
        [&](const CopiedEvent& e) { return e.eventType == PE_STARTED && e.auditType == 23 && e.pid == pid; }));
    child->WriteLine("go");
    ASSERT_EQ(child->WaitForExit(), 7);
    ASSERT_TRUE(
        EventCollector::waitForMatch([&](const CopiedEvent& e) { return e.eventType == PE_ENDED && e.pid == pid; }));
    source.stopListening();

    bool forked = false;
    for (const auto& e : EventCollector::events()) {
        if (e.pid != pid) {
            continue;
        }
        if (e.eventType == PE_STARTED && e.auditType == 2) {
            forked = true;
            EXPECT_EQ(e.ppid, static_cast<std::uint32_t>(getpid()));
            EXPECT_EQ(e.user, "root");
        } else if (e.eventType == PE_STARTED && e.auditType == 23) {
            EXPECT_EQ(e.path, shell);
            EXPECT_EQ(e.ppid, static_cast<std::uint32_t>(getpid()));
            EXPECT_EQ(e.argv, (std::vector<std::optional<std::string>>{"/bin/sh", "-c", "read line; exit 7"}));
            EXPECT_EQ(e.uid, 0u);
        } else if (e.eventType == PE_ENDED) {
            EXPECT_EQ(e.exitStatus, 7u);
            EXPECT_EQ(e.auditType, 1u);
            EXPECT_FALSE(e.path);
        }
    }
    EXPECT_TRUE(forked);
}

// Processes that have ended before anything could be read of them, as under a source that fell
// behind a burst: a shell runs them while it keeps this process stopped. Each start goes out with
// its path, and without the arguments no one could read any more.
TEST_F(ProcessEventsLive, AStartOfAProcessGoneBeforeItWasReadGoesOutWithItsPathAndNoArguments) {
    ProcessEvents source(folder / "auditpipe", notifications, pump->processTable());
    source.startListening(&EventCollector::collect);

    auto shell = zv::testing::ChildProcess::Start(
        "/bin/sh", {"sh", "-c",
                    "trap 'kill -CONT $PPID' EXIT; kill -STOP $PPID; "
                    "while grep -qs '^State:.*[RSD] ' /proc/$PPID/task/*/status; do :; done; "
                    "for i in 1 2 3 4 5 6 7 8 9 10; do /bin/true & echo $!; wait; done"});
    ASSERT_TRUE(shell);
    ASSERT_EQ(shell->WaitForExit(std::chrono::minutes(5)), 0) << shell->Errors();
    std::set<std::uint32_t> started;
    std::istringstream lines(shell->Output());
    for (std::string line; std::getline(lines, line);) {
        started.insert(static_cast<std::uint32_t>(std::stoul(line)));
    }
    // Ten pids, unless the shell could not fork (it then says so and echoes the last pid again).
    ASSERT_EQ(started.size(), 10u) << shell->Output() << shell->Errors();
    const std::string program = std::filesystem::canonical("/bin/true").string();
    const auto execStartsOf = [&] {
        std::vector<CopiedEvent> of;
        for (const auto& e : EventCollector::events()) {
            if (e.eventType == PE_STARTED && e.auditType == 23 && started.count(e.pid) != 0) {
                of.push_back(e);
            }
        }
        return of;
    };
    EXPECT_TRUE(zv::testing::Eventually([&] { return execStartsOf().size() == started.size(); }));
    for (const auto& e : execStartsOf()) {
        EXPECT_EQ(e.path, program);
        EXPECT_EQ(e.argc, 0u);
    }
    source.stopListening();
}

}  // namespace
}  // namespace macosnative

// The source on the machine's own process events, through the process connector's pump.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "EventCollector.h"
#include "MacOSNative/macOS/ProcessEvents/ProcessEvents.h"
#include "platform/bsm/ProcessConnectorPump.h"
#include "testing/ChildProcess.h"
#include "testing/TempFolder.h"

namespace macosnative {
namespace {

using testing::CopiedEvent;
using testing::EventCollector;

TEST(ProcessEventsLive, AChildsStartAndExitArriveFromTheKernel) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "the process connector listens for root only";
    }
    EventCollector::reset();
    zv::testing::TempFolder folder;
    std::error_code error;
    auto pump = platform::bsm::ProcessConnectorPump::start(folder / "auditpipe", error);
    ASSERT_TRUE(pump) << error.message();
    WorkspaceNotificationCenter notifications;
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

}  // namespace
}  // namespace macosnative

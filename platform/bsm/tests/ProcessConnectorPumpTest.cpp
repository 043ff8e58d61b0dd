#include "platform/bsm/ProcessConnectorPump.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "platform/bsm/AuditPipe.h"
#include "platform/bsm/AuditPipeReader.h"
#include "platform/bsm/BsmToken.h"
#include "testing/ChildProcess.h"
#include "testing/Eventually.h"
#include "testing/TempFolder.h"

namespace platform::bsm {
namespace {

struct Seen {
    std::uint16_t type = 0;
    std::uint64_t argument = 0;
    std::string path;
    std::vector<std::string> arguments;
    Subject subject;
    std::uint32_t exitStatus = 0xFFFFFFFF;
};

Seen parse(const std::vector<std::uint8_t>& record) {
    Seen seen;
    std::size_t offset = 0;
    while (auto token = fetchToken(record.data() + offset, record.size() - offset)) {
        offset += token->length;
        switch (token->id) {
            case kHeader32:
                seen.type = token->header.eventType;
                break;
            case kArgument32:
                seen.argument = token->argumentValue;
                break;
            case kPath:
                seen.path = token->text;
                break;
            case kExecArguments:
                seen.arguments = token->arguments;
                break;
            case kSubject32:
                seen.subject = token->subject;
                break;
            case kExit:
                seen.exitStatus = token->exitStatus;
                break;
            default:
                break;
        }
        if (offset >= record.size()) {
            break;
        }
    }
    return seen;
}

TEST(ProcessConnectorPump, WritesTheForkExecAndExitOfAChildAsAuditRecords) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "the process connector listens for root only";
    }
    zv::testing::TempFolder folder;
    std::error_code error;
    auto pump = ProcessConnectorPump::start(folder / "auditpipe", error);
    ASSERT_TRUE(pump) << error.message();
    std::mutex lock;
    std::multimap<std::uint32_t, Seen> byPid;  // the child's pid: the fork's argument, else the subject
    AuditPipeReader reader(AuditPipe::open(folder / "auditpipe", error), [&](const std::vector<std::uint8_t>& record) {
        Seen seen = parse(record);
        const auto pid = seen.type == kEventFork ? static_cast<std::uint32_t>(seen.argument) : seen.subject.pid;
        std::lock_guard guard(lock);
        byPid.emplace(pid, std::move(seen));
    });

    // The child waits on its input until its exec has been seen, so its image is still there to read.
    auto started = zv::testing::ChildProcess::Start("/bin/sh", {"/bin/sh", "-c", "read line; exit 3", ""});
    ASSERT_TRUE(started);
    const pid_t child = started->pid();
    EXPECT_TRUE(zv::testing::Eventually([&] {
        std::lock_guard guard(lock);
        for (auto [at, end] = byPid.equal_range(static_cast<std::uint32_t>(child)); at != end; ++at) {
            if (at->second.type == kEventExecve) {
                return true;
            }
        }
        return false;
    }));
    started->WriteLine("go");
    ASSERT_EQ(started->WaitForExit(), 3);
    ASSERT_TRUE(zv::testing::Eventually([&] {
        std::lock_guard guard(lock);
        for (auto [at, end] = byPid.equal_range(static_cast<std::uint32_t>(child)); at != end; ++at) {
            if (at->second.type == kEventExit) {
                return true;
            }
        }
        return false;
    }));
    std::lock_guard guard(lock);
    bool forked = false;
    bool execed = false;
    for (auto [at, end] = byPid.equal_range(static_cast<std::uint32_t>(child)); at != end; ++at) {
        const Seen& seen = at->second;
        if (seen.type == kEventFork) {
            forked = true;
            EXPECT_EQ(seen.subject.pid, static_cast<std::uint32_t>(getpid()));
            EXPECT_EQ(seen.subject.effectiveUserId, 0u);
            EXPECT_EQ(seen.path, std::filesystem::read_symlink("/proc/self/exe").string());
        } else if (seen.type == kEventExecve) {
            execed = true;
            EXPECT_EQ(seen.path, std::filesystem::canonical("/bin/sh").string());
            EXPECT_EQ(seen.arguments, (std::vector<std::string>{"/bin/sh", "-c", "read line; exit 3", ""}));
        } else if (seen.type == kEventExit) {
            EXPECT_EQ(seen.exitStatus, 3u);
        }
    }
    EXPECT_TRUE(forked);
    EXPECT_TRUE(execed);
    const auto counts = pump->counts();
    EXPECT_GE(counts.forks, 1u);
    EXPECT_GE(counts.exits, 1u);
}

TEST(ProcessConnectorPump, RefusesAFifoPathThatExistsAndRemovesItsOwnAtTheEnd) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "the process connector listens for root only";
    }
    zv::testing::TempFolder folder;
    const auto taken = folder.Write("taken", "");
    std::error_code error;
    EXPECT_FALSE(ProcessConnectorPump::start(taken, error));
    EXPECT_EQ(error, std::errc::file_exists);
    auto pump = ProcessConnectorPump::start(folder / "auditpipe", error);
    ASSERT_TRUE(pump) << error.message();
    EXPECT_TRUE(std::filesystem::is_fifo(folder / "auditpipe"));
    pump.reset();
    EXPECT_FALSE(std::filesystem::exists(folder / "auditpipe"));
}

}  // namespace
}  // namespace platform::bsm

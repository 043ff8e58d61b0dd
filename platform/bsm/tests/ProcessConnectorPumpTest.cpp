#include "platform/bsm/ProcessConnectorPump.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/bsm/AuditPipe.h"
#include "platform/bsm/AuditPipeReader.h"
#include "platform/bsm/BsmToken.h"
#include "platform/processlist/ProcessTable.h"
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

// The records of a pump, by the pid they describe (a fork's child, else the subject), for tests
// that wait for one record of one process.
class PumpRecords {
public:
    explicit PumpRecords(const std::filesystem::path& pipe) {
        std::error_code error;
        m_reader = std::make_unique<AuditPipeReader>(
            AuditPipe::open(pipe, error), [this](const std::vector<std::uint8_t>& record) {
                Seen seen = parse(record);
                const auto pid = seen.type == kEventFork ? static_cast<std::uint32_t>(seen.argument) : seen.subject.pid;
                std::lock_guard guard(m_lock);
                m_byPid.emplace(pid, std::move(seen));
            });
    }
    std::optional<Seen> waitFor(pid_t pid, std::uint16_t type) {
        std::optional<Seen> found;
        zv::testing::Eventually([&] {
            std::lock_guard guard(m_lock);
            for (auto [at, end] = m_byPid.equal_range(static_cast<std::uint32_t>(pid)); at != end; ++at) {
                if (at->second.type == type) {
                    found = at->second;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

private:
    std::mutex m_lock;
    std::multimap<std::uint32_t, Seen> m_byPid;
    std::unique_ptr<AuditPipeReader> m_reader;
};

class PumpFacts : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "the process connector listens for root only";
        }
        std::error_code error;
        pump = ProcessConnectorPump::start(folder / "auditpipe", error);
        ASSERT_TRUE(pump) << error.message();
        records = std::make_unique<PumpRecords>(folder / "auditpipe");
    }

    zv::testing::TempFolder folder;
    std::unique_ptr<ProcessConnectorPump> pump;
    std::unique_ptr<PumpRecords> records;
};

TEST_F(PumpFacts, TheTableAnswersTheParentAndImageOfAProcessItSaw) {
    auto child = zv::testing::ChildProcess::Start("/bin/sh", {"sh", "-c", "read line"});
    ASSERT_TRUE(child);
    ASSERT_TRUE(records->waitFor(child->pid(), kEventExecve));
    const auto table = pump->processTable();
    const auto entry = table->entry(child->pid());
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->parentId, getpid());
    EXPECT_EQ(entry->effectiveUserId, 0u);
    EXPECT_EQ(table->imagePath(child->pid()), std::filesystem::canonical("/bin/sh").string());
}

// The child takes other ids before its exec, which the kernel reports as an event of its own:
// its exec is described with them, though it was seen with the test's at its fork.
TEST_F(PumpFacts, UserIdsChangedAfterTheForkDescribeTheExec) {
    zv::testing::ChildOptions options;
    options.realUid = 65534;
    options.effectiveUid = 65534;
    auto child = zv::testing::ChildProcess::Start("/bin/sh", {"sh", "-c", "read line"}, options);
    ASSERT_TRUE(child);
    const auto exec = records->waitFor(child->pid(), kEventExecve);
    ASSERT_TRUE(exec);
    EXPECT_EQ(exec->subject.effectiveUserId, 65534u);
    EXPECT_EQ(exec->subject.realUserId, 65534u);
    EXPECT_EQ(pump->processTable()->entry(child->pid())->effectiveUserId, 65534u);
}

// An image that sets the user id changes the ids at the exec itself, with no event for it.
TEST_F(PumpFacts, AnImageThatSetsTheUserIdIsDescribedWithIt) {
    const auto program = folder / "cat";
    std::filesystem::copy_file("/bin/cat", program);
    ASSERT_EQ(::chown(program.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(program.c_str(), 04755), 0);
    auto child = zv::testing::ChildProcess::Start(program, {"cat"});
    ASSERT_TRUE(child);
    const auto exec = records->waitFor(child->pid(), kEventExecve);
    ASSERT_TRUE(exec);
    EXPECT_EQ(exec->subject.effectiveUserId, 65534u);
    EXPECT_EQ(exec->subject.realUserId, 0u);
}

// A process whose parent ends is given another by the kernel; the table no longer answers the
// parent it saw at the fork.
TEST_F(PumpFacts, AnOrphanIsAnsweredWithItsNewParent) {
    auto shell = zv::testing::ChildProcess::Start(
        "/bin/sh", {"sh", "-c", "/bin/sleep 1000 </dev/null >/dev/null 2>&1 & echo $!; read line; exit 0"});
    ASSERT_TRUE(shell);
    const auto line = shell->NextLine();
    ASSERT_TRUE(line);
    const pid_t orphan = std::stoi(*line);
    ASSERT_TRUE(records->waitFor(orphan, kEventExecve));
    EXPECT_EQ(pump->processTable()->entry(orphan)->parentId, shell->pid());
    shell->CloseInput();
    ASSERT_EQ(shell->WaitForExit(), 0);
    ASSERT_TRUE(records->waitFor(shell->pid(), kEventExit));
    const auto now = processlist::ProcessTable().entry(orphan);
    ASSERT_TRUE(now);
    EXPECT_NE(now->parentId, shell->pid());
    EXPECT_EQ(pump->processTable()->entry(orphan)->parentId, now->parentId);
    ::kill(orphan, SIGKILL);
}

// A login sets its audit identity by a write of its own, with no event, before it forks the
// session: the fork is described with it.
TEST_F(PumpFacts, AnAuditIdentitySetBeforeAForkDescribesTheFork) {
    auto login = zv::testing::ChildProcess::Start(
        "/bin/sh", {"sh", "-c", "read line; echo 4242 > /proc/self/loginuid || exit 9; /bin/sh -c 'read line'"});
    ASSERT_TRUE(login);
    ASSERT_TRUE(records->waitFor(login->pid(), kEventExecve));
    login->WriteLine("go");
    std::optional<std::uint32_t> forked;
    ASSERT_TRUE(zv::testing::Eventually([&] {
        if (const auto status = login->WaitForExit(std::chrono::milliseconds(0)); status == 9) {
            return true;
        }
        for (const auto& task :
             std::filesystem::directory_iterator("/proc/" + std::to_string(login->pid()) + "/task")) {
            std::ifstream children(task.path() / "children");
            std::uint32_t pid = 0;
            if (children >> pid) {
                forked = pid;
                return true;
            }
        }
        return false;
    }));
    if (!forked) {
        GTEST_SKIP() << "this machine does not let a process set its audit identity";
    }
    const auto fork = records->waitFor(static_cast<pid_t>(*forked), kEventFork);
    ASSERT_TRUE(fork);
    EXPECT_EQ(fork->subject.auditUserId, 4242u);
    login->CloseInput();
}

}  // namespace
}  // namespace platform::bsm

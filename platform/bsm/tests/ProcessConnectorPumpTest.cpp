#include "platform/bsm/ProcessConnectorPump.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/bsm/AuditPipe.h"
#include "platform/bsm/AuditPipeReader.h"
#include "platform/bsm/BsmToken.h"
#include "platform/processlist/ProcessTable.h"
#include "testing/ChildProcess.h"
#include "testing/Eventually.h"
#include "testing/TempFolder.h"
#include "testing/TestName.h"

extern char** environ;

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

// A process a test started, and the one that forked it.
struct Child {
    pid_t pid;
    pid_t parent;
    // The machine may give an id to two of a test's processes; they have other parents.
    bool operator<(const Child& other) const { return std::pair(pid, parent) < std::pair(other.pid, other.parent); }
};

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
    // The paths of the exec records of each child, in the order they came: those after the fork
    // of it by its parent (an id the machine gave an earlier process too has that one's before).
    std::map<Child, std::vector<std::string>> execPathsOf(const std::vector<Child>& children) {
        return lifetimesOf<std::string>(children, [](const Seen& seen) {
            return seen.type == kEventExecve ? std::optional(seen.path) : std::nullopt;
        });
    }
    // The kinds of the records of each child in the order they came, its fork first.
    std::map<Child, std::vector<std::uint16_t>> recordTypesOf(const std::vector<Child>& children) {
        return lifetimesOf<std::uint16_t>(children, [](const Seen& seen) { return std::optional(seen.type); });
    }
    // Waits until each child has `execs` exec records.
    std::map<Child, std::vector<std::string>> waitForExecs(const std::vector<Child>& children, std::size_t execs = 1) {
        std::map<Child, std::vector<std::string>> paths;
        zv::testing::Eventually(
            [&] {
                paths = execPathsOf(children);
                for (const Child& child : children) {
                    if (paths[child].size() < execs) {
                        return false;
                    }
                }
                return true;
            },
            zv::testing::kPatience, std::chrono::milliseconds(20));
        return paths;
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
    // What `pick` takes of each record of each child, from the fork of it by its parent on.
    template <typename Fact, typename Pick>
    std::map<Child, std::vector<Fact>> lifetimesOf(const std::vector<Child>& children, Pick pick) {
        std::map<Child, std::vector<Fact>> facts;
        std::lock_guard guard(m_lock);
        for (const Child& child : children) {
            std::vector<Fact>* ofChild = nullptr;
            for (auto [at, end] = m_byPid.equal_range(static_cast<std::uint32_t>(child.pid)); at != end; ++at) {
                if (at->second.type == kEventFork) {
                    ofChild =
                        at->second.subject.pid == static_cast<std::uint32_t>(child.parent) ? &facts[child] : nullptr;
                    if (ofChild) {
                        ofChild->clear();
                    }
                }
                if (ofChild) {
                    if (auto fact = pick(at->second)) {
                        ofChild->push_back(std::move(*fact));
                    }
                }
            }
        }
        return facts;
    }

    std::mutex m_lock;
    std::multimap<std::uint32_t, Seen> m_byPid;
    std::unique_ptr<AuditPipeReader> m_reader;
};

// The children told apart: the machine may give one id to two children of one shell in a run,
// whose records then read as one child's.
std::size_t distinct(const std::vector<Child>& children) {
    return std::set<Child>(children.begin(), children.end()).size();
}

// How many children have just `expected`, and the first few of those that have something else.
template <typename Fact>
std::pair<std::size_t, std::string> matching(const std::map<Child, std::vector<Fact>>& facts,
                                             const std::vector<Fact>& expected) {
    std::size_t matched = 0;
    std::ostringstream others;
    std::size_t shown = 0;
    for (const auto& [child, found] : facts) {
        if (found == expected) {
            ++matched;
        } else if (shown++ < 10) {
            others << " " << child.pid << ":";
            for (const auto& fact : found) {
                others << " \"" << fact << "\"";
            }
        }
    }
    return {matched, others.str()};
}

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

namespace platform::bsm {
namespace {

const std::string kEndsAtOnce = std::filesystem::canonical(ZV_EXITS_AT_ONCE).string();

// Runs the command `count` times, from shells that each keep this process (the pump's thread
// with it) stopped while they run up to `perShell` of them: when the pump reads again, every one
// has ended long since, as under a pump that fell behind the machine. The processes that started
// (a fork the machine refused is left out).
std::vector<Child> runWhileThisProcessWaits(const std::vector<std::string>& command, int count, int perShell = 250) {
    std::vector<Child> children;
    for (int done = 0; done < count; done += perShell) {
        std::vector<std::string> argv = {
            "sh", "-c",
            "trap 'kill -CONT $PPID' EXIT; kill -STOP $PPID; "
            "while grep -qs '^State:.*[RSD] ' /proc/$PPID/task/*/status; do :; done; n=$1; shift; i=0; last=; "
            "while [ $i -lt $n ]; do \"$@\" & [ \"$!\" = \"$last\" ] || echo $!; last=$!; i=$((i + 1)); "
            "[ $((i % 16)) -ne 0 ] || wait; done; wait",
            "sh", std::to_string(std::min(perShell, count - done))};
        argv.insert(argv.end(), command.begin(), command.end());
        auto shell = zv::testing::ChildProcess::Start("/bin/sh", argv);
        EXPECT_TRUE(shell);
        if (!shell) {
            break;
        }
        // Its whole run passes while this process waits, so no wait of the test counts it.
        EXPECT_TRUE(shell->WaitForExit(std::chrono::minutes(5))) << shell->Errors();
        std::istringstream lines(shell->Output());
        for (std::string line; std::getline(lines, line);) {
            children.push_back({std::stoi(line), shell->pid()});
        }
    }
    return children;
}

// Starts the command `count` times, `inFlight` at a time, and reaps each; the processes it had.
std::vector<Child> startMany(const std::vector<std::string>& command, int count, std::size_t inFlight = 64) {
    std::vector<char*> argv;
    for (const auto& word : command) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<Child> started;
    std::deque<pid_t> running;
    for (int start = 0; start < count; ++start) {
        if (running.size() >= inFlight) {
            ::waitpid(running.front(), nullptr, 0);
            running.pop_front();
        }
        pid_t child = 0;
        if (::posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) == 0) {
            started.push_back({child, getpid()});
            running.push_back(child);
        }
    }
    for (const pid_t child : running) {
        ::waitpid(child, nullptr, 0);
    }
    return started;
}

// This thread without one capability until the scope ends: what it starts then, the pump's own
// thread included, runs without it too. The permitted set keeps it, so it can be taken back.
class ThreadWithoutCapability {
public:
    explicit ThreadWithoutCapability(int capability) {
        m_header.version = _LINUX_CAPABILITY_VERSION_3;
        m_header.pid = 0;
        EXPECT_EQ(::syscall(SYS_capget, &m_header, m_saved), 0);
        __user_cap_data_struct lowered[2] = {m_saved[0], m_saved[1]};
        lowered[capability / 32].effective &= ~(1u << (capability % 32));
        EXPECT_EQ(::syscall(SYS_capset, &m_header, lowered), 0);
    }
    ~ThreadWithoutCapability() { ::syscall(SYS_capset, &m_header, m_saved); }
    ThreadWithoutCapability(const ThreadWithoutCapability&) = delete;
    ThreadWithoutCapability& operator=(const ThreadWithoutCapability&) = delete;

private:
    __user_cap_header_struct m_header{};
    __user_cap_data_struct m_saved[2]{};
};

// The lines a pump logs, from its thread.
class LoggedLines {
public:
    ProcessConnectorPump::Log log() {
        return [this](const std::string& line) {
            std::lock_guard guard(m_lock);
            m_lines.push_back(line);
        };
    }
    std::vector<std::string> startingWith(const std::string& start) {
        std::lock_guard guard(m_lock);
        std::vector<std::string> found;
        for (const auto& line : m_lines) {
            if (line.rfind(start, 0) == 0) {
                found.push_back(line);
            }
        }
        return found;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

// A pump that logs into `lines`, started without CAP_SYS_ADMIN and so without exec-opens where
// `withoutFanotify`.
std::unique_ptr<ProcessConnectorPump> startLogging(const std::filesystem::path& fifo, LoggedLines& lines,
                                                   bool withoutFanotify) {
    std::optional<ThreadWithoutCapability> without;
    if (withoutFanotify) {
        without.emplace(CAP_SYS_ADMIN);
    }
    std::error_code error;
    auto pump = ProcessConnectorPump::start(fifo, error, {}, lines.log());
    EXPECT_TRUE(pump) << error.message();
    return pump;
}

// A program that ends as it starts, each start over before the pump reads: its exec-open named it
// all the same.
TEST_F(PumpFacts, EveryStartOfAProgramThatEndsAtOnceGoesOutWithItsPath) {
    const auto started = runWhileThisProcessWaits({kEndsAtOnce}, 2000);
    ASSERT_GE(started.size(), 1900u);
    const auto paths = records->waitForExecs(started);
    const auto [withPath, without] = matching(paths, {kEndsAtOnce});
    EXPECT_EQ(withPath, distinct(started)) << "others:" << without;
    EXPECT_EQ(pump->counts().overruns, 0u);
    // Each one's fork, exec and exit in the kernel's order.
    const std::vector<std::uint16_t> lifetime = {kEventFork, kEventExecve, kEventExit};
    std::map<Child, std::vector<std::uint16_t>> types;
    zv::testing::Eventually(
        [&] {
            types = records->recordTypesOf(started);
            for (const Child& child : started) {
                if (types[child].size() < lifetime.size()) {
                    return false;
                }
            }
            return true;
        },
        zv::testing::kPatience, std::chrono::milliseconds(20));
    const auto [inOrder, outOfOrder] = matching(types, lifetime);
    EXPECT_EQ(inOrder, distinct(started)) << "others:" << outOfOrder;
}

struct ExecsOfOneProcess {
    std::string name;
    std::vector<std::string> command;  // the program's path is kEndsAtOnce where it is empty
    std::vector<std::string> programs;
};

class PumpExecsOfOneProcess : public PumpFacts, public ::testing::WithParamInterface<ExecsOfOneProcess> {};

// One process that execs again at once, as a wrapper or a script does, all over before the pump
// reads: each of its exec records goes with its own program, the script's with the script rather
// than its interpreter.
TEST_P(PumpExecsOfOneProcess, EachExecGoesWithItsOwnProgram) {
    const auto script = folder.Write("run", "#!/bin/sh\nexec " + kEndsAtOnce + "\n");
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    const auto resolve = [&](const std::string& word) {
        return word == "$script" ? script.string() : word.empty() ? kEndsAtOnce : word;
    };
    std::vector<std::string> command;
    for (const auto& word : GetParam().command) {
        command.push_back(resolve(word));
    }
    std::vector<std::string> programs;
    for (const auto& word : GetParam().programs) {
        programs.push_back(std::filesystem::canonical(resolve(word)).string());
    }
    const auto started = runWhileThisProcessWaits(command, 100);
    ASSERT_GE(started.size(), 90u);
    const auto paths = records->waitForExecs(started, programs.size());
    const auto [right, wrong] = matching(paths, programs);
    EXPECT_EQ(right, distinct(started)) << "others:" << wrong;
}

INSTANTIATE_TEST_SUITE_P(Commands, PumpExecsOfOneProcess,
                         ::testing::Values(ExecsOfOneProcess{"env", {"/usr/bin/env", ""}, {"/usr/bin/env", ""}},
                                           ExecsOfOneProcess{"script", {"$script"}, {"$script", ""}}),
                         [](const auto& info) { return zv::testing::TestName(info.param.name); });

// Another user's process tries to run a program it may not, with arguments past the kernel's
// bound (the kernel opened the file before it refused), then runs its own: no exec goes out as
// the program it failed to run. While it runs its own, its exec goes with it.
TEST_F(PumpFacts, AFailedExecNamesNoLaterExec) {
    ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
    const auto fails = folder / "fails";
    const auto own = folder / "own";
    const auto waits = folder / "waits";
    std::filesystem::copy_file(ZV_FAILS_THEN_EXECS, fails);
    std::filesystem::copy_file(kEndsAtOnce, own);
    std::filesystem::copy_file("/bin/cat", waits);
    for (const auto& program : {fails, own, waits}) {
        ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    }
    const auto asOtherUser = [&](const std::filesystem::path& program) {
        return std::vector<std::string>{"/usr/bin/setpriv", "--reuid",      "65534",           "--regid",       "65534",
                                        "--clear-groups",   fails.string(), "/usr/bin/passwd", program.string()};
    };

    const auto started = runWhileThisProcessWaits(asOtherUser(own), 100);
    ASSERT_GE(started.size(), 90u);
    for (const auto& [child, execs] : records->waitForExecs(started, 3)) {
        for (const auto& path : execs) {
            EXPECT_NE(path, "/usr/bin/passwd") << child.pid;
        }
    }

    const auto command = asOtherUser(waits);
    auto running = zv::testing::ChildProcess::Start(command[0], command);
    ASSERT_TRUE(running);
    const Child child{running->pid(), getpid()};
    auto execs = records->waitForExecs({child}, 3)[child];
    ASSERT_EQ(execs.size(), 3u);
    EXPECT_EQ(execs.back(), waits.string());
    running->CloseInput();
    EXPECT_EQ(running->WaitForExit(), 0);
}

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZV_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define ZV_THREAD_SANITIZER 1
#endif

// Four processes of another user loop failed execs over hard links of a file of their own, as
// fast as the machine lets them, also while the pump cannot read: every start of root's meanwhile
// goes out with its program.
TEST_F(PumpFacts, AUsersFloodOfFailedExecsCostsNoStartOfAnotherUser) {
#ifdef ZV_THREAD_SANITIZER
    GTEST_SKIP() << "a flood under the thread sanitizer runs too slowly to flood";
#endif
    const auto links = folder / "links";
    std::filesystem::create_directory(links);
    ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
    const auto file = folder.Write("links/0", "not a program of any kind\n");
    ASSERT_EQ(::chmod(file.c_str(), 0755), 0);
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    // More than the kernel queues, so that its folding of equal opens cannot keep the queue short.
    constexpr int kLinks = 20000;
    for (int link = 1; link < kLinks; ++link) {
        ASSERT_EQ(::link(file.c_str(), (links / std::to_string(link)).c_str()), 0);
    }
    std::vector<std::unique_ptr<zv::testing::ChildProcess>> floods;
    for (int flood = 0; flood < 4; ++flood) {
        floods.push_back(zv::testing::ChildProcess::Start(
            "/usr/bin/setpriv", {"setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups", ZV_EXEC_FLOOD,
                                 links.string(), std::to_string(kLinks)}));
        ASSERT_TRUE(floods.back());
    }
    EXPECT_TRUE(zv::testing::Eventually([&] { return pump->counts().floodFilesIgnored != 0; }));
    const auto started = runWhileThisProcessWaits({kEndsAtOnce}, 300);
    const auto paths = records->waitForExecs(started);
    floods.clear();
    const auto [withPath, without] = matching(paths, {kEndsAtOnce});
    EXPECT_EQ(withPath, distinct(started)) << "others:" << without;
    EXPECT_EQ(pump->counts().floodFilesIgnored, 1u);
}

// A file system mounted while the pump runs is watched as well, once the mount table says so.
TEST_F(PumpFacts, AFileSystemMountedAfterTheStartIsWatchedToo) {
    if (std::getenv("ZV_IN_NAMESPACE") == nullptr) {
        GTEST_SKIP() << "mounts only in a mount namespace of its own (scripts/in-namespace)";
    }
    const auto before = pump->counts().fileSystemsWatched;
    const auto mountPoint = folder / "mounted";
    std::filesystem::create_directory(mountPoint);
    ASSERT_EQ(::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "mode=0755"), 0) << std::strerror(errno);
    const auto program = mountPoint / "ends";
    std::filesystem::copy_file(kEndsAtOnce, program);
    EXPECT_TRUE(zv::testing::Eventually([&] { return pump->counts().fileSystemsWatched == before + 1; }));
    const auto started = runWhileThisProcessWaits({program.string()}, 20);
    const auto paths = records->waitForExecs(started);
    std::size_t withPath = 0;
    for (const auto& [pid, execs] : paths) {
        withPath += execs == std::vector<std::string>{program.string()} ? 1 : 0;
    }
    EXPECT_EQ(withPath, distinct(started));
    ::umount2(mountPoint.c_str(), MNT_DETACH);
}

// The kernel hands the pump a descriptor of every file it opens for an exec; none stays open.
TEST_F(PumpFacts, NoDescriptorOfAnExecedFileStaysOpen) {
    const auto started = startMany({kEndsAtOnce}, 300);
    records->waitForExecs(started);
    const auto openOnes = [] {
        std::size_t open = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            open += std::filesystem::read_symlink(entry.path(), error).string() == kEndsAtOnce ? 1 : 0;
        }
        return open;
    };
    // The pump lets go of the opens of starts it could not match once it has read past them,
    // which on a loaded machine can come a little after the last record.
    EXPECT_TRUE(zv::testing::Eventually([&] { return openOnes() == 0; })) << openOnes() << " still open";
}

struct ExecImageRoad {
    std::string name;
    bool withoutSystemAdministration;
    std::string line;
};

class PumpRoads : public ::testing::TestWithParam<ExecImageRoad> {};

// Without the capability that watches exec-opens the pump reads each exec's image from "/proc"
// as before; one line at the start says which it does.
TEST_P(PumpRoads, SaysWhichRoadTheExecImagesTakeAndSendsEachWithItsPath) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "the process connector listens for root only";
    }
    zv::testing::TempFolder folder;
    LoggedLines lines;
    const auto pump = startLogging(folder / "auditpipe", lines, GetParam().withoutSystemAdministration);
    ASSERT_TRUE(pump);
    const auto said = lines.startingWith("exec images: ");
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said.front().rfind(GetParam().line, 0), 0u) << said.front();
    PumpRecords records(folder / "auditpipe");
    auto child = zv::testing::ChildProcess::Start("/bin/sh", {"sh", "-c", "read line"});
    ASSERT_TRUE(child);
    const auto exec = records.waitFor(child->pid(), kEventExecve);
    ASSERT_TRUE(exec);
    EXPECT_EQ(exec->path, std::filesystem::canonical("/bin/sh").string());
}

INSTANTIATE_TEST_SUITE_P(
    Roads, PumpRoads,
    ::testing::Values(ExecImageRoad{"exec-opens", false, "exec images: the kernel's exec-opens (fanotify on "},
                      ExecImageRoad{"proc", true, "exec images: /proc after each exec (no fanotify: "}),
    [](const auto& info) { return zv::testing::TestName(info.param.name); });

// Without exec-opens, an exec of a process that ended before the pump read it has neither path
// nor arguments: a start that a source drops. The pump counts them in a line, at most one per
// user in 10 seconds, however many there are.
TEST(ProcessConnectorPump, CountsTheStartsThatGoWithoutTheirProgramInOneLinePerUser) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "the process connector listens for root only";
    }
    zv::testing::TempFolder folder;
    LoggedLines lines;
    const auto since = std::chrono::steady_clock::now();
    auto pump = startLogging(folder / "auditpipe", lines, true);
    ASSERT_TRUE(pump);
    PumpRecords records(folder / "auditpipe");
    const auto started = runWhileThisProcessWaits({kEndsAtOnce}, 50);
    ASSERT_GE(started.size(), 45u);
    const auto paths = records.waitForExecs(started);
    std::size_t withoutPath = 0;
    for (const auto& [pid, execs] : paths) {
        withoutPath += execs.size() == 1 && execs.front().empty() ? 1 : 0;
    }
    EXPECT_GE(withoutPath, 40u) << "most should have ended before the pump read them";
    EXPECT_GE(pump->counts().startsWithoutProgram, withoutPath);
    const auto ofRoot = lines.startingWith("the start of pid ");
    std::size_t rootLines = 0;
    for (const auto& line : ofRoot) {
        if (line.find(" (uid 0) goes without its program: it ended before it could be read; ") != std::string::npos) {
            ++rootLines;
            EXPECT_NE(line.find(" dropped in all"), std::string::npos) << line;
        }
    }
    // Root's other processes of the machine may go without theirs too, in intervals of their own.
    const auto intervals = (std::chrono::steady_clock::now() - since) / std::chrono::seconds(10) + 1;
    EXPECT_GE(rootLines, 1u);
    EXPECT_LE(rootLines, static_cast<std::size_t>(intervals));
    // The stop says the true count, of the spell and in all.
    pump->stop();
    const auto dropped = pump->counts().startsWithoutProgram;
    EXPECT_EQ(lines.startingWith(std::to_string(dropped) + " starts went without their program in all").size(), 1u);
    bool spellSaid = false;
    for (const auto& line : lines.startingWith("")) {
        spellSaid = spellSaid || line.find(" of uid 0 went without their program in 10 seconds; ") != std::string::npos;
    }
    EXPECT_TRUE(spellSaid);
}

// Arguments of megabytes are kept to 32 KiB, and the last kept says how much was left out.
TEST_F(PumpFacts, ArgumentsPastTheBoundAreCutWithAnArgumentThatSaysSo) {
    std::vector<std::string> argv = {"sh", "-c", "read line", "sh"};
    for (int argument = 0; argument < 20; ++argument) {
        argv.push_back(std::string(100000, 'a'));
    }
    auto child = zv::testing::ChildProcess::Start("/bin/sh", argv);
    ASSERT_TRUE(child);
    const auto exec = records->waitFor(child->pid(), kEventExecve);
    ASSERT_TRUE(exec);
    ASSERT_FALSE(exec->arguments.empty());
    EXPECT_EQ(exec->arguments.front(), "sh");
    EXPECT_EQ(exec->arguments.back(), "(" + std::to_string(20 * 100001) + " bytes of arguments past 32 KiB left out)");
    child->WriteLine("go");
    EXPECT_EQ(child->WaitForExit(), 0);
}

}  // namespace
}  // namespace platform::bsm

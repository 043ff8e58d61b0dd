/*
 * Checks how a process's identity and usage are read from a proc-style folder, and what is logged
 * when a reading fails. Part of the tests write such a folder by hand and point a
 * ProcessSampleReader at it, which gives exact figures and processes that could not be set up
 * otherwise. Others start real children and read the system's own tree, where the exact figures
 * are unknown and growth or identity is checked instead. Tests that change user or enter a
 * namespace need root, skip without it, and make that change in a forked child so the test process
 * keeps its own state.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>

#include <string>
#include <vector>

#include "MacOSNative/macOS/Common/testing/LogCapture.h"
#include "MacOSNative/macOS/ResourceConsumerEvents/AppConsumerConsolidator.h"
#include "MacOSNative/macOS/ResourceConsumerEvents/AppConsumerInfoProvider.h"
#include "MacOSNative/macOS/ResourceConsumerEvents/ProcessInfo.h"
#include "MacOSNative/macOS/ResourceConsumerEvents/ProcessResourceUsage.h"
#include "MacOSNative/macOS/ResourceConsumerEvents/ResourceConsumerInfoProvider.h"
#include "MacOSNative/macOS/ResourceConsumerEvents/TopAppConsumersFilter.h"
#include "platform/clock/ManualClock.h"
#include "testing/ChildProcess.h"
#include "testing/Eventually.h"
#include "testing/RunInChild.h"
#include "testing/TempFolder.h"

namespace macosnative {
namespace {

constexpr unsigned kKernelThread = 0x00208040;  // PF_KTHREAD among the flags a kernel thread has

class ProcessSampling : public ::testing::Test {
protected:
    std::vector<std::string> Lines() const { return log.leveled(); }

    // A process of the fixture tree: parent, effective user, ticks, resident kB, storage bytes,
    // and the kernel's flags and command name of its "stat".
    void WriteProcess(int pid, int ppid, unsigned uid, unsigned ticks, unsigned rssKb, const char* exe,
                      unsigned flags = 0, const std::string& command = "p") {
        const std::string folder = std::to_string(pid) + "/";
        // The ticks land in the user time field of the proc stat layout, and system time is 0, so
        // the total processor time equals ticks. The command stands in parentheses, as the kernel
        // writes it.
        root.Write(folder + "stat", std::to_string(pid) + " (" + command + ") S " + std::to_string(ppid) +
                                        " 1 1 0 -1 " + std::to_string(flags) + " 0 0 0 0 " + std::to_string(ticks) +
                                        " 0 0 0 20 0 1 0 9\n");
        // The Uid line starts with the real and then the effective user; both get the same value
        // here.
        root.Write(folder + "status", "Name:\tp\nPPid:\t" + std::to_string(ppid) + "\nUid:\t" + std::to_string(uid) +
                                          "\t" + std::to_string(uid) + "\t0\t0\nVmRSS:\t" + std::to_string(rssKb) +
                                          " kB\n");
        root.Write(folder + "io", "read_bytes: 100\nwrite_bytes: 200\n");
        // The link's target need not exist, since creating a symbolic link does not resolve it. A
        // null exe leaves the link out, which makes the path unreadable. Creating a link that is
        // already there throws, so writing the same pid again needs a null exe.
        if (exe) {
            std::filesystem::create_symlink(exe, root / (folder + "exe"));
        }
    }

    testing::LogCapture log;
    zv::testing::TempFolder root;
};

// Processor time is spread over the machine's processors: at 100 ticks a second, 1000 ticks are 10
// s, and on 8 processors that counts as 1.25 s. Resident memory of 512 kB becomes 524,288 bytes. A
// complete process logs nothing.
TEST_F(ProcessSampling, aFixtureProcessGivesItsIdentityAndUsage) {
    WriteProcess(300, 1, 0, 1000, 512, "/Applications/Example.app/Contents/MacOS/Example");
    platform::procstat::ProcessSampleReader reader(root.path());

    const auto info = ProcessInfo::initWith(300, reader);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->pid, 300);
    EXPECT_EQ(info->ppid, 1);
    EXPECT_EQ(info->uid, 0u);
    EXPECT_EQ(info->userName, ::getpwuid(0)->pw_name);
    EXPECT_EQ(info->path, "/Applications/Example.app/Contents/MacOS/Example");
    EXPECT_EQ(info->name, "Example");
    EXPECT_EQ(info->processName, "") << "a process with no application object";

    const auto usage = ProcessResourceUsage::initWith(300, reader);
    ASSERT_TRUE(usage);
    const auto processors = platform::procstat::ProcessSampleReader::activeProcessorCount();
    EXPECT_EQ(usage->cpuTime, 1000 * platform::procstat::ProcessSampleReader::nanosecondsPerTick() / processors);
    EXPECT_EQ(usage->memoryUsedBytes, 512u * 1024);
    EXPECT_EQ(usage->diskReadBytes, 100u);
    EXPECT_EQ(usage->diskWriteBytes, 200u);
    EXPECT_EQ(usage->gpuPercent, 0.0f);
    EXPECT_TRUE(Lines().empty());
}

// Four different failures, each giving no info and one error line: 400 has no exe link, 401 has a
// user id expected to have no password entry, 402 has a path of 1101 bytes, and 499 has no folder
// at all. The lines follow the order of the calls below.
TEST_F(ProcessSampling, unreadableProcessesYieldNothingWithTheirLines) {
    WriteProcess(400, 1, 0, 1, 1, nullptr);
    WriteProcess(401, 1, 4000000000u, 1, 1, "/usr/bin/ghost");
    const std::string longPath = "/" + std::string(1100, 'a');
    WriteProcess(402, 1, 0, 1, 1, longPath.c_str());
    platform::procstat::ProcessSampleReader reader(root.path());

    EXPECT_FALSE(ProcessInfo::initWith(400, reader));
    EXPECT_FALSE(ProcessInfo::initWith(401, reader));
    EXPECT_FALSE(ProcessInfo::initWith(402, reader)) << "a path of 1024 bytes or more";
    EXPECT_FALSE(ProcessInfo::initWith(499, reader));
    const auto logged = Lines();
    ASSERT_EQ(logged.size(), 4u);
    EXPECT_EQ(logged[0], "4 Unable to get path for 400.");
    // Only the start is compared, because the errno left by a lookup that finds no entry differs
    // between systems.
    EXPECT_EQ(logged[1].rfind("4 Unable to get pwinfo for 401. errno: ", 0), 0u) << logged[1];
    EXPECT_EQ(logged[2], "4 Unable to get path for 402.");
    EXPECT_EQ(logged[3], "4 Unable to get shortbsdinfo for pid 499. status: 0");
}

TEST(UserNameCacheTest, namesComeFromThePasswordDatabaseOncePerId) {
    UserNameCache names;
    // getpwuid returns storage that a later call may overwrite, so this pointer is last read
    // before the unknown id is looked up.
    const passwd* root = ::getpwuid(0);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(names.nameOf(0), std::string(root->pw_name));
    EXPECT_EQ(names.nameOf(0), std::string(root->pw_name));
    // An id the database does not know stays unknown, remembered as such until cleared.
    constexpr std::uint32_t unknown = 3999999999u;
    // Makes sure this host really lacks the id; otherwise the expectations after it would say
    // nothing about unknown users.
    ASSERT_EQ(::getpwuid(unknown), nullptr);
    EXPECT_EQ(names.nameOf(unknown), std::nullopt);
    names.clear();
    EXPECT_EQ(names.nameOf(unknown), std::nullopt);
}

// These processes have no exe link, just like 400 in the test of unreadable processes, which logs
// an error. The kernel's flag is what makes the difference: they are left out before a missing
// path counts as a failure.
TEST_F(ProcessSampling, kernelThreadsAreLeftOutSilently) {
    WriteProcess(2, 0, 0, 1, 0, nullptr, kKernelThread);
    WriteProcess(17, 2, 0, 1, 0, nullptr, kKernelThread);
    WriteProcess(40, 2, 0, 1, 0, nullptr, kKernelThread);  // a kernel thread whatever its parent
    platform::procstat::ProcessSampleReader reader(root.path());
    EXPECT_FALSE(ProcessInfo::initWith(2, reader));
    EXPECT_FALSE(ProcessInfo::initWith(17, reader));
    EXPECT_FALSE(ProcessInfo::initWith(40, reader));
    EXPECT_TRUE(Lines().empty());
}

// Inside a PID namespace, process 2 and its children are ordinary programs.
TEST_F(ProcessSampling, processTwoWithoutTheKernelsMarkIsAProgram) {
    // Flags stay at 0 for both, so neither the number 2 nor having 2 as parent may be taken as the
    // sign of a kernel thread.
    WriteProcess(2, 1, 0, 1, 0, "/usr/bin/sleep");
    WriteProcess(3, 2, 0, 1, 0, "/usr/bin/sh");
    platform::procstat::ProcessSampleReader reader(root.path());
    ASSERT_TRUE(ProcessInfo::initWith(2, reader));
    ASSERT_TRUE(ProcessInfo::initWith(3, reader));
    EXPECT_EQ(ProcessInfo::initWith(3, reader)->path, "/usr/bin/sh");
}

// Builds a real PID namespace in which process 2 is an ordinary sleep, then samples it through the
// namespace's own proc mount. Three processes are nested: the outer child creates the namespaces,
// its child becomes process 1 and does the sampling, and that one's child should become process 2.
// Each stage reports its failure through an exit code.
TEST(ProcessSamplingInAPidNamespace, theNamespacesProcessTwoIsSampled) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a PID namespace of its own needs root";
    }
    zv::testing::TempFolder proc;
    const auto outcome = zv::testing::RunInChild([&] {
        // The new PID namespace applies to children forked afterwards, not to the caller, hence
        // the fork below. The mount namespace is made private throughout, so the proc mount does
        // not spread to the host.
        if (::unshare(CLONE_NEWPID | CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr)) {
            std::_Exit(10);
        }
        const pid_t init = ::fork();  // process 1 of the namespace
        if (init == 0) {
            // Must run in process 1 of the namespace: a proc mount shows the PID namespace of the
            // process that mounts it.
            if (::mount("proc", proc.path().c_str(), "proc", 0, nullptr) != 0) {
                std::_Exit(11);
            }
            const pid_t second = ::fork();
            if (second == 0) {
                ::execl("/bin/sleep", "sleep", "1000", static_cast<char*>(nullptr));
                // Reached only when execl fails. _Exit skips destructors and exit handlers, which
                // belong to the process this one was forked from.
                std::_Exit(127);
            }
            if (second != 2) {  // a thread of this process (a sanitizer's own) took the number
                ::kill(second, SIGKILL);
                std::_Exit(14);
            }
            const auto records =
                AppConsumerInfoProvider::reading(proc.path(), std::make_shared<platform::clock::ManualClock>())
                    .snapshot(1);
            // It makes no difference whether the child has reached sleep yet, because the check
            // looks at the number alone.
            const bool sampled = records && std::any_of(records->begin(), records->end(),
                                                        [](const AppConsumerInfo& record) { return record.pid == 2; });
            ::kill(second, SIGKILL);
            std::_Exit(sampled ? 0 : 12);
        }
        int status = 0;
        ::waitpid(init, &status, 0);
        // Passes the inner exit code outwards; 13 means process 1 was ended by a signal instead of
        // exiting.
        std::_Exit(WIFEXITED(status) ? WEXITSTATUS(status) : 13);
    });
    if (outcome.exitCode == 14) {
        GTEST_SKIP() << "number 2 of the namespace went to a thread of its first process, not to a process";
    }
    EXPECT_EQ(outcome.exitCode, 0) << "10: no namespace, 11: no proc mount, 12: process 2 was not sampled";
}

// Pid 77 has no files in the tree. Without root, being refused another process's usage is ordinary
// and would fill the log, so the line appears only when the effective user is 0.
TEST_F(ProcessSampling, aMissingUsageIsLoggedOnlyForRoot) {
    platform::procstat::ProcessSampleReader reader(root.path());
    EXPECT_FALSE(ProcessResourceUsage::initWith(77, reader));
    const auto logged = Lines();
    if (::geteuid() == 0) {
        EXPECT_EQ(logged, std::vector<std::string>{"4 Could not get resource usage for pid: 77"});
    } else {
        EXPECT_TRUE(logged.empty());
    }
}

// A desktop session: the user's own service manager starts every application, and each of them
// is a record of its own (with its helpers), as the children of launchd are, instead of the
// whole session rolling up into the service manager.
TEST_F(ProcessSampling, theApplicationsOfAUsersServiceManagerAreRecordsOfTheirOwn) {
    // Writes the same five processes for each snapshot. The links are created the first time only,
    // since they remain in place and making them again would throw.
    const auto write = [&](unsigned ticks, bool links) {
        const auto exe = [links](const char* path) { return links ? path : nullptr; };
        WriteProcess(1, 0, 0, ticks, 100, exe("/usr/lib/systemd/systemd"), 0, "systemd");
        WriteProcess(1200, 1, 0, ticks, 100, exe("/usr/lib/systemd/systemd"), 0, "systemd");
        WriteProcess(1300, 1200, 0, ticks, 100, exe("/usr/lib/firefox/firefox"));
        WriteProcess(1301, 1300, 0, ticks, 100, exe("/usr/lib/firefox/firefox-bin"));
        WriteProcess(1400, 1200, 0, ticks, 100, exe("/usr/share/code/code"));
    };
    const auto clock = std::make_shared<platform::clock::ManualClock>();
    // A topCount of 30 gives ten places per ranking, more than the five processes, so the filter's
    // cut cannot hide a record.
    const auto provider = ResourceConsumerInfoProvider::createWithAppConsumersConsolidator(
        std::make_shared<AppConsumerConsolidator>(), std::make_shared<TopAppConsumersFilter>(30), root.path(), clock);
    // One interval makes a window, so two snapshots are enough.
    provider->setSnapshotCount(1);
    write(100, true);
    provider->recordSnapshot();
    clock->advance(std::chrono::seconds(5));
    // Raising the ticks from 100 to 200 gives every process some processor time for the interval.
    write(200, false);
    provider->recordSnapshot();
    const auto window = provider->tryGetPerfInfo();
    ASSERT_TRUE(window);
    std::vector<std::string> applications;
    for (const auto& record : window->appConsumers) {
        applications.push_back(
            record.user + ":" + record.packageName + " of " +
            std::to_string(record.aggregatedAttributes ? record.aggregatedAttributes->appsCount : 0));
    }
    std::sort(applications.begin(), applications.end());
    // The counts 1 + 2 + 2 cover all five processes. firefox-bin has another file name but joins
    // its parent 1300, while the two service managers, 1 and 1200, share one record. If the
    // session rolled up into 1200, code and firefox would be missing.
    EXPECT_EQ(applications, (std::vector<std::string>{"root:code of 1", "root:firefox of 2", "root:systemd of 2"}));
}

// The sampler running as another user than the process's (daemon, uid 1): the system refuses it
// the image of a process of nobody, as it refuses the usage, and no line is logged; a path that
// is missing for another reason still is.
TEST_F(ProcessSampling, anotherUsersImageRefusedToAnUnprivilegedSamplerIsNoFailure) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a child of another user needs root";
    }
    // Real and effective user are both changed, so nothing about the child still belongs to root.
    zv::testing::ChildOptions nobody;
    nobody.realUid = 65534;
    nobody.effectiveUid = 65534;
    auto other = zv::testing::ChildProcess::Start("/bin/sleep", {"sleep", "1000"}, nobody);
    ASSERT_TRUE(other);
    // The contrast case: it belongs to user 1, the same as the sampler, so its missing link is not
    // a refusal and must be logged.
    WriteProcess(400, 1, 1, 1, 1, nullptr);
    std::filesystem::permissions(root.path(), std::filesystem::perms(0755));  // the sampler reads the tree
    const pid_t pid = other->pid();
    // setuid called by root also replaces the real and saved ids and cannot be undone, so it
    // happens in a forked child. The test process stays root for the check that follows.
    const auto outcome = zv::testing::RunCheckedInChild([&] {
        ASSERT_EQ(::setuid(1), 0);
        log.clear();
        EXPECT_FALSE(ProcessInfo::initWith(pid, platform::procstat::ProcessSampleReader()));
        EXPECT_FALSE(ProcessInfo::initWith(400, platform::procstat::ProcessSampleReader(root.path())));
        // A single line for 400 also proves that the refused process before it logged nothing.
        EXPECT_EQ(Lines(), std::vector<std::string>{"4 Unable to get path for 400."});
    });
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
    // Root is shown every image.
    const auto info = ProcessInfo::initWith(pid, platform::procstat::ProcessSampleReader());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->userName, "nobody");
}

// A program replaced or removed while it runs keeps its path, without the kernel's mark.
TEST_F(ProcessSampling, aDeletedProgramKeepsItsName) {
    const auto program = root / "bin" / "worker";
    std::filesystem::create_directories(program.parent_path());
    // Works on a copy, because the program is deleted below and the system's own must stay.
    std::filesystem::copy_file("/bin/sleep", program);
    auto running = zv::testing::ChildProcess::Start(program, {"worker", "1000"});
    ASSERT_TRUE(running);
    std::filesystem::remove(program);
    platform::procstat::ProcessSampleReader reader;
    // For a removed file the kernel appends " (deleted)" to the link's target. The reader has to
    // return the bare path; otherwise the name would turn into "worker (deleted)".
    ASSERT_TRUE(zv::testing::Eventually([&] {
        const auto path = reader.executablePath(running->pid(), 1024);
        return path && *path == program.string();
    }));
    const auto info = ProcessInfo::initWith(running->pid(), reader);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->path, program.string());
    EXPECT_EQ(info->name, "worker");
}

// Processor time is counted in whole ticks and divided by the number of processors, so two
// readings close together can be equal. Polling waits until the total has grown.
TEST_F(ProcessSampling, aBusyChildsProcessorTimeGrows) {
    auto child = zv::testing::ChildProcess::Fork([] {
        // volatile keeps the compiler from removing the loop, which has no other effect.
        volatile std::uint64_t spin = 0;
        for (;;) {
            spin = spin + 1;
        }
    });
    ASSERT_TRUE(child);
    platform::procstat::ProcessSampleReader reader;
    const auto first = ProcessResourceUsage::initWith(child->pid(), reader);
    ASSERT_TRUE(first);
    EXPECT_TRUE(zv::testing::Eventually([&] {
        const auto later = ProcessResourceUsage::initWith(child->pid(), reader);
        return later && later->cpuTime > first->cpuTime;
    }));
    const auto info = ProcessInfo::initWith(child->pid(), reader);
    ASSERT_TRUE(info);
    // The child was forked by this process, so its parent in the real proc tree is known exactly.
    EXPECT_EQ(info->ppid, ::getpid());
    EXPECT_FALSE(info->path.empty());
}

}  // namespace
}  // namespace macosnative

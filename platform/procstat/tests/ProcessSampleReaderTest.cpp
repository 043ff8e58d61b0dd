/*
 * Checks what the reader makes of process files, first with prepared folders that stand in for
 * procfs and then with real processes under the system's own. Most tests write a process's files
 * through one helper, point a reader at the temporary folder and compare the structs. Files are
 * removed between two calls to show which of them a call really reads. Real children cover what
 * prepared files can't: a program deleted while it runs, a link refused to another user, and
 * processor time that grows.
 */
#include "platform/procstat/ProcessSampleReader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "testing/ChildProcess.h"
#include "testing/Eventually.h"
#include "testing/RunInChild.h"
#include "testing/TempFolder.h"

namespace platform::procstat {
namespace {

using namespace std::chrono_literals;

// The real user id is 1000 and the effective one 1001, so reading the wrong column of "Uid" makes
// a test fail.
constexpr const char* kStatus =
    "Name:\tworker\nUmask:\t0022\nState:\tS (sleeping)\nPid:\t42\nPPid:\t7\n"
    "Uid:\t1000\t1001\t1001\t1001\nGid:\t1000\t1000\t1000\t1000\nVmRSS:\t    2048 kB\n";

// An empty `io` writes no file at all, which is how a test gets a process whose io can't be read.
void writeProcess(const zv::testing::TempFolder& root, int pid, const std::string& stat, const std::string& status,
                  const std::string& io) {
    const std::string folder = std::to_string(pid) + "/";
    root.Write(folder + "stat", stat);
    root.Write(folder + "status", status);
    if (!io.empty()) {
        root.Write(folder + "io", io);
    }
}

TEST(ProcessSampleReader, readsIdentityAndUsageOfAFixtureProcess) {
    zv::testing::TempFolder root;
    // A command name with blanks and parentheses must not shift the fields.
    writeProcess(root, 42, "42 (my (odd) name) S 7 42 42 0 -1 4194304 1 0 0 0 250 150 0 0 20 0 1 0 100\n", kStatus,
                 "rchar: 10\nwchar: 20\nsyscr: 1\nsyscw: 1\nread_bytes: 4096\nwrite_bytes: 8192\n"
                 "cancelled_write_bytes: 0\n");
    // The link is made by hand and only its text is compared, so no such program has to be
    // installed.
    std::filesystem::create_symlink("/usr/bin/worker", root / "42/exe");

    ProcessSampleReader reader(root.path());
    const auto who = reader.identity(42);
    ASSERT_TRUE(who);
    EXPECT_EQ(who->ppid, 7);
    EXPECT_EQ(who->effectiveUid, 1001u);

    const auto used = reader.usage(42);
    ASSERT_TRUE(used);
    // 250 user and 150 system ticks. The tick length is asked of the reader because it depends on
    // the system.
    EXPECT_EQ(used->cpuTimeNs, 400 * ProcessSampleReader::nanosecondsPerTick());
    EXPECT_EQ(used->residentBytes, 2048u * 1024);
    EXPECT_EQ(used->readBytes, 4096u);
    EXPECT_EQ(used->writtenBytes, 8192u);

    EXPECT_EQ(reader.executablePath(42, 1024), "/usr/bin/worker");
    // The path has 15 bytes, and a capacity of 15 leaves no room for the byte that ends it.
    EXPECT_FALSE(reader.executablePath(42, 15)) << "a path that does not fit its buffer";
}

TEST(ProcessSampleReader, aStatusReadOnceServesIdentityAndUsage) {
    zv::testing::TempFolder root;
    writeProcess(root, 42, "42 (w) S 7 42 42 0 -1 0 1 0 0 0 30 10 0 0 20 0 1 0 100\n", kStatus,
                 "read_bytes: 1\nwrite_bytes: 2\n");
    ProcessSampleReader reader(root.path());
    const auto status = reader.status(42);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->identity.ppid, 7);
    EXPECT_EQ(status->identity.effectiveUid, 1001u);
    EXPECT_EQ(status->residentBytes, 2048u * 1024);

    // Given the status it read already, usage does not read the file again.
    std::filesystem::remove(root / "42/status");
    // Without the known status the call must fail. This shows that the file is really needed, so
    // the success below can only come from the value passed in.
    EXPECT_FALSE(reader.usage(42));
    const auto used = reader.usage(42, nullptr, &*status);
    ASSERT_TRUE(used);
    EXPECT_EQ(used->residentBytes, 2048u * 1024);
    EXPECT_EQ(used->cpuTimeNs, 40 * ProcessSampleReader::nanosecondsPerTick());
}

TEST(ProcessSampleReader, aProcessWithoutItsFilesIsAbsentWithTheReason) {
    zv::testing::TempFolder root;
    // The stat and status are complete, so usage gets past both and fails only at the missing io
    // file. The error then belongs to that file.
    writeProcess(root, 9, "9 (kworker) I 2 0 0 0 -1 0 0 0 0 0 5 6 0 0 20 0 1 0 3\n", kStatus, "");
    ProcessSampleReader reader(root.path());

    std::error_code error;
    EXPECT_FALSE(reader.usage(9, &error)) << "no io file";
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
    // Process 10 has no folder at all, unlike process 9, which lacks single files.
    EXPECT_FALSE(reader.identity(10, &error));
    EXPECT_FALSE(reader.executablePath(9, 1024)) << "kernel threads have no image";
}

TEST(ProcessSampleReader, malformedFilesAreRefused) {
    zv::testing::TempFolder root;
    // Each file is broken in its own way: the command has no closing parenthesis, the parent is a
    // word, "Uid" has no second value and the io text lacks its written bytes. Identity stops at
    // the status, while usage stops at the stat line, which it reads first.
    writeProcess(root, 5, "5 (x S 1\n", "Name:\tx\nPPid:\tnot\nUid:\t0\n", "read_bytes: 1\n");
    ProcessSampleReader reader(root.path());
    std::error_code error;
    EXPECT_FALSE(reader.identity(5, &error));
    EXPECT_EQ(error, std::errc::bad_message);
    EXPECT_FALSE(reader.usage(5, &error));
    EXPECT_EQ(error, std::errc::bad_message);
}

// One stat line and the two answers expected of it. The process id isn't listed apart, since the
// line begins with it.
struct KindCase {
    const char* name;
    const char* stat;
    bool kernelThread;
    bool userServiceManager;
};

// GoogleTest finds this by the argument's type and prints the name of a failing case instead of
// its raw bytes.
void PrintTo(const KindCase& kind, std::ostream* out) {
    *out << kind.name;
}

class ProcessKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(ProcessKinds, theStatLineTellsTheKindOfProcess) {
    zv::testing::TempFolder root;
    const std::string stat = GetParam().stat;
    // The folder must carry the number that the line itself gives: "1200 (systemd) S 1 ..." goes
    // to "1200/stat". The id matters beyond the path, because process 1 is never taken for a
    // per-user manager.
    const int pid = std::stoi(stat.substr(0, stat.find(' ')));
    root.Write(std::to_string(pid) + "/stat", stat);
    const auto read = ProcessSampleReader(root.path()).stat(pid);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->kernelThread, GetParam().kernelThread);
    EXPECT_EQ(read->userServiceManager, GetParam().userServiceManager);
    // Each case has 1 user and 2 system ticks, so a flag or a name that shifted the fields would
    // show here too.
    EXPECT_EQ(read->cpuTimeNs, 3 * ProcessSampleReader::nanosecondsPerTick());
}

// Flags 0x208040 hold PF_KTHREAD (0x00200000); 0x400100 does not.
INSTANTIATE_TEST_SUITE_P(
    OfTheKernelsFlagsAndCommand, ProcessKinds,
    ::testing::Values(
        KindCase{"KernelThreadDaemon", "2 (kthreadd) S 0 0 0 0 -1 2129984 0 0 0 0 1 2 0 0 20 0 1 0 1\n", true, false},
        KindCase{"KernelWorker", "9 (kworker/0:1) I 2 0 0 0 -1 69238880 0 0 0 0 1 2 0 0 20 0 1 0 3\n", true, false},
        KindCase{"ProcessTwoOfAPidNamespace", "2 (sleep) S 1 2 1 0 -1 4194560 0 0 0 0 1 2 0 0 20 0 1 0 9\n", false,
                 false},
        KindCase{"ChildOfProcessTwoOfAPidNamespace", "3 (sh) S 2 3 1 0 -1 4194560 0 0 0 0 1 2 0 0 20 0 1 0 9\n", false,
                 false},
        KindCase{"UserServiceManager", "1200 (systemd) S 1 1200 1200 0 -1 4194560 0 0 0 0 1 2 0 0 20 0 1 0 9\n", false,
                 true},
        KindCase{"TheSystemsServiceManager", "1 (systemd) S 0 1 1 0 -1 4194560 0 0 0 0 1 2 0 0 20 0 1 0 1\n", false,
                 false},
        KindCase{"ANamesakeElsewhere", "77 (systemd) S 1200 77 77 0 -1 4194560 0 0 0 0 1 2 0 0 20 0 1 0 9\n", false,
                 false},
        KindCase{"AServiceOfTheSystem", "80 (systemd-journal) S 1 80 80 0 -1 4194560 0 0 0 0 1 2 0 0 20 0 1 0 9\n",
                 false, false}),
    [](const ::testing::TestParamInfo<KindCase>& info) { return info.param.name; });

TEST(ProcessSampleReader, aStatReadOnceServesUsage) {
    zv::testing::TempFolder root;
    writeProcess(root, 42, "42 (w) S 7 42 42 0 -1 0 1 0 0 0 30 10 0 0 20 0 1 0 100\n", kStatus,
                 "read_bytes: 1\nwrite_bytes: 2\n");
    ProcessSampleReader reader(root.path());
    const auto stat = reader.stat(42);
    ASSERT_TRUE(stat);
    // The same proof as for the status: with the file gone the plain call fails, and only the stat
    // read before it can make the next one succeed.
    std::filesystem::remove(root / "42/stat");
    EXPECT_FALSE(reader.usage(42));
    // A null status means that this one is still read from its file, so either value can be passed
    // without the other.
    const auto used = reader.usage(42, nullptr, nullptr, &*stat);
    ASSERT_TRUE(used);
    EXPECT_EQ(used->cpuTimeNs, 40 * ProcessSampleReader::nanosecondsPerTick());
}

// The kernel adds " (deleted)" to the image of a program removed or replaced while it runs.
TEST(ProcessSampleReader, anImagePathLosesTheKernelsDeletedMark) {
    zv::testing::TempFolder root;
    std::filesystem::create_directories(root / "42");
    // No file exists under this full name, mark included, which is what tells a mark from a name
    // that happens to end the same way.
    std::filesystem::create_symlink("/usr/bin/worker (deleted)", root / "42/exe");
    const ProcessSampleReader reader(root.path());
    EXPECT_EQ(reader.executablePath(42, 1024), "/usr/bin/worker");
    // The capacity is compared after the mark is cut: 15 bytes fit into 16, although the link's
    // text has 25.
    EXPECT_EQ(reader.executablePath(42, 16), "/usr/bin/worker") << "the mark takes no room of the path's";

    // A program whose own name ends so, and is still in place, keeps its name.
    const auto named = root.Write("bin/odd (deleted)", "#!/bin/sh\n");
    // Here the file that the link names is in place, so the ending is part of its name and must
    // not be cut.
    std::filesystem::create_directories(root / "43");
    std::filesystem::create_symlink(named, root / "43/exe");
    EXPECT_EQ(reader.executablePath(43, 1024), named.string());
}

TEST(ProcessSampleReader, aRunningProgramRemovedKeepsItsPath) {
    zv::testing::TempFolder folder;
    const auto program = folder / "worker";
    std::filesystem::copy_file("/bin/sleep", program);
    // The copy sleeps for 1000 seconds, far longer than the test needs, so the process is still
    // there when its link is read.
    auto running = zv::testing::ChildProcess::Start(program, {"worker", "1000"});
    ASSERT_TRUE(running);
    // Linux lets a running program's file be removed. From then on the kernel adds its mark to the
    // link, and the reader has to give back the path used at the start.
    std::filesystem::remove(program);
    std::error_code error;
    EXPECT_EQ(ProcessSampleReader().executablePath(running->pid(), 1024, &error), program.string());
}

TEST(ProcessSampleReader, aMissingOrRefusedImageSaysWhy) {
    zv::testing::TempFolder root;
    std::filesystem::create_directories(root / "9");
    std::error_code error;
    EXPECT_FALSE(ProcessSampleReader(root.path()).executablePath(9, 1024, &error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
    // The same process now has a link, so the next failure comes from the capacity alone and must
    // carry another reason than the missing file.
    std::filesystem::create_symlink("/usr/bin/worker", root / "9/exe");
    EXPECT_FALSE(ProcessSampleReader(root.path()).executablePath(9, 15, &error));
    EXPECT_EQ(error, std::errc::filename_too_long);
    // Only root can switch to another user. The skip comes this late so that the checks above run
    // for everyone.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a reader of another user needs root to become one";
    }
    // Taken before the child starts: inside it getpid() would give the child's own id, and the
    // test is about looking at a process of another user.
    const pid_t test = ::getpid();
    const auto outcome = zv::testing::RunCheckedInChild([test] {
        // Called as root, setuid changes the real, effective and saved ids for good, so it is done
        // in a child and the test process keeps its rights.
        ASSERT_EQ(::setuid(65534), 0);
        std::error_code refused;
        EXPECT_FALSE(ProcessSampleReader().executablePath(test, 1024, &refused));
        EXPECT_EQ(refused, std::errc::permission_denied);
    });
    // Failed checks inside the child don't reach this process by themselves; its exit code and
    // output carry them over.
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
}

TEST(ProcessSampleReader, aBusyChildsProcessorTimeGrows) {
    auto child = zv::testing::ChildProcess::Fork([] {
        // The volatile counter gives the endless loop an effect, so the compiler may not drop it
        // and the child keeps using the processor.
        volatile std::uint64_t spin = 0;
        for (;;) {
            spin = spin + 1;
        }
    });
    ASSERT_TRUE(child);
    ProcessSampleReader reader;
    const auto first = reader.usage(child->pid());
    ASSERT_TRUE(first);
    // The time moves in whole clock ticks, so a second read right after the first may still show
    // the same value. The comparison is therefore repeated until it has grown.
    EXPECT_TRUE(zv::testing::Eventually([&] {
        const auto later = reader.usage(child->pid());
        return later && later->cpuTimeNs > first->cpuTimeNs;
    }));
    const auto who = reader.identity(child->pid());
    ASSERT_TRUE(who);
    // The child was forked from this process and changed no ids, so its parent and its effective
    // user are known exactly.
    EXPECT_EQ(who->ppid, ::getpid());
    EXPECT_EQ(who->effectiveUid, ::geteuid());
    EXPECT_GT(ProcessSampleReader::activeProcessorCount(), 0u);
}

}  // namespace
}  // namespace platform::procstat

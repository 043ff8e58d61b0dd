#include "platform/process/ProcessFacts.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/process/tests/SleepingChild.h"

namespace platform::process {
namespace {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/procfs-test-XXXXXX";
        m_path = mkdtemp(pattern);
    }
    ~TempDir() { fs::remove_all(m_path); }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

void WriteFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

using Child = testing::SleepingChild;

long long ToMicroseconds(const timeval& tv) {
    return static_cast<long long>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

TEST(ProcessFacts, ReadsTheFactsOfThisProcess) {
    const auto pid = static_cast<std::uint32_t>(getpid());
    std::error_code ec;
    EXPECT_EQ(ProcessFacts::System().EffectiveUserId(pid, ec), geteuid());
    EXPECT_FALSE(ec);
    EXPECT_EQ(ProcessFacts::System().ImagePath(pid, ec), fs::read_symlink("/proc/self/exe").string());
    EXPECT_FALSE(ec);

    const auto start = ProcessFacts::System().StartTime(pid, ec);
    EXPECT_FALSE(ec);
    const auto boot = ProcessFacts::System().BootTime(ec);
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    EXPECT_GE(ToMicroseconds(start), ToMicroseconds(boot));
    EXPECT_LE(ToMicroseconds(start), now + 1000000);
}

TEST(ProcessFacts, StartTimeIdentifiesOneProcess) {
    Child first;
    std::error_code ec;
    const auto before = ProcessFacts::System().StartTime(first.pid(), ec);
    ASSERT_FALSE(ec);
    EXPECT_EQ(ToMicroseconds(ProcessFacts::System().StartTime(first.pid(), ec)), ToMicroseconds(before));
    const auto self = ProcessFacts::System().StartTime(static_cast<std::uint32_t>(getpid()), ec);
    EXPECT_GE(ToMicroseconds(before), ToMicroseconds(self));
}

TEST(ProcessFacts, FailsForAProcessThatIsGone) {
    Child child;
    const auto pid = static_cast<std::uint32_t>(child.pid());
    child.Reap();
    std::error_code ec;
    ProcessFacts::System().EffectiveUserId(pid, ec);
    EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
    EXPECT_EQ(ProcessFacts::System().ImagePath(pid, ec), "");
    EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
    ProcessFacts::System().StartTime(pid, ec);
    EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
}

TEST(ProcessFacts, ReadsTheEffectiveUserOfAnotherProcess) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to start a process as another user";
    }
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Real and saved ids stay 0: only the effective one must be reported.
        if (setresuid(0, 65534, 0) != 0) {
            _exit(1);
        }
        (void)write(ready[1], "x", 1);
        pause();
        _exit(0);
    }
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    std::error_code ec;
    EXPECT_EQ(ProcessFacts::System().EffectiveUserId(static_cast<std::uint32_t>(pid), ec), 65534u);
    EXPECT_FALSE(ec);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
}

TEST(ProcessFacts, ImagePathFailsOnceTheProgramFileIsReplacedOrDeleted) {
    TempDir dir;
    const auto program = dir.path() / "sleeper";
    fs::copy_file("/bin/sleep", program);
    Child child(program);
    const auto pid = static_cast<std::uint32_t>(child.pid());
    std::error_code ec;
    // Wait until the child has exec'd the copy (posix_spawn may return before it has).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (ProcessFacts::System().ImagePath(pid, ec) != program.string() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    ASSERT_EQ(ProcessFacts::System().ImagePath(pid, ec), program.string());

    const auto replacement = dir.path() / "replacement";
    fs::copy_file("/bin/sleep", replacement);
    fs::rename(replacement, program);
    EXPECT_EQ(ProcessFacts::System().ImagePath(pid, ec), "");
    EXPECT_TRUE(ec);

    fs::remove(program);
    EXPECT_EQ(ProcessFacts::System().ImagePath(pid, ec), "");
    EXPECT_TRUE(ec);
}

class PreparedProcFs : public ::testing::Test {
protected:
    void SetUp() override { WriteFile(m_dir.path() / "stat", "cpu  1 2 3\nbtime 1700000000\nprocesses 9\n"); }
    void WriteProcess(const char* name, const std::string& text) {
        WriteFile(m_dir.path() / "42" / name, text);
    }

    TempDir m_dir;
    ProcessFacts m_procFs{m_dir.path()};
};

TEST_F(PreparedProcFs, ReadsTheEffectiveUidNotTheRealOne) {
    WriteProcess("status", "Name:\tx\nUmask:\t0022\nUid:\t1000\t0\t1000\t1000\nGid:\t5\t5\t5\t5\n");
    std::error_code ec;
    EXPECT_EQ(m_procFs.EffectiveUserId(42, ec), 0u);
    EXPECT_FALSE(ec);
}

TEST_F(PreparedProcFs, RefusesMalformedStatusFiles) {
    for (const char* status : {"Name:\tx\n", "Uid:\t1000\n", "Uid:\t1000\tabc\t0\t0\n", "Uid:\t1\t-1\t0\t0\n",
                               "Uid:\t1\t99999999999\t0\t0\n", ""}) {
        WriteProcess("status", status);
        std::error_code ec;
        m_procFs.EffectiveUserId(42, ec);
        EXPECT_EQ(ec, std::errc::bad_message) << status;
    }
}

TEST_F(PreparedProcFs, StartTimeSkipsACommandNameWithParenthesesAndBlanks) {
    const long hz = sysconf(_SC_CLK_TCK);
    const std::string ticks = std::to_string(hz * 25 + hz / 2);  // 25.5 s after boot
    WriteProcess("stat", "42 (a) b (c) S 1 42 42 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 " + ticks +
                             " 1000 200 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 3 0 0 0 0 0\n");
    std::error_code ec;
    const auto start = m_procFs.StartTime(42, ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(start.tv_sec, 1700000025);
    EXPECT_EQ(start.tv_usec, 500000);
}

TEST_F(PreparedProcFs, RefusesMalformedStatFiles) {
    for (const char* stat :
         {"42 (x S 1 2", "42 (x) S 1 2 3", "42 (x) S 1 42 42 0 -1 1 1 0 0 0 1 2 0 0 20 0 1 0 12a 5\n", ""}) {
        WriteProcess("stat", stat);
        std::error_code ec;
        m_procFs.StartTime(42, ec);
        EXPECT_EQ(ec, std::errc::bad_message) << stat;
    }
}

TEST(PreparedBootTime, IsReadOnceAndRefusedWhenMalformed) {
    TempDir dir;
    WriteFile(dir.path() / "stat", "btime 1700000000\n");
    ProcessFacts procFs(dir.path());
    std::error_code ec;
    EXPECT_EQ(procFs.BootTime(ec).tv_sec, 1700000000);
    WriteFile(dir.path() / "stat", "btime 1800000000\n");
    EXPECT_EQ(procFs.BootTime(ec).tv_sec, 1700000000);

    for (const char* stat : {"cpu 1\n", "btime\n", "btime x\n", "btime 1 2\n"}) {
        WriteFile(dir.path() / "stat", stat);
        ProcessFacts fresh(dir.path());
        fresh.BootTime(ec);
        EXPECT_EQ(ec, std::errc::bad_message) << stat;
    }
}

TEST_F(PreparedProcFs, ImagePathFollowsTheExeLinkToAnExistingFile) {
    const auto program = m_dir.path() / "bin" / "program";
    WriteFile(program, "x");
    fs::create_directories(m_dir.path() / "42");
    fs::create_symlink(program, m_dir.path() / "42" / "exe");
    std::error_code ec;
    EXPECT_EQ(m_procFs.ImagePath(42, ec), program.string());
    EXPECT_FALSE(ec);
}

}  // namespace
}  // namespace platform::process

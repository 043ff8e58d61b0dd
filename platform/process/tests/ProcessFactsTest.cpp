/*
 * Checks ProcessFacts in two ways. The first tests ask ProcessFacts::system() about this process
 * and about children they start, so the answers come from the running kernel. The later ones lay
 * out a temporary folder like /proc, with a stat file for the boot time and a folder 42 for one
 * process, which allows exact values and malformed text. A vanished process must give
 * no_such_file_or_directory, unusable text bad_message.
 */
#include "platform/process/ProcessFacts.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "testing/ChildProcess.h"
#include "testing/TempFolder.h"

namespace platform::process {
namespace {

namespace fs = std::filesystem;

using zv::testing::ChildOptions;
using zv::testing::ChildProcess;
using zv::testing::TempFolder;

// A copy of sleep, or another program, sleeping for 30 s.
std::unique_ptr<ChildProcess> Sleeper(const fs::path& program = "/bin/sleep") {
    return ChildProcess::Start(program, {program.string(), "30"});
}

// Puts a timeval on one scale for comparing. The cast comes before the multiplication so the
// product is a long long whatever the width of time_t: 1700000025 s and 500000 us give
// 1700000025500000.
long long ToMicroseconds(const timeval& tv) {
    return static_cast<long long>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

TEST(ProcessFacts, ReadsTheFactsOfThisProcess) {
    const auto pid = static_cast<std::uint32_t>(getpid());
    std::error_code ec;
    EXPECT_EQ(ProcessFacts::system().effectiveUserId(pid, ec), geteuid());
    EXPECT_FALSE(ec);
    EXPECT_EQ(ProcessFacts::system().imagePath(pid, ec), fs::read_symlink("/proc/self/exe").string());
    EXPECT_FALSE(ec);

    const auto start = ProcessFacts::system().startTime(pid, ec);
    EXPECT_FALSE(ec);
    const auto boot = ProcessFacts::system().bootTime(ec);
    const auto now =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    EXPECT_GE(ToMicroseconds(start), ToMicroseconds(boot));
    // The boot time counts whole seconds, so a start time built on it can be slightly off the
    // clock; one second of slack absorbs that.
    EXPECT_LE(ToMicroseconds(start), now + 1000000);
}

TEST(ProcessFacts, StartTimeIdentifiesOneProcess) {
    const auto first = Sleeper();
    ASSERT_TRUE(first);
    std::error_code ec;
    const auto before = ProcessFacts::system().startTime(first->pid(), ec);
    ASSERT_FALSE(ec);
    EXPECT_EQ(ToMicroseconds(ProcessFacts::system().startTime(first->pid(), ec)), ToMicroseconds(before));
    const auto self = ProcessFacts::system().startTime(static_cast<std::uint32_t>(getpid()), ec);
    EXPECT_GE(ToMicroseconds(before), ToMicroseconds(self));
}

TEST(ProcessFacts, FailsForAProcessThatIsGone) {
    const auto child = Sleeper();
    ASSERT_TRUE(child);
    const auto pid = static_cast<std::uint32_t>(child->pid());
    // The errors expected below need the child reaped, not just killed: an ended process that is
    // not yet reaped keeps its /proc folder.
    child->Stop();
    std::error_code ec;
    ProcessFacts::system().effectiveUserId(pid, ec);
    EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
    EXPECT_EQ(ProcessFacts::system().imagePath(pid, ec), "");
    EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
    ProcessFacts::system().startTime(pid, ec);
    EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
}

TEST(ProcessFacts, ReadsTheEffectiveUserOfAnotherProcess) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to start a process as another user";
    }
    // Forked, not a program: the real and saved ids stay 0, only the effective one must be reported.
    const auto child = ChildProcess::Fork(
        [] {
            // Tells the parent that the child has got as far as this function. Without the flush
            // the line could sit in the buffer while pause() blocks.
            std::puts("ready");
            std::fflush(stdout);
            pause();
        },
        ChildOptions::AsUser(65534));
    ASSERT_TRUE(child);
    ASSERT_EQ(child->NextLine(), "ready");
    std::error_code ec;
    EXPECT_EQ(ProcessFacts::system().effectiveUserId(static_cast<std::uint32_t>(child->pid()), ec), 65534u);
    EXPECT_FALSE(ec);
}

TEST(ProcessFacts, ImagePathFailsOnceTheProgramFileIsReplacedOrDeleted) {
    TempFolder dir;
    const auto program = dir.path() / "sleeper";
    fs::copy_file("/bin/sleep", program);
    const auto child = Sleeper(program);
    ASSERT_TRUE(child);
    const auto pid = static_cast<std::uint32_t>(child->pid());
    std::error_code ec;
    ASSERT_EQ(ProcessFacts::system().imagePath(pid, ec), program.string()) << "Start returns once the copy runs";

    const auto replacement = dir.path() / "replacement";
    fs::copy_file("/bin/sleep", replacement);
    // The child goes on running the old file while its path names another. A check that the path
    // exists would pass here, yet the result must be empty.
    fs::rename(replacement, program);
    EXPECT_EQ(ProcessFacts::system().imagePath(pid, ec), "");
    EXPECT_TRUE(ec);

    fs::remove(program);
    EXPECT_EQ(ProcessFacts::system().imagePath(pid, ec), "");
    EXPECT_TRUE(ec);
}

class PreparedProcessFacts : public ::testing::Test {
protected:
    void SetUp() override { m_dir.Write("stat", "cpu  1 2 3\nbtime 1700000000\nprocesses 9\n"); }
    void WriteProcess(const char* name, const std::string& text) { m_dir.Write(fs::path("42") / name, text); }

    // Declared before m_procFs, whose initializer uses its path. Both are constructed before SetUp
    // writes stat, so the boot time has to be read later than in the constructor.
    TempFolder m_dir;
    ProcessFacts m_procFs{m_dir.path()};
};

TEST_F(PreparedProcessFacts, ReadsTheEffectiveUidNotTheRealOne) {
    WriteProcess("status", "Name:\tx\nUmask:\t0022\nUid:\t1000\t0\t1000\t1000\nGid:\t5\t5\t5\t5\n");
    std::error_code ec;
    EXPECT_EQ(m_procFs.effectiveUserId(42, ec), 0u);
    EXPECT_FALSE(ec);
}

TEST_F(PreparedProcessFacts, RefusesMalformedStatusFiles) {
    // In turn: no Uid line, no effective id, one that is not a number, a negative one, one beyond
    // 32 bits, and an empty file.
    for (const char* status : {"Name:\tx\n", "Uid:\t1000\n", "Uid:\t1000\tabc\t0\t0\n", "Uid:\t1\t-1\t0\t0\n",
                               "Uid:\t1\t99999999999\t0\t0\n", ""}) {
        WriteProcess("status", status);
        std::error_code ec;
        m_procFs.effectiveUserId(42, ec);
        EXPECT_EQ(ec, std::errc::bad_message) << status;
    }
}

TEST_F(PreparedProcessFacts, StartTimeSkipsACommandNameWithParenthesesAndBlanks) {
    const long hz = sysconf(_SC_CLK_TCK);
    const std::string ticks = std::to_string(hz * 25 + hz / 2);  // 25.5 s after boot
    // The command name is "a) b (c", so only the last closing parenthesis ends it; stopping at the
    // first, or splitting at blanks, would shift the fields. The start time is field 22: at 100
    // ticks a second it is 2550, which gives 1700000000 + 25.5 s.
    WriteProcess("stat", "42 (a) b (c) S 1 42 42 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 " + ticks +
                             " 1000 200 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 3 0 0 0 0 0\n");
    std::error_code ec;
    const auto start = m_procFs.startTime(42, ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(start.tv_sec, 1700000025);
    EXPECT_EQ(start.tv_usec, 500000);

    // Since boot, without the boot time: a wall clock set since cannot move it.
    m_dir.Write("stat", "btime 1800000000\n");
    EXPECT_EQ(m_procFs.startTimeSinceBootUs(42, ec), 25500000u);
    EXPECT_FALSE(ec) << ec.message();
}

TEST_F(PreparedProcessFacts, RefusesMalformedStatFiles) {
    // In turn: a name that is never closed, too few fields to reach the start time, a start time
    // with a letter in it, and an empty file.
    for (const char* stat :
         {"42 (x S 1 2", "42 (x) S 1 2 3", "42 (x) S 1 42 42 0 -1 1 1 0 0 0 1 2 0 0 20 0 1 0 12a 5\n", ""}) {
        WriteProcess("stat", stat);
        std::error_code ec;
        m_procFs.startTime(42, ec);
        EXPECT_EQ(ec, std::errc::bad_message) << stat;
    }
}

TEST(PreparedBootTime, IsReadOnceAndRefusedWhenMalformed) {
    TempFolder dir;
    dir.Write("stat", "btime 1700000000\n");
    ProcessFacts procFs(dir.path());
    std::error_code ec;
    EXPECT_EQ(procFs.bootTime(ec).tv_sec, 1700000000);
    dir.Write("stat", "btime 1800000000\n");
    // Still the first value: an object keeps the boot time it has read.
    EXPECT_EQ(procFs.bootTime(ec).tv_sec, 1700000000);

    for (const char* stat : {"cpu 1\n", "btime\n", "btime x\n", "btime 1 2\n"}) {
        dir.Write("stat", stat);
        // A new object for each text, since one that already holds a boot time would not see the
        // change.
        ProcessFacts fresh(dir.path());
        fresh.bootTime(ec);
        EXPECT_EQ(ec, std::errc::bad_message) << stat;
    }
}

TEST_F(PreparedProcessFacts, ImagePathFollowsTheExeLinkToAnExistingFile) {
    const auto program = m_dir.Write("bin/program", "x");
    fs::create_directories(m_dir.path() / "42");
    fs::create_symlink(program, m_dir.path() / "42" / "exe");
    std::error_code ec;
    EXPECT_EQ(m_procFs.imagePath(42, ec), program.string());
    EXPECT_FALSE(ec);
}

}  // namespace
}  // namespace platform::process

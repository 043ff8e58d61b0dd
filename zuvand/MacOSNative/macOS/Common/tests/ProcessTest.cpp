/*
 * Covers the path from a raw argument block to a full process record. The block parser is fed
 * hand-made bytes, including ones cut short. Records are then built from a live child, whose facts
 * the test knows, and from a folder laid out like /proc, which allows parent chains a real system
 * would not offer. The last test fixes the text form of a record, with unset fields shown as -1.
 */
#include "MacOSNative/macOS/Common/Process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "testing/ChildProcess.h"
#include "testing/TempFolder.h"

namespace macosnative {
namespace {

using namespace std::string_literals;

// Builds a block as the parser expects it: a 4-byte count in the machine's byte order, then the
// texts. Callers use the s suffix so that embedded NULs stay in the string.
std::vector<char> Block(std::int32_t count, const std::string& rest) {
    std::string bytes(sizeof count, '\0');
    std::memcpy(bytes.data(), &count, sizeof count);
    bytes += rest;
    return std::vector<char>(bytes.begin(), bytes.end());
}

TEST(ProcessArgumentBlock, ParsesWithinTheBlocksBounds) {
    struct Case {
        const char* name;
        std::vector<char> block;
        std::optional<std::string> path;
        std::vector<std::string> arguments;
    };
    // NULs straight after the path are padding, while a later empty text is an argument: the first
    // case gives x, an empty one and b. The count is an upper limit, and a text without its
    // closing NUL is dropped, be it the path or an argument.
    const Case cases[] = {
        {"three with an empty one", Block(3, "/bin/x\0\0\0x\0\0b\0"s), "/bin/x", {"x", "", "b"}},
        {"count below the texts", Block(1, "/bin/x\0x\0y\0"s), "/bin/x", {"x"}},
        {"block ends before the count", Block(5, "/bin/x\0x\0y\0"s), "/bin/x", {"x", "y"}},
        {"path without its NUL", Block(2, "/bin/unterminated"s), std::nullopt, {}},
        {"last argument without its NUL", Block(2, "/bin/x\0x\0tail"s), "/bin/x", {"x"}},
        {"invalid UTF-8 skipped", Block(3, "/bin/x\0x\0\xff\xfe\0z\0"s), "/bin/x", {"x", "z"}},
        {"only the count", Block(1, ""), std::nullopt, {}},
        {"too short", std::vector<char>{1, 0}, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(recordedExecutablePath(c.block), c.path);
        EXPECT_EQ(argumentsOfBlock(c.block), c.arguments);
    }
}

TEST(Process, FillsTheRecordOfARunningChild) {
    // The shell waits in read, so it stays alive while it is examined. The empty argument must
    // survive into the record.
    auto child = zv::testing::ChildProcess::Start("/bin/sh", {"/bin/sh", "-c", "read line", "", "b"});
    ASSERT_TRUE(child);
    const auto process = Process::withPid(child->pid());
    ASSERT_TRUE(process);
    EXPECT_EQ(process->pid, child->pid());
    EXPECT_EQ(process->ppid, getpid());
    EXPECT_EQ(process->uid, geteuid());
    // /bin/sh may be a symbolic link, so the path is compared with the image the kernel reports.
    EXPECT_EQ(process->path, std::filesystem::read_symlink("/proc/" + std::to_string(child->pid()) + "/exe").string());
    EXPECT_EQ(process->arguments, (std::vector<std::string>{"/bin/sh", "-c", "read line", "", "b"}));
    ASSERT_FALSE(process->ancestors.empty());
    EXPECT_EQ(process->ancestors.front(), getpid());
    EXPECT_EQ(process->ancestors.back(), 1);
    EXPECT_TRUE(process->isProcessAlive());
    // Both fields are left unset here; all bits set is the value description prints as -1.
    EXPECT_EQ(process->ruid, 0xFFFFFFFFu);
    EXPECT_EQ(process->exit, 0xFFFFFFFFu);
    // Ends the read, so the shell exits with 0. The old record then has to report the process
    // dead, which means it asks again and does not rely on what it stored.
    child->WriteLine("done");
    EXPECT_EQ(child->WaitForExit(std::chrono::seconds(10)), 0);
    EXPECT_FALSE(process->isProcessAlive());
    EXPECT_FALSE(Process::withPid(child->pid()));
}

TEST(Process, WalksAncestorsOfAPreparedTableUpToOne) {
    zv::testing::TempFolder folder;
    folder.Write("1/status", "PPid:\t0\nUid:\t0\t0\t0\t0\n");
    folder.Write("50/status", "PPid:\t1\nUid:\t0\t0\t0\t0\n");
    folder.Write("60/status", "PPid:\t50\nUid:\t501\t501\t501\t501\n");
    folder.Write("60/cmdline", "/opt/tool\0-v\0"s);
    // A process that is its own parent: the walk must end after one step and not loop.
    folder.Write("70/status", "PPid:\t70\nUid:\t0\t0\t0\t0\n");
    folder.Write("70/cmdline", "/opt/self\0"s);
    const auto table = std::make_shared<const platform::processlist::ProcessTable>(folder.path());

    const auto process = Process::withPid(60, table);
    ASSERT_TRUE(process);
    EXPECT_EQ(process->path, "/opt/tool");  // from the argument block, there is no image link
    EXPECT_EQ(process->uid, 501u);
    EXPECT_EQ(process->ancestors, (std::vector<std::int32_t>{50, 1}));
    EXPECT_EQ(process->arguments, (std::vector<std::string>{"/opt/tool", "-v"}));

    const auto own = Process::withPid(70, table);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->ancestors, (std::vector<std::int32_t>{70}));
    EXPECT_FALSE(Process::withPid(80, table));
}

TEST(Process, DescribesItself) {
    Process process;
    process.pid = 12;
    process.type = 23;
    process.uid = 501;
    process.path = "/bin/ls";
    EXPECT_EQ(process.description(), "pid: 12 p_type: 23 uid: 501 ruid: -1 sid: -1 path: /bin/ls exit: -1");
}

}  // namespace
}  // namespace macosnative

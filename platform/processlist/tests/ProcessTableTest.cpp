#include "platform/processlist/ProcessTable.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "testing/ChildProcess.h"
#include "testing/TempFolder.h"

namespace platform::processlist {
namespace {

using namespace std::string_literals;

TEST(ProcessTable, ReadsTheEntryOfAPreparedProcess) {
    zv::testing::TempFolder folder;
    folder.Write("42/status", "Name:\tx\nPPid:\t7\nUid:\t501\t0\t0\t0\nGid:\t20\t80\t80\t80\n");
    folder.Write("42/loginuid", "501");
    folder.Write("42/sessionid", "4294967295");
    folder.Write("43/status", "Name:\tbroken\n");
    ProcessTable table(folder.path());

    const auto entry = table.entry(42);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->parentId, 7);
    EXPECT_EQ(entry->realUserId, 501u);
    EXPECT_EQ(entry->effectiveUserId, 0u);
    EXPECT_EQ(entry->realGroupId, 20u);
    EXPECT_EQ(entry->effectiveGroupId, 80u);
    const auto identity = table.auditIdentity(42);
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->auditUserId, 501u);
    EXPECT_EQ(identity->sessionId, 0xFFFFFFFFu);
    EXPECT_FALSE(table.auditIdentity(43));
    EXPECT_FALSE(table.entry(43));
    EXPECT_FALSE(table.entry(44));
    EXPECT_FALSE(table.entry(-1));
}

TEST(ProcessTable, LaysOutTheArgumentBlockAsTheSystemDoes) {
    zv::testing::TempFolder folder;
    folder.Write("42/cmdline", "tool\0-a\0\0last\0"s);
    std::filesystem::create_symlink("/usr/bin/tool", folder / "42/exe");
    folder.Write("43/cmdline", "other\0unterminated"s);
    ProcessTable table(folder.path());

    const auto block = table.argumentBlock(42);
    ASSERT_TRUE(block);
    std::int32_t count = 0;
    std::memcpy(&count, block->data(), sizeof count);
    EXPECT_EQ(count, 4);
    const std::string rest(block->begin() + 4, block->end());
    EXPECT_EQ(rest.substr(0, rest.find('\0')), "/usr/bin/tool");
    EXPECT_EQ(block->size() % sizeof(void*), ("tool\0-a\0\0last\0"s).size() % sizeof(void*));
    EXPECT_NE(rest.find("tool\0-a\0\0last\0"s), std::string::npos);

    // No image link: the name it was started by is the recorded path.
    const auto other = table.argumentBlock(43);
    ASSERT_TRUE(other);
    std::memcpy(&count, other->data(), sizeof count);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(std::string(other->data() + 4), "other");
    EXPECT_EQ(other->back(), '\0');
    EXPECT_FALSE(table.argumentBlock(44));
}

TEST(ProcessTable, AFileThatFailsToReadIsNoEntry) {
    zv::testing::TempFolder folder;
    // Reading a process's memory from its start fails, as reading the files of a process that
    // has just ended does.
    std::filesystem::create_directories(folder / "42");
    std::filesystem::create_symlink("/proc/self/mem", folder / "42/status");
    std::filesystem::create_symlink("/proc/self/mem", folder / "42/cmdline");
    ProcessTable table(folder.path());
    EXPECT_FALSE(table.entry(42));
    EXPECT_FALSE(table.argumentBlock(42));
}

TEST(ProcessTable, ReadsThisProcess) {
    ProcessTable table;
    const auto entry = table.entry(getpid());
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->parentId, getppid());
    EXPECT_EQ(entry->effectiveUserId, geteuid());
    EXPECT_EQ(table.imagePath(getpid()), std::filesystem::read_symlink("/proc/self/exe").string());
    EXPECT_GT(ProcessTable::maximumArgumentSize(), 4096u);
}

// A program updated in place while it runs (its file replaced, or removed) is still reported
// under the path it was started from, without the kernel's " (deleted)".
TEST(ProcessTable, AProgramWhoseFileWasReplacedOrRemovedKeepsItsPath) {
    zv::testing::TempFolder folder;
    const auto program = folder / "worker";
    std::filesystem::copy_file("/bin/sleep", program);
    auto replaced = zv::testing::ChildProcess::Start(program, {"worker", "1000"});
    ASSERT_TRUE(replaced);
    std::filesystem::copy_file("/bin/sleep", folder / "worker.new");
    std::filesystem::rename(folder / "worker.new", program);
    auto removed = zv::testing::ChildProcess::Start(program, {"worker", "1000"});
    ASSERT_TRUE(removed);
    std::filesystem::remove(program);
    const ProcessTable table;
    EXPECT_EQ(table.imagePath(replaced->pid()), program.string());
    EXPECT_EQ(table.imagePath(removed->pid()), program.string());
    const auto block = table.argumentBlock(removed->pid());
    ASSERT_TRUE(block);
    EXPECT_STREQ(block->data() + sizeof(std::int32_t), program.c_str()) << "the block's recorded path";
}

// A process that has ended but is not yet reaped still has its folder, with an empty command
// line and no image: it has no argument block, so nothing reads an empty path out of one.
TEST(ProcessTable, AnEndedProcessHasNoArgumentBlock) {
    zv::testing::TempFolder folder;
    folder.Write("42/status", "Name:\ttrue\nState:\tZ (zombie)\nPPid:\t7\nUid:\t0\t0\t0\t0\n");
    folder.Write("42/cmdline", "");
    ProcessTable table(folder.path());
    EXPECT_EQ(table.commandLine(42), "");
    EXPECT_FALSE(table.argumentBlock(42));
    EXPECT_EQ(table.imagePath(42), "");
}

}  // namespace
}  // namespace platform::processlist

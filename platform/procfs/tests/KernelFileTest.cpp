// Whole reads of files laid out in a temporary folder and of this process's own procfs files.
#include "platform/procfs/KernelFile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/procfs/KeyValueText.h"
#include "testing/TempFolder.h"

namespace platform::procfs {
namespace {

namespace fs = std::filesystem;

TEST(KernelFile, ReadsAFileLongerThanOneReadWhole) {
    zv::testing::TempFolder folder;
    std::string text;
    for (int line = 0; text.size() < 100000; ++line) {
        text += "line " + std::to_string(line) + "\n";
    }
    const auto file = folder.Write("long", text);
    std::error_code ec;
    EXPECT_EQ(readKernelFile(file, ec), text);
    EXPECT_FALSE(ec);

    char buffer[64];
    const auto cut = readKernelFileInto(file.c_str(), buffer, sizeof buffer);
    ASSERT_TRUE(cut);
    EXPECT_EQ(*cut, text.substr(0, sizeof buffer)) << "a buffer's worth, no more";
}

TEST(KernelFile, FailuresToOpenOrToReadAreErrors) {
    zv::testing::TempFolder folder;
    std::error_code ec;
    EXPECT_FALSE(readKernelFile(folder / "absent", ec));
    EXPECT_EQ(ec, std::errc::no_such_file_or_directory);

    // Reading a process's memory from its start opens but fails to read, as the files of a
    // process that ended while it was read do.
    fs::create_symlink("/proc/self/mem", folder / "mem");
    ec.clear();
    EXPECT_FALSE(readKernelFile(folder / "mem", ec));
    EXPECT_TRUE(ec);
    char buffer[16];
    EXPECT_FALSE(readKernelFileInto((folder / "mem").c_str(), buffer, sizeof buffer));
    EXPECT_FALSE(readKernelFileInto((folder / "absent").c_str(), buffer, sizeof buffer));

    EXPECT_FALSE(readKernelFile(folder.path(), ec)) << "a folder is no text";
    EXPECT_EQ(ec, std::errc::is_a_directory);
}

TEST(KernelFile, ReadsThisProcessesStatusUnderItsRoot) {
    EXPECT_EQ(processFilePath("/proc", 42, "status"), fs::path("/proc/42/status"));
    std::error_code ec;
    const auto status = readKernelFile(processFilePath("/proc", getpid(), "status"), ec);
    ASSERT_TRUE(status) << ec.message();
    EXPECT_EQ(KeyValueText(*status).number("Pid"), static_cast<std::uint64_t>(getpid()));
}

}  // namespace
}  // namespace platform::procfs

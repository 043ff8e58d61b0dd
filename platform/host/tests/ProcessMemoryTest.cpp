// The process's memory use from a prepared per-process record, and from this process itself.
#include "platform/host/ProcessMemory.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>

namespace platform::host {
namespace {

namespace fs = std::filesystem;

// The pointer itself is volatile, so storing to it is a visible effect the compiler must keep.
char* volatile escapedBlock = nullptr;

// Gives each test a private directory standing in for /proc, with self/ present but no statm until
// WriteRecord makes one.
class ProcessMemoryRecord : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/processmemory-XXXXXX";
        // mkdtemp replaces the X's in place, so pattern has to be a writable array and is copied
        // to root only afterwards.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        fs::create_directories(root / "self");
    }
    void TearDown() override { fs::remove_all(root); }

    // The temporary stream closes at the end of the statement, so the text is on file before the
    // next read; each call replaces the earlier record.
    void WriteRecord(const std::string& text) { std::ofstream(root / "self" / "statm") << text; }

    fs::path root;
};

TEST_F(ProcessMemoryRecord, ReadsTheSevenCountsInOrder) {
    WriteRecord("2500 600 150 40 0 900 0\n");
    const auto usage = processMemoryUsage(root);
    ASSERT_TRUE(usage);
    EXPECT_EQ(usage->sizePages, 2500u);
    EXPECT_EQ(usage->residentPages, 600u);
    EXPECT_EQ(usage->sharedPages, 150u);
    EXPECT_EQ(usage->textPages, 40u);
    EXPECT_EQ(usage->libraryPages, 0u);
    EXPECT_EQ(usage->dataPages, 900u);
    EXPECT_EQ(usage->dirtyPages, 0u);
}

TEST_F(ProcessMemoryRecord, CountsPastThirtyTwoBitsAndTrailingTextAreKept) {
    // 8589934592 is 2 to the 33rd, too large for 32 bits. Reading stops after the seventh number,
    // so the words behind it do no harm.
    WriteRecord("8589934592 1 2 3 4 5 6 and more\n");
    const auto usage = processMemoryUsage(root);
    ASSERT_TRUE(usage);
    EXPECT_EQ(usage->sizePages, 8589934592u);
    EXPECT_EQ(usage->dirtyPages, 6u);
}

TEST_F(ProcessMemoryRecord, AShortOrUnreadableRecordGivesNothing) {
    // Must come before the first WriteRecord, while statm does not exist yet.
    EXPECT_EQ(processMemoryUsage(root), std::nullopt) << "no record";
    WriteRecord("2500 600 150 40 0 900\n");
    EXPECT_EQ(processMemoryUsage(root), std::nullopt) << "six counts";
    WriteRecord("2500 600 x 40 0 900 0\n");
    EXPECT_EQ(processMemoryUsage(root), std::nullopt) << "not a number";
    WriteRecord("");
    EXPECT_EQ(processMemoryUsage(root), std::nullopt) << "empty";
}

TEST(ProcessMemoryOfThisProcess, TouchedMemoryBecomesResident) {
    const auto before = processMemoryUsage();
    ASSERT_TRUE(before);
    EXPECT_GE(before->sizePages, before->residentPages);
    EXPECT_GT(before->residentPages, 0u);
    EXPECT_GT(before->textPages, 0u);

    // 64 MiB, which is 16384 pages of 4096 bytes, large enough to stand out from the process's
    // other memory changes.
    const std::size_t bytes = 64u << 20;
    std::unique_ptr<char[]> block(new char[bytes]);
    escapedBlock = block.get();  // so the writes below cannot be left out
    // new char[] leaves the bytes unwritten; writing them is what makes the kernel supply resident
    // pages.
    std::memset(block.get(), 1, bytes);
    const auto after = processMemoryUsage();
    ASSERT_TRUE(after);
    const auto pages = bytes / static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // Only half the pages are demanded, since resident memory can shrink elsewhere meanwhile; with
    // 4096-byte pages that is 8192. The address space must grow by the full amount.
    EXPECT_GE(after->residentPages, before->residentPages + pages / 2);
    EXPECT_GE(after->sizePages, before->sizePages + pages);
    EXPECT_EQ(block[bytes - 1], 1);
}

}  // namespace
}  // namespace platform::host

/*
 * Checks regionFileName against two sources: the running process's own memory map, and a small map
 * file written by the test so that addresses and paths are known in advance.
 */
#include "platform/host/RegionFile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "testing/TempFolder.h"

namespace {

using platform::host::regionFileName;

int FunctionInThisProgram() {
    return 7;
}

TEST(RegionFileTest, NamesThisProgramForOneOfItsFunctions) {
    std::error_code ec;
    const auto file = regionFileName(reinterpret_cast<const void*>(&FunctionInThisProgram), ec);
    ASSERT_FALSE(ec) << ec.message();
    // The kernel's exe link is resolved first, so both sides are compared as real paths.
    EXPECT_EQ(std::filesystem::path(file), std::filesystem::canonical("/proc/self/exe"));
}

TEST(RegionFileTest, ReadsPreparedMapsAndRefusesAnonymousOrMissingRegions) {
    zv::testing::TempFolder folder;
    // Three adjoining ranges: a plain library, an anonymous region with no path, and a deleted
    // file whose path holds a space.
    const auto maps = folder.Write("maps",
                                   "1000-2000 r-xp 00000000 08:01 42      /opt/lib/libx.so.1\n"
                                   "2000-3000 rw-p 00000000 00:00 0 \n"
                                   "3000-4000 r--p 00000000 08:01 43      /opt/a b/gone (deleted)\n");
    std::error_code ec;
    EXPECT_EQ(regionFileName(reinterpret_cast<const void*>(0x1800), ec, maps), "/opt/lib/libx.so.1");
    // 0x3000 ends the second range and starts the third, so this also pins the end address as
    // exclusive.
    EXPECT_EQ(regionFileName(reinterpret_cast<const void*>(0x3000), ec, maps), "/opt/a b/gone");
    EXPECT_EQ(regionFileName(reinterpret_cast<const void*>(0x2800), ec, maps), "");
    EXPECT_TRUE(ec);
    EXPECT_EQ(regionFileName(reinterpret_cast<const void*>(0x5000), ec, maps), "");
    EXPECT_TRUE(ec);
}

}  // namespace

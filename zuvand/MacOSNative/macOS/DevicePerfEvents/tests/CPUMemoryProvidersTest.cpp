// The processor and memory providers over fixture proc folders and fixed statistics maps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MacOSNative/macOS/Common/Logger.h"
#include "MacOSNative/macOS/Common/testing/LogCapture.h"
#include "MacOSNative/macOS/DevicePerfEvents/CPUPerfInfoProvider.h"
#include "MacOSNative/macOS/DevicePerfEvents/HostStatistics.h"
#include "MacOSNative/macOS/DevicePerfEvents/MemoryPerfInfoProvider.h"
#include "testing/TempFolder.h"

namespace macosnative {
namespace {

// The log capture spans the whole test, so a test that loops over cases clears it at the start of
// each case to count that case's lines alone.
class ProvidersTest : public ::testing::Test {
protected:
    std::vector<std::string> Lines() const { return log.texts(); }
    testing::LogCapture log;
    zv::testing::TempFolder root;
};

// Hands back whatever the test put in answer, and is absent until something is put there.
struct FixedStatistics : IHostStatistics {
    std::optional<Statistics> answer;
    std::optional<Statistics> tryGetVMStatistics() override { return answer; }
};

// The fields after "cpu" are user, nice, system, idle, iowait, irq and softirq. System is 50 + 5 +
// 2 = 57, idle is 1000 + 30 = 1030, and the total is 100 + 7 + 57 + 1030 = 1194. The cpu0 and cpu1
// lines split the same ticks by processor, so adding them would count the time twice.
TEST_F(ProvidersTest, ProcessorTicksFoldIrqIntoSystemAndIowaitIntoIdle) {
    root.Write("proc/stat",
               "cpu  100 7 50 1000 30 5 2 0 0 0\ncpu0 50 3 25 500 15 3 1 0 0 0\ncpu1 50 4 25 500 15 2 1 0 0 0\n");
    CPUPerfInfoProvider provider{platform::hoststats::ProcessorLoad(root.path().string())};
    const auto sample = provider.tryGetCPU();
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->userTime, 100);
    EXPECT_EQ(sample->niceTime, 7);
    EXPECT_EQ(sample->systemTime, 57);
    EXPECT_EQ(sample->idleTime, 1030);
    EXPECT_DOUBLE_EQ(sample->totalTime, 1194.0);
}

TEST_F(ProvidersTest, AnUnreadableProcessorFileLogsOneLine) {
    // In turn: an empty file, one without a cpu line, a cpu line with too few fields, and a number
    // too large for 64 bits.
    for (const char* text : {"", "intr 5\n", "cpu  1 2 3\n", "cpu  99999999999999999999 1 1 1 1 1 1\n"}) {
        SCOPED_TRACE(text);
        log.clear();
        root.Write("proc/stat", text);
        CPUPerfInfoProvider provider{platform::hoststats::ProcessorLoad(root.path().string())};
        EXPECT_FALSE(provider.tryGetCPU());
        EXPECT_EQ(Lines(), std::vector<std::string>{"Error: Could not fetch CPU perf info."});
    }
}

// The inactive count is large on purpose of the sums: counted as memory in use, it would change
// every expected figure.
IHostStatistics::Statistics Statistics16K() {
    return {{"totalRAM", 16ll << 30}, {"activeCount", 100000},       {"compressorPageCount", 50000},
            {"wiredCount", 150000},   {"externalPageCount", 200000}, {"pageSize", 16384},
            {"inactiveCount", 999999}};
}

// In use are 100000 + 50000 + 150000 = 300000 pages of 16384 bytes, which is 28.61 percent of 16
// GiB after rounding to two decimals. The page file figure comes from the 200000 external pages in
// the same way, 19.07 percent.
TEST_F(ProvidersTest, MemoryInUseCountsActiveCompressedAndWiredPages) {
    auto statistics = std::make_shared<FixedStatistics>();
    statistics->answer = Statistics16K();
    MemoryPerfInfoProvider provider(statistics);
    const auto info = provider.tryGetPerfInfo();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->inUse, 300000ull * 16384);
    EXPECT_EQ(info->totalPhysical, 16ull << 30);
    EXPECT_FLOAT_EQ(info->usagePercent, 28.61f);
    EXPECT_FLOAT_EQ(info->pageFileUsage, 19.07f);
}

// Without a value the key is erased; with one it is overwritten. A memory size of 0 cannot serve
// as the divisor of the percentages, and a page size of 2^62 times 300000 pages does not fit in 64
// bits. No partly filled sample is given in these cases.
TEST_F(ProvidersTest, AMissingOrUnusableFigureMakesTheWholeMemorySampleAbsent) {
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
        {"externalPageCount", std::nullopt},
        {"pageSize", std::nullopt},
        {"totalRAM", 0},
        {"pageSize", std::int64_t(1) << 62},
    };
    for (const auto& [key, value] : cases) {
        SCOPED_TRACE(key);
        log.clear();
        auto statistics = std::make_shared<FixedStatistics>();
        statistics->answer = Statistics16K();
        if (value) {
            (*statistics->answer)[key] = *value;
        } else {
            statistics->answer->erase(key);
        }
        MemoryPerfInfoProvider provider(statistics);
        EXPECT_FALSE(provider.tryGetPerfInfo());
        EXPECT_EQ(Lines(), std::vector<std::string>{
                               "Error: Could not fetch Memory perf info. Parsing virtual memory attributes failed."});
    }
}

// The figures are in kB and the test uses pages of 4096 bytes, so a page count is the figure
// divided by 4.
constexpr const char* kMeminfo =
    "MemTotal:       16384000 kB\nMemFree:         1024000 kB\nActive:          4096000 kB\n"
    "Inactive:        2048000 kB\nActive(anon):    3072000 kB\nInactive(anon):   512000 kB\n"
    "Active(file):    1024000 kB\nInactive(file):  1536000 kB\nUnevictable:       16000 kB\n"
    "SwapTotal:       2048000 kB\nSwapFree:        1536000 kB\nKernelStack:       16000 kB\n"
    "PageTables:        32000 kB\nSUnreclaim:       64000 kB\nZswap:              4000 kB\n"
    "Zswapped:          12000 kB\n";
// Each counter has its own value, so a statistic filled from the wrong line shows up.
constexpr const char* kVmstat =
    "pgpgin 11\npgpgout 12\npswpin 13\npswpout 14\npgfault 15\npgactivate 16\n"
    "zswpin 17\nzswpout 18\n";

// The map holds 26 of the 28 keys, as lookups and hits are left out. Wired is unevictable, kernel
// stack, page tables and unreclaimable slab: (16000 + 16000 + 32000 + 64000) / 4 = 32000. External
// pages are the two file figures, (1024000 + 1536000) / 4 = 640000, and internal pages the two
// anon ones. Used swap is total minus free, in bytes.
TEST_F(ProvidersTest, HostStatisticsMapTheKernelFiguresAndReadTheMemorySizeOnce) {
    root.Write("proc/meminfo", kMeminfo);
    root.Write("proc/vmstat", kVmstat);
    HostStatistics statistics{platform::hoststats::VirtualMemory(root.path().string(), 4096)};
    const auto map = statistics.tryGetVMStatistics();
    ASSERT_TRUE(map);
    EXPECT_EQ(map->size(), 26u);
    EXPECT_FALSE(map->count("lookups"));
    EXPECT_FALSE(map->count("hits"));
    EXPECT_EQ(map->at("totalRAM"), 16384000ll * 1024);
    EXPECT_EQ(map->at("activeCount"), 1024000);
    EXPECT_EQ(map->at("freeCount"), 256000);
    EXPECT_EQ(map->at("wiredCount"), 32000);
    EXPECT_EQ(map->at("externalPageCount"), 640000);
    EXPECT_EQ(map->at("internalPageCount"), 896000);
    EXPECT_EQ(map->at("compressorPageCount"), 1000);
    EXPECT_EQ(map->at("totalUnCompressedPagesInCompressor"), 3000);
    EXPECT_EQ(map->at("usedSwap"), 512000ll * 1024);
    EXPECT_EQ(map->at("totalSwap"), 2048000ll * 1024);
    EXPECT_EQ(map->at("pageSize"), 4096);
    EXPECT_EQ(map->at("pageIns"), 11);
    EXPECT_EQ(map->at("swapOuts"), 14);
    EXPECT_EQ(map->at("faults"), 15);
    EXPECT_EQ(map->at("compressions"), 18);
    EXPECT_EQ(map->at("speculativeCount"), 0);

    // The first match of the number is the MemTotal line, so only the memory size changes. The
    // same object must still report the old size, as it keeps the one from its first read.
    std::string changed = kMeminfo;
    changed.replace(changed.find("16384000"), 8, "99999999");
    root.Write("proc/meminfo", changed);
    EXPECT_EQ(statistics.tryGetVMStatistics()->at("totalRAM"), 16384000ll * 1024);
}

// The file has a total but none of the other figures, so the read fails. Each layer logs its own
// line, the statistics first and then the memory provider that asked for them.
TEST_F(ProvidersTest, AFailedStatisticsReadGivesTwoLinesOnOneMemorySample) {
    root.Write("proc/meminfo", "MemTotal: 1 kB\n");
    auto statistics = std::make_shared<HostStatistics>(platform::hoststats::VirtualMemory(root.path().string()));
    MemoryPerfInfoProvider provider(statistics);
    EXPECT_FALSE(provider.tryGetPerfInfo());
    EXPECT_EQ(Lines(), (std::vector<std::string>{
                           "Error: Could not fetch host_statistics info.",
                           "Error: Could not fetch Memory perf info. Parsing virtual memory attributes failed."}));
}

// Runs on the real figures of the machine, so it checks only relations and ranges and no fixed
// values.
TEST_F(ProvidersTest, ThisMachinesFiguresHoldWhatMustHoldAnywhere) {
    CPUPerfInfoProvider cpu;
    const auto sample = cpu.tryGetCPU();
    ASSERT_TRUE(sample);
    EXPECT_GT(sample->totalTime, 0.0);
    EXPECT_GE(sample->totalTime, static_cast<double>(sample->idleTime));
    MemoryPerfInfoProvider memory(std::make_shared<HostStatistics>());
    const auto info = memory.tryGetPerfInfo();
    ASSERT_TRUE(info);
    EXPECT_GT(info->totalPhysical, info->inUse);
    EXPECT_GT(info->usagePercent, 0.0f);
    EXPECT_LE(info->usagePercent, 100.0f);
    EXPECT_GE(info->pageFileUsage, 0.0f);
    EXPECT_LE(info->pageFileUsage, 100.0f);
}

}  // namespace
}  // namespace macosnative

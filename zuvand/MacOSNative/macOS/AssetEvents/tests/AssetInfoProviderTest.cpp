// The asset snapshot: device facts from a prepared /proc, the firmware version through the real
// command runner running a fixture program in place of system_profiler, the time zone from the
// C library, and the free space of real file systems.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include "MacOSNative/macOS/AssetEvents/AssetInfoProvider.h"
#include "MacOSNative/macOS/AssetEvents/FileSystemFreeSpace.h"
#include "MacOSNative/macOS/AssetEvents/tests/AssetTestSupport.h"
#include "MacOSNative/macOS/Common/CommandRunner.h"
#include "MacOSNative/macOS/Common/Logger.h"
#include "MacOSNative/macOS/Common/testing/FixtureProgram.h"
#include "MacOSNative/macOS/Common/testing/LogCapture.h"

namespace macosnative {
namespace {

// The TZ variable for one test, put back as it was afterwards.
class TimeZoneScope {
public:
    explicit TimeZoneScope(const char* zone) {
        if (const char* was = std::getenv("TZ")) {
            previous_ = was;
        }
        setenv("TZ", zone, 1);
        tzset();
    }
    ~TimeZoneScope() {
        if (previous_) {
            setenv("TZ", previous_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    std::optional<std::string> previous_;
};

// Disk figures fixed by the test, standing for the machine's disks.
class FixedDiskSpace final : public IDiskFreeSpaceProvider {
public:
    explicit FixedDiskSpace(std::optional<std::pair<double, float>> space) : space_(space) {}
    std::optional<std::pair<double, float>> getDiskSpaceInfo() const override { return space_; }

private:
    std::optional<std::pair<double, float>> space_;
};

class AssetInfoProviderTest : public ::testing::Test {
protected:
    // The program in place of system_profiler, printing the fixture output of the case.
    std::string profilerPrinting(const std::string& fixture) {
        profiler.setOutputFrom(std::string(MACOSNATIVE_FIXTURES) + "/tools/system_profiler/" + fixture);
        return profiler.path().string();
    }
    AssetInfoProvider provider(const std::string& tool,
                               std::optional<std::pair<double, float>> space = {{512.5, 25.25f}},
                               bool withRunner = true) const {
        return AssetInfoProvider(withRunner ? std::make_shared<CommandRunner>() : nullptr,
                                 std::make_shared<FixedDiskSpace>(space), tool, facts);
    }

    testing::LogCapture log;
    zv::testing::TempFolder folder;
    testing::FixtureProgram profiler{folder.path(), "system_profiler"};
    DeviceFactsSources facts = testing::preparedFacts(folder);
};

TEST_F(AssetInfoProviderTest, everyFactComesFromItsSource) {
    TimeZoneScope zone("JST-9");
    auto assets = provider(profilerPrinting("both.out"));
    const AssetInfo info = assets.getAssertInfo();
    EXPECT_EQ(info.firmwareVersion, "10151.41.12");
    EXPECT_EQ(info.memoryBytes, 8ull << 30);
    EXPECT_EQ(info.processor, "Apple M2 Pro");
    EXPECT_EQ(info.systemType, "arm64");
    EXPECT_EQ(info.timeZone, "JST");
    EXPECT_EQ(info.diskFreeSpaceMb, 512.5);
    EXPECT_EQ(info.diskFreeSpacePercentage, 25.25f);
    EXPECT_EQ(
        profiler.runs(),
        (std::vector<testing::FixtureProgram::Arguments>{{"SPHardwareDataType", "-json", "-detailLevel", "full"}}));
    EXPECT_TRUE(log.takeLeveled().empty());
}

TEST_F(AssetInfoProviderTest, theFirmwareVersionFromEachShapeOfProfile) {
    struct Case {
        const char* fixture;
        const char* firmware;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"both.out", "10151.41.12", {}},
        {"bootrom.out", "MBP152.0178.B00", {}},
        {"firmware-not-text.out", "Unknown", {"1 Hardware info does not contain firmware version."}},
        {"no-version.out", "Unknown", {"1 Hardware info does not contain firmware version."}},
        {"empty-list.out", "Unknown", {"1 Failed to parse hardware info."}},
        {"not-json.out", "Unknown", {"4 Error: Exception happened when parsing hardware info."}},
    };
    for (const auto& each : cases) {
        auto assets = provider(profilerPrinting(each.fixture));
        EXPECT_EQ(assets.getAssertInfo().firmwareVersion, each.firmware) << each.fixture;
        EXPECT_EQ(log.takeLeveled(), each.lines) << each.fixture;
    }
}

TEST_F(AssetInfoProviderTest, unexpectedDocumentsAreRefusedAsShapes) {
    const char* documents[] = {
        "{}", "[]", "{\"SPHardwareDataType\": {}}", "{\"other\": []}", "{\"SPHardwareDataType\": [\"text\"]}", "7"};
    for (const char* document : documents) {
        profiler.setOutput(std::string(document) + "\n");
        auto assets = provider(profiler.path().string());
        EXPECT_EQ(assets.getAssertInfo().firmwareVersion, "Unknown") << document;
        EXPECT_EQ(log.takeLeveled(), std::vector<std::string>{"1 Failed to parse hardware info."}) << document;
    }
}

TEST_F(AssetInfoProviderTest, aToolThatCannotRunLeavesTheFirmwareUnknown) {
    auto assets = provider((folder / "no-such-tool").string());
    const AssetInfo info = assets.getAssertInfo();
    EXPECT_EQ(info.firmwareVersion, "Unknown");
    EXPECT_EQ(info.processor, "Apple M2 Pro");
    EXPECT_EQ(log.takeLeveled(), std::vector<std::string>{"4 Error: Failed to run SystemProfiler."});
}

TEST_F(AssetInfoProviderTest, withoutARunnerNothingIsLoggedForTheFirmware) {
    auto assets = provider(profilerPrinting("both.out"), {{1, 1}}, false);
    EXPECT_EQ(assets.getAssertInfo().firmwareVersion, "Unknown");
    EXPECT_TRUE(log.takeLeveled().empty());
}

TEST_F(AssetInfoProviderTest, missingFactsKeepTheirInitialValues) {
    facts.cpuTypeName = &testing::noType;
    folder.Write("proc/cpuinfo", "processor\t: 0\n");
    auto assets = provider(profilerPrinting("both.out"), std::nullopt);
    AssetInfo info = assets.getAssertInfo();
    EXPECT_EQ(info.systemType, "Unknown");
    EXPECT_EQ(info.memoryBytes, 8ull << 30);
    EXPECT_EQ(info.processor, "Unknown");
    EXPECT_EQ(info.diskFreeSpaceMb, 0);
    EXPECT_EQ(info.diskFreeSpacePercentage, 0);
    EXPECT_EQ(info.firmwareVersion, "10151.41.12");
    EXPECT_EQ(log.takeLeveled(),
              (std::vector<std::string>{"4 Error: Failed to get the cpu type.", "4 Error getting disk space info"}));

    std::filesystem::remove(folder / "proc/meminfo");
    info = assets.getAssertInfo();
    EXPECT_EQ(info.memoryBytes, 0u);
    EXPECT_EQ(info.systemType, "Unknown");
}

TEST_F(AssetInfoProviderTest, theTimeZoneIsTheCurrentOneAtEachSnapshot) {
    auto assets = provider(profilerPrinting("both.out"));
    {
        TimeZoneScope zone("UTC0");
        EXPECT_EQ(assets.getAssertInfo().timeZone, "UTC");
    }
    {
        // A zone without a short name: the C library's offset form.
        TimeZoneScope zone("<+0530>-5:30");
        EXPECT_EQ(assets.getAssertInfo().timeZone, "+0530");
    }
}

TEST(FileSystemFreeSpaceTest, figuresAreRoundedToTwoDecimals) {
    struct Case {
        unsigned long long total;
        unsigned long long used;
        std::optional<std::pair<double, float>> expected;
    };
    const Case cases[] = {
        {1ull << 30, 256ull << 20, std::make_pair(768.0, 75.0f)},
        {3, 1, std::make_pair(0.0, 66.67f)},
        {10ull << 20, 10ull << 20, std::make_pair(0.0, 0.0f)},
        {1000000000, 123456789, std::make_pair(835.94, 87.65f)},
        {0, 0, std::nullopt},
        {100, 101, std::make_pair(0.0, 0.0f)},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(FileSystemFreeSpace::freeSpaceFigures(each.total, each.used), each.expected)
            << each.total << " " << each.used;
    }
}

TEST(FileSystemFreeSpaceTest, aFileSystemCountsOnceAndUnreadablePathsAreSkipped) {
    zv::testing::TempFolder folder;
    std::filesystem::create_directories(folder / "a/b");
    const auto one = FileSystemFreeSpace({folder.path()}).getDiskSpaceInfo();
    ASSERT_TRUE(one);
    EXPECT_GT(one->second, 0.0f);
    EXPECT_LE(one->second, 100.0f);
    // The same file system through three paths and a missing one: the same total.
    const auto again =
        FileSystemFreeSpace({folder.path(), folder / "a", folder / "a/b", folder / "missing"}).getDiskSpaceInfo();
    ASSERT_TRUE(again);
    EXPECT_NEAR(again->second, one->second, 0.5);
    EXPECT_FALSE(FileSystemFreeSpace({folder / "missing"}).getDiskSpaceInfo());
}

}  // namespace
}  // namespace macosnative

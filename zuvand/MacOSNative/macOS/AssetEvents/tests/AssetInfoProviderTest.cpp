// The asset snapshot: device facts from a prepared /proc, the firmware version through the real
// command runner running a fixture program in place of system_profiler, the time zone from the
// C library, and the free space of the fixed disks that storage media and file systems give.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include "MacOSNative/macOS/AssetEvents/AssetInfoProvider.h"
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
            // Copied into a string because the pointer from getenv may become invalid once setenv
            // changes the variable.
            previous_ = was;
        }
        setenv("TZ", zone, 1);
        tzset();
    }
    ~TimeZoneScope() {
        // An unset TZ differs from an empty one, so the optional records which it was and the
        // variable is removed, not emptied.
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

// Lists fixed by the test, standing for the machine's storage media and mounted file systems.
template <typename Interface, typename Record>
struct FixedList : Interface {
    // An absent list stands for a provider that could not answer, as opposed to one that found no
    // disks.
    std::optional<std::vector<Record>> answer;
    std::optional<std::vector<Record>> tryGetPerfInfo() override { return answer; }
};
using FixedMedia = FixedList<IMediaDevicePerfInfoProvider, MediaDevicePerfInfo>;
using FixedFileSystems = FixedList<IFileSystemPerfInfoProvider, FileSystemPerfInfo>;

constexpr std::uint64_t kMiB = 1048576;

// One fixed disk with one file system of the figures given, and a removable one that counts
// nothing; absent lists when `total` is absent.
struct Disks {
    std::shared_ptr<FixedMedia> media = std::make_shared<FixedMedia>();
    std::shared_ptr<FixedFileSystems> fileSystems = std::make_shared<FixedFileSystems>();

    // Can be const because it changes the lists behind the pointers, not the pointers; the const
    // helper provider() relies on that. Providers made earlier share these lists and see the new
    // figures too.
    void set(std::optional<std::uint64_t> total, std::uint64_t used = 0) const {
        if (!total) {
            media->answer.reset();
            fileSystems->answer.reset();
            return;
        }
        // disk0 and disk0s1 both carry the full total, yet the expected figures count it once:
        // 511.5 of 2048 MB is 24.98 %.
        media->answer = std::vector<MediaDevicePerfInfo>{{"disk0", true, false, false, false, *total, std::nullopt},
                                                         {"disk0s1", false, true, false, false, *total, std::nullopt},
                                                         {"disk4s1", false, true, true, true, 64 * kMiB, std::nullopt}};
        fileSystems->answer = std::vector<FileSystemPerfInfo>{{"/dev/disk0s1", "hfs", *total, used},
                                                              {"/dev/disk4s1", "msdos", 64 * kMiB, 0}};
    }
};

class AssetInfoProviderTest : public ::testing::Test {
protected:
    // The program in place of system_profiler, printing the fixture output of the case.
    std::string profilerPrinting(const std::string& fixture) {
        profiler.setOutputFrom(std::string(MACOSNATIVE_FIXTURES) + "/tools/system_profiler/" + fixture);
        return profiler.path().string();
    }
    // 2048 MiB on the fixed disk, 1536.5 MiB of them used: 511.5 MB free, 24.98 %.
    AssetInfoProvider provider(const std::string& tool, std::optional<std::uint64_t> total = 2048 * kMiB,
                               std::uint64_t used = 1536 * kMiB + kMiB / 2, bool withRunner = true) const {
        disks.set(total, used);
        // The provider keeps its own copy of facts, so a test that alters them must do so before
        // this call.
        return AssetInfoProvider(withRunner ? std::make_shared<CommandRunner>() : nullptr, disks.media,
                                 disks.fileSystems, tool, facts);
    }

    testing::LogCapture log;
    // Declared ahead of profiler and facts, whose initialisers use it; members are built in order
    // of declaration and destroyed in reverse.
    zv::testing::TempFolder folder;
    testing::FixtureProgram profiler{folder.path(), "system_profiler"};
    DeviceFactsSources facts = testing::preparedFacts(folder);
    Disks disks;
};

TEST_F(AssetInfoProviderTest, everyFactComesFromItsSource) {
    // POSIX zone strings count hours west of Greenwich, so JST-9 is nine hours east. Only the name
    // before the offset reaches the snapshot.
    TimeZoneScope zone("JST-9");
    auto assets = provider(profilerPrinting("both.out"));
    const AssetInfo info = assets.getAssertInfo();
    EXPECT_EQ(info.firmwareVersion, "10151.41.12");
    EXPECT_EQ(info.memoryBytes, 8ull << 30);
    EXPECT_EQ(info.processor, "Apple M2 Pro");
    EXPECT_EQ(info.systemType, "arm64");
    EXPECT_EQ(info.timeZone, "JST");
    EXPECT_EQ(info.diskFreeSpaceMb, 511.5);
    EXPECT_EQ(info.diskFreeSpacePercentage, 24.98f);
    // Also shows that one snapshot runs the tool exactly once.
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
    // The digit that starts each expected line is the log level: 1 for lines logged as debug, 4
    // for errors. A profile of an unexpected shape is only a debug matter, while text that is not
    // JSON is an error.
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
        // Taking the lines also empties the log, so each case sees only its own.
        EXPECT_EQ(log.takeLeveled(), each.lines) << each.fixture;
    }
}

TEST_F(AssetInfoProviderTest, unexpectedDocumentsAreRefusedAsShapes) {
    // Each is valid JSON that stops at a different check: "[]" and 7 are not objects, "{}" and
    // "other" lack the key, {} under the key is not an array, and "text" is an entry that is not
    // an object.
    const char* documents[] = {
        "{}", "[]", "{\"SPHardwareDataType\": {}}", "{\"other\": []}", "{\"SPHardwareDataType\": [\"text\"]}", "7"};
    for (const char* document : documents) {
        profiler.setOutput(std::string(document) + "\n");
        auto assets = provider(profiler.path().string());
        EXPECT_EQ(assets.getAssertInfo().firmwareVersion, "Unknown") << document;
        EXPECT_EQ(log.takeLeveled(), std::vector<std::string>{"1 Failed to parse hardware info."}) << document;
    }
}

TEST_F(AssetInfoProviderTest, aProfileNestedPastTheJsonBoundIsNoJson) {
    // The brackets are balanced, so the text is well formed and only its depth can have it
    // refused. The version stands before the nested part, so a parser that kept what it had read
    // so far would show it.
    const std::size_t levels = 100000;
    profiler.setOutput(R"({"SPHardwareDataType":[{"boot_rom_version":"MBP152.0178.B00","nested":)" +
                       std::string(levels, '[') + std::string(levels, ']') + "}]}\n");
    auto assets = provider(profiler.path().string());
    EXPECT_EQ(assets.getAssertInfo().firmwareVersion, "Unknown");
    EXPECT_EQ(log.takeLeveled(), std::vector<std::string>{"4 Error: Exception happened when parsing hardware info."});
}

TEST_F(AssetInfoProviderTest, aToolThatCannotRunLeavesTheFirmwareUnknown) {
    auto assets = provider((folder / "no-such-tool").string());
    const AssetInfo info = assets.getAssertInfo();
    EXPECT_EQ(info.firmwareVersion, "Unknown");
    // A later failure of the tool does not disturb the facts gathered before it.
    EXPECT_EQ(info.processor, "Apple M2 Pro");
    EXPECT_EQ(log.takeLeveled(), std::vector<std::string>{"4 Error: Failed to run SystemProfiler."});
}

TEST_F(AssetInfoProviderTest, withoutARunnerNothingIsLoggedForTheFirmware) {
    // The disk figures are valid, 1 MiB with none used, so an empty log shows that the firmware
    // step was skipped and not merely tried without success.
    auto assets = provider(profilerPrinting("both.out"), kMiB, 0, false);
    EXPECT_EQ(assets.getAssertInfo().firmwareVersion, "Unknown");
    EXPECT_TRUE(log.takeLeveled().empty());
}

TEST_F(AssetInfoProviderTest, missingFactsKeepTheirInitialValues) {
    // The facts are changed before the provider is made, since it copies them.
    facts.cpuTypeName = &testing::noType;
    folder.Write("proc/cpuinfo", "processor\t: 0\n");
    auto assets = provider(profilerPrinting("both.out"), std::nullopt, 0);
    AssetInfo info = assets.getAssertInfo();
    EXPECT_EQ(info.systemType, "Unknown");
    EXPECT_EQ(info.memoryBytes, 8ull << 30);
    EXPECT_EQ(info.processor, "Unknown");
    EXPECT_EQ(info.diskFreeSpaceMb, 0);
    EXPECT_EQ(info.diskFreeSpacePercentage, 0);
    EXPECT_EQ(info.firmwareVersion, "10151.41.12");
    // The order follows getAssertInfo, where the device facts come before the disks. The missing
    // processor name adds no line.
    EXPECT_EQ(log.takeLeveled(),
              (std::vector<std::string>{"4 Error: Failed to get the cpu type.", "4 Error getting disk space info"}));

    // The same provider is asked again after its source of the memory size is gone. Getting 0 and
    // not the earlier 8 GiB shows that a snapshot keeps nothing of the one before.
    std::filesystem::remove(folder / "proc/meminfo");
    info = assets.getAssertInfo();
    EXPECT_EQ(info.memoryBytes, 0u);
    EXPECT_EQ(info.systemType, "Unknown");
}

TEST_F(AssetInfoProviderTest, theTimeZoneIsTheCurrentOneAtEachSnapshot) {
    // Made before either zone is set, so the names below can only come from a reading at the
    // snapshot itself.
    auto assets = provider(profilerPrinting("both.out"));
    {
        TimeZoneScope zone("UTC0");
        EXPECT_EQ(assets.getAssertInfo().timeZone, "UTC");
    }
    {
        // A zone without a short name: the C library's offset form.
        TimeZoneScope zone("<+0530>-5:30");
        // The angle brackets in the TZ value quote a name that holds digits or signs and are not
        // part of it; the -5:30 after them means east, as with JST-9.
        EXPECT_EQ(assets.getAssertInfo().timeZone, "+0530");
    }
}

// The fixed disks' free space as the device sample counts it: removable media count nothing,
// both figures have two decimals, more used than there is reads as none free.
TEST_F(AssetInfoProviderTest, theDiskFiguresAreTheFixedDisksFreeSpaceWithTwoDecimals) {
    struct Case {
        std::uint64_t total;
        std::uint64_t used;
        double megabytes;
        float percent;
        std::vector<std::string> lines;
    };
    // 256 MiB used of 1 GiB leaves 768 MB, or 75 %. With 2 of 3 bytes free the megabytes round to
    // 0.0 while the percentage stays 66.67. A total of 0 gives no figures, so getDiskInfo adds its
    // own error line; 101 used of 100 does give figures, both zero, so that line is missing there.
    const Case cases[] = {
        {1ull << 30, 256ull << 20, 768.0, 75.0f, {}},
        {3, 1, 0.0, 66.67f, {}},
        {10ull << 20, 10ull << 20, 0.0, 0.0f, {}},
        {1000000000, 123456789, 835.94, 87.65f, {}},
        {0, 0, 0.0, 0.0f, {"4 Could not determine total diskspace available.", "4 Error getting disk space info"}},
        {100,
         101,
         0.0,
         0.0f,
         {"4 Used disk space greater than total available disk space", "4 Setting disk free space to 0 MB",
          "4 Setting disk free space percent to 0%"}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(std::to_string(each.total) + " " + std::to_string(each.used));
        auto assets = provider(profilerPrinting("both.out"), each.total, each.used);
        // Drops whatever was logged while the case was set up, so the lines taken below belong to
        // the snapshot.
        log.takeLeveled();
        const AssetInfo info = assets.getAssertInfo();
        EXPECT_EQ(info.diskFreeSpaceMb, each.megabytes);
        EXPECT_EQ(info.diskFreeSpacePercentage, each.percent);
        std::vector<std::string> errors;
        for (const auto& line : log.takeLeveled()) {
            // Keeps the error lines only, so that lines of other levels do not decide the case.
            if (line.rfind("4 ", 0) == 0) {
                errors.push_back(line);
            }
        }
        EXPECT_EQ(errors, each.lines);
    }
}

}  // namespace
}  // namespace macosnative

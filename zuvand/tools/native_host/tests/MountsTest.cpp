// native_host over mounts of the test's own: one whose server answers nothing, as a dead network
// server, and a fixed disk whose file system keeps blocks back for root. Root, in a mount
// namespace of the test's own.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/mounts/testing/TestFuseMount.h"
#include "testing/ChildProcess.h"
#include "testing/TempFolder.h"

namespace nativehost {
namespace {

std::vector<nlohmann::json> Records(const std::string& output, const std::string& record) {
    std::vector<nlohmann::json> found;
    std::size_t start = 0;
    for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
        auto line = nlohmann::json::parse(output.substr(start, end - start), nullptr, false);
        if (line.is_object() && line.value("record", "") == record) {
            found.push_back(std::move(line));
        }
    }
    return found;
}

TEST(NativeHostWithADeadMount, TheDeviceSampleAndTheAssetsStillComeAndTheHostExits) {
    zv::testing::TempFolder folder;
    // Declared before the mount, so that the mount's end (which frees a call held on it) comes
    // before the host is killed and reaped.
    std::unique_ptr<zv::testing::ChildProcess> host;
    std::string error;
    auto dead = platform::mounts::testing::TestFuseMount::mount(folder / "share", std::nullopt, &error, "sshfs",
                                                                "server:/export");
    ASSERT_TRUE(dead) << error;
    host = zv::testing::ChildProcess::Start(
        NATIVE_HOST, {"native_host", "--seconds", "2.5", "--source", "DevicePerfEvents", "interval=1",
                      "systemProfiler=" + (folder / "none").string(), "--source", "AssetEvents", "interval=1",
                      "systemProfilerPath=" + (folder / "none").string()});
    ASSERT_TRUE(host);
    const auto status = host->WaitForExit();
    dead->endConnection();
    ASSERT_EQ(status, 0) << "the host did not exit: " << host->Errors();
    EXPECT_EQ(dead->requestsTaken(), 0u);
    EXPECT_GE(Records(host->Output(), "device_perf_event_t").size(), 1u) << host->Output();
    EXPECT_GE(Records(host->Output(), "asset_event_t").size(), 1u) << host->Output();
}

// The fixed disk sda1 (a recorded registry) mounted on the fixture root's /data, a mount whose
// file system has 60,000 of its 100,000 blocks of 4 KiB free, 20,000 of them to a writer (ext4
// keeps the rest for root): the free space is what a writer can use, 78.13 MB, not 234.38 MB.
TEST(NativeHostOverAFixedDisk, TheFreeSpaceIsWhatAWriterCanUse) {
    zv::testing::TempFolder root;
    std::unique_ptr<zv::testing::ChildProcess> host;
    root.Write("proc/self/mountinfo", "20 1 8:1 / /data rw - ext4 /dev/sda1 rw\n");
    const auto registry = root.Write(
        "registry.plist",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
        "<key>IORegistryEntryChildren</key><array><dict>"
        "<key>IOObjectClass</key><string>IOMedia</string><key>BSD Name</key><string>sda1</string>"
        "<key>Whole</key><false/><key>Leaf</key><true/><key>Ejectable</key><false/><key>Removable</key><false/>"
        "<key>Size</key><integer>409600000</integer></dict></array></dict></plist>");
    std::string error;
    auto disk = platform::mounts::testing::TestFuseMount::mount(
        root / "data", platform::mounts::testing::FuseFigures{100000, 60000, 20000, 4096}, &error);
    ASSERT_TRUE(disk) << error;
    host = zv::testing::ChildProcess::Start(
        NATIVE_HOST, {"native_host", "--seconds", "1.5", "--source", "DevicePerfEvents", "interval=1",
                      "root=" + root.path().string(), "recording=" + registry.string(),
                      "systemProfiler=" + (root / "none").string(), "powermetrics=" + (root / "none").string()});
    ASSERT_TRUE(host);
    const auto status = host->WaitForExit();
    disk->endConnection();
    ASSERT_EQ(status, 0) << host->Errors();
    const auto samples = Records(host->Output(), "device_perf_event_t");
    ASSERT_EQ(samples.size(), 1u) << host->Output();
    EXPECT_EQ(samples[0]["disk_info"]["total_free_space"], 78.13);
}

}  // namespace
}  // namespace nativehost

// native_host with a mount whose server answers nothing, as a dead network server: the device
// sample and the asset source keep coming, and the host exits when it is time. Root, in a mount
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
    auto dead = platform::mounts::testing::TestFuseMount::Mount(folder / "share", std::nullopt, &error, "sshfs",
                                                                 "server:/export");
    ASSERT_TRUE(dead) << error;
    host = zv::testing::ChildProcess::Start(
        NATIVE_HOST, {"native_host", "--seconds", "2.5", "--source", "DevicePerfEvents", "interval=1",
                      "systemProfiler=" + (folder / "none").string(), "--source", "AssetEvents", "interval=1",
                      "systemProfilerPath=" + (folder / "none").string()});
    ASSERT_TRUE(host);
    const auto status = host->WaitForExit();
    dead->EndConnection();
    ASSERT_EQ(status, 0) << "the host did not exit: " << host->Errors();
    EXPECT_EQ(dead->RequestsTaken(), 0u);
    EXPECT_GE(Records(host->Output(), "device_perf_event_t").size(), 1u) << host->Output();
    EXPECT_GE(Records(host->Output(), "asset_event_t").size(), 1u) << host->Output();
}

}  // namespace
}  // namespace nativehost

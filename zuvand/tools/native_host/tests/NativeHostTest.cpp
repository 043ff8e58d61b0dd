// native_host run as a program: its JSON lines for the facts, a recorded registry, a command,
// the log collector, and its refusal of what it cannot start.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>

#include "testing/ChildProcess.h"
#include "testing/TempFolder.h"

namespace nativehost {
namespace {

using nlohmann::json;

std::vector<json> Lines(const std::string& output) {
    std::vector<json> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(json::parse(output.substr(start, end - start)));
    }
    return lines;
}

std::vector<json> Records(const std::vector<json>& lines, const std::string& record) {
    std::vector<json> found;
    for (const auto& line : lines) {
        if (line.value("record", "") == record) {
            found.push_back(line);
        }
    }
    return found;
}

TEST(NativeHost, PrintsFactsRegistryEntriesCommandsAndLogLinesAsJson) {
    auto host = zv::testing::ChildProcess::Start(
        NATIVE_HOST,
        {"native_host", "--facts", "--recording", MACOSNATIVE_FIXTURES "/registry/laptop.plist", "--search", "IOMedia",
         "--search", "IOEthernetController", "--run", "/bin/sh", "-c", "echo hi; exit 3", "--"});
    ASSERT_TRUE(host);
    ASSERT_EQ(host->WaitForExit(), 0) << host->Errors();
    const auto lines = Lines(host->Output());

    const auto logs = Records(lines, "log");
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ(logs[0]["message"], "Successfully registered logs collector.");
    EXPECT_EQ(logs[0]["subsystem"], "com.kv7.libMacOSNative.dylib");

    ASSERT_EQ(Records(lines, "facts").size(), 1u);
    EXPECT_GT(Records(lines, "facts")[0]["processCount"].get<int>(), 0);

    const auto registry = Records(lines, "registry");
    ASSERT_EQ(registry.size(), 2u);
    EXPECT_EQ(registry[0]["properties"]["BSD Name"], "disk0");
    EXPECT_EQ(registry[1]["class"], "IOEthernetController");

    const auto commands = Records(lines, "command");
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0]["exitCode"], 3);
    EXPECT_EQ(commands[0]["stdOut"], "hi\n");
}

TEST(NativeHost, AnUnknownSourceOrAMissingRecordingFailsTheRun) {
    auto unknown = zv::testing::ChildProcess::Start(NATIVE_HOST, {"native_host", "--source", "NoSuchSource", "a=1"});
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->WaitForExit(), 1);
    EXPECT_NE(unknown->Errors().find("no source named \"NoSuchSource\""), std::string::npos) << unknown->Errors();

    zv::testing::TempFolder folder;
    const auto description = folder.Write("host.json", R"({"search": ["IOMedia"], "recording": "/no/such.plist"})");
    auto missing = zv::testing::ChildProcess::Start(NATIVE_HOST, {"native_host", "--describe", description.string()});
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->WaitForExit(), 1);
    EXPECT_NE(missing->Errors().find("/no/such.plist"), std::string::npos) << missing->Errors();
}

TEST(NativeHost, PrintsTheDeviceAndOperatingSystemRecordsOnceAndTheAssetRecordsPerTick) {
    zv::testing::TempFolder folder;
    const auto plist = folder.Write("SystemVersion.plist",
                                    "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                                    "<key>ProductName</key><string>Example OS</string>"
                                    "<key>ProductVersion</key><string>7.3.1</string></dict></plist>");
    auto host = zv::testing::ChildProcess::Start(
        NATIVE_HOST,
        {"native_host", "--source", "DeviceInfoGenerator", "recording=" MACOSNATIVE_FIXTURES "/registry/laptop.plist",
         "--source", "OSInfoGenerator", "osInfoPath=" + plist.string(), "--source", "AssetEvents", "interval=1",
         "systemProfilerPath=" + (folder / "none").string(), "mountPoints=" + folder.path().string(), "--seconds",
         "1.5"});
    ASSERT_TRUE(host);
    ASSERT_EQ(host->WaitForExit(), 0) << host->Errors();
    const auto lines = Lines(host->Output());

    const auto device = Records(lines, "device_info_t");
    ASSERT_EQ(device.size(), 1u);
    EXPECT_EQ(device[0]["filled"], true);
    EXPECT_EQ(device[0]["vendor"], "Apple Inc.");
    EXPECT_EQ(device[0]["model"], "MacBook Pro");
    EXPECT_EQ(device[0]["serial"], "C02XK1ABCDEF");
    EXPECT_GT(device[0]["memoryBytes"].get<std::uint64_t>(), 0u);

    const auto os = Records(lines, "os_info_t");
    ASSERT_EQ(os.size(), 1u);
    EXPECT_EQ(os[0]["name"], "Example OS");
    EXPECT_EQ(os[0]["major"], 7);
    EXPECT_EQ(os[0]["minor"], 3);

    // One tick a second, the first after one second.
    const auto assets = Records(lines, "asset_event_t");
    ASSERT_GE(assets.size(), 1u);
    EXPECT_EQ(assets[0]["firmwareVersion"], "Unknown");
    EXPECT_GT(assets[0]["diskFreeSpacePercentage"].get<double>(), 0.0);
}

TEST(NativeHost, ReportsAPanicAndAnUpdateOnceFromFixtureFolders) {
    zv::testing::TempFolder folder;
    std::filesystem::create_directories(folder / "Reports");
    std::filesystem::create_directories(folder / "Receipts");
    std::filesystem::copy_file(REPORT_FIXTURES "/intel.panic", folder / "Reports/intel.panic");
    std::filesystem::copy_file(UPDATE_FIXTURES "/InstallHistory.plist", folder / "Receipts/InstallHistory.plist");
    const std::string cache = "cachePath=" + (folder / "cache").string();
    auto host = zv::testing::ChildProcess::Start(
        NATIVE_HOST, {"native_host", "--seconds", "2.5", "--source", "SystemCrashEvents", "interval=1", cache,
                      "panicDirs=" + (folder / "Reports").string(), "--source", "SystemUpdateEvents", "interval=1",
                      cache, "installHistoryDir=" + (folder / "Receipts").string()});
    ASSERT_TRUE(host);
    ASSERT_EQ(host->WaitForExit(), 0) << host->Errors();
    const auto lines = Lines(host->Output());
    const auto panics = Records(lines, "system_crash_event_t");
    ASSERT_EQ(panics.size(), 1u) << host->Output();
    EXPECT_EQ(panics[0]["process"], "kernel_task");
    EXPECT_EQ(panics[0]["version"], "21G115");
    const auto updates = Records(lines, "system_update_event_t");
    ASSERT_EQ(updates.size(), 1u) << host->Output();
    EXPECT_EQ(updates[0]["title"], "macOS Ventura 13.2");
    EXPECT_EQ(updates[0]["revisionNumber"], "13.2");
    EXPECT_EQ(updates[0]["timestamp"], 1674583925000u);
    EXPECT_TRUE(std::filesystem::exists(folder / "cache/panic.plist"));
    EXPECT_TRUE(std::filesystem::exists(folder / "cache/SystemInstall.plist"));
}

TEST(NativeHost, ReportsACrashAndAHangOnceAcrossRuns) {
    zv::testing::TempFolder folder;
    std::filesystem::create_directories(folder / "Reports");
    std::filesystem::create_directories(folder / "home/ann/Library/Logs/DiagnosticReports");
    std::filesystem::copy_file(APP_REPORT_FIXTURES "/Foo.crash", folder / "Reports/Foo.crash");
    std::filesystem::copy_file(APP_REPORT_FIXTURES "/Foo.hang",
                               folder / "home/ann/Library/Logs/DiagnosticReports/Foo.hang");
    const auto passwd = folder.Write("passwd", "ann:x:1000:1000:Ann:" + (folder / "home/ann").string() + ":/bin/sh\n");
    const std::vector<std::string> arguments = {"native_host",
                                                "--seconds",
                                                "2.5",
                                                "--source",
                                                "AppCrashEvents",
                                                "interval=1",
                                                "cachePath=" + (folder / "cache").string(),
                                                "reportDirs=" + (folder / "Reports").string(),
                                                "passwordFile=" + passwd.string(),
                                                "--source",
                                                "AppHangEvents",
                                                "interval=1",
                                                "cachePath=" + (folder / "cache").string(),
                                                "reportDirs=" + (folder / "Reports").string(),
                                                "passwordFile=" + passwd.string()};
    auto host = zv::testing::ChildProcess::Start(NATIVE_HOST, arguments);
    ASSERT_TRUE(host);
    ASSERT_EQ(host->WaitForExit(), 0) << host->Errors();
    auto lines = Lines(host->Output());
    const auto crashes = Records(lines, "app_crash_event_t");
    ASSERT_EQ(crashes.size(), 1u) << host->Output();
    EXPECT_EQ(crashes[0]["application"], "com.example.foo");
    EXPECT_EQ(crashes[0]["user"], "root");
    EXPECT_EQ(crashes[0]["crashTime"], 1672910493456u);
    EXPECT_EQ(crashes[0]["module"], "com.example.foo");
    const auto hangs = Records(lines, "app_hang_event_t");
    ASSERT_EQ(hangs.size(), 1u) << host->Output();
    EXPECT_EQ(hangs[0]["application"], "Foo");
    EXPECT_EQ(hangs[0]["duration"], 1500u);

    // A second host finds both in the seen lists.
    host = zv::testing::ChildProcess::Start(NATIVE_HOST, arguments);
    ASSERT_TRUE(host);
    ASSERT_EQ(host->WaitForExit(), 0) << host->Errors();
    lines = Lines(host->Output());
    EXPECT_TRUE(Records(lines, "app_crash_event_t").empty()) << host->Output();
    EXPECT_TRUE(Records(lines, "app_hang_event_t").empty()) << host->Output();
    EXPECT_TRUE(std::filesystem::exists(folder / "cache/crash.plist"));
    EXPECT_TRUE(std::filesystem::exists(folder / "cache/hang.plist"));
}

}  // namespace
}  // namespace nativehost

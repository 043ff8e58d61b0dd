// native_host run as a program: its JSON lines for the facts, a recorded registry, a command,
// the log collector, and its refusal of what it cannot start.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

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

}  // namespace
}  // namespace nativehost

// native_host's process and user sources run as a program: records of a recorded audit stream,
// and, as root, the process events of a command from the kernel.
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>
#include <string>

#include "platform/bsm/BsmRecordWriter.h"
#include "testing/ChildProcess.h"
#include "testing/Eventually.h"
#include "testing/TempFolder.h"

namespace nativehost {
namespace {

using nlohmann::json;
namespace bsm = platform::bsm;

std::vector<json> Records(const std::string& output, const std::string& record) {
    std::vector<json> found;
    std::size_t start = 0;
    for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
        auto line = json::parse(output.substr(start, end - start));
        if (line.value("record", "") == record) {
            found.push_back(std::move(line));
        }
    }
    return found;
}

std::string bytesOf(const std::vector<std::uint8_t>& record) {
    return std::string(record.begin(), record.end());
}

TEST(NativeHostProcessEvents, PrintsTheRecordsOfARecordedAuditStream) {
    zv::testing::TempFolder folder;
    bsm::Subject subject;
    subject.pid = 4000001;
    const auto stream = folder.Write(
        "stream.bsm", bytesOf(bsm::BsmRecordWriter(bsm::kEventExecve)
                                  .execArguments({"/opt/tool", "", "x"})
                                  .subject(subject)
                                  .returnToken(0, 0)
                                  .finish()) +
                          bytesOf(bsm::BsmRecordWriter(bsm::kEventExit).exit(5, 0).subject(subject).finish()));
    auto host = zv::testing::ChildProcess::Start(
        NATIVE_HOST, {"native_host", "--seconds", "0.5", "--source", "ProcessEvents", "auditPipe=" + stream.string()});
    ASSERT_TRUE(host);
    ASSERT_EQ(host->WaitForExit(), 0) << host->Errors();
    const auto records = Records(host->Output(), "process_event_t");
    ASSERT_EQ(records.size(), 2u) << host->Output();
    EXPECT_EQ(records[0]["eventType"], 200);
    EXPECT_EQ(records[0]["auditType"], 23);
    EXPECT_EQ(records[0]["pid"], 4000001);
    EXPECT_EQ(records[0]["path"], "/opt/tool");
    EXPECT_EQ(records[0]["argv"], json::parse(R"(["/opt/tool", null, "x"])"));
    EXPECT_EQ(records[1]["eventType"], 201);
    EXPECT_EQ(records[1]["exitStatus"], 5);
    EXPECT_EQ(records[1]["path"], nullptr);
}

// The host reading the kernel's process events, once its source reads; null when it did not start.
std::unique_ptr<zv::testing::ChildProcess> HostOfTheKernelsEvents() {
    auto host = zv::testing::ChildProcess::Start(NATIVE_HOST, {"native_host", "--source", "ProcessEvents"});
    if (!host || !host->WaitForLineWhere([](std::string_view line) {
            return line.find("reading off audit pipe for process events") != std::string::npos;
        })) {
        return nullptr;
    }
    return host;
}

TEST(NativeHostProcessEvents, PrintsTheKernelsEventsOfACommandAsRoot) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "the process connector listens for root only";
    }
    auto host = HostOfTheKernelsEvents();
    ASSERT_TRUE(host);
    auto command = zv::testing::ChildProcess::Start("/bin/sh", {"/bin/sh", "-c", "read line; exit 4"});
    ASSERT_TRUE(command);
    const std::string pid = std::to_string(command->pid());
    ASSERT_TRUE(host->WaitForLineWhere([&](std::string_view line) {
        return line.find("\"eventType\":200,\"auditType\":23,\"pid\":" + pid + ",") != std::string::npos;
    }));
    command->WriteLine("go");
    ASSERT_EQ(command->WaitForExit(), 4);
    const auto ended = host->WaitForLineWhere([&](std::string_view line) {
        return line.find("\"eventType\":201,\"auditType\":1,\"pid\":" + pid + ",") != std::string::npos;
    });
    ASSERT_TRUE(ended);
    EXPECT_EQ(json::parse(*ended)["exitStatus"], 4);
    host->Signal(SIGTERM);
    EXPECT_EQ(host->WaitForExit(), 0) << host->Errors();
}

// A wrapper that execs its program at once, both before the host reads: its start goes out with
// the wrapper, its program's with the program, as the pump's records name them.
TEST(NativeHostProcessEvents, AWrappersStartGoesOutWithTheWrapper) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "the process connector listens for root only";
    }
    auto host = HostOfTheKernelsEvents();
    ASSERT_TRUE(host);
    // The host reads nothing until the wrapper has exec'd its program, as a host that fell behind.
    ASSERT_TRUE(host->Signal(SIGSTOP));
    auto command = zv::testing::ChildProcess::Start("/usr/bin/env", {"/usr/bin/env", "/bin/sh", "-c", "read line"});
    ASSERT_TRUE(command);
    const std::string pid = std::to_string(command->pid());
    const auto shell = std::filesystem::canonical("/bin/sh");
    // Its program runs and waits on its input: its exec is over, reported by the kernel.
    EXPECT_TRUE(zv::testing::Eventually([&] {
        std::error_code error;
        std::ifstream status("/proc/" + pid + "/status");
        std::string text((std::istreambuf_iterator<char>(status)), std::istreambuf_iterator<char>());
        return std::filesystem::read_symlink("/proc/" + pid + "/exe", error) == shell &&
               text.find("State:\tS") != std::string::npos;
    }));
    ASSERT_TRUE(host->Signal(SIGCONT));
    // The first start of the process goes out with the wrapper, the next with its program.
    const auto execStart = "\"eventType\":200,\"auditType\":23,\"pid\":" + pid + ",";
    const auto wrapper =
        host->WaitForLineWhere([&](std::string_view line) { return line.find(execStart) != std::string::npos; });
    ASSERT_TRUE(wrapper);
    EXPECT_EQ(json::parse(*wrapper)["path"], std::filesystem::canonical("/usr/bin/env").string()) << *wrapper;
    const auto program = host->WaitForLineWhere([&](std::string_view line) {
        return line.find(execStart) != std::string::npos &&
               line.find("\"path\":\"" + shell.string()) != std::string::npos;
    });
    EXPECT_TRUE(program);
    command->WriteLine("go");
    EXPECT_EQ(command->WaitForExit(), 0);
    host->Signal(SIGTERM);
    EXPECT_EQ(host->WaitForExit(), 0) << host->Errors();
}

TEST(NativeHostUserEvents, PrintsTheConsoleUserAtStart) {
    zv::testing::TempFolder folder;
    const auto seat = folder.Write("seats/seat0", "ACTIVE=c1\nACTIVE_UID=0\n");
    auto host = zv::testing::ChildProcess::Start(
        NATIVE_HOST, {"native_host", "--seconds", "0.5", "--source", "UserEvents", "consoleSeat=" + seat.string(),
                      "auditPipe=" + (folder / "none").string()});
    ASSERT_TRUE(host);
    ASSERT_EQ(host->WaitForExit(), 0) << host->Errors();
    const auto switches = Records(host->Output(), "switchUser");
    ASSERT_EQ(switches.size(), 1u) << host->Output();
    EXPECT_EQ(switches[0]["user"], "root");
}

}  // namespace
}  // namespace nativehost

#include "MacOSNative/macOS/Common/Logger.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "MacOSNative/macOS/Common/testing/LogCapture.h"
#include "platform/cf/CFString.h"
#include "testing/Gate.h"
#include "testing/RunInChild.h"

// The collector slot itself (registration, replacement, unregistering while a line is inside)
// is tested with collectors of its own; the formatting through testing::LogCapture.
namespace macosnative {
namespace {

using Line = std::tuple<std::uint32_t, std::string, std::string>;

std::mutex linesMutex;
std::vector<Line> firstLines;
std::vector<Line> secondLines;

void First(std::uint32_t level, const char* subsystem, const char* message) {
    std::lock_guard lock(linesMutex);
    firstLines.emplace_back(level, subsystem, message);
}

void Second(std::uint32_t level, const char* subsystem, const char* message) {
    std::lock_guard lock(linesMutex);
    secondLines.emplace_back(level, subsystem, message);
}

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        firstLines.clear();
        secondLines.clear();
    }
    void TearDown() override { Logger::shared().unregisterLogsCollector(); }
};

// A collector that holds the line "slow" until released, and counts the others.
std::atomic<bool> slowEntered{false};
std::atomic<bool> releaseSlow{false};
std::atomic<bool> unregisterReturned{false};
std::atomic<bool> returnedWhileSlowRan{false};
std::atomic<int> quickLines{0};

void Holding(std::uint32_t, const char*, const char* message) {
    if (std::string(message) != "slow") {
        quickLines.fetch_add(1);
        return;
    }
    slowEntered.store(true);
    while (!releaseSlow.load()) {
        std::this_thread::yield();
    }
    returnedWhileSlowRan.store(unregisterReturned.load());
}

TEST_F(LoggerTest, UnregisteringWaitsForALineStillInsideTheCollector) {
    Logger::shared().registerLogsWithCollector(&Holding);
    std::thread slow([] { Logger::shared().logWith(Logger::info, "slow"); });
    while (!slowEntered.load()) {
        std::this_thread::yield();
    }
    std::thread unregistering([] {
        Logger::shared().unregisterLogsCollector();
        unregisterReturned.store(true);
    });
    // Once a quick line no longer reaches the collector, the slot is empty and the unregistering
    // thread is waiting for the slow line.
    for (int before = -1; before != quickLines.load();) {
        before = quickLines.load();
        Logger::shared().logWith(Logger::debug, "quick");
    }
    // It must not return while the slow line runs; give it a fair chance to.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (!unregisterReturned.load() && std::chrono::steady_clock::now() < until) {
        std::this_thread::yield();
    }
    EXPECT_FALSE(unregisterReturned.load());
    releaseSlow.store(true);
    slow.join();
    unregistering.join();
    EXPECT_FALSE(returnedWhileSlowRan.load());
    EXPECT_TRUE(unregisterReturned.load());
}

// Two collectors that each hold their line "hold" at a gate of their own, and count the others.
struct HeldCollector {
    zv::testing::Gate entered;
    zv::testing::Gate release;
    std::atomic<int> others{0};

    void take(const char* message) {
        if (std::string(message) != "hold") {
            others.fetch_add(1);
            return;
        }
        entered.Open();
        release.WaitOpen();
    }
};
HeldCollector heldOld;
HeldCollector heldNew;
void OldCollector(std::uint32_t, const char*, const char* message) {
    heldOld.take(message);
}
void NewCollector(std::uint32_t, const char*, const char* message) {
    heldNew.take(message);
}

// A host unregisters its collector while a line is inside it, and another collector is
// registered meanwhile whose line blocks (on a lock the unregistering host holds, say): the
// unregistering returns once the removed collector's own line is out, whatever the new one does.
TEST_F(LoggerTest, UnregisteringWaitsForTheRemovedCollectorsLinesOnly) {
    Logger::shared().registerLogsWithCollector(&OldCollector);
    std::thread oldLine([] { Logger::shared().logWith(Logger::info, "hold"); });
    ASSERT_TRUE(heldOld.entered.WaitOpen());
    zv::testing::Gate unregistered;
    std::thread unregistering([&] {
        Logger::shared().unregisterLogsCollector();
        unregistered.Open();
    });
    // Once a line no longer reaches the old collector, the slot is empty.
    for (int before = -1; before != heldOld.others.load();) {
        before = heldOld.others.load();
        Logger::shared().logWith(Logger::debug, "probe");
    }
    Logger::shared().registerLogsWithCollector(&NewCollector);
    std::thread newLine([] { Logger::shared().logWith(Logger::info, "hold"); });
    ASSERT_TRUE(heldNew.entered.WaitOpen());

    heldOld.release.Open();
    EXPECT_TRUE(unregistered.WaitOpen()) << "the unregistering waited for the new collector's line";
    heldNew.release.Open();
    oldLine.join();
    newLine.join();
    unregistering.join();
}

TEST_F(LoggerTest, TheCollectorGetsEveryLineFromItsRegistrationOn) {
    Logger::shared().registerLogsWithCollector(&First);
    Logger::shared().logWith(Logger::error, "Failed to load /x");
    Logger::shared().logWith(77, "");
    Logger::shared().logWith(Logger::info, std::string("cut\0here", 8));
    const std::string subsystem = "com.kv7.libMacOSNative.dylib";
    EXPECT_EQ(firstLines, (std::vector<Line>{{1, subsystem, "Successfully registered logs collector."},
                                             {4, subsystem, "Failed to load /x"},
                                             {77, subsystem, ""},
                                             {2, subsystem, "cut"}}));
    Logger::shared().unregisterLogsCollector();
    EXPECT_EQ(firstLines.size(), 4u);  // the unregistering line went to the system log
}

TEST_F(LoggerTest, ASecondCollectorReplacesTheFirstAndNullLeavesTheSlotEmpty) {
    Logger::shared().registerLogsWithCollector(&First);
    Logger::shared().registerLogsWithCollector(&Second);
    Logger::shared().logWith(Logger::debug, "to the second");
    EXPECT_EQ(firstLines.size(), 1u);
    EXPECT_EQ(secondLines.size(), 2u);
    Logger::shared().registerLogsWithCollector(nullptr);
    Logger::shared().logWith(Logger::debug, "to the system log");
    EXPECT_EQ(secondLines.size(), 2u);
}

TEST(LoggerFormat, FormattedEntryPointsInsertObjectsAndKeepTheirLevels) {
    testing::LogCapture log;
    CFStringRef user = CFStringCreateWithCString(nullptr, "alice", kCFStringEncodingUTF8);
    Logger::logDebug("Current user: %@ ", user);
    CFRelease(user);
    Logger::logWarning("%s=%d %@ %.1f%%", "n", 3, nullptr, 2.5);
    Logger::logError("Could not determine Rosetta state. sysctl error: %d", -1);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], (testing::LogLine{1, "com.kv7.libMacOSNative.dylib", "Current user: alice "}));
    EXPECT_EQ(lines[1], (testing::LogLine{3, "com.kv7.libMacOSNative.dylib", "n=3 (null) 2.5%"}));
    EXPECT_EQ(lines[2].level, 4u);
    EXPECT_EQ(Logger::makeLogLevel(5), Logger::critical);
    EXPECT_EQ(Logger::makeLogLevel(6), std::nullopt);
}

TEST(LoggerFormat, ArrayEntryPointsConvertEachElementToItsConversion) {
    testing::LogCapture log;
    CFStringRef user = CFStringCreateWithCString(nullptr, "alice", kCFStringEncodingUTF8);
    const std::vector<FormatArgument> arguments{ObjectArgument{user}, std::string("tmp"), std::int64_t{-3},
                                                std::uint64_t{255}, 2.5};
    Logger::logError("%@ %s %d %lx %.1f", arguments);
    CFRelease(user);
    // Numbers meet other numeric conversions, texts meet "%@", and what is missing or of
    // another kind reads as 0 or null rather than as whatever lies past the array.
    Logger::logInfo("%.0f %u %@ %@", std::vector<FormatArgument>{std::int64_t{4}, 9.75, std::string("x")});
    Logger::logDebug("%s %d %@", std::vector<FormatArgument>{std::int64_t{1}, std::string("two")});
    EXPECT_EQ(log.lines(), (std::vector<testing::LogLine>{{4, "com.kv7.libMacOSNative.dylib", "alice tmp -3 ff 2.5"},
                                                          {2, "com.kv7.libMacOSNative.dylib", "4 9 x (null)"},
                                                          {1, "com.kv7.libMacOSNative.dylib", "(null) 0 (null)"}}));
}

// The system log of this machine is syslog(3), which sends datagrams to /dev/log. The child
// gets a /dev of its own (a private mount namespace) whose /dev/log is the test's socket.
std::string SystemLogLines(const std::function<void()>& body) {
    const auto outcome = zv::testing::RunInChild([&body] {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", "/dev", "tmpfs", 0, nullptr) != 0) {
            std::printf("no namespace\n");
            return;
        }
        const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "/dev/log");
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            std::printf("no socket\n");
            return;
        }
        body();
        timeval patience{2, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        char datagram[2048];
        for (;;) {
            timeval brief{0, 200000};
            const ssize_t got = recv(fd, datagram, sizeof datagram, 0);
            if (got <= 0) {
                break;
            }
            std::printf("%.*s\n", static_cast<int>(got), datagram);
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &brief, sizeof brief);
        }
        std::fflush(stdout);
    });
    return outcome.output;
}

TEST(LoggerSystemLog, WithoutACollectorLinesGoToSyslogAtTheMappedPriority) {
    const std::string lines = SystemLogLines([] {
        Logger::shared().logWith(Logger::verbose, "zero");
        Logger::shared().logWith(Logger::info, "two");
        Logger::shared().logWith(Logger::warning, "three");
        Logger::shared().logWith(Logger::critical, "five");
    });
    ASSERT_EQ(lines.find("no "), std::string::npos) << lines;
    // Facility user (8) plus debug 7, info 6, error 3.
    EXPECT_NE(lines.find("<15>"), std::string::npos) << lines;
    EXPECT_NE(lines.find("[com.kv7.libMacOSNative.dylib:] zero"), std::string::npos) << lines;
    EXPECT_NE(lines.find("<14>"), std::string::npos) << lines;
    EXPECT_NE(lines.find("<11>"), std::string::npos) << lines;
    EXPECT_NE(lines.find("five"), std::string::npos) << lines;
}

TEST(LoggerSystemLog, NativeLinesIgnoreTheCollectorAndUnregisteringIsLoggedThere) {
    const std::string lines = SystemLogLines([] {
        firstLines.clear();  // lines of earlier tests in this process
        Logger::shared().registerLogsWithCollector(&First);
        Logger::shared().logNativeWithLevel(Logger::info, "host.subsystem", "net", "native line");
        Logger::shared().unregisterLogsCollector();
        if (firstLines.size() != 1) {
            std::printf("collector called %zu times\n", firstLines.size());
        }
    });
    EXPECT_NE(lines.find("[host.subsystem:net] native line"), std::string::npos) << lines;
    EXPECT_NE(lines.find("<15>"), std::string::npos) << lines;
    EXPECT_NE(lines.find("Successfully unregistered logs collector."), std::string::npos) << lines;
    EXPECT_EQ(lines.find("Successfully registered"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("collector called"), std::string::npos) << lines;
}

}  // namespace
}  // namespace macosnative

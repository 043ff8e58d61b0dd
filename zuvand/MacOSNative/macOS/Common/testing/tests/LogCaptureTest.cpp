// The capture keeps every line of every thread, waits with a bound, and lets go of the Logger.
#include "MacOSNative/macOS/Common/testing/LogCapture.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "MacOSNative/macOS/Common/Logger.h"

namespace macosnative::testing {
namespace {

using namespace std::chrono_literals;

TEST(LogCapture, KeepsLinesWithTheirLevelsAndSubsystemButNotItsOwnRegistration) {
    LogCapture log;
    Logger::shared().logWith(Logger::error, "first");
    Logger::logDebug("second %d", 2);
    EXPECT_EQ(log.lines(),
              (std::vector<LogLine>{{Logger::error, Logger::shared().libMacOSNativeSubsystem, "first"},
                                    {Logger::debug, Logger::shared().libMacOSNativeSubsystem, "second 2"}}));
    EXPECT_EQ(log.atLevel(Logger::debug), std::vector<std::string>{"second 2"});
    // The leading numbers are the values of the levels: 4 for error and 1 for debug.
    EXPECT_EQ(log.leveled(), (std::vector<std::string>{"4 first", "1 second 2"}));
    EXPECT_TRUE(log.has("first"));
    EXPECT_TRUE(log.has(Logger::error, "first"));
    EXPECT_FALSE(log.has(Logger::debug, "first"));
    // has() and countOf() compare the whole text, so "firs" fits nothing, while contains() and
    // countContaining() look for a part: "s" is in both "first" and "second 2", which makes 2.
    EXPECT_FALSE(log.has("firs"));
    EXPECT_EQ(log.countOf("first"), 1u);
    EXPECT_EQ(log.countOf("firs"), 0u);
    EXPECT_TRUE(log.contains("cond"));
    EXPECT_EQ(log.countContaining("s"), 2u);
    EXPECT_EQ(log.takeTexts(), (std::vector<std::string>{"first", "second 2"}));
    EXPECT_TRUE(log.lines().empty());
}

TEST(LogCapture, KeepsEveryLineOfManyThreads) {
    LogCapture log;
    constexpr int kThreads = 8;
    constexpr int kLines = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                Logger::shared().logWith(Logger::info, std::to_string(t) + ":" + std::to_string(i));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(log.lines().size(), static_cast<std::size_t>(kThreads * kLines));
    // A line reads "<thread>:<number>", so "7:" can only come from the last thread: 500 of the
    // 4000 lines.
    EXPECT_EQ(log.countContaining(std::to_string(kThreads - 1) + ":"), static_cast<std::size_t>(kLines));
}

TEST(LogCapture, WaitsForALineThatComesLaterAndGivesUpAtTheBound) {
    LogCapture log;
    Logger::shared().logWith(Logger::info, "already here");
    EXPECT_TRUE(log.waitForText("already"));
    // The noise comes first, so the wait has to go on past lines that do not match instead of
    // answering at the first one that arrives.
    std::thread later([] {
        for (int i = 0; i < 50; ++i) {
            Logger::shared().logWith(Logger::info, "noise " + std::to_string(i));
        }
        Logger::shared().logWith(Logger::warning, "the one");
    });
    EXPECT_TRUE(log.waitFor([](const LogLine& line) { return line.level == Logger::warning; }));
    later.join();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(log.waitForText("never", 50ms));
    // The wait must use up its bound before it gives up; an early return with false would fail
    // here.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 50ms);
}

TEST(LogCapture, AWaitSeesTheFirstLineAfterATakeMeanwhile) {
    LogCapture log;
    for (int i = 0; i < 10; ++i) {
        Logger::shared().logWith(Logger::info, "before");
    }
    std::atomic<int> looked{0};
    // A plain bool is enough, as it is written by the waiter and read only after the join.
    bool found = false;
    std::thread waiter([&] {
        found = log.waitFor([&](const LogLine& line) {
            ++looked;
            return line.text == "last";
        });
    });
    // The waiter has looked at the ten lines and sleeps; the take leaves fewer lines than it has
    // seen, and the line it waits for comes first after it.
    ASSERT_TRUE(zv::testing::Eventually([&] { return looked == 10; }));
    EXPECT_EQ(log.take().size(), 10u);
    Logger::shared().logWith(Logger::info, "last");
    waiter.join();
    EXPECT_TRUE(found);
}

TEST(LogCapture, LinesAfterItsEndReachNoCaptureWhileOthersAreStillLogging) {
    std::atomic<bool> done{false};
    std::thread logging([&] {
        while (!done) {
            Logger::shared().logWith(Logger::info, "from a timer");
        }
    });
    // Each round makes and destroys a capture while the other thread keeps logging, so the end of
    // a capture meets lines on their way. Waiting for a line first makes sure that the thread is
    // logging to this capture.
    for (int round = 0; round < 20; ++round) {
        LogCapture log;
        EXPECT_TRUE(log.waitForText("from a timer"));
    }
    done = true;
    logging.join();
    // Made only after the logging thread has been joined, so the one line it may hold is the one
    // logged next.
    LogCapture after;
    Logger::shared().logWith(Logger::info, "mine");
    EXPECT_EQ(after.texts(), std::vector<std::string>{"mine"});
}

TEST(LogCapture, ASecondCaptureBesideTheFirstFailsTheTest) {
    LogCapture first;
    // The inner braces end the second capture while the first still lives. The macro takes up the
    // failure and passes only if its message contains this text.
    EXPECT_NONFATAL_FAILURE({ LogCapture second; }, "a second LogCapture");
}

}  // namespace
}  // namespace macosnative::testing

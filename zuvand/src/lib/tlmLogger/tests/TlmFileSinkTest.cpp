/*
 * Runs the file sink against real files in a temporary folder and checks the bytes that end up
 * there. Each test builds a sink, starts it, passes records to it directly or through a logger,
 * and in nearly all cases stops it before reading, because stopping is what completes the file
 * with the closing line. The batch interval steers the tests: a short one lets the writer run by
 * itself, a 30 second one leaves the writing to buffer pressure and Stop.
 */
#include "src/lib/tlmLogger/TlmFileSink.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "sarvik/log/DefaultFormatter.h"
#include "sarvik/log/Logger.h"
#include "src/lib/tlmLogger/fileLib/testing/LogTexts.h"
#include "testing/EventCounter.h"
#include "testing/Eventually.h"
#include "testing/TempFolder.h"

namespace telemetry {
namespace {

using sarvik::log::Level;
using testing::CountOf;
using testing::kBom;
using testing::kClosing;
using testing::kHeader;
using testing::kMiB;
using zv::testing::EventCounter;
using zv::testing::Eventually;
using zv::testing::TempFolder;

class TlmFileSinkTest : public ::testing::Test {
protected:
    // Returns the sink unstarted, so a test can log before Start or check what Start returns. The
    // same file size fills two size arguments; it must exceed what the test writes, because
    // InfoFile reads a single file.
    std::shared_ptr<TlmFileSink<char>> MakeSink(Level level = Level::Info,
                                                std::chrono::milliseconds interval = std::chrono::milliseconds(10),
                                                int64_t fileSize = kMiB) {
        return CreateTlmFileSink<char>(folder.path().string(), "kv7etlm", 10, fileSize, fileSize, 0, level, kHeader,
                                       kClosing, false, false, sarvik::log::CreateDefaultFormatter<char>(), interval);
    }

    // Returns an empty string unless exactly one info file exists, so a missing file or an
    // unexpected second one makes a search for expected text fail instead of reading an arbitrary
    // file.
    std::string InfoFile() const {
        auto names = folder.Names("-info-");
        return names.size() == 1 ? folder.Read(names.front()) : std::string();
    }

    TempFolder folder;
};

// Fills the message by hand instead of using a logger, so that time, thread id and source location
// are fixed and the whole file can be compared.
TEST_F(TlmFileSinkTest, RecordLineHasTheDefaultFormatExactly) {
    const char* zone = std::getenv("TZ");
    // Copied because setenv may invalidate the pointer from getenv; after this, zone only tells
    // whether the variable was set at all.
    std::string savedZone = zone ? zone : "";
    setenv("TZ", "UTC", 1);
    tzset();

    auto sink = MakeSink();
    ASSERT_TRUE(sink->Start());
    const char text[] = "listening on 4 ports";
    sarvik::log::Message message;
    message.level = Level::Warn;
    message.loggerName = "ipc::lib";
    message.text = text;
    // The size leaves out the terminating NUL: the array has 21 bytes, the text 20.
    message.size = sizeof(text) - 1;
    message.location = sarvik::SourceLocation("/src/lib/ipc/Listener.cpp", 77, "Accept");
    // Microseconds since the epoch: 1700000000 seconds is 22:13:20 UTC, and the remaining 123999
    // microseconds must print as .123, which shows that the fraction is cut, not rounded to .124.
    message.timestamp = 1700000000123999;
    message.threadId = 31;
    sink->Log(message);
    sink->Stop();

    // The zone belongs to the whole process, so it is put back for later tests; a variable that
    // was unset is removed again rather than left empty.
    if (zone) {
        setenv("TZ", savedZone.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
    // Thread id 31 appears as hexadecimal 0x0001f, the level is padded to five characters, and the
    // source path is cut to its last part.
    EXPECT_EQ(InfoFile(), kBom + kHeader +
                              "2023-11-14 22:13:20.123+0000 warn  0x0001f [ipc::lib] [Listener.cpp:77] "
                              "listening on 4 ports\n" +
                              kClosing);
}

TEST_F(TlmFileSinkTest, WideTextIsWrittenAsUtf8) {
    auto sink = MakeSink();
    ASSERT_TRUE(sink->Start());
    const wchar_t text[] = L"gr\u00FC\u00DFe";
    sarvik::log::Message message;
    message.level = Level::Info;
    message.loggerName = "wide";
    message.encoding = sarvik::log::MessageEncoding::Wide;
    message.text = text;
    // Counts wchar_t units, not bytes: five characters here, which become seven bytes of UTF-8
    // because two of them need two bytes each.
    message.size = 5;
    sink->Log(message);
    sink->Stop();
    // The literal is split because a hex escape takes every hex digit that follows: without the
    // break, the final e would become part of \x9F.
    EXPECT_NE(InfoFile().find("[wide] gr\xC3\xBC\xC3\x9F"
                              "e\n"),
              std::string::npos)
        << InfoFile();
}

TEST_F(TlmFileSinkTest, ARecordReachesTheFileWithinABatchAndAFlush) {
    auto sink = MakeSink();
    ASSERT_TRUE(sink->Start());
    auto logger = sarvik::log::CreateLogger("test::sink", {sink});
    logger->Info(sarvik::SourceLocation::Current(), "alone {}", 1);
    sink->Flush();
    // Checked while the sink is still running, so the final write done by Stop cannot be what
    // brings the record into the file.
    EXPECT_TRUE(Eventually([&] { return InfoFile().find("alone 1\n") != std::string::npos; }));
    sink->Stop();
}

TEST_F(TlmFileSinkTest, StopWritesEveryQueuedRecordBeforeTheClosingLine) {
    // A long batch interval: at Stop most records are still queued.
    auto sink = MakeSink(Level::Info, std::chrono::seconds(30));
    ASSERT_TRUE(sink->Start());
    auto logger = sarvik::log::CreateLogger("test::sink", {sink});
    constexpr int kThreads = 4;
    constexpr int kRecords = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRecords; ++i)
                logger->Info(sarvik::SourceLocation::Current(), "thread {} record {}", t, i);
        });
    }
    // All threads finish before Stop, so each of the 8000 records counts as logged in time and
    // none may be missing.
    for (std::thread& thread : threads)
        thread.join();
    auto started = std::chrono::steady_clock::now();
    sink->Stop();
    // The limit is far below the 30 second batch interval, so the test fails if Stop waits for the
    // current batch to run out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));

    std::string bytes = InfoFile();
    // Must hold before the next line, where a shorter file would make the unsigned subtraction
    // wrap.
    ASSERT_GE(bytes.size(), kClosing.size());
    EXPECT_EQ(bytes.substr(bytes.size() - kClosing.size()), kClosing);
    EXPECT_EQ(CountOf(bytes, " record "), static_cast<size_t>(kThreads * kRecords));
    for (int t = 0; t < kThreads; ++t) {
        size_t previous = 0;
        // Samples six records per thread: 0, 397, 794, 1191, 1588 and 1985. Order is checked only
        // within a thread, since lines of different threads may interleave freely. The newline in
        // the searched text keeps a number from matching the start of a longer one.
        for (int i = 0; i < kRecords; i += 397) {
            size_t at = bytes.find(fmt::format("thread {} record {}\n", t, i));
            ASSERT_NE(at, std::string::npos);
            EXPECT_GE(at, previous);
            previous = at;
        }
    }
}

TEST_F(TlmFileSinkTest, RecordsLoggedBeforeStartAreWrittenOnceItRuns) {
    auto sink = MakeSink();
    auto logger = sarvik::log::CreateLogger("test::sink", {sink});
    for (int i = 0; i < 3; ++i)
        logger->Info(sarvik::SourceLocation::Current(), "early {}", i);
    ASSERT_TRUE(sink->Start());
    logger->Info(sarvik::SourceLocation::Current(), "late");
    sink->Stop();
    std::string bytes = InfoFile();
    EXPECT_LT(bytes.find("early 0\n"), bytes.find("early 2\n"));
    EXPECT_LT(bytes.find("early 2\n"), bytes.find("late\n"));
    // A failed find gives npos, the largest size_t. With this check the two comparisons above also
    // prove that both early lines were found.
    EXPECT_NE(bytes.find("late\n"), std::string::npos);
}

// Larger than a whole half of the sink's buffer: it waits for the writer to take the short line
// before it, then goes in alone.
TEST_F(TlmFileSinkTest, ARecordLargerThanTheBufferIsWrittenWholeAndInOrder) {
    auto sink = MakeSink(Level::Info, std::chrono::seconds(30));
    ASSERT_TRUE(sink->Start());
    auto logger = sarvik::log::CreateLogger("test::sink", {sink});
    const std::string large(2 * TlmFileSink<char>::kBufferBytes + 17, 'L');
    logger->Info(sarvik::SourceLocation::Current(), "before");
    logger->Info(sarvik::SourceLocation::Current(), "large {} end", large);
    logger->Info(sarvik::SourceLocation::Current(), "after");
    sink->Stop();

    std::string bytes = InfoFile();
    size_t before = bytes.find("before\n");
    // The leading space and the trailing end marker enclose the payload, so a match means that the
    // record is in one unbroken piece.
    size_t whole = bytes.find(" large " + large + " end\n");
    size_t after = bytes.find("after\n");
    ASSERT_NE(before, std::string::npos);
    ASSERT_NE(whole, std::string::npos);
    ASSERT_NE(after, std::string::npos);
    EXPECT_LT(before, whole);
    EXPECT_LT(whole, after);
    // Works only while nothing else in the file, such as the header, the logger name or this
    // file's name, contains a capital L.
    EXPECT_EQ(CountOf(bytes, "L"), large.size());
}

// Threads log large records, so the buffer fills and some wait for room, while the sink is
// stopped. Every record logged before the stop is in the file; what came after is dropped, so
// each thread's records are an unbroken beginning of its sequence, in order.
TEST_F(TlmFileSinkTest, RecordsInFlightAtStopAreWrittenBeforeTheClosingLine) {
    // The payloads add up to at most 4 * 400 * 16 KiB = 25 MiB, so a 50 MiB limit keeps everything
    // in the one file that InfoFile needs.
    auto sink = MakeSink(Level::Info, std::chrono::milliseconds(10), 50 * kMiB);
    ASSERT_TRUE(sink->Start());
    auto logger = sarvik::log::CreateLogger("test::sink", {sink});
    constexpr int kThreads = 4;
    constexpr int kMostRecords = 400;
    const std::string payload(16 * 1024, 'p');
    std::atomic<int> completed[kThreads] = {};
    std::atomic<bool> stopped{false};
    EventCounter started;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kMostRecords && !stopped; ++i) {
                logger->Info(sarvik::SourceLocation::Current(), "thread {} record {} {}", t, i, payload);
                // Counted only after the call has returned, so a counted record was certainly
                // logged. The first one of each thread reports that the thread is under way.
                if (++completed[t] == 1)
                    started.Bump();
            }
        });
    }
    ASSERT_TRUE(started.WaitForAtLeast(kThreads));
    // Read before Stop begins, so these are lower bounds: threads may finish further records
    // before the sink really stops.
    int loggedBeforeStop[kThreads];
    for (int t = 0; t < kThreads; ++t)
        loggedBeforeStop[t] = completed[t];
    sink->Stop();
    // Set only after Stop has returned, so the threads go on logging during the stop, which is the
    // situation under test.
    stopped = true;
    for (std::thread& thread : threads)
        thread.join();

    std::string bytes = InfoFile();
    ASSERT_GE(bytes.size(), kClosing.size());
    EXPECT_EQ(bytes.substr(bytes.size() - kClosing.size()), kClosing);
    int next[kThreads] = {};
    std::istringstream lines(bytes);
    for (std::string line; std::getline(lines, line);) {
        // The bracket ends the source location, so this finds the start of the record's text and
        // skips lines such as the header and closing line.
        size_t at = line.find("] thread ");
        if (at == std::string::npos)
            continue;
        int thread = -1;
        int record = -1;
        ASSERT_EQ(std::sscanf(line.c_str() + at, "] thread %d record %d", &thread, &record), 2);
        ASSERT_TRUE(thread >= 0 && thread < kThreads) << thread;
        // Each thread's records must come as 0, 1, 2 and so on; a gap, a repeat or a swap fails
        // here.
        ASSERT_EQ(record, next[thread]) << "thread " << thread;
        ++next[thread];
        // The payload has no spaces, so everything after the last space is the payload, and a
        // shortened one shows in its length.
        EXPECT_EQ(line.size() - line.rfind(' ') - 1, payload.size());
    }
    for (int t = 0; t < kThreads; ++t)
        EXPECT_GE(next[t], loggedBeforeStop[t]) << "thread " << t;
}

TEST_F(TlmFileSinkTest, SecondStartFailsAndAStoppedSinkDropsRecords) {
    auto sink = MakeSink();
    ASSERT_TRUE(sink->Start());
    EXPECT_FALSE(sink->Start());
    auto logger = sarvik::log::CreateLogger("test::sink", {sink});
    logger->Info(sarvik::SourceLocation::Current(), "kept");
    sink->Stop();
    logger->Info(sarvik::SourceLocation::Current(), "dropped");
    // A second Stop must do nothing; the count of closing lines at the end would be 2 if it wrote
    // another.
    sink->Stop();
    // A stopped sink cannot be started again, just as a running one cannot be started twice.
    EXPECT_FALSE(sink->Start());
    std::string bytes = InfoFile();
    EXPECT_NE(bytes.find("kept"), std::string::npos);
    EXPECT_EQ(bytes.find("dropped"), std::string::npos);
    EXPECT_EQ(CountOf(bytes, kClosing), 1u);
}

TEST_F(TlmFileSinkTest, LevelChangesReachBothTheSinkAndTheFiles) {
    auto sink = MakeSink(Level::Info);
    ASSERT_TRUE(sink->Start());
    auto logger = sarvik::log::CreateLogger("test::sink", {sink});
    // Opens the logger fully, so that the sink's own level alone decides which of the two debug
    // records gets through.
    logger->SetLevel(Level::Trace);
    logger->Debug(sarvik::SourceLocation::Current(), "before");
    sink->SetLevel(Level::Debug);
    logger->Debug(sarvik::SourceLocation::Current(), "after");
    sink->Stop();
    // Debug records go to a file of their own, which must exist once the sink's level is lowered
    // while running; the info file must not receive them.
    auto debug = folder.Names("-debug-");
    ASSERT_EQ(debug.size(), 1u);
    std::string bytes = folder.Read(debug.front());
    EXPECT_EQ(bytes.find("before"), std::string::npos);
    EXPECT_NE(bytes.find("after"), std::string::npos);
    EXPECT_EQ(InfoFile().find("after"), std::string::npos);
}

}  // namespace
}  // namespace telemetry

#pragma once
// The native module's log lines while a test runs. The Logger hands lines to one plain C
// collector at a time, from whichever thread logs; a capture registers that collector for its
// scope, keeps every line thread-safely, lets the test read them or wait with a bound for one it
// expects, and unregisters when it goes, so no line reaches it after its destruction.
//
//   macosnative::testing::LogCapture log;
//   source->startListening(&onRecord);
//   ASSERT_TRUE(log.waitFor([](const LogLine& line) { return line.text == "Could not create ..."; }));
//   EXPECT_EQ(log.atLevel(Logger::error), (std::vector<std::string>{"Could not create ..."}));
//
// The Logger's own line on registration is not kept. One capture lives at a time (the Logger
// has one collector slot): a second one made beside it fails the test. Any thread may read or
// wait while lines come in.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "MacOSNative/macOS/Common/Logger.h"  // the levels a test looks for
#include "platform/thread/Mutex.h"
#include "testing/Eventually.h"

namespace macosnative::testing {

struct LogLine {
    std::uint32_t level = 0;
    std::string subsystem;
    std::string text;

    bool operator==(const LogLine&) const = default;
};

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogLine> lines() const;
    // The texts of the lines, in order; of one level only.
    std::vector<std::string> texts() const;
    std::vector<std::string> atLevel(std::uint32_t level) const;
    // Each line as "<level> <text>".
    std::vector<std::string> leveled() const;
    // Whether any line contains `part`, and how many do.
    bool contains(std::string_view part) const;
    std::size_t countContaining(std::string_view part) const;
    // Whether a line is exactly `text` (at that level), and how many are.
    bool has(std::string_view text) const;
    bool has(std::uint32_t level, std::string_view text) const;
    std::size_t countOf(std::string_view text) const;

    // The lines kept so far, forgotten.
    std::vector<LogLine> take();
    std::vector<std::string> takeTexts();
    std::vector<std::string> takeLeveled();
    void clear();

    // Whether a kept line (one already there, or one that comes within `bound`) matches; a line
    // taken or cleared by another thread before the wait looked at it is not seen.
    bool waitFor(const std::function<bool(const LogLine&)>& matches,
                 std::chrono::nanoseconds bound = zv::testing::kPatience) const;
    bool waitForText(std::string_view part, std::chrono::nanoseconds bound = zv::testing::kPatience) const;

private:
    std::size_t countMatching(const std::function<bool(const LogLine&)>& matches) const;
    static void collect(std::uint32_t level, const char* subsystem, const char* message);
    void add(LogLine line);

    mutable platform::thread::Mutex m_mutex;
    mutable std::condition_variable m_added;
    std::vector<LogLine> m_lines GUARDED_BY(m_mutex);
    // Lines taken or cleared so far: m_lines[i] is the (m_removed + i)th line kept.
    std::size_t m_removed GUARDED_BY(m_mutex) = 0;
};

}  // namespace macosnative::testing

#pragma once
// Test support: records the lines a logger writes while the object lives, so tests can check
// what was logged and at which level.
//
//   telemetry::testing::LogCapture log(TlmProtLogger());
//   ...
//   EXPECT_TRUE(log.Contains(sarvik::log::Level::Error, "smaller than"));

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "sarvik/log/Level.h"
#include "sarvik/log/Logger.h"
#include "sarvik/log/Sink.h"

namespace telemetry::testing {

class LogCapture {
public:
    struct Line {
        sarvik::log::Level level;
        std::string text;
    };

    // Attaches to the logger at trace level; restores its level and detaches at the end.
    explicit LogCapture(std::shared_ptr<sarvik::log::Logger> logger);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Line> Lines() const;
    // Whether a line at that level contains the text.
    bool Contains(sarvik::log::Level level, std::string_view text) const;
    bool Contains(std::string_view text) const;
    void Clear();

private:
    class RecordingSink;

    std::shared_ptr<sarvik::log::Logger> m_logger;
    sarvik::log::Level m_savedLevel;
    std::shared_ptr<RecordingSink> m_sink;
};

}  // namespace telemetry::testing

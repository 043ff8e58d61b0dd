#include "src/lib/utils/testing/LogCapture.h"

namespace telemetry::testing {

class LogCapture::RecordingSink final : public sarvik::log::Sink {
public:
    RecordingSink() : Sink("capture") {}

    void Log(const sarvik::log::Message& message) override {
        std::lock_guard lock(m_mutex);
        m_lines.push_back({message.level, std::string(message.GetTextStringView<char>())});
    }

    std::vector<Line> Lines() const {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

    void Clear() {
        std::lock_guard lock(m_mutex);
        m_lines.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Line> m_lines;
};

LogCapture::LogCapture(std::shared_ptr<sarvik::log::Logger> logger)
    : m_logger(std::move(logger)), m_savedLevel(m_logger->GetLevel()), m_sink(std::make_shared<RecordingSink>()) {
    m_logger->AddSink(m_sink);
    m_logger->SetLevel(sarvik::log::Level::Trace);
}

LogCapture::~LogCapture() {
    m_logger->RemoveSink(m_sink);
    m_logger->SetLevel(m_savedLevel);
}

std::vector<LogCapture::Line> LogCapture::Lines() const {
    return m_sink->Lines();
}

bool LogCapture::Contains(sarvik::log::Level level, std::string_view text) const {
    for (const auto& line : m_sink->Lines()) {
        if (line.level == level && line.text.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

bool LogCapture::Contains(std::string_view text) const {
    for (const auto& line : m_sink->Lines()) {
        if (line.text.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

void LogCapture::Clear() {
    m_sink->Clear();
}

}  // namespace telemetry::testing

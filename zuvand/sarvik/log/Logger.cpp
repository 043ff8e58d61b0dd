/*
 * Formats a record once into a local buffer, wraps it in a Message and offers it to the attached
 * sinks in turn. FormatLog filters and formats, then calls SinkLog, which stamps time and thread
 * and walks the sinks under the shared lock. Changes to the level or the sink list end in
 * UpdateActiveLogLevel, which derives from both the value that ShouldLog tests.
 */
#include "sarvik/log/Logger.h"

#include <sys/time.h>
#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/thread/ThreadId.h"

namespace sarvik::log {

namespace {
// Text up to 499 characters (plus its terminating zero) is formatted without a heap allocation.
constexpr std::size_t kInlineTextCapacity = 500;
}  // namespace

std::shared_ptr<Logger> CreateLogger(std::string name, std::vector<std::shared_ptr<Sink>> sinks) {
    // One allocation for the logger and its control block, with a constructor that is not public.
    struct Constructible : Logger {
        Constructible(std::string name, std::vector<std::shared_ptr<Sink>> sinks)
            : Logger(std::move(name), std::move(sinks)) {}
    };
    return std::make_shared<Constructible>(std::move(name), std::move(sinks));
}

Logger::Logger(std::string name, std::vector<std::shared_ptr<Sink>> sinks)
    : m_name(std::move(name)), m_sinks(std::move(sinks)) {
    // m_activeLevel starts as Disabled, so without this call a logger built with sinks would drop
    // its records.
    UpdateActiveLogLevel();
}

Logger::~Logger() = default;

void Logger::SetLevel(Level level) {
    m_level.store(level);
    UpdateActiveLogLevel();
}

void Logger::AddSink(std::shared_ptr<Sink> sink) {
    {
        std::unique_lock lock(m_sinkLock);
        if (std::find(m_sinks.begin(), m_sinks.end(), sink) == m_sinks.end())
            m_sinks.push_back(std::move(sink));
    }
    // The exclusive lock must be released by now, because UpdateActiveLogLevel locks the same
    // non-recursive mutex.
    UpdateActiveLogLevel();
}

void Logger::RemoveSink(const std::shared_ptr<Sink>& sink) {
    {
        std::unique_lock lock(m_sinkLock);
        std::erase(m_sinks, sink);
    }
    UpdateActiveLogLevel();
}

void Logger::ClearSinks() {
    {
        std::unique_lock lock(m_sinkLock);
        while (!m_sinks.empty())
            m_sinks.pop_back();
    }
    UpdateActiveLogLevel();
}

std::vector<std::shared_ptr<Sink>> Logger::GetSinks() const {
    std::shared_lock lock(m_sinkLock);
    return m_sinks;
}

void Logger::UpdateActiveLogLevel() {
    std::shared_lock lock(m_sinkLock);
    // Without sinks the result is Disabled (-1), which even an Audit record (0) does not pass,
    // since -1 >= 0 is false.
    m_activeLevel.store(m_sinks.empty() ? Level::Disabled : m_level.load());
}

void Logger::FormatLog(Level level, SourceLocation location, fmt::string_view format, fmt::format_args args) {
    if (!ShouldLog(level))
        return;
    fmt::basic_memory_buffer<char, kInlineTextCapacity> buffer;
    fmt::vformat_to(fmt::appender(buffer), format, args);
    buffer.push_back('\0');
    // The buffer ends with this function, so the text pointer is good only during the sinks'
    // calls.
    SinkLog(level, location, GetCharacterMessageEncoding<char>(), buffer.data(), buffer.size() - 1);
}

void Logger::SinkLog(Level level, SourceLocation location, MessageEncoding encoding, const void* text,
                     std::size_t size) {
    Message message;
    message.level = level;
    message.loggerName = m_name;
    message.encoding = encoding;
    message.text = text;
    message.size = size;
    message.location = location;
    message.timestamp = PlatformGetTimestamp();
    message.threadId = PlatformGetCurrentThreadId();

    const Level flushLevel = m_flushLevel.load(std::memory_order_acquire);
    std::shared_lock lock(m_sinkLock);
    for (const auto& sink : m_sinks) {
        if (sink->ShouldLog(level))
            sink->Log(message);
        // Tested apart from the sink's own ShouldLog, so a sink that skipped the record can still
        // be flushed.
        if (Passes(flushLevel, level))
            sink->Flush();
    }
}

uint64_t PlatformGetTimestamp() {
    timeval now{};
    ::gettimeofday(&now, nullptr);
    // Widened before multiplying: 1700000000 s and 123456 us give 1700000000123456.
    return static_cast<uint64_t>(now.tv_sec) * 1'000'000u + static_cast<uint64_t>(now.tv_usec);
}

uint64_t PlatformGetCurrentThreadId() {
    uint64_t id = 0;
    pthread_threadid_np(nullptr, &id);
    return id;
}

}  // namespace sarvik::log

#pragma once
// A named logger: formats each record once and hands it to its sinks.
//
//   auto s_logger = sarvik::log::CreateLogger("telemetry::Thing", {sink});
//   s_logger->Info(sarvik::SourceLocation::Current(), "peer {} allowed", pid);
//   s_logger->Log(sarvik::log::Level::Audit, "audit record {}", id);
//   s_logger->Debug(fmt::runtime(textBuiltAtRunTime));
//
// Suppression is cheap: the active level is Disabled while there is no sink and equals the
// level otherwise, and every front end compares with it (one relaxed load) before anything
// else. Format strings that are literals are checked at compile time; a format built at run
// time goes through fmt::runtime and a mismatch throws fmt::format_error to the caller.
//
// Every operation may be called from any thread. Sinks are called under the logger's reader
// lock, so records of several threads reach a sink concurrently. Always held by shared_ptr; a
// component's static logger comes from CreateComponentLogger, which is never destroyed.

#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "sarvik/base/SourceLocation.h"
#include "sarvik/log/Level.h"
#include "sarvik/log/Message.h"
#include "sarvik/log/Sink.h"

namespace sarvik::log {

class LoggerGroup;

class Logger {
public:
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;
    ~Logger();

    const std::string& GetName() const noexcept { return m_name; }

    void SetLevel(Level level);
    Level GetLevel() const noexcept { return m_level.load(); }
    Level GetActiveLevel() const noexcept { return m_activeLevel.load(); }
    Level GetFlushLevel() const noexcept { return m_flushLevel.load(std::memory_order_acquire); }

    // Whether a record at this level would be formatted; use it to skip costly arguments.
    bool ShouldLog(Level level) const noexcept { return Passes(m_activeLevel.load(std::memory_order_relaxed), level); }

    // A sink already attached (same object) is not added twice. The sink must not be null.
    void AddSink(std::shared_ptr<Sink> sink);
    void RemoveSink(const std::shared_ptr<Sink>& sink);
    void ClearSinks();
    std::vector<std::shared_ptr<Sink>> GetSinks() const;
    void UpdateActiveLogLevel();

    template <typename... Args>
    void Error(SourceLocation location, fmt::format_string<Args...> format, Args&&... args) {
        Write(Level::Error, location, format, args...);
    }
    template <typename... Args>
    void Warn(SourceLocation location, fmt::format_string<Args...> format, Args&&... args) {
        Write(Level::Warn, location, format, args...);
    }
    template <typename... Args>
    void Info(SourceLocation location, fmt::format_string<Args...> format, Args&&... args) {
        Write(Level::Info, location, format, args...);
    }
    template <typename... Args>
    void Debug(SourceLocation location, fmt::format_string<Args...> format, Args&&... args) {
        Write(Level::Debug, location, format, args...);
    }
    template <typename... Args>
    void Trace(SourceLocation location, fmt::format_string<Args...> format, Args&&... args) {
        Write(Level::Trace, location, format, args...);
    }
    // The location-less forms carry an empty location and print none.
    template <typename... Args>
    void Debug(fmt::format_string<Args...> format, Args&&... args) {
        Write(Level::Debug, SourceLocation(), format, args...);
    }
    template <typename... Args>
    void Log(Level level, fmt::format_string<Args...> format, Args&&... args) {
        Write(level, SourceLocation(), format, args...);
    }

    // The one formatting path behind every front end: formats when the active level lets the
    // record pass, then delivers it.
    void FormatLog(Level level, SourceLocation location, fmt::string_view format, fmt::format_args args);

    // Delivers already formatted text (size in characters, a terminating zero after it) to the
    // sinks, without looking at the active level.
    void SinkLog(Level level, SourceLocation location, MessageEncoding encoding, const void* text, std::size_t size);

private:
    friend class LoggerGroup;
    friend std::shared_ptr<Logger> CreateLogger(std::string name, std::vector<std::shared_ptr<Sink>> sinks);

    Logger(std::string name, std::vector<std::shared_ptr<Sink>> sinks);

    // The format was checked against the arguments where the front end received it.
    template <typename... Args>
    void Write(Level level, SourceLocation location, fmt::string_view format, Args&... args) {
        if (!ShouldLog(level))
            return;
        FormatLog(level, location, format, fmt::make_format_args(args...));
    }

    // How many times the logger's group has added it; changed by LoggerGroup only. Each returns
    // the count before the change.
    uint64_t IncrementGroupMembership() noexcept { return m_groupMembershipCount.fetch_add(1); }
    uint64_t DecrementGroupMembership() noexcept { return m_groupMembershipCount.fetch_sub(1); }

    std::string m_name;
    std::atomic<Level> m_level{Level::Info};
    std::atomic<Level> m_activeLevel{Level::Disabled};
    std::atomic<Level> m_flushLevel{Level::Disabled};
    std::vector<std::shared_ptr<Sink>> m_sinks;
    mutable std::shared_mutex m_sinkLock;
    std::atomic<uint64_t> m_groupMembershipCount{0};
};

// A new logger at level Info with the given sinks (taken as they are).
std::shared_ptr<Logger> CreateLogger(std::string name, std::vector<std::shared_ptr<Sink>> sinks);

// Wall-clock microseconds since the Unix epoch, and the calling thread's system-wide id.
uint64_t PlatformGetTimestamp();
uint64_t PlatformGetCurrentThreadId();

}  // namespace sarvik::log

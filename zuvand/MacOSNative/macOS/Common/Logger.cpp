// Without a collector, lines go to syslog(3), the system log of this machine: one line per call,
// with the subsystem and category in front, at the priority the level maps to (0-1 debug, 2 info,
// 3-5 error; a level outside 0-5 is written as an error too).
#include "MacOSNative/macOS/Common/Logger.h"

#include <syslog.h>

#include <cstdarg>

#include "MacOSNative/macOS/Common/ObjectFormat.h"

namespace macosnative {
namespace {

int SyslogPriority(std::uint32_t level) {
    if (level <= Logger::debug) {
        return LOG_DEBUG;
    }
    return level == Logger::info ? LOG_INFO : LOG_ERR;
}

// Counts one line as inside a collector for as long as it lives; the last line out wakes
// whoever waits for the collector to empty.
class LineInside {
public:
    explicit LineInside(std::atomic<unsigned>& count) : m_count(count) { m_count.fetch_add(1); }
    LineInside(const LineInside&) = delete;
    LineInside& operator=(const LineInside&) = delete;
    ~LineInside() {
        if (m_count.fetch_sub(1) == 1) {
            m_count.notify_all();
        }
    }

private:
    std::atomic<unsigned>& m_count;
};

std::string_view AsCString(std::string_view text) {
    return text.substr(0, text.find('\0'));
}

void WriteSystemLog(std::uint32_t level, std::string_view subsystem, std::string_view category,
                    std::string_view message) {
    const std::string where(AsCString(subsystem));
    const std::string what(AsCString(category));
    const std::string line(AsCString(message));
    syslog(LOG_USER | SyslogPriority(level), "[%s:%s] %s", where.c_str(), what.c_str(), line.c_str());
}

void LogFormatted(std::uint32_t level, const char* format, va_list arguments) {
    Logger::shared().logWith(level, formatWithObjects(format, arguments));
}

}  // namespace

std::optional<Logger::LogLevel> Logger::makeLogLevel(std::uint32_t raw) {
    if (raw > critical) {
        return std::nullopt;
    }
    return static_cast<LogLevel>(raw);
}

Logger& Logger::shared() {
    // Never destroyed: sources log from their queues while the process exits.
    static platform::base::NoDestructor<Logger> logger;
    return *logger;
}

Logger::RegisteredCollector* Logger::registered(logsCollectorCallback collector) {
    platform::thread::MutexLock lock(m_collectorsMutex);
    for (RegisteredCollector& known : m_collectors) {
        if (known.function == collector) {
            return &known;
        }
    }
    return &m_collectors.emplace_back(collector);
}

void Logger::waitUntilNoLineInside(RegisteredCollector& collector) {
    for (unsigned inside = collector.linesInside.load(); inside != 0; inside = collector.linesInside.load()) {
        collector.linesInside.wait(inside);
    }
}

void Logger::registerLogsWithCollector(logsCollectorCallback collector) {
    RegisteredCollector* const entry = collector != nullptr ? registered(collector) : nullptr;
    RegisteredCollector* const replaced = m_logsCollectorCallback.exchange(entry);
    if (replaced != nullptr && replaced != entry) {
        waitUntilNoLineInside(*replaced);
    }
    logWith(debug, "Successfully registered logs collector.");
}

void Logger::unregisterLogsCollector() {
    if (RegisteredCollector* const removed = m_logsCollectorCallback.exchange(nullptr)) {
        waitUntilNoLineInside(*removed);
    }
    logWith(debug, "Successfully unregistered logs collector.");
}

void Logger::logWith(std::uint32_t level, std::string_view message) {
    for (;;) {
        RegisteredCollector* const collector = m_logsCollectorCallback.load();
        if (collector == nullptr) {
            break;
        }
        const LineInside line(collector->linesInside);
        // Counted before it looks again: a remover that took the collector out in between either
        // sees this line counted, or this look sees the slot changed and reads it anew.
        if (m_logsCollectorCallback.load() != collector) {
            continue;
        }
        const std::string subsystem = libMacOSNativeSubsystem;
        const std::string text(AsCString(message));
        collector->function(level, subsystem.c_str(), text.c_str());
        return;
    }
    WriteSystemLog(level, libMacOSNativeSubsystem, "", message);
}

void Logger::logNativeWithLevel(std::uint32_t level, std::string_view subsystem, std::string_view category,
                                std::string_view message) {
    WriteSystemLog(level, subsystem, category, message);
}

#define MACOSNATIVE_FORMATTED_LOG(name, level)   \
    void Logger::name(const char* format, ...) { \
        va_list arguments;                       \
        va_start(arguments, format);             \
        LogFormatted(level, format, arguments);  \
        va_end(arguments);                       \
    }

MACOSNATIVE_FORMATTED_LOG(logVerbose, verbose)
MACOSNATIVE_FORMATTED_LOG(logDebug, debug)
MACOSNATIVE_FORMATTED_LOG(logInfo, info)
MACOSNATIVE_FORMATTED_LOG(logWarning, warning)
MACOSNATIVE_FORMATTED_LOG(logError, error)
MACOSNATIVE_FORMATTED_LOG(logCritical, critical)

#undef MACOSNATIVE_FORMATTED_LOG

void Logger::logError(const char* format, std::span<const FormatArgument> arguments) {
    shared().logWith(error, formatWithObjects(format, arguments));
}

void Logger::logInfo(const char* format, std::span<const FormatArgument> arguments) {
    shared().logWith(info, formatWithObjects(format, arguments));
}

void Logger::logDebug(const char* format, std::span<const FormatArgument> arguments) {
    shared().logWith(debug, formatWithObjects(format, arguments));
}

}  // namespace macosnative

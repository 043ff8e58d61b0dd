#pragma once
// The native module's one logger. Every class of the module logs through the shared instance;
// while a host has registered a log collector (a plain C function pointer), every line goes to
// it and nowhere else; otherwise lines go to the system log under the module's subsystem. There
// is no level filter: filtering is the collector's or the system log's business.
//
//   Logger::shared().registerLogsWithCollector(&collect);   // host side
//   Logger::shared().logWith(Logger::error, "Failed to load " + path);
//   Logger::logDebug("Current user: %@ ", userName);         // C-level callers, %@ an object
//   Logger::logError("%@ failed: %d", arguments);             // an array of FormatArgument
//
// Threading: any thread logs at any time; the collector slot is one atomic word, so a line goes
// wholly to the old or the new destination while it changes. The collector runs on the logging
// thread and may be called from several threads at once. The call that takes a collector out of
// the slot (unregistering, or registering another) returns only once no line is still inside
// that collector, so the host may then free what it writes to; it waits on the collector's own
// count of lines, so lines inside a collector registered meanwhile do not hold it up. Hence a
// collector must not call back into the module: a line it logs comes back to it, and an
// unregistering from inside it waits for itself. Nor may the host unregister while holding a
// lock its collector takes. The shared instance is made once and lives until the process ends.

#include <atomic>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "MacOSNative/macOS/Common/MacOSNativeRecords.h"
#include "MacOSNative/macOS/Common/ObjectFormat.h"
#include "platform/base/NoDestructor.h"
#include "platform/thread/Mutex.h"

namespace macosnative {

class Logger {
public:
    enum LogLevel : std::uint32_t { verbose = 0, debug = 1, info = 2, warning = 3, error = 4, critical = 5 };

    // No value above 5.
    static std::optional<LogLevel> makeLogLevel(std::uint32_t raw);

    static Logger& shared();

    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    const std::string libMacOSNativeSubsystem = "com.kv7.libMacOSNative.dylib";

    // A null collector leaves the slot empty.
    void registerLogsWithCollector(logsCollectorCallback collector);
    void unregisterLogsCollector();

    // The central entry point; the level is passed on as it comes. A message is read as a C
    // string: a NUL inside it ends it.
    void logWith(std::uint32_t level, std::string_view message);
    // Straight to the system log under the caller's subsystem and category, collector or not.
    void logNativeWithLevel(std::uint32_t level, std::string_view subsystem, std::string_view category,
                            std::string_view message);

    // printf conversions plus "%@", which takes a CFTypeRef (platform/cf) and inserts its text
    // ("(null)" for null); the result goes to logWith at the operation's level.
    static void logVerbose(const char* format, ...);
    static void logDebug(const char* format, ...);
    static void logInfo(const char* format, ...);
    static void logWarning(const char* format, ...);
    static void logError(const char* format, ...);
    static void logCritical(const char* format, ...);

    // The same with an argument array in place of the variable arguments (see ObjectFormat.h
    // for how elements meet conversions). Offered to hosts; nothing in the module calls them.
    static void logError(const char* format, std::span<const FormatArgument> arguments);
    static void logInfo(const char* format, std::span<const FormatArgument> arguments);
    static void logDebug(const char* format, std::span<const FormatArgument> arguments);

private:
    friend class platform::base::NoDestructor<Logger>;
    Logger() = default;

    // A collector function with the count of lines inside it now. One is made for each function
    // a host registers and kept for the process (a program has a few such functions), so a line
    // that read the slot may still count itself in after the slot changed.
    struct RegisteredCollector {
        explicit RegisteredCollector(logsCollectorCallback callback) : function(callback) {}
        const logsCollectorCallback function;
        std::atomic<unsigned> linesInside{0};
    };
    RegisteredCollector* registered(logsCollectorCallback collector);
    static void waitUntilNoLineInside(RegisteredCollector& collector);

    std::atomic<RegisteredCollector*> m_logsCollectorCallback{nullptr};
    platform::thread::Mutex m_collectorsMutex;
    std::deque<RegisteredCollector> m_collectors GUARDED_BY(m_collectorsMutex);
};

}  // namespace macosnative

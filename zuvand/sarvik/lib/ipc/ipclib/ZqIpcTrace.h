// The five process-wide loggers through which every class of the IPC library traces.
//
// They start without sinks, so the library writes nothing until someone adds a sink and raises
// the level to trace (every IPC record but the warnings is a trace record). The few warnings
// (ZQIPC_WARN: what another local user did to an endpoint, a spell at the descriptor limit)
// reach a sink at the loggers' own level. One instance exists per process, made before main;
// each library object keeps a reference so the loggers outlive it.
//
//   ZqIpcTrace::get()->addSink(consoleSink);
//   ZqIpcTrace::get()->setLevel(sarvik::log::Level::Trace);
//   ZQIPC_TRACE(Link, "> m_state: {}, linkId: {:#x}", state, id);
//
// Thread-safe: the five pointers never change; sink lists and levels are guarded by each logger.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "sarvik/base/SourceLocation.h"
#include "sarvik/lib/ipc/ipclib/ZqIpcStatusCode.h"
#include "sarvik/log/Logger.h"

namespace sarvik::ipc {

enum class ZqIpcTraceLoggerId : uint32_t {
    Lib = 0,
    Listener = 1,
    Link = 2,
    Stream = 3,
    Msg = 4,
};

class ZqIpcTrace {
public:
    ZqIpcTrace();

    static ZqIpcTrace* get() { return processTrace().get(); }
    static std::shared_ptr<ZqIpcTrace> getRef() { return processTrace(); }

    std::shared_ptr<sarvik::log::Logger> getLib() const { return m_loggers[0]; }
    std::shared_ptr<sarvik::log::Logger> getListener() const { return m_loggers[1]; }
    std::shared_ptr<sarvik::log::Logger> getLink() const { return m_loggers[2]; }
    std::shared_ptr<sarvik::log::Logger> getStream() const { return m_loggers[3]; }
    std::shared_ptr<sarvik::log::Logger> getMsg() const { return m_loggers[4]; }
    // Empty for an id outside the table.
    std::shared_ptr<sarvik::log::Logger> getLogger(ZqIpcTraceLoggerId id) const;

    ZqIpcStatusCode addSink(std::shared_ptr<sarvik::log::Sink> sink);
    ZqIpcStatusCode addSink(ZqIpcTraceLoggerId id, std::shared_ptr<sarvik::log::Sink> sink);
    ZqIpcStatusCode removeSink(std::shared_ptr<sarvik::log::Sink> sink);
    ZqIpcStatusCode removeSink(ZqIpcTraceLoggerId id, std::shared_ptr<sarvik::log::Sink> sink);
    ZqIpcStatusCode setLevel(sarvik::log::Level level);
    ZqIpcStatusCode setLevel(ZqIpcTraceLoggerId id, sarvik::log::Level level);
    void clearSinks();

    // The logger of a valid id, without touching its reference count (the hot path of tracing).
    sarvik::log::Logger& logger(ZqIpcTraceLoggerId id) const { return *m_loggers[static_cast<uint32_t>(id)]; }

private:
    static constexpr std::size_t LoggerCount = 5;

    std::array<std::shared_ptr<sarvik::log::Logger>, LoggerCount> m_loggers;

    // Made on first use, so statics of other files may trace while they are built.
    static const std::shared_ptr<ZqIpcTrace>& processTrace();
};

}  // namespace sarvik::ipc

// One record at `level` (Trace or Warn, the name of both the level and the logger's front end) on
// the named logger (Lib, Listener, Link, Stream or Msg); costs one atomic load while the logger
// has no sink or is below the level.
#define ZQIPC_RECORD(level, loggerName, ...)                                                                          \
    do {                                                                                                              \
        auto& zqIpcLogger_ = ::sarvik::ipc::ZqIpcTrace::get()->logger(::sarvik::ipc::ZqIpcTraceLoggerId::loggerName); \
        if (zqIpcLogger_.ShouldLog(::sarvik::log::Level::level)) {                                                    \
            zqIpcLogger_.level(::sarvik::SourceLocation::Current(), __VA_ARGS__);                                     \
        }                                                                                                             \
    } while (false)

#define ZQIPC_TRACE(loggerName, ...) ZQIPC_RECORD(Trace, loggerName, __VA_ARGS__)
// One warning record: what an administrator should hear of even when the library is not traced.
#define ZQIPC_WARN(loggerName, ...) ZQIPC_RECORD(Warn, loggerName, __VA_ARGS__)

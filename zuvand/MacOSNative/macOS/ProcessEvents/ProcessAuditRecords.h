#pragma once
// Turns the process records of an audit stream into started and ended processes: the tokens of
// each record fill a Process, and its trailer hands it on. A fork is remembered, so the exec of
// the child that follows it gets the forking parent when the child's parent can no longer be
// read. Records of other event types are abandoned after their header.
//
//   ProcessAuditRecords records(table, [](Process& p) { started(p); }, [](Process& p) { ended(p); });
//   records.consume(recordBytes);            // one whole record at a time, in stream order
//
// One per reading loop (the remembered fork belongs to its stream); one thread at a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "MacOSNative/macOS/Common/Process.h"

namespace macosnative {

class ProcessAuditRecords {
public:
    using Handler = std::function<void(Process& process)>;

    ProcessAuditRecords(std::shared_ptr<const platform::processlist::ProcessTable> table, Handler started,
                        Handler ended);

    // Exit, fork, exec, execve and posix_spawn.
    static bool shouldProcessRecord(std::uint16_t type);

    void consume(const std::vector<std::uint8_t>& record);

private:
    void finish(Process& process);

    std::shared_ptr<const platform::processlist::ProcessTable> m_table;
    Handler m_started;
    Handler m_ended;
    std::optional<Process> m_lastFork;
};

}  // namespace macosnative

#pragma once
// The audit-pipe reading of an event source (the user and the process sources): each start
// opens the pipe anew with the source's audit classes and reads it on a thread of its own,
// handing every whole record to the source until a stop; stop wakes the reader at once instead
// of waiting for a record that may never come, and a later start reads again. The reading loop
// (its end at the end of the stream or on a closed pipe, and its retry pacing of 100 ms growing
// to 1 s for other failures) is platform::bsm::AuditPipeReader's.
//
//   AuditRecordReader reader(auditPipePath, {kProcessClasses, 0}, "process events");
//   reader.start([records](const std::vector<std::uint8_t>& record) { records->consume(record); });
//   ...
//   reader.stop();                          // no record reaches the handler after this
//
// Threading: start, stop and isReading from any thread, the record handler included (a stop
// from there ends the loop once the handler returns); the handler runs on the reader's thread.
// Destruction stops the reader.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/bsm/AuditPipe.h"
#include "platform/bsm/AuditPipeReader.h"
#include "platform/thread/Mutex.h"

namespace macosnative {

class AuditRecordReader {
public:
    using Handler = platform::bsm::AuditPipeReader::Handler;

    // `events` names what is read, for the log ("reading off audit pipe for <events>").
    AuditRecordReader(std::filesystem::path pipe, platform::bsm::AuditMask classes, std::string events);
    ~AuditRecordReader();
    AuditRecordReader(const AuditRecordReader&) = delete;
    AuditRecordReader& operator=(const AuditRecordReader&) = delete;

    // Opens the pipe, stops a reader still running and reads with `handler` in its place. False
    // when the pipe cannot be opened (logged: "failed to open audit pipe <path>") or set up.
    bool start(Handler handler);
    void stop();
    // Whether a reader runs (it ends at stop, at the stream's end or on a closed pipe).
    bool isReading() const;

private:
    std::unique_ptr<platform::bsm::AuditPipe> open() const;
    // The reader, taken out under the lock and ended outside it (a join may wait on a handler
    // that takes the lock).
    void endReader();

    const std::filesystem::path m_pipe;
    const platform::bsm::AuditMask m_classes;
    const std::string m_events;
    std::atomic<bool> m_stopped{false};
    mutable platform::thread::Mutex m_mutex;
    std::unique_ptr<platform::bsm::AuditPipeReader> m_reader GUARDED_BY(m_mutex);
};

}  // namespace macosnative

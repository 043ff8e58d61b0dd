#pragma once
// The reading loop of an audit-pipe source on a thread of its own: each whole record goes to the
// handler; the loop ends at the end of the stream, on a descriptor that is no longer valid, or at
// stop(); other read failures are retried after a pause that grows from 100 ms to 1 s, so a pipe
// that keeps failing does not spin a core. Malformed bytes are skipped.
//
//   platform::bsm::AuditPipeReader reader(std::move(pipe), [](const std::vector<std::uint8_t>& record) {
//       parse(record);
//   });
//   ...
//   reader.stop();        // wakes a read that is waiting for the next record, then joins
//
// The thread runs ahead of the machine's load (ThreadPriority.h): records come in bursts, and a
// reader that queues behind the rest of the machine hands each of the burst on late. So a handler
// does what a record needs and no more. Owns the pipe and its thread. The handler runs on the
// reader's thread. stop() from any thread;
// from the handler itself it ends the loop after the handler returns without joining. Destroying
// the reader stops it.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/bsm/AuditPipe.h"

namespace platform::bsm {

struct RetryPacing {
    std::chrono::milliseconds first{100};
    std::chrono::milliseconds last{1000};

    // The pause after `previous` (zero before the first failure).
    std::chrono::milliseconds next(std::chrono::milliseconds previous) const;
};

class AuditPipeReader {
public:
    using Handler = std::function<void(const std::vector<std::uint8_t>& record)>;

    AuditPipeReader(std::unique_ptr<AuditPipe> pipe, Handler handler, RetryPacing pacing = {});
    ~AuditPipeReader();
    AuditPipeReader(const AuditPipeReader&) = delete;
    AuditPipeReader& operator=(const AuditPipeReader&) = delete;

    void stop();
    // False once the loop has ended, for whatever reason.
    bool reading() const;
    std::size_t failedReads() const;

private:
    struct State {
        std::unique_ptr<AuditPipe> pipe;
        Handler handler;
        RetryPacing pacing;
        std::atomic<bool> stopping{false};
        std::atomic<bool> reading{true};
        std::atomic<std::size_t> failedReads{0};
    };
    static void run(const std::shared_ptr<State>& state);

    std::shared_ptr<State> m_state;
    std::thread m_thread;
};

}  // namespace platform::bsm

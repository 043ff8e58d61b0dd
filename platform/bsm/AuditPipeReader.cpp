// The loop's state is shared with its thread, so a reader stopped or destroyed from its own
// handler lets the thread finish on state that is still alive.
#include "platform/bsm/AuditPipeReader.h"

#include <errno.h>
#include <algorithm>

#include "platform/bsm/ThreadPriority.h"

namespace platform::bsm {

std::chrono::milliseconds RetryPacing::next(std::chrono::milliseconds previous) const {
    if (previous.count() <= 0) {
        return first;
    }
    return std::min(previous * 2, last);
}

AuditPipeReader::AuditPipeReader(std::unique_ptr<AuditPipe> pipe, Handler handler, RetryPacing pacing)
    : m_state(std::make_shared<State>()) {
    m_state->pipe = std::move(pipe);
    m_state->handler = std::move(handler);
    m_state->pacing = pacing;
    m_thread = std::thread([state = m_state] { run(state); });
}

AuditPipeReader::~AuditPipeReader() {
    stop();
    if (m_thread.joinable()) {
        m_thread.detach();
    }
}

void AuditPipeReader::stop() {
    m_state->stopping = true;
    m_state->pipe->wake();
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) {
        m_thread.join();
    }
}

bool AuditPipeReader::reading() const {
    return m_state->reading;
}

std::size_t AuditPipeReader::failedReads() const {
    return m_state->failedReads;
}

void AuditPipeReader::run(const std::shared_ptr<State>& state) {
    runAheadOfTheMachine();
    std::chrono::milliseconds pause{0};
    while (!state->stopping) {
        AuditPipe::Read read = state->pipe->readRecord();
        if (read.kind == AuditPipe::Read::record) {
            pause = {};
            state->handler(read.bytes);
        } else if (read.kind == AuditPipe::Read::malformed) {
            continue;
        } else if (read.kind == AuditPipe::Read::failed && read.error.value() != EBADF) {
            ++state->failedReads;
            pause = state->pacing.next(pause);
            if (state->pipe->waitForWake(pause)) {
                break;
            }
        } else {
            break;  // the end of the stream, a closed descriptor, or stop()
        }
    }
    state->reading = false;
}

}  // namespace platform::bsm

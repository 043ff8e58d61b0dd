/*
 * Wraps the child process so that a missing answer becomes a plain value: "" for a line,
 * kNoExitStatus for an exit.
 */
#include "sarvik/lib/ipc/ipclib/tests/PeerProcess.h"

#include <stdexcept>

namespace sarvik::ipc::testing {

PeerProcess::PeerProcess(const std::string& mode, const std::string& socketRoot)
    : m_child(zv::testing::ChildProcess::Start(IPCLIB_TEST_PEER_PATH, {IPCLIB_TEST_PEER_PATH, mode, socketRoot})) {
    // Throwing here lets the other methods use m_child without a check.
    if (!m_child) {
        throw std::runtime_error("cannot start the peer program");
    }
}

PeerProcess::~PeerProcess() {
    // Runs also after a test has called finish() or kill() itself.
    finish();
}

std::string PeerProcess::readLine(std::chrono::milliseconds timeout) {
    return m_child->NextLine(timeout).value_or("");
}

std::string PeerProcess::waitForLine(const std::string& prefix, std::chrono::milliseconds timeout) {
    return m_child->WaitForLine(prefix, timeout).value_or("");
}

int PeerProcess::finish() {
    m_child->CloseInput();
    return m_child->WaitForExit().value_or(zv::testing::kNoExitStatus);
}

void PeerProcess::kill() {
    m_child->Stop();
}

}  // namespace sarvik::ipc::testing

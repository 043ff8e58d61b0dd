#pragma once
// One connected agent socket, closed when its last holder lets go. The transport holds it while
// the socket is in use, and the read task's callback holds it too: the executor destroys that
// callback only after the read source has left the reactor and its last run has returned. So the
// descriptor is never closed while a source or a thread can still use its number, even when the
// transport goes from inside its own read callback (where closing the task returns at once).
//
//   auto socket = std::make_shared<VantleSocketHold>(os, fd);
//   auto task = CreateWaitTask(executor, source, [weak, socket] { ... socket->fd() ... });
//
// Immutable once made; may be shared between threads.

#include <memory>

#include "src/lib/vantleConnector/DomainSocketOSInterface.h"

namespace telemetry {

class VantleSocketHold {
public:
    VantleSocketHold(std::shared_ptr<DomainSocketOSInterface> os, int fd);
    ~VantleSocketHold();
    VantleSocketHold(const VantleSocketHold&) = delete;
    VantleSocketHold& operator=(const VantleSocketHold&) = delete;

    int fd() const { return m_fd; }

private:
    const std::shared_ptr<DomainSocketOSInterface> m_os;
    const int m_fd;
};

}  // namespace telemetry

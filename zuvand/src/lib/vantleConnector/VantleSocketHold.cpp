/*
 * Takes over an open descriptor and closes it when the holder itself is destroyed.
 */
#include "src/lib/vantleConnector/VantleSocketHold.h"

namespace telemetry {

VantleSocketHold::VantleSocketHold(std::shared_ptr<DomainSocketOSInterface> os, int fd)
    : m_os(std::move(os)), m_fd(fd) {}

VantleSocketHold::~VantleSocketHold() {
    m_os->I_close(m_fd);
}

}  // namespace telemetry

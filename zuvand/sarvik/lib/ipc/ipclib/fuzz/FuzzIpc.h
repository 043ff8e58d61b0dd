#pragma once
// What the IPC library's fuzz targets share: one executor for the whole run (a library object
// makes one per init; a target makes its links and handshakes on this one), the endpoint their
// objects name, and how long a target waits for an outcome before it counts as a hang.
//
//   auto link = ZqIpclibLinkUdsPosix::makeAccepting(kFuzzEndpoint, ...);
//   link->start(FuzzExecutor(), posixStatus);

#include <chrono>
#include <memory>

#include "sarvik/base/Guid.h"
#include "sarvik/task/TaskExecutor.h"

namespace sarvik::ipc::fuzz {

inline const _GUID kFuzzEndpoint{0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
inline constexpr auto kFuzzPatience = std::chrono::seconds(20);

const std::shared_ptr<sarvik::task::TaskExecutor>& FuzzExecutor();

}  // namespace sarvik::ipc::fuzz

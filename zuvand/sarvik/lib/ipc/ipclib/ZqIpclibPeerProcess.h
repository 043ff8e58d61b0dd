// The process at the other end of a connected socket, held from the socket itself.
//
// The hold names the very process that made the connection, so the checks of a peer made later
// by its process id can tell whether the id still belongs to it. Both sides take it as soon as
// they have the connected socket.
//
//   link->setPeerProcess(holdPeerProcess(socket, endpoint));   // empty when the platform cannot
//
// Thread-safe; keeps nothing of the socket.
#pragma once

#include <memory>

#include "platform/process/ProcessHandle.h"
#include "sarvik/base/Guid.h"
#include "sarvik/base/Handles.h"

namespace sarvik::ipc {

std::shared_ptr<const platform::process::ProcessHandle> holdPeerProcess(const sarvik::shared_fd& socket,
                                                                        const _GUID& endpoint);

}  // namespace sarvik::ipc

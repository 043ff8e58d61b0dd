// A wait task that runs its callback once per Start when a socket becomes readable or writable.
//
// The one place where the IPC library makes dispatch sources: links, handshakes and the socket
// listener all wait on their sockets through it, on the executor's wait-task queue.
//
//   m_readTask = makeSocketWaitTask(executor, socket, SocketEvent::Readable, [weak] { ... });
//   m_readTask.Start();   // one callback, then stopped until the next Start
//
// The task keeps a share of the socket until its source has left the reactor, so a task closed
// from its own callback (which finishes closing later) never watches a descriptor that was
// closed and perhaps reused meanwhile.
#pragma once

#include <functional>
#include <memory>

#include "sarvik/base/Handles.h"
#include "sarvik/task/TaskExecutor.h"
#include "sarvik/task/WaitTask.h"

namespace sarvik::ipc {

enum class SocketEvent { Readable, Writable };

sarvik::task::WaitTask makeSocketWaitTask(const std::shared_ptr<sarvik::task::TaskExecutor>& executor,
                                          const sarvik::shared_fd& socket, SocketEvent event,
                                          std::function<void()> callback);

}  // namespace sarvik::ipc

/*
 * Puts a library's tasks on a new concurrent dispatch queue at each init and lets the executor go
 * in uninit.
 */
#include "sarvik/lib/ipc/ipclib/ZqIpclibTaskPosix.h"

#include "platform/dispatch/Queue.h"
#include "sarvik/lib/ipc/ipclib/ZqIpcTrace.h"

namespace sarvik::ipc {

ZqIpcStatusCode ZqIpclibTaskPosix::init() {
    ZQIPC_TRACE(Lib, "> ");
    m_executor = sarvik::task::CreateGrandCentralDispatchExecutor(platform::dispatch::makeConcurrentQueue());
    ZQIPC_TRACE(Lib, "< status: {}", ZqIpcStatusCode::Success);
    return ZqIpcStatusCode::Success;
}

void ZqIpclibTaskPosix::uninit(std::unique_lock<std::mutex>& lock) {
    ZQIPC_TRACE(Lib, "> ");
    auto executor = std::move(m_executor);
    m_executor.reset();
    // The member is already empty here, so whoever takes the lock meanwhile finds no executor.
    lock.unlock();
    executor.reset();
    lock.lock();
    ZQIPC_TRACE(Lib, "< ");
}

}  // namespace sarvik::ipc

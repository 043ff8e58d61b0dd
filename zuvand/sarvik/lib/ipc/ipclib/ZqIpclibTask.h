// The owner of a library object's task executor: the one concurrent queue on which every
// socket source, deferred send, stream dispatch and timer of that library runs.
//
//   auto task = ZqIpclibFactory::MakeTask();
//   task->init();                         // makes the queue and its executor
//   auto executor = task->getExecutor();
//   task->uninit(libraryLock);            // releases the executor without the library lock
#pragma once

#include <memory>
#include <mutex>

#include "sarvik/lib/ipc/ipclib/ZqIpcStatusCode.h"
#include "sarvik/task/TaskExecutor.h"

namespace sarvik::ipc {

class ZqIpclibTask {
public:
    ZqIpclibTask() = default;
    virtual ~ZqIpclibTask() = default;

    ZqIpclibTask(const ZqIpclibTask&) = delete;
    ZqIpclibTask& operator=(const ZqIpclibTask&) = delete;

    virtual ZqIpcStatusCode init() = 0;
    // Drops the executor with the caller's lock released; returns with it held again.
    virtual void uninit(std::unique_lock<std::mutex>& lock) = 0;

    // Empty before init and after uninit.
    std::shared_ptr<sarvik::task::TaskExecutor> getExecutor() const { return m_executor; }

protected:
    std::shared_ptr<sarvik::task::TaskExecutor> m_executor;
};

}  // namespace sarvik::ipc

// The library task over a private concurrent dispatch queue.
//
//   ZqIpclibTaskPosix task;
//   task.init();   // a new unnamed concurrent queue behind a dispatch executor
#pragma once

#include "sarvik/lib/ipc/ipclib/ZqIpclibTask.h"

namespace sarvik::ipc {

class ZqIpclibTaskPosix : public ZqIpclibTask {
public:
    ZqIpcStatusCode init() override;
    void uninit(std::unique_lock<std::mutex>& lock) override;
};

}  // namespace sarvik::ipc

/*
 * Builds the one shared executor at the first call; the function-local static is initialised once
 * even when threads race.
 */
#include "sarvik/lib/ipc/ipclib/fuzz/FuzzIpc.h"

#include "platform/dispatch/Queue.h"

namespace sarvik::ipc::fuzz {

const std::shared_ptr<sarvik::task::TaskExecutor>& FuzzExecutor() {
    static const auto executor =
        sarvik::task::CreateGrandCentralDispatchExecutor(platform::dispatch::makeConcurrentQueue("ipc-fuzz"));
    return executor;
}

}  // namespace sarvik::ipc::fuzz

/*
 * Hands out the default executor of sarvik::task and keeps none itself.
 */
#include "src/lib/tlmTask/TlmTask.h"

namespace telemetry {

std::shared_ptr<sarvik::task::TaskExecutor> TlmTask::GetExecutor() {
    return sarvik::task::GetDefaultExecutor();
}

}  // namespace telemetry

/*
 * Builds the queues and hands them out as shared pointers. The global and main queues are built
 * once and returned by reference, while each make call builds a new queue. All but the main queue
 * run on WorkerPool::shared().
 */
#include "platform/dispatch/Queue.h"

#include "platform/base/NoDestructor.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/internal/ConcurrentQueue.h"
#include "platform/dispatch/internal/SerialQueue.h"

namespace platform::dispatch {

const std::shared_ptr<Queue>& globalQueue() {
    // A local static is initialized once even when several threads make the first call together.
    static base::NoDestructor<std::shared_ptr<Queue>> queue(
        std::make_shared<ConcurrentQueue>("global", WorkerPool::shared()));
    return *queue;
}

const std::shared_ptr<MainQueue>& mainQueue() {
    static base::NoDestructor<std::shared_ptr<MainQueue>> queue(std::make_shared<MainQueue>());
    return *queue;
}

std::shared_ptr<Queue> makeConcurrentQueue(std::string label) {
    return std::make_shared<ConcurrentQueue>(std::move(label), WorkerPool::shared());
}

std::shared_ptr<Queue> makeSerialQueue(std::string label) {
    return std::make_shared<SerialQueue>(std::move(label), WorkerPool::shared());
}

}  // namespace platform::dispatch

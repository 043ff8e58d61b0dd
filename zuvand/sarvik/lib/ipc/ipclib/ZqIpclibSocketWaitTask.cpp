/*
 * Makes a dispatch source for reading or writing on the socket's descriptor and wraps it in a wait
 * task on the executor's wait-task queue.
 */
#include "sarvik/lib/ipc/ipclib/ZqIpclibSocketWaitTask.h"

#include "platform/dispatch/DescriptorSource.h"

namespace sarvik::ipc {

sarvik::task::WaitTask makeSocketWaitTask(const std::shared_ptr<sarvik::task::TaskExecutor>& executor,
                                          const sarvik::shared_fd& socket, SocketEvent event,
                                          std::function<void()> callback) {
    const int fd = socket.get();
    const auto& queue = executor->GetWaitTaskDispatchQueue();
    auto source = event == SocketEvent::Readable ? platform::dispatch::DescriptorSource::createRead(fd, queue)
                                                 : platform::dispatch::DescriptorSource::createWrite(fd, queue);
    // The lambda never uses its copy of the socket; it is there so the descriptor stays open as
    // long as the callback exists.
    return sarvik::task::CreateWaitTask(executor, std::move(source),
                                        [socket, callback = std::move(callback)] { callback(); });
}

}  // namespace sarvik::ipc

#include "sarvik/lib/ipc/ipclib/ZqIpclibPeerProcess.h"

#include "sarvik/lib/ipc/ipclib/ZqIpcTrace.h"

namespace sarvik::ipc {

std::shared_ptr<const platform::process::ProcessHandle> holdPeerProcess(const sarvik::shared_fd& socket,
                                                                        const _GUID& endpoint) {
    std::error_code ec;
    auto process = platform::process::ProcessHandle::ofSocketPeer(socket.get(), ec);
    if (!process) {
        // The checks of this peer then rest on its id and start time alone.
        ZQIPC_TRACE(Lib, "- ep: {}, socket: {}, cannot hold the peer process: {}", endpoint, socket.get(),
                    ec.message());
        return nullptr;
    }
    return std::make_shared<const platform::process::ProcessHandle>(std::move(*process));
}

}  // namespace sarvik::ipc

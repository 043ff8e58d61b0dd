// Sets up one new link on the connecting side: connects the endpoint's socket, runs the
// handshake that names the first stream, and waits a bounded time for its outcome.
//
//   auto connector = ZqIpclibFactory::MakeLinkConnector(flags);
//   ZqIpcStatusCode status = connector->connect(executor, stream, link, posixStatus);
//   if (status == ZqIpcStatusCode::Success) link->start(executor, posixStatus);
//
// A connector is used for one connect and may be released as soon as it returns.
#pragma once

#include <memory>

#include "sarvik/lib/ipc/ipclib/ZqIpcStatusCode.h"
#include "sarvik/task/TaskExecutor.h"

namespace sarvik::ipc {

class ZqIpclibLink;
class ZqIpclibStream;

class ZqIpclibLinkConnector {
public:
    ZqIpclibLinkConnector() = default;
    virtual ~ZqIpclibLinkConnector() = default;

    ZqIpclibLinkConnector(const ZqIpclibLinkConnector&) = delete;
    ZqIpclibLinkConnector& operator=(const ZqIpclibLinkConnector&) = delete;

    virtual ZqIpcStatusCode connect(std::shared_ptr<sarvik::task::TaskExecutor> executor,
                                    std::shared_ptr<ZqIpclibStream> stream, std::shared_ptr<ZqIpclibLink> link,
                                    unsigned int& posixStatus) = 0;
};

}  // namespace sarvik::ipc

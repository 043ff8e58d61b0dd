/*
 * Turns transport flags into concrete link, connector and listener objects and hands them out
 * through their abstract base types. Each flag-driven call tests the Unix-domain bit of its own
 * flag enumeration and gives back an empty result when the bit is missing, so a caller has to
 * check the result before use. Nothing is kept between calls.
 */
#include "sarvik/lib/ipc/ipclib/ZqIpclibFactory.h"

#include "sarvik/lib/ipc/ipclib/ZqIpclibLinkConnectorUdsPosix.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibLinkListenerUdsPosix.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibLinkUdsPosix.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibTaskPosix.h"

namespace sarvik::ipc {

std::unique_ptr<ZqIpclibTask> ZqIpclibFactory::MakeTask() {
    return std::make_unique<ZqIpclibTaskPosix>();
}

std::vector<std::shared_ptr<ZqIpclibLinkListener>> ZqIpclibFactory::MakeLinkListeners(
    const _GUID& endpoint, sarvik::Flags<ZqIpclibListenerFlag> flags,
    const std::shared_ptr<sarvik::task::TaskExecutor>& executor, ZqIpclibLinkListener::StreamFunction streamFunction,
    ZqIpclibLinkListener::LinkOpenedCallback linkOpened, ZqIpclibLinkListener::LinkClosedCallback linkClosed,
    const ZqIpclibEndpointOptions& options) {
    std::vector<std::shared_ptr<ZqIpclibLinkListener>> listeners;
    // Without the bit the callbacks are dropped unused and the vector stays empty: a caller sees
    // an unsupported transport as zero listeners, not as an error.
    if (flags.Test(ZqIpclibListenerFlag::UnixDomainSocket)) {
        listeners.push_back(
            std::make_shared<ZqIpclibLinkListenerUdsPosix>(endpoint, flags, executor, std::move(streamFunction),
                                                           std::move(linkOpened), std::move(linkClosed), options));
    }
    return listeners;
}

std::shared_ptr<ZqIpclibLinkConnector> ZqIpclibFactory::MakeLinkConnector(sarvik::Flags<ZqIpclibStreamFlag> flags) {
    // Only this one bit decides: 0x21 (SharedLink with the transport) gets a connector, 0x01 alone
    // gets null.
    if (!flags.Test(ZqIpclibStreamFlag::UnixDomainSocket)) {
        return nullptr;
    }
    return std::make_shared<ZqIpclibLinkConnectorUdsPosix>();
}

std::shared_ptr<ZqIpclibLink> ZqIpclibFactory::MakeLink(const _GUID& endpoint, sarvik::Flags<ZqIpclibLinkFlag> flags,
                                                        std::function<void(ZqIpclibLink&)> stoppingCallback,
                                                        std::function<void(ZqIpclibLink&)> closedCallback,
                                                        const ZqIpclibEndpointOptions& options) {
    if (!flags.Test(ZqIpclibLinkFlag::UnixDomainSocket)) {
        return nullptr;
    }
    // The flags go on whole, not cut down to the transport bit that was tested.
    return ZqIpclibLinkUdsPosix::makeConnecting(endpoint, flags, std::move(stoppingCallback), std::move(closedCallback),
                                                options);
}

}  // namespace sarvik::ipc

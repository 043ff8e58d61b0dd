// Picks the transport classes of the IPC library by their flags; only the Unix-domain
// transport (flag 0x20) exists.
//
//   auto link = ZqIpclibFactory::MakeLink(ep, linkFlags, onStopping, onClosed, options);
//   auto connector = ZqIpclibFactory::MakeLinkConnector(streamFlags);   // empty without 0x20
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "sarvik/base/Flags.h"
#include "sarvik/base/Guid.h"
#include "sarvik/lib/ipc/ipclib/ZqIpcStatusCode.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibEndpointOptions.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibFlags.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibLinkListener.h"
#include "sarvik/task/TaskExecutor.h"

namespace sarvik::ipc {

// Forward declarations are enough because the signatures name these types only inside smart
// pointers and references. Code that lets the unique_ptr from MakeTask destroy its task needs the
// full ZqIpclibTask type, since the default deleter deletes through it.
class ZqIpclibLink;
class ZqIpclibLinkConnector;
class ZqIpclibTask;

class ZqIpclibFactory {
public:
    ZqIpclibFactory() = delete;

    // Takes no flags and never comes back empty; the caller is the sole owner of the new task.
    static std::unique_ptr<ZqIpclibTask> MakeTask();
    // The vector holds one listener at most. The callbacks are moved into it, so adding a second
    // transport means copying them for the first.
    static std::vector<std::shared_ptr<ZqIpclibLinkListener>> MakeLinkListeners(
        const _GUID& endpoint, sarvik::Flags<ZqIpclibListenerFlag> flags,
        const std::shared_ptr<sarvik::task::TaskExecutor>& executor,
        ZqIpclibLinkListener::StreamFunction streamFunction, ZqIpclibLinkListener::LinkOpenedCallback linkOpened,
        ZqIpclibLinkListener::LinkClosedCallback linkClosed, const ZqIpclibEndpointOptions& options);
    // Null without the transport bit.
    static std::shared_ptr<ZqIpclibLinkConnector> MakeLinkConnector(sarvik::Flags<ZqIpclibStreamFlag> flags);
    // Null without the transport bit, in which case neither callback will ever run.
    static std::shared_ptr<ZqIpclibLink> MakeLink(const _GUID& endpoint, sarvik::Flags<ZqIpclibLinkFlag> flags,
                                                  std::function<void(ZqIpclibLink&)> stoppingCallback,
                                                  std::function<void(ZqIpclibLink&)> closedCallback,
                                                  const ZqIpclibEndpointOptions& options);
};

}  // namespace sarvik::ipc

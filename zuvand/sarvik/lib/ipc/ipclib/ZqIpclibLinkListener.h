// The abstract base of the transport's socket listeners.
//
// Holds what every socket listener needs from the library's listener (endpoint, flags, executor
// and three callbacks) and offers connectStream, the one path by which a socket listener or a
// link's control stream presents a new stream to the listener's owner.
//
//   ZqIpcStatusCode status = linkListener->connectStream(stream, /*onAcceptSendOpenAck=*/true);
//   // Success: the owner accepted; otherwise the refusal to send back to the connecting side.
#pragma once

#include <functional>
#include <memory>

#include "sarvik/base/Flags.h"
#include "sarvik/base/Guid.h"
#include "sarvik/lib/ipc/ipclib/ZqIpcStatusCode.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibFlags.h"
#include "sarvik/task/TaskExecutor.h"

namespace sarvik::ipc {

class ZqIpclibLink;
class ZqIpclibStream;

// An optional extension record passed from listen to the socket listener; every caller passes null.
struct _ZqIpclibListenerEx;

class ZqIpclibLinkListener {
public:
    using StreamFunction = std::function<ZqIpcStatusCode(std::shared_ptr<ZqIpclibStream>)>;
    using LinkOpenedCallback = std::function<ZqIpcStatusCode(std::shared_ptr<ZqIpclibLink>)>;
    using LinkClosedCallback = std::function<void(ZqIpclibLink&)>;

    ZqIpclibLinkListener(const _GUID& endpoint, sarvik::Flags<ZqIpclibListenerFlag> flags,
                         const std::shared_ptr<sarvik::task::TaskExecutor>& executor, StreamFunction streamFunction,
                         LinkOpenedCallback linkOpened, LinkClosedCallback linkClosed);
    virtual ~ZqIpclibLinkListener();

    ZqIpclibLinkListener(const ZqIpclibLinkListener&) = delete;
    ZqIpclibLinkListener& operator=(const ZqIpclibLinkListener&) = delete;

    virtual ZqIpcStatusCode start(unsigned int& posixStatus, _ZqIpclibListenerEx* extension) = 0;
    virtual ZqIpcStatusCode stop(unsigned int& posixStatus) = 0;
    virtual ZqIpcStatusCode accepting(unsigned int& posixStatus) = 0;

    // Offers a new stream to the owner; false for the first stream of a link (answered in the
    // handshake reply), true for one opened over an existing link (answered with an OpenAck).
    ZqIpcStatusCode connectStream(std::shared_ptr<ZqIpclibStream> stream, bool onAcceptSendOpenAck);

    const _GUID& getEp() const { return m_endpoint; }

protected:
    const _GUID m_endpoint;
    const sarvik::Flags<ZqIpclibListenerFlag> m_flags;
    const std::weak_ptr<sarvik::task::TaskExecutor> m_executor;
    const StreamFunction m_streamFunction;
    const LinkOpenedCallback m_linkOpened;
    const LinkClosedCallback m_linkClosed;
};

}  // namespace sarvik::ipc

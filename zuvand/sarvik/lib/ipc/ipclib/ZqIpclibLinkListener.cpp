/*
 * Keeps the endpoint, flags and callbacks for the derived socket listeners, and hands new streams
 * to the owner synchronously, on the caller's thread, returning its answer unchanged.
 */
#include "sarvik/lib/ipc/ipclib/ZqIpclibLinkListener.h"

#include "sarvik/lib/ipc/ipclib/ZqIpcTrace.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibStream.h"

namespace sarvik::ipc {

// The executor is held only weakly, so a listener does not keep it alive; derived code must lock
// it before each use and handle its being gone.
ZqIpclibLinkListener::ZqIpclibLinkListener(const _GUID& endpoint, sarvik::Flags<ZqIpclibListenerFlag> flags,
                                           const std::shared_ptr<sarvik::task::TaskExecutor>& executor,
                                           StreamFunction streamFunction, LinkOpenedCallback linkOpened,
                                           LinkClosedCallback linkClosed)
    : m_endpoint(endpoint),
      m_flags(flags),
      m_executor(executor),
      m_streamFunction(std::move(streamFunction)),
      m_linkOpened(std::move(linkOpened)),
      m_linkClosed(std::move(linkClosed)) {
    ZQIPC_TRACE(Listener, "- ep: {}", m_endpoint);
}

ZqIpclibLinkListener::~ZqIpclibLinkListener() {
    ZQIPC_TRACE(Listener, "- ep: {}", m_endpoint);
}

ZqIpcStatusCode ZqIpclibLinkListener::connectStream(std::shared_ptr<ZqIpclibStream> stream, bool onAcceptSendOpenAck) {
    ZQIPC_TRACE(Listener, "> ep: {}, streamId: {:#x}, onAcceptSendOpenAck: {}", m_endpoint, stream->getId(),
                onAcceptSendOpenAck);
    // Set before the call because the owner may act on the stream inside it, and the move leaves
    // this pointer empty.
    stream->setOnAcceptSendOpenAck(onAcceptSendOpenAck);
    // A refusal undoes nothing here: the caller must still take the stream off its link and shut
    // it down, as decide does.
    const ZqIpcStatusCode status = m_streamFunction(std::move(stream));
    ZQIPC_TRACE(Listener, "< status: {}", status);
    return status;
}

}  // namespace sarvik::ipc

#include "sarvik/lib/ipc/ipclib/ZqIpclibStreamCtrl.h"

#include "sarvik/lib/ipc/ipclib/ZqIpcLittleEndian.h"
#include "sarvik/lib/ipc/ipclib/ZqIpcTrace.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibLink.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibLinkListener.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibMsg.h"

namespace sarvik::ipc {

namespace {

void ignoreCompletion(ZqIpcStatusCode, std::shared_ptr<ZqIpclibMsg>) {}

}  // namespace

ZqIpclibStreamCtrl::ZqIpclibStreamCtrl(const _GUID& endpoint, sarvik::Flags<ZqIpclibStreamFlag> flags,
                                       uint32_t peerVersion, const Executor& executor,
                                       std::shared_ptr<ZqIpclibLink> link)
    : ZqIpclibStream(ConstructorKey(), endpoint, sarvik::PlatformString(Name),
                     flags | ZqIpclibStreamFlag::ControlStream, peerVersion, 0, executor, std::move(link)) {
    ZQIPC_TRACE(Stream, "- streamId: {:#x}", getId());
}

ZqIpclibStreamCtrl::~ZqIpclibStreamCtrl() {
    ZQIPC_TRACE(Stream, "- streamId: {:#x}", getId());
}

ZqIpcStatusCode ZqIpclibStreamCtrl::start() {
    const ZqIpcStatusCode status = accept(
        sarvik::Flags<ZqIpclibStreamFlag>(),
        [this](ZqIpcStatusCode recvStatus, std::shared_ptr<ZqIpclibMsg> msg) { onRecv(recvStatus, std::move(msg)); });
    ZQIPC_TRACE(Stream, "< streamId: {:#x}, status: {}", getId(), status);
    return status;
}

void ZqIpclibStreamCtrl::stop() {
    ZQIPC_TRACE(Stream, "> streamId: {:#x}", getId());
    shutdown();
}

void ZqIpclibStreamCtrl::onRecv(ZqIpcStatusCode, std::shared_ptr<ZqIpclibMsg> msg) {
    ZQIPC_TRACE(Msg, "> streamId: {:#x}, msgId: {}, msgType: {}, size: {}", getId(), msg->getId(), msg->getType(),
                msg->getSize());
    if (msg->getSize() == 0) {
        return;  // the control stream's own end, or an empty control message: nothing to do
    }
    auto link = getLink();
    if (!link) {
        return;
    }
    if (msg->getType() != ZqIpclibMsgType::Open) {
        ZQIPC_TRACE(Stream, "< streamId: {:#x}, status: {}, Control stream received an invalid message", getId(),
                    ZqIpcStatusCode::InvalidParam);
        return;
    }
    auto executor = getExecutor();
    if (!executor) {
        ZQIPC_TRACE(Stream, "< streamId: {:#x}, status: {}", getId(), ZqIpcStatusCode::InvalidState);
        return;
    }

    // A link without a listener (the connecting side) has nobody to offer a stream to.
    auto listener = link->getLinkListener();
    if (listener && link->getStreamCount() >= link->getMaxStreams()) {
        // Each stream costs the accepting side memory and time: a peer past its streams has
        // broken the protocol as much as with a malformed Open.
        ZQIPC_TRACE(Stream, "< streamId: {:#x}, status: {}, {} streams on the link already", getId(),
                    ZqIpcStatusCode::ProtocolError, link->getMaxStreams());
        link->peerProtocolError();
        return;
    }

    const uint32_t nameLength = loadLittleEndian<uint32_t>(msg->getBuffer());
    const sarvik::PlatformString name(reinterpret_cast<const char*>(msg->getBuffer()) + 4, nameLength);
    auto stream = ZqIpclibStream::makeAccepting(
        getEp(), name, sarvik::Flags<ZqIpclibStreamFlag>(msg->getFlags().Value() & kPeerFlagsMask),
        link->getPeerVersion(), msg->getSrcStreamId(), executor, link);

    ZqIpcStatusCode status = link->addStream(stream);
    if (status == ZqIpcStatusCode::Success) {
        status = listener ? listener->connectStream(stream, true) : ZqIpcStatusCode::NotFound;
        if (status != ZqIpcStatusCode::Success) {
            // The stream is being refused: it may already be gone from the link.
            (void)link->eraseStream(stream);
        }
    }
    if (status != ZqIpcStatusCode::Success) {
        refuseOpen(link, *msg, stream->getId(), status);
        stream->shutdown();
    }
}

void ZqIpclibStreamCtrl::refuseOpen(const std::shared_ptr<ZqIpclibLink>& link, const ZqIpclibMsg& open,
                                    uint64_t refusedStreamId, ZqIpcStatusCode status) {
    // Best effort: a link that cannot send is stopping, and the peer's stream ends with it.
    (void)link->send(ZqIpclibMsg::makeStreamMsg(ZqIpclibMsgType::OpenAck, {}, status, nullptr, refusedStreamId,
                                                open.getSrcStreamId(), 0, nullptr, &ignoreCompletion));
}

}  // namespace sarvik::ipc

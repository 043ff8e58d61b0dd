// The control stream of a link: the receiving end of the Open messages with which the peer
// opens further streams over an existing link.
//
// The peer addresses it with destination stream id 0. For each valid Open it makes the
// accepting side of the new stream, registers it on the link, offers it to the owner of the
// link's listener, and answers a refusal with an OpenAck carrying the reason (an acceptance is
// answered by the new stream itself).
//
//   auto ctrl = std::make_shared<ZqIpclibStreamCtrl>(ep, flags, peerVersion, executor, link);
//   ctrl->start();   // made and started by the link's start, stopped with its workers
//
// Threads: Opens are handled one at a time on the control stream's dispatch.
#pragma once

#include "sarvik/lib/ipc/ipclib/ZqIpclibStream.h"

namespace sarvik::ipc {

class ZqIpclibStreamCtrl : public ZqIpclibStream {
public:
    static constexpr const char* Name = "link-control";

    ZqIpclibStreamCtrl(const _GUID& endpoint, sarvik::Flags<ZqIpclibStreamFlag> flags, uint32_t peerVersion,
                       const Executor& executor, std::shared_ptr<ZqIpclibLink> link);
    ~ZqIpclibStreamCtrl() override;

    // Accepts itself with onRecv as its receive callback; Unexpected when the executor is gone.
    ZqIpcStatusCode start();
    // Ends the control stream; its link keeps holding it until the link goes.
    void stop();

private:
    void onRecv(ZqIpcStatusCode status, std::shared_ptr<ZqIpclibMsg> msg);
    void refuseOpen(const std::shared_ptr<ZqIpclibLink>& link, const ZqIpclibMsg& open, uint64_t refusedStreamId,
                    ZqIpcStatusCode status);
};

}  // namespace sarvik::ipc

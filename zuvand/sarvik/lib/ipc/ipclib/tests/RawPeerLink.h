// A Unix-domain link of the library, started on the accepting side with one accepted stream,
// against a raw peer that writes and reads the exact bytes of the framing over a socket pair.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include <gtest/gtest.h>

#include "platform/dispatch/Queue.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibLinkUdsPosix.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibStream.h"
#include "sarvik/lib/ipc/ipclib/tests/IpcTestSupport.h"

namespace sarvik::ipc::testing {

inline constexpr uint64_t kRawPeerStreamId = 0x5300000000009999ull;
inline const _GUID kRawPeerEndpoint{0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};

class RawPeerLink : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // SOCK_SEQPACKET shows the peer each write of the link as one packet; the link's executor
    // runs on `queue`; the stream delivers to `onRecv`, or to m_receiver when it is empty.
    void startLink(int socketType, std::shared_ptr<platform::dispatch::Queue> queue,
                   RecordingReceiver::Callback onRecv = {});
    // Waits until the link has read everything written so far, so the next write is a new read.
    void waitUntilRead(uint64_t total);
    // Whether the closed callback ran, once.
    bool linkClosed();

    std::unique_ptr<RawSocket> m_peer;
    std::shared_ptr<sarvik::task::TaskExecutor> m_executor;
    std::shared_ptr<ZqIpclibLinkUdsPosix> m_link;
    std::shared_ptr<ZqIpclibStream> m_stream;
    RecordingReceiver m_receiver;
    std::atomic<int> m_closedCalls{0};
};

}  // namespace sarvik::ipc::testing

// A peer that sends requests and never reads the answers, over a real socket pair: the link
// holds no more than its bound queued toward that peer, stops reading it meanwhile, and serves
// every request in order once the peer reads.
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sarvik/lib/ipc/ipclib/ZqIpclibMsg.h"
#include "sarvik/lib/ipc/ipclib/tests/IpcTestSupport.h"
#include "sarvik/lib/ipc/ipclib/tests/RawPeerLink.h"

namespace sarvik::ipc {
namespace {

using namespace sarvik::ipc::testing;
using zv::testing::Eventually;

constexpr std::size_t kRequests = 20000;
constexpr std::size_t kAnswerSize = 1024;
constexpr std::size_t kBound = 64 * 1024;
// What the bound allows with the answers to one receive pass on top: far below the 20 MiB that
// answering every request would queue.
constexpr uint64_t kMostQueued = 2 * 1024 * 1024;
// The writer counts as stalled when its socket stays full this long.
constexpr std::chrono::milliseconds kStall{200};

class UnreadPeer : public RawPeerLink {
protected:
    void SetUp() override {
        startLink(SOCK_STREAM, platform::dispatch::makeConcurrentQueue("ipc-unread"),
                  [this](ZqIpcStatusCode, std::shared_ptr<ZqIpclibMsg> msg) {
                      if (msg->getSize() == 0) {
                          return;  // the end of the stream
                      }
                      ++m_answered;
                      (void)m_stream->send({}, static_cast<uint32_t>(m_answer.size()),
                                           reinterpret_cast<const uint8_t*>(m_answer.data()),
                                           [](ZqIpcStatusCode, std::shared_ptr<ZqIpclibMsg>) {});
                  });
        m_link->setMaxQueuedBytes(kBound);
    }

    void TearDown() override {
        m_stopWriting = true;
        if (m_writer.joinable()) {
            m_writer.join();
        }
        RawPeerLink::TearDown();
    }

    // Writes every request, one write each, without reading anything.
    void startWriting() {
        m_writer = std::thread([this] {
            const auto request = frame(dataHeader(kRawPeerStreamId, m_stream->getId(), 8), "request!");
            std::size_t sent = 0;
            while (m_written < kRequests && !m_stopWriting) {
                const ssize_t n = ::send(m_peer->fd(), request.data() + sent, request.size() - sent, MSG_DONTWAIT);
                if (n > 0) {
                    sent += static_cast<std::size_t>(n);
                    if (sent == request.size()) {
                        sent = 0;
                        ++m_written;
                    }
                    continue;
                }
                if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                    return;
                }
                pollfd writable{m_peer->fd(), POLLOUT, 0};
                if (::poll(&writable, 1, static_cast<int>(kStall.count())) == 0) {
                    m_stalled = true;
                }
            }
        });
    }

    const std::string m_answer = std::string(kAnswerSize, 'a');
    std::thread m_writer;
    std::atomic<std::size_t> m_written{0};
    std::atomic<std::size_t> m_answered{0};
    std::atomic<bool> m_stalled{false};
    std::atomic<bool> m_stopWriting{false};
};

TEST_F(UnreadPeer, StopsBeingReadPastTheBoundAndIsServedInFullOnceItReads) {
    startWriting();
    ASSERT_TRUE(Eventually([&] { return m_stalled.load() || m_written.load() == kRequests; }));
    EXPECT_LT(m_written.load(), kRequests);
    EXPECT_LE(m_link->getQueuedBytes(), kMostQueued);
    EXPECT_LT(m_link->getRecvBytes(), kRequests * (ZqIpclibMsgHeader::WireSize + 8));

    // The peer reads now: every request is answered, in order, and nothing stays queued.
    for (std::size_t i = 0; i < kRequests; ++i) {
        const auto bytes = m_peer->readExactly(ZqIpclibMsgHeader::WireSize + kAnswerSize);
        ASSERT_EQ(bytes.size(), ZqIpclibMsgHeader::WireSize + kAnswerSize) << "answer " << i;
        const auto header = ZqIpclibMsgHeader::decode(bytes.data());
        ASSERT_EQ(header.size, kAnswerSize);
        ASSERT_EQ(header.destStreamId, kRawPeerStreamId);
    }
    EXPECT_EQ(m_written.load(), kRequests);
    EXPECT_EQ(m_answered.load(), kRequests);
    EXPECT_TRUE(Eventually([&] { return m_link->getQueuedBytes() == 0; }));
    EXPECT_TRUE(m_peer->staysSilent(std::chrono::milliseconds(20)));
}

}  // namespace
}  // namespace sarvik::ipc

// Peers that send faster than they are served, over a real socket pair: one that never reads the
// answers, and one whose requests wait for a held handler. The link holds no more than its bound
// for either, stops reading it meanwhile, and serves every request in order once it can.
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sarvik/lib/ipc/ipclib/ZqIpclibMsg.h"
#include "sarvik/lib/ipc/ipclib/tests/IpcTestSupport.h"
#include "sarvik/lib/ipc/ipclib/tests/RawPeerLink.h"
#include "testing/Gate.h"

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

constexpr std::size_t kRequestSize = ZqIpclibMsgHeader::WireSize + sizeof(uint64_t);

// Writes numbered requests, one write each, without reading anything.
class FloodingPeer : public RawPeerLink {
protected:
    void TearDown() override {
        m_stopWriting = true;
        if (m_writer.joinable()) {
            m_writer.join();
        }
        RawPeerLink::TearDown();
    }

    // Starts the link with the test's bound; `onRequest` gets every request, not the end of the stream.
    void startBoundedLink(const char* queueName, std::function<void(const ZqIpclibMsg&)> onRequest) {
        startLink(SOCK_STREAM, platform::dispatch::makeConcurrentQueue(queueName),
                  [onRequest = std::move(onRequest)](ZqIpcStatusCode, std::shared_ptr<ZqIpclibMsg> msg) {
                      if (msg->getSize() != 0) {
                          onRequest(*msg);
                      }
                  });
        m_link->setMaxQueuedBytes(kBound);
    }

    void startWriting() {
        m_writer = std::thread([this] {
            std::vector<uint8_t> request;
            std::size_t sent = 0;
            while (m_written < kRequests && !m_stopWriting) {
                if (sent == 0) {
                    const uint64_t number = m_written.load();
                    std::string payload(sizeof(number), '\0');
                    std::memcpy(payload.data(), &number, sizeof(number));
                    request = frame(dataHeader(kRawPeerStreamId, m_stream->getId(), sizeof(number)), payload);
                }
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

    // The number a request carries.
    static uint64_t requestNumber(const ZqIpclibMsg& msg) {
        uint64_t number = 0;
        std::memcpy(&number, msg.getBuffer(), sizeof(number));
        return number;
    }

    std::thread m_writer;
    std::atomic<std::size_t> m_written{0};
    std::atomic<bool> m_stalled{false};
    std::atomic<bool> m_stopWriting{false};
};

class UnreadPeer : public FloodingPeer {
protected:
    void SetUp() override {
        startBoundedLink("ipc-unread", [this](const ZqIpclibMsg&) {
            ++m_answered;
            (void)m_stream->send({}, static_cast<uint32_t>(m_answer.size()),
                                 reinterpret_cast<const uint8_t*>(m_answer.data()),
                                 [](ZqIpcStatusCode, std::shared_ptr<ZqIpclibMsg>) {});
        });
    }

    const std::string m_answer = std::string(kAnswerSize, 'a');
    std::atomic<std::size_t> m_answered{0};
};

TEST_F(UnreadPeer, StopsBeingReadPastTheBoundAndIsServedInFullOnceItReads) {
    startWriting();
    ASSERT_TRUE(Eventually([&] { return m_stalled.load() || m_written.load() == kRequests; }));
    EXPECT_LT(m_written.load(), kRequests);
    EXPECT_LE(m_link->getQueuedBytes(), kMostQueued);
    EXPECT_LT(m_link->getRecvBytes(), kRequests * kRequestSize);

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

// The handler of the stream waits on a gate the test holds shut, so everything read waits for it.
class HeldHandler : public FloodingPeer {
protected:
    void SetUp() override {
        startBoundedLink("ipc-held", [this](const ZqIpclibMsg& request) {
            ASSERT_TRUE(m_release.WaitOpen(std::chrono::hours(1)));
            // One call at a time: the stream hands the next message on only after this one.
            m_handled.push_back(requestNumber(request));
            ++m_handledCount;
        });
    }

    void TearDown() override {
        m_release.Open();
        FloodingPeer::TearDown();
    }

    zv::testing::Gate m_release;
    std::vector<uint64_t> m_handled;
    std::atomic<std::size_t> m_handledCount{0};
};

TEST_F(HeldHandler, StopsReadingPastTheBoundAndHandlesEveryRequestInOrderOnceReleased) {
    startWriting();
    ASSERT_TRUE(Eventually([&] { return m_stalled.load() || m_written.load() == kRequests; }));
    EXPECT_LT(m_written.load(), kRequests);
    // The bound, the last read's header-sized room past it, and a request cut by a read.
    const uint64_t mostRead = kBound + ZqIpclibMsgHeader::WireSize + kRequestSize;
    const uint64_t read = m_link->getRecvBytes();
    EXPECT_LE(read, mostRead);
    EXPECT_LE(m_link->getRecvBacklogBytes(), mostRead);
    // The writer stalled on a socket the link no longer empties.
    m_stalled = false;
    ASSERT_TRUE(Eventually([&] { return m_stalled.load(); }));
    EXPECT_EQ(m_link->getRecvBytes(), read);

    m_release.Open();
    ASSERT_TRUE(Eventually([&] { return m_handledCount.load() == kRequests; }));
    EXPECT_EQ(m_written.load(), kRequests);
    ASSERT_EQ(m_handled.size(), kRequests);
    for (std::size_t i = 0; i < kRequests; ++i) {
        ASSERT_EQ(m_handled[i], i) << "request " << i;
    }
    EXPECT_TRUE(Eventually([&] { return m_link->getRecvBacklogBytes() == 0; }));
    EXPECT_EQ(m_link->getRecvBytes(), kRequests * kRequestSize);
}

}  // namespace
}  // namespace sarvik::ipc

// Two ends of the library over one socket pair: a link and a stream on each side, talking
// through the real framing, closing with Close and CloseAck, and losing their link.
#include <fcntl.h>
#include <sys/socket.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sarvik/lib/ipc/ipclib/ZqIpcTrace.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibLinkUdsPosix.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibMsg.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibStream.h"
#include "sarvik/lib/ipc/ipclib/tests/IpcTestSupport.h"
#include "sarvik/log/Sink.h"

namespace sarvik::ipc {
namespace {

using namespace sarvik::ipc::testing;
using zv::testing::Eventually;

// Both links and both streams are made with this one endpoint id.
const _GUID kEndpoint{0xabcdef01, 0x2345, 0x6789, {9, 8, 7, 6, 5, 4, 3, 2}};

// One side of the pair. The link's closed callback and the receive callback refer into this
// object, so it must stay at its address until the link is Closed.
struct End {
    std::shared_ptr<ZqIpclibLinkUdsPosix> link;
    std::shared_ptr<ZqIpclibStream> stream;
    RecordingReceiver receiver;
    std::atomic<int> closedCalls{0};
};

// SetUp builds and cross-connects both ends but starts neither: a test calls start() on each,
// choosing whether that end closes its stream when it sees the end.
class LinkPair : public ::testing::Test {
protected:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        // The executor comes first because makeEnd hands it to the stream.
        m_executor = makeExecutor();
        makeEnd(m_a, fds[0]);
        makeEnd(m_b, fds[1]);
        // Each stream needs the other's id, which is known only once both ends exist.
        m_a.stream->setPeerProperties(1, m_b.stream->getId(), 0);
        m_b.stream->setPeerProperties(1, m_a.stream->getId(), 0);
    }

    void TearDown() override {
        for (End* end : {&m_a, &m_b}) {
            end->link->shutdown();
            // Callbacks still hold references into m_a and m_b, so the fixture may not be
            // destroyed before both links have reached Closed, even when the test shut them down
            // itself.
            EXPECT_TRUE(Eventually([&] { return end->link->getState() == ZqIpclibLinkState::Closed; }));
        }
    }

    // `onEnd` answers a close from inside the receive callback, as owners do.
    void start(End& end, bool closeOnEnd = true) {
        // The stream is added and given its callback before the link starts, so that nothing can
        // arrive with no one to take it.
        ASSERT_EQ(end.link->addStream(end.stream), ZqIpcStatusCode::Success);
        std::function<void()> onEnd;
        if (closeOnEnd) {
            // The status is dropped because on the end that closed first this is a second close,
            // which may be refused.
            onEnd = [&end] { (void)end.stream->close(std::chrono::milliseconds::max()); };
        }
        ASSERT_EQ(end.stream->accept({}, end.receiver.callback(onEnd)), ZqIpcStatusCode::Success);
        unsigned int posixStatus = 0;
        ASSERT_EQ(end.link->start(m_executor, posixStatus), ZqIpcStatusCode::Success);
    }

    static void send(End& end, const std::string& text, std::atomic<int>* completions = nullptr,
                     ZqIpcStatusCode expected = ZqIpcStatusCode::Success) {
        // send() gets a bare pointer, so the completion callback captures the string and keeps the
        // bytes alive until the library lets the callback go.
        auto owned = std::make_shared<std::string>(text);
        auto sent =
            end.stream->send({}, owned->size(), reinterpret_cast<const uint8_t*>(owned->data()),
                             [owned, completions, expected](ZqIpcStatusCode status, std::shared_ptr<ZqIpclibMsg>) {
                                 EXPECT_EQ(status, expected);
                                 if (completions)
                                     ++*completions;
                             });
        // Checks only that the stream took the message; how the send ended is checked in the
        // callback above, against `expected`.
        ASSERT_TRUE(sent) << fmt::format("{}", sent.error());
    }

    // Compares with 1 rather than "at least 1", so a count that has already gone past 1 does not
    // match.
    static bool closed(End& end) {
        return Eventually([&] { return end.closedCalls.load() == 1; });
    }

    // Takes over `fd`, one end of a socket pair that is already connected, so no listener or
    // connect takes part. The stream is made for the link here but added to it only in start().
    void makeEnd(End& end, int fd) {
        ASSERT_EQ(::fcntl(fd, F_SETFL, O_NONBLOCK), 0);
        end.link = ZqIpclibLinkUdsPosix::makeAccepting(kEndpoint, ZqIpclibLinkFlag::AcceptingSide,
                                                       [&end](ZqIpclibLink&) { ++end.closedCalls; }, nullptr,
                                                       ZqIpclibLinkUdsPosix::DEFAULT_CHANNEL_SIZE, 1, 0, 0, "", {});
        // The link goes through connecting() before it is given its socket, and start() follows
        // only later.
        EXPECT_EQ(end.link->connecting(), ZqIpcStatusCode::Success);
        end.link->setSocket(sarvik::shared_fd(fd));
        end.stream = ZqIpclibStream::makeAccepting(kEndpoint, "pair", {}, 1, 0, m_executor, end.link);
    }

    // Declared before the two ends, so it is destroyed after their links and streams.
    std::shared_ptr<sarvik::task::TaskExecutor> m_executor;
    End m_a;
    End m_b;
};

TEST_F(LinkPair, CarriesMessagesBothWaysInOrder) {
    start(m_a);
    start(m_b);
    constexpr int kCount = 2000;
    std::atomic<int> completions{0};
    // One end sends from its own thread while the test's thread sends from the other, so the two
    // directions overlap on the links.
    std::thread fromA([&] {
        for (int i = 0; i < kCount; ++i)
            send(m_a, "a" + std::to_string(i), &completions);
    });
    for (int i = 0; i < kCount; ++i)
        send(m_b, "b" + std::to_string(i), &completions);
    fromA.join();
    ASSERT_TRUE(m_a.receiver.waitForMessages(kCount));
    ASSERT_TRUE(m_b.receiver.waitForMessages(kCount));
    const auto atA = m_a.receiver.messages();
    const auto atB = m_b.receiver.messages();
    for (int i = 0; i < kCount; ++i) {
        // Message i must sit at index i: atA[5] has to be "b5" and atB[5] "a5", which also rules
        // out losses and duplicates before it.
        ASSERT_EQ(atA[i], "b" + std::to_string(i));
        ASSERT_EQ(atB[i], "a" + std::to_string(i));
    }
    // Both directions share the counter, so it has to reach 2 * 2000 = 4000. A message may reach
    // the peer before its sender's completion has run, hence the wait.
    EXPECT_TRUE(Eventually([&] { return completions.load() == 2 * kCount; }));
    // Read once without waiting, so the count has to go down no later than the completion runs.
    EXPECT_EQ(m_a.stream->getOutstandingSends(), 0u);
}

TEST_F(LinkPair, GracefulCloseDeliversTheEndOnceAfterAllData) {
    start(m_a);
    start(m_b);
    for (int i = 0; i < 50; ++i)
        send(m_a, "data" + std::to_string(i));
    ASSERT_EQ(m_a.stream->close(std::chrono::milliseconds::max()), ZqIpcStatusCode::Success);
    // The first close is still waiting for the peer, so a second one is refused with InvalidState;
    // the same call at the end of the test, on a closed stream, gives Success.
    EXPECT_EQ(m_a.stream->close(std::chrono::milliseconds::max()), ZqIpcStatusCode::InvalidState);

    // b's end comes from a's close; b then closes in its callback, and that answer brings a its
    // own end.
    ASSERT_TRUE(m_b.receiver.waitForEnd());
    ASSERT_TRUE(m_a.receiver.waitForEnd());
    // No wait for the messages is needed: the end comes after all data, so the 50 must be there by
    // now.
    EXPECT_EQ(m_b.receiver.messages().size(), 50u);
    EXPECT_FALSE(m_b.receiver.dataAfterEnd());
    EXPECT_EQ(m_a.receiver.endCount(), 1);
    EXPECT_EQ(m_b.receiver.endCount(), 1);
    EXPECT_EQ(m_a.stream->getState(), ZqIpclibStreamState::StreamStateClosed);
    EXPECT_EQ(m_b.stream->getState(), ZqIpclibStreamState::StreamStateClosed);
    // Streams gone, both links close; the one that stopped on its own tells the other.
    EXPECT_TRUE(closed(m_a));
    EXPECT_TRUE(closed(m_b));
    EXPECT_EQ(m_a.stream->close(std::chrono::milliseconds::max()), ZqIpcStatusCode::Success);
}

TEST_F(LinkPair, BothSidesClosingAtOnceCompleteWithoutCloseAck) {
    // Neither callback closes, so the two calls below are the only closes. They are made back to
    // back, without waiting for either end to hear from the other.
    start(m_a, false);
    start(m_b, false);
    ASSERT_EQ(m_a.stream->close(std::chrono::milliseconds::max()), ZqIpcStatusCode::Success);
    ASSERT_EQ(m_b.stream->close(std::chrono::milliseconds::max()), ZqIpcStatusCode::Success);
    ASSERT_TRUE(m_a.receiver.waitForEnd());
    ASSERT_TRUE(m_b.receiver.waitForEnd());
    EXPECT_TRUE(closed(m_a));
    EXPECT_TRUE(closed(m_b));
}

TEST_F(LinkPair, PeerThatDoesNotCloseInItsCallbackStillAnswersTheClose) {
    start(m_a);
    start(m_b, false);  // b's callback sees the end of stream but does not call close
    ASSERT_EQ(m_a.stream->close(std::chrono::milliseconds::max()), ZqIpcStatusCode::Success);
    ASSERT_TRUE(m_b.receiver.waitForEnd());
    // b never calls close, so the answer that a's close waits for has to come from b's stream
    // itself.
    ASSERT_TRUE(m_a.receiver.waitForEnd());
    EXPECT_TRUE(closed(m_a));
    EXPECT_TRUE(closed(m_b));
}

TEST_F(LinkPair, LinkLossEndsTheStreamAfterQueuedData) {
    start(m_a);
    start(m_b);
    for (int i = 0; i < 10; ++i)
        send(m_b, "before" + std::to_string(i));
    // All ten must have arrived before the shutdown, so that the link's loss cannot cut off any
    // still on their way.
    ASSERT_TRUE(m_a.receiver.waitForMessages(10));
    // The link goes down without a close of b's stream, so a's stream has to make its end from the
    // loss alone.
    m_b.link->shutdown();
    ASSERT_TRUE(m_a.receiver.waitForEnd());
    EXPECT_EQ(m_a.receiver.endCount(), 1);
    EXPECT_TRUE(closed(m_a));
    EXPECT_TRUE(closed(m_b));
    // A refused send reports through its return value only; its completion must not run, which
    // FAIL() checks.
    auto refused = m_a.stream->send({}, 1, reinterpret_cast<const uint8_t*>("x"),
                                    [](ZqIpcStatusCode, std::shared_ptr<ZqIpclibMsg>) { FAIL(); });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), ZqIpcStatusCode::InvalidState);
}

TEST_F(LinkPair, SendRefusesBadArguments) {
    start(m_a);
    start(m_b);
    const uint8_t byte = 1;
    const auto ignore = [](ZqIpcStatusCode, std::shared_ptr<ZqIpclibMsg>) {};
    // Each call spoils one argument and keeps the others valid: a zero size, a null buffer, the
    // Data flag set by the caller, and an empty callback.
    EXPECT_EQ(m_a.stream->send({}, 0, &byte, ignore).error(), ZqIpcStatusCode::InvalidParam);
    EXPECT_EQ(m_a.stream->send({}, 1, nullptr, ignore).error(), ZqIpcStatusCode::InvalidParam);
    EXPECT_EQ(m_a.stream->send(ZqIpclibMsgFlag::Data, 1, &byte, ignore).error(), ZqIpcStatusCode::InvalidParam);
    EXPECT_EQ(m_a.stream->send({}, 1, &byte, nullptr).error(), ZqIpcStatusCode::InvalidParam);
    // A refused send must not be counted as outstanding.
    EXPECT_EQ(m_a.stream->getOutstandingSends(), 0u);
}

// Counts records and ignores their content. The count is atomic because the threads of both ends
// cause records while the test runs.
class CountingSink : public sarvik::log::Sink {
public:
    CountingSink() : Sink("counting") {}
    void Log(const sarvik::log::Message&) override { ++records; }
    std::atomic<int> records{0};
};

// Every record at trace level while both sides send and while one side goes down under a
// sender: each record reads the state of its link or stream as of that moment, never while
// another thread changes it.
TEST_F(LinkPair, TracesEveryRecordWhileBothSidesTalkAndOneGoesDown) {
    auto sink = std::make_shared<CountingSink>();
    ZqIpcTrace& trace = *ZqIpcTrace::get();
    // Sink and level are set before the links start, so that their start is traced too.
    EXPECT_EQ(trace.addSink(sink), ZqIpcStatusCode::Success);
    EXPECT_EQ(trace.setLevel(sarvik::log::Level::Trace), ZqIpcStatusCode::Success);
    start(m_a);
    start(m_b);
    constexpr int kCount = 200;
    std::thread fromA([&] {
        for (int i = 0; i < kCount; ++i)
            send(m_a, "a" + std::to_string(i));
    });
    for (int i = 0; i < kCount; ++i)
        send(m_b, "b" + std::to_string(i));
    fromA.join();
    ASSERT_TRUE(m_a.receiver.waitForMessages(kCount));
    ASSERT_TRUE(m_b.receiver.waitForMessages(kCount));

    // a keeps sending until its stream refuses, while b's link goes down under it.
    std::atomic<bool> refused{false};
    std::thread talker([&] {
        // One buffer serves every send, and each callback holds a share of it. The status is not
        // checked, since sends caught by the shutdown may fail.
        const auto text = std::make_shared<std::string>("more");
        while (!refused) {
            auto sent = m_a.stream->send({}, text->size(), reinterpret_cast<const uint8_t*>(text->data()),
                                         [text](ZqIpcStatusCode, std::shared_ptr<ZqIpclibMsg>) {});
            refused = !sent;
        }
    });
    // 200 messages came from the first part, so waiting for 220 proves that 20 of the talker's
    // have arrived and it is in full flow when the link goes down.
    ASSERT_TRUE(m_b.receiver.waitForMessages(kCount + 20));
    m_b.link->shutdown();
    // Returns only once a's stream refuses a send, which the shutdown of b's link has to bring
    // about.
    talker.join();
    EXPECT_TRUE(m_a.receiver.waitForEnd());
    EXPECT_TRUE(m_b.receiver.waitForEnd());
    EXPECT_TRUE(closed(m_a));
    EXPECT_TRUE(closed(m_b));
    // The trace object outlives this test, so the sink is taken off and the level set back to Info
    // for whatever runs next.
    trace.clearSinks();
    EXPECT_EQ(trace.setLevel(sarvik::log::Level::Info), ZqIpcStatusCode::Success);
    EXPECT_GT(sink->records.load(), 0);
}

// The owner reaches the stream from every message it receives, the end of the stream too.
TEST_F(LinkPair, ReceivedMessagesCarryTheirStream) {
    std::mutex mutex;
    std::vector<std::shared_ptr<ZqIpclibStream>> carried;
    // b is set up by hand, in the same order as in start(), because its callback has to look into
    // each message.
    ASSERT_EQ(m_b.link->addStream(m_b.stream), ZqIpcStatusCode::Success);
    ASSERT_EQ(m_b.stream->accept({},
                                 [&](ZqIpcStatusCode status, std::shared_ptr<ZqIpclibMsg> msg) {
                                     {
                                         // The stream is stored before the receiver is told, and
                                         // before `msg` is moved away, so once waitForEnd returns
                                         // its entry is already in the list. The lock is released
                                         // before the receiver runs.
                                         std::lock_guard lock(mutex);
                                         carried.push_back(msg->getStream());
                                     }
                                     m_b.receiver.callback()(status, std::move(msg));
                                 }),
              ZqIpcStatusCode::Success);
    unsigned int posixStatus = 0;
    ASSERT_EQ(m_b.link->start(m_executor, posixStatus), ZqIpcStatusCode::Success);
    start(m_a);
    send(m_a, "first");
    send(m_a, "second");
    ASSERT_TRUE(m_b.receiver.waitForMessages(2));
    m_a.link->shutdown();
    ASSERT_TRUE(m_b.receiver.waitForEnd());
    std::lock_guard lock(mutex);
    // Two data messages and the end that the link's loss produced make three.
    ASSERT_EQ(carried.size(), 3u);
    for (const auto& stream : carried) {
        EXPECT_EQ(stream, m_b.stream);
    }
}

TEST(LinkIds, CarryTheirTagAndCountUp) {
    const uint64_t first = ZqIpclibLink::getNextLinkId();
    const uint64_t second = ZqIpclibLink::getNextLinkId();
    // The shift leaves the top 8 bits of the 64, where the tag sits: 0x4C00000000000005 >> 56 is
    // 0x4C.
    EXPECT_EQ(first >> 56, 0x4Cu);
    // Only the low 32 bits are compared as the counter. They differ by exactly one as long as
    // nothing else takes a link id between the two calls.
    EXPECT_EQ(second & 0xFFFFFFFFu, (first & 0xFFFFFFFFu) + 1);
    EXPECT_EQ(ZqIpclibStream::getNextStreamId() >> 56, 0x53u);
}

}  // namespace
}  // namespace sarvik::ipc

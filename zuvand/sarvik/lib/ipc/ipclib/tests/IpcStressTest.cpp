// Two processes exchanging messages of mixed sizes, with idle gaps, while other processes keep
// every core busy: every message arrives once, in order and intact, on both sides.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sarvik/lib/ipc/ipclib/ZqIpclib.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibMsg.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibStream.h"
#include "sarvik/lib/ipc/ipclib/tests/IpcTestPeer.h"
#include "sarvik/lib/ipc/ipclib/tests/IpcTestSupport.h"
#include "sarvik/lib/ipc/ipclib/tests/PeerProcess.h"
#include "testing/ChildProcess.h"

namespace sarvik::ipc {
namespace {

using namespace sarvik::ipc::testing;

constexpr uint32_t kStreams = 2;
constexpr uint32_t kMessagesPerStream = 800;
// Data messages a sender lets the link hold before it waits for their completions.
constexpr uint32_t kInFlight = 32;

// Checks the echoes of one stream as they arrive: each must be the next stress message.
class EchoCheck {
public:
    // The tag selects which stream's messages are expected, so it must match the number in the
    // stream's name, from which the peer works out its own tag.
    explicit EchoCheck(uint32_t tag) : m_tag(tag) {}

    // The callback keeps a pointer to this object, so the object must stay at its address for as
    // long as the library can still deliver messages.
    RecordingReceiver::Callback callback() {
        return [this](ZqIpcStatusCode, std::shared_ptr<ZqIpclibMsg> msg) {
            std::lock_guard lock(m_mutex);
            if (msg->getSize() == 0) {
                ++m_ends;
            } else {
                // The number of messages received so far is the sequence number expected next. If
                // message 5 were lost, message 6 would be compared with the expected message 5,
                // fail, and set m_firstBad to 5. Only the first mismatch is kept, since one loss
                // shifts everything after it. Data that follows the end of the stream counts as
                // bad too.
                if (m_firstBad < 0 &&
                    (m_ends != 0 || !isStressMessage(m_tag, m_received, msg->getBuffer(), msg->getSize()))) {
                    m_firstBad = m_received;
                }
                // Bad messages are counted as well, so a wrong total and a wrong content show up
                // separately.
                ++m_received;
            }
            m_changed.notify_all();
        };
    }

    bool waitForEnd() {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 4 * kWait, [&] { return m_ends != 0; });
    }
    uint32_t received() const {
        std::lock_guard lock(m_mutex);
        return m_received;
    }
    int64_t firstBad() const {
        std::lock_guard lock(m_mutex);
        return m_firstBad;
    }
    int ends() const {
        std::lock_guard lock(m_mutex);
        return m_ends;
    }

private:
    const uint32_t m_tag;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    uint32_t m_received = 0;
    int64_t m_firstBad = -1;
    int m_ends = 0;
};

// Processes that keep every core busy while they live.
class BusyCores {
public:
    BusyCores() {
        // hardware_concurrency may return 0 when the number is unknown; one process is then
        // started.
        const unsigned count = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < count; ++i) {
            m_children.push_back(zv::testing::ChildProcess::Fork([] {
                // The volatile writes keep the endless loop as real work that the compiler may not
                // remove.
                volatile uint64_t spins = 0;
                for (;;) {
                    spins = spins + 1;
                }
            }));
        }
    }
    bool allRunning() const {
        for (const auto& child : m_children) {
            if (!child) {
                return false;
            }
        }
        return true;
    }

private:
    std::vector<std::unique_ptr<zv::testing::ChildProcess>> m_children;
};

// Sends the stress messages of one stream with random idle gaps, counting their completions.
void sendAll(const std::shared_ptr<ZqIpclibStream>& stream, uint32_t tag, std::atomic<uint32_t>& completed,
             std::atomic<uint32_t>& failed, uint32_t seed) {
    std::mt19937 random(seed);
    // A gap comes before about one message in 40, so roughly 20 times in the 800 messages of a
    // stream, for 1 to 15 ms each.
    std::uniform_int_distribution<int> gapChance(0, 39);
    std::uniform_int_distribution<int> gapMilliseconds(1, 15);
    for (uint32_t seq = 0; seq < kMessagesPerStream; ++seq) {
        if (gapChance(random) == 0) {
            // The link goes idle: the next send starts from an idle link again.
            std::this_thread::sleep_for(std::chrono::milliseconds(gapMilliseconds(random)));
        }
        // send gets a bare pointer, so the completion callback captures the shared buffer and
        // keeps it alive after this pass of the loop has ended.
        auto bytes = std::make_shared<std::vector<uint8_t>>(stressMessage(tag, seq));
        auto sent = stream->send({}, static_cast<uint32_t>(bytes->size()), bytes->data(),
                                 [bytes, &completed, &failed](ZqIpcStatusCode status, std::shared_ptr<ZqIpclibMsg>) {
                                     ++(status == ZqIpcStatusCode::Success ? completed : failed);
                                 });
        // A refused send ends this stream early. The expected total of echoes is then never
        // reached, and the test fails at its wait for them.
        if (!sent) {
            ++failed;
            return;
        }
        stream->waitForSentMsgCompletion(kInFlight, std::chrono::milliseconds(4 * kWait));
    }
}

TEST(IpcStress, MixedSizesWithIdleGapsOnBusyCoresArriveOnceInOrderAndIntact) {
    // The load is forked before the library is created, so the children carry none of its state.
    BusyCores load;
    ASSERT_TRUE(load.allRunning());
    SocketRootFolder folder;
    PeerProcess peer("serve-check", folder.socketRoot());
    // The peer prints "ready" only once its listener accepts, so connecting earlier could find no
    // endpoint.
    ASSERT_EQ(peer.readLine(), "ready");

    auto lib = ZqIpclib::makeZqIpclib(folder.options());
    ASSERT_EQ(lib->init({}), ZqIpcStatusCode::Success);
    // A list never moves its elements. EchoCheck holds a mutex and cannot be moved, and the
    // callbacks keep its address.
    std::list<EchoCheck> checks;
    // Stops the library before the checks its callbacks use go, also when an assertion ends the test.
    const std::unique_ptr<ZqIpclib, void (*)(ZqIpclib*)> stopAtEnd(lib.get(),
                                                                   [](ZqIpclib* library) { (void)library->uninit(); });
    std::vector<std::shared_ptr<ZqIpclibStream>> streams;
    for (uint32_t tag = 0; tag < kStreams; ++tag) {
        auto& check = checks.emplace_back(tag);
        // The peer reads the tag from the part of the name after the dash and repeats the whole
        // name in its "checked" line.
        auto stream = lib->connect(kPeerEndpoint, "stress-" + std::to_string(tag),
                                   sarvik::Flags<ZqIpclibStreamFlag>(0x21), check.callback(), 0, nullptr);
        ASSERT_TRUE(stream) << fmt::format("{}", stream.error());
        ASSERT_EQ((*stream)->completeConnect(), ZqIpcStatusCode::Success);
        streams.push_back(*stream);
    }
    EXPECT_EQ(lib->getLinkCount(), 1u);  // both streams share the endpoint's link

    const uint32_t seed = std::random_device()();
    // A failure prints the seed, which reproduces the lengths and places of the gaps; stream 1
    // uses seed + 1.
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::atomic<uint32_t> completed{0};
    std::atomic<uint32_t> failed{0};
    std::vector<std::thread> senders;
    for (uint32_t tag = 0; tag < kStreams; ++tag) {
        // The tag is captured by value because the loop changes it while the threads run.
        senders.emplace_back([&, tag] { sendAll(streams[tag], tag, completed, failed, seed + tag); });
    }
    for (auto& sender : senders) {
        sender.join();
    }
    // All 1600 echoes must be back before the streams are closed. The comparison is "at least", so
    // a duplicate does not stall the wait; the exact counts below catch it.
    ASSERT_TRUE(zv::testing::Eventually(
        [&] {
            uint32_t echoed = 0;
            for (const auto& check : checks) {
                echoed += check.received();
            }
            return echoed >= kStreams * kMessagesPerStream;
        },
        4 * kWait));

    for (const auto& stream : streams) {
        // Closing makes the peer see the end of the stream: it prints its "checked" line and
        // closes its side, which brings the end message that waitForEnd waits for.
        ASSERT_EQ(stream->close(std::chrono::milliseconds::max()), ZqIpcStatusCode::Success);
    }
    std::vector<std::string> peerCounts;
    for (uint32_t tag = 0; tag < kStreams; ++tag) {
        peerCounts.push_back(peer.waitForLine("checked ", 4 * kWait));
    }
    uint32_t tag = 0;
    for (auto& check : checks) {
        EXPECT_TRUE(check.waitForEnd()) << "stream " << tag;
        EXPECT_EQ(check.received(), kMessagesPerStream) << "stream " << tag;
        EXPECT_EQ(check.firstBad(), -1) << "stream " << tag;
        EXPECT_EQ(check.ends(), 1) << "stream " << tag;
        ++tag;
    }
    // The streams may end in either order at the peer, so its lines are sorted to line up with the
    // tags.
    std::sort(peerCounts.begin(), peerCounts.end());
    for (uint32_t peerTag = 0; peerTag < kStreams; ++peerTag) {
        // For stream 0 the line is "checked stress-0 800 -1": 800 messages received and no bad
        // one.
        EXPECT_EQ(peerCounts[peerTag], fmt::format("checked stress-{} {} -1", peerTag, kMessagesPerStream));
    }
    EXPECT_EQ(completed.load(), kStreams * kMessagesPerStream);
    EXPECT_EQ(failed.load(), 0u);
    (void)lib->uninit();
}

}  // namespace
}  // namespace sarvik::ipc

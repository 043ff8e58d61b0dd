// The protocol on one end of a real IPC stream; the other end is a plain IPC stream through which
// the tests send and read exact bytes. Both ends live in this process, with their endpoint socket
// in a temporary folder.
#include "src/lib/tlmProtocol/TlmProtocol.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "sarvik/lib/ipc/ipclib/ZqIpclib.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibListener.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibMsg.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibStream.h"
#include "src/lib/tlmProtocol/TlmProtLogger.h"
#include "src/lib/utils/GuidUtils.h"
#include "src/lib/utils/WeakCall.h"
#include "src/lib/utils/testing/LogCapture.h"
#include "testing/ChildProcess.h"
#include "testing/Eventually.h"
#include "testing/TempFolder.h"

namespace telemetry {
namespace {

using namespace std::chrono_literals;
using sarvik::ipc::ZqIpclibMsg;
using sarvik::ipc::ZqIpclibStream;
using sarvik::log::Level;

std::string Bytes(std::initializer_list<int> values) {
    std::string bytes;
    for (const int value : values) {
        bytes.push_back(static_cast<char>(value));
    }
    return bytes;
}

// Waits for what arrives at one end: raw messages, requests and the end of the stream.
class Inbox {
public:
    void Put(std::string message) {
        std::lock_guard lock(m_mutex);
        m_items.push_back(std::move(message));
        ++m_count;
        m_changed.notify_all();
    }
    std::optional<std::string> Take(std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(m_mutex);
        if (!m_changed.wait_for(lock, timeout, [&] { return !m_items.empty(); })) {
            return std::nullopt;
        }
        auto item = std::move(m_items.front());
        m_items.pop_front();
        return item;
    }
    // Waits until `count` items have arrived in all, keeping only the last.
    std::optional<std::string> LastOf(uint64_t count, std::chrono::milliseconds timeout = 30s) {
        std::unique_lock lock(m_mutex);
        if (!m_changed.wait_for(lock, timeout, [&] { return m_count >= count; })) {
            return std::nullopt;
        }
        auto last = m_items.back();
        m_items.clear();
        return last;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::string> m_items;
    uint64_t m_count = 0;
};

class TlmProtocolTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "endpoint sockets need a root-owned sticky folder";
        }
        chmod(m_folder.path().c_str(), 01777);
        sarvik::ipc::ZqIpclibEndpointOptions options;
        options.socketRoot = m_folder.path().string() + "/zlt-ipclib-";
        m_serverLib = sarvik::ipc::ZqIpclib::makeZqIpclib(options);
        m_clientLib = sarvik::ipc::ZqIpclib::makeZqIpclib(options);
        ASSERT_EQ(m_serverLib->init(sarvik::Flags<sarvik::ipc::ZqIpclibFlag>(2)), ZqIpcStatusCode::Success);
        ASSERT_EQ(m_clientLib->init(sarvik::Flags<sarvik::ipc::ZqIpclibFlag>(2)), ZqIpcStatusCode::Success);

        auto listener = m_serverLib->listen(
            m_endpoint, sarvik::Flags<sarvik::ipc::ZqIpclibListenerFlag>(0x20),
            [this](std::shared_ptr<ZqIpclibStream> stream) {
                (void)stream->accept(sarvik::Flags<sarvik::ipc::ZqIpclibStreamFlag>(),
                                     [this](ZqIpcStatusCode, std::shared_ptr<ZqIpclibMsg> message) { OnRaw(message); });
                std::lock_guard lock(m_mutex);
                m_raw = stream;
                m_accepted.notify_all();
            },
            nullptr);
        ASSERT_TRUE(listener);
        m_listener = *listener;
        ASSERT_EQ(m_listener->accepting(), ZqIpcStatusCode::Success);
    }

    void TearDown() override {
        m_protocol.reset();
        if (m_clientLib) {
            EXPECT_EQ(m_clientLib->uninit(), ZqIpcStatusCode::Success);
        }
        if (m_serverLib) {
            EXPECT_EQ(m_serverLib->uninit(), ZqIpcStatusCode::Success);
        }
    }

    // A protocol on a new connected stream; with `callbacks` false it has none.
    void Connect(bool callbacks = true) {
        TlmProtocol::RequestCallback onRequest;
        TlmProtocol::CloseCallback onClose;
        if (callbacks) {
            onRequest = [this](TlmProtocol::Stream, TlmProtocol::IpcMsg, TlmOpCode opCode, const uint8_t* payload,
                               uint32_t length, uint32_t id) {
                m_requests.Put(
                    fmt::format("{} {} {}", opCode, id, std::string(reinterpret_cast<const char*>(payload), length)));
            };
            onClose = [this](TlmProtocol::Stream stream) {
                m_requests.Put(stream == m_stream ? "closed: own stream" : "closed: other stream");
            };
        }
        m_protocol = std::make_shared<TlmProtocol>(nullptr, onRequest, onClose, nullptr);
        auto stream = m_clientLib->connect(
            m_endpoint, "internal#test#ID", sarvik::Flags<sarvik::ipc::ZqIpclibStreamFlag>(0x21),
            WeakCall(std::weak_ptr<TlmProtocol>(m_protocol), &TlmProtocol::ReceiveMessage), 0, nullptr);
        ASSERT_TRUE(stream);
        m_stream = *stream;
        m_protocol->SetStream(m_stream);
        ASSERT_EQ(m_stream->completeConnect(), ZqIpcStatusCode::Success);
        std::unique_lock lock(m_mutex);
        ASSERT_TRUE(m_accepted.wait_for(lock, 5s, [&] { return m_raw != nullptr; }));
    }

    void OnRaw(const std::shared_ptr<ZqIpclibMsg>& message) {
        m_received.Put(std::string(reinterpret_cast<const char*>(message->getBuffer()), message->getSize()));
    }

    // Sends exact bytes from the plain end.
    void SendRaw(const std::string& bytes) {
        auto* copy = static_cast<uint8_t*>(std::malloc(bytes.size()));
        std::memcpy(copy, bytes.data(), bytes.size());
        std::shared_ptr<ZqIpclibStream> raw;
        {
            std::lock_guard lock(m_mutex);
            raw = m_raw;
        }
        const auto sent = raw->send(sarvik::Flags<sarvik::ipc::ZqIpclibMsgFlag>(), static_cast<uint32_t>(bytes.size()),
                                    copy, [](ZqIpcStatusCode, std::shared_ptr<ZqIpclibMsg> message) {
                                        std::free(const_cast<uint8_t*>(message->getBuffer()));
                                    });
        if (!sent) {
            std::free(copy);
        }
        ASSERT_TRUE(sent);
    }

    std::shared_ptr<ZqIpclibStream> Raw() {
        std::lock_guard lock(m_mutex);
        return m_raw;
    }

    // The protocol closes its stream at the end, just after its close callback (if any) returns;
    // the stream tells no one, so its state is watched up to a deadline.
    bool WaitStreamClosed(std::chrono::milliseconds timeout = 5s) const {
        return zv::testing::Eventually(
            [&] { return m_stream->getState() == sarvik::ipc::ZqIpclibStreamState::StreamStateClosed; }, timeout);
    }

    zv::testing::TempFolder m_folder;
    const _GUID m_endpoint = guidutils::NewGuid();
    std::shared_ptr<sarvik::ipc::ZqIpclib> m_serverLib;
    std::shared_ptr<sarvik::ipc::ZqIpclib> m_clientLib;
    std::shared_ptr<sarvik::ipc::ZqIpclibListener> m_listener;
    std::mutex m_mutex;
    std::condition_variable m_accepted;
    std::shared_ptr<ZqIpclibStream> m_raw;
    std::shared_ptr<ZqIpclibStream> m_stream;
    std::shared_ptr<TlmProtocol> m_protocol;
    Inbox m_received;
    Inbox m_requests;
};

TEST_F(TlmProtocolTest, TheFirstRequestCarriesIdZeroInAVersionTwoHeader) {
    Connect();
    const auto id =
        m_protocol->SendMessageRequest(TlmOpCode::TlmToMonitorMessage, reinterpret_cast<const uint8_t*>("abc"), 3);
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, 0u);
    EXPECT_EQ(m_received.Take(), Bytes({0x12, 0, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0}) + "abc");
    EXPECT_EQ(m_protocol->SendMessageResponse(TlmOpCode::TlmHandShakeRsp, nullptr, 0, 0x01020304), TlmStatus::Success);
    EXPECT_EQ(m_received.Take(), Bytes({0x02, 0, 2, 0, 4, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(TlmProtocolTest, PassesRequestsToItsOwner) {
    Connect();
    SendRaw(Bytes({0x12, 0, 20, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0}) + "hi");
    EXPECT_EQ(m_requests.Take(), "TlmToMonitorMessage 9 hi");
}

TEST_F(TlmProtocolTest, SpeaksVersionOneOnceItHasHeardIt) {
    Connect();
    SendRaw(Bytes({0x11, 0, 20, 0, 5, 0, 0, 0}));
    ASSERT_EQ(m_requests.Take(), "TlmToMonitorMessage 5 ");
    ASSERT_TRUE(
        m_protocol->SendMessageRequest(TlmOpCode::TlmToServiceMessage, reinterpret_cast<const uint8_t*>("x"), 1));
    EXPECT_EQ(m_received.Take(), Bytes({0x11, 0, 19, 0, 0, 0, 1, 0}) + "x");

    // Ids keep their low 16 bits: request number 65537 carries 0 again.
    for (int i = 1; i < 65536; ++i) {
        ASSERT_TRUE(m_protocol->SendMessageRequest(TlmOpCode::TlmToServiceMessage, nullptr, 0));
    }
    const auto id = m_protocol->SendMessageRequest(TlmOpCode::TlmToServiceMessage, nullptr, 0);
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, 0u);
    EXPECT_EQ(m_received.LastOf(65537), Bytes({0x11, 0, 19, 0, 0, 0, 0, 0}));
}

TEST_F(TlmProtocolTest, KeepsAResponseUntilSomeoneWaitsForIt) {
    Connect();
    testing::LogCapture log(TlmProtLogger());
    EXPECT_EQ(m_protocol->WaitResponse(9, 0ms).error(), TlmStatus::Timeout);
    EXPECT_TRUE(log.Contains(Level::Info, "Fail to receive the response, status:Timeout, linkId 9"));

    // Messages arrive in order: once the request is in, so is the response before it.
    SendRaw(Bytes({0x02, 0, 2, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0}) + "{}");
    SendRaw(Bytes({0x12, 0, 20, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_TRUE(m_requests.Take());
    const auto response = m_protocol->WaitResponse(9, 0ms);
    ASSERT_TRUE(response);
    EXPECT_EQ((*response)->opCode, TlmOpCode::TlmHandShakeRsp);
    EXPECT_EQ((*response)->id, 9u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>((*response)->payload), (*response)->payloadLength), "{}");
    EXPECT_EQ(m_protocol->WaitResponse(9, 0ms).error(), TlmStatus::Timeout) << "taken once";
}

TEST_F(TlmProtocolTest, AWaitEndsWhenTheResponseArrives) {
    Connect();
    std::thread answer([&] { SendRaw(Bytes({0x02, 0, 2, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})); });
    const auto response = m_protocol->WaitResponse(3, 5s);
    answer.join();
    ASSERT_TRUE(response);
    EXPECT_EQ((*response)->payloadLength, 0u);
}

// No response can come once the stream has ended: a wait in progress ends then, and a later one
// at once, while a response that came before the end is still there to take.
TEST_F(TlmProtocolTest, AWaitEndsWithTheStream) {
    Connect();
    SendRaw(Bytes({0x02, 0, 2, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    SendRaw(Bytes({0x12, 0, 20, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_TRUE(m_requests.Take());  // in order: the response to 4 is in
    testing::LogCapture log(TlmProtLogger());
    const auto begin = std::chrono::steady_clock::now();
    // Whether the end comes before the wait begins or while it runs, the wait ends with it.
    std::thread end([&] { (void)Raw()->close(std::chrono::milliseconds::max()); });
    EXPECT_EQ(m_protocol->WaitResponse(3, 30s).error(), TlmStatus::Disconnected);
    end.join();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 15s);
    EXPECT_TRUE(log.Contains(Level::Info, "Fail to receive the response, status:Disconnected, linkId 3"));
    EXPECT_EQ(m_protocol->WaitResponse(5, 30s).error(), TlmStatus::Disconnected);
    EXPECT_TRUE(m_protocol->WaitResponse(4, 0ms)) << "the response that came before the end";
}

TEST_F(TlmProtocolTest, DropsMessagesItCannotDecodeAndStaysOpen) {
    Connect();
    testing::LogCapture log(TlmProtLogger());
    SendRaw(Bytes({0x13, 0, 20, 0, 0, 0, 0, 0}));
    SendRaw(Bytes({0x12, 0, 20, 0, 0, 0, 0, 0}));
    SendRaw(Bytes({0x12, 0, 20, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(m_requests.Take(), "TlmToMonitorMessage 7 ");
    EXPECT_TRUE(log.Contains(Level::Error, "Received a message, but decoding failed, status:InvalidVersion"));
    EXPECT_TRUE(log.Contains(Level::Error, "Received a message, but decoding failed, status:InvalidLength"));
    ASSERT_TRUE(m_protocol->SendMessageRequest(TlmOpCode::TlmToServiceMessage, nullptr, 0));
    EXPECT_EQ(m_received.Take()->size(), 20u) << "still version 2";
}

TEST_F(TlmProtocolTest, ReportsTheEndOfItsStream) {
    Connect();
    (void)Raw()->close(std::chrono::milliseconds::max());
    EXPECT_EQ(m_requests.Take(), "closed: own stream");
    ASSERT_TRUE(WaitStreamClosed());
    testing::LogCapture log(TlmProtLogger());
    EXPECT_EQ(m_protocol->SendMessageRequest(TlmOpCode::TlmToServiceMessage, nullptr, 0).error(),
              TlmStatus::Unexpected);
    EXPECT_TRUE(log.Contains(Level::Warn, "Fail to write to ipclib"));
}

TEST_F(TlmProtocolTest, ClosesItsStreamAtTheEndEvenWithoutACloseCallback) {
    Connect(/*callbacks=*/false);
    SendRaw(Bytes({0x12, 0, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    (void)Raw()->close(std::chrono::milliseconds::max());
    EXPECT_TRUE(WaitStreamClosed());
}

class DiscardingSink final : public sarvik::log::Sink {
public:
    DiscardingSink() : Sink("discarding") {}
    void Log(const sarvik::log::Message&) override {}
};

// A child exits while a thread of it logs; it must end with status 0.
void ExitWhileAThreadLogs() {
    auto child = zv::testing::ChildProcess::Fork([] {
        // Only the static holds the logger; the records are formatted and handed to a sink.
        TlmProtLogger()->AddSink(std::make_shared<DiscardingSink>());
        const std::weak_ptr<sarvik::log::Logger> logger = TlmProtLogger();
        std::atomic<bool> logging{false};
        std::thread([logger, &logging] {
            for (;;) {
                const auto held = logger.lock();
                if (!held) {
                    ::_exit(3);
                }
                held->Info(sarvik::SourceLocation::Current(), "still logging");
                logging = true;
            }
        }).detach();
        while (!logging) {
            std::this_thread::yield();
        }
        std::exit(0);
    });
    ASSERT_TRUE(child);
    EXPECT_EQ(child->WaitForExit(10s), 0) << child->Errors();
}

// IPC threads may still log while the process exits: the exit handlers leave the protocol's
// logger alone. A thread sees a destroyed logger only if it looks in the moment between the
// destruction and the end of the process, so the exit is tried a few times.
TEST(TlmProtLoggerTest, OutlivesTheExitHandlers) {
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        ExitWhileAThreadLogs();
    }
}

}  // namespace
}  // namespace telemetry

// The library object: its states, the flag checks of listen and connect, and the trace loggers.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "sarvik/lib/ipc/ipclib/ZqIpcTrace.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclib.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibListener.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibStream.h"
#include "sarvik/lib/ipc/ipclib/tests/IpcTestSupport.h"
#include "sarvik/log/Sink.h"
#include "testing/ChildProcess.h"

namespace sarvik::ipc {
namespace {

using namespace sarvik::ipc::testing;

// Exercises a ZqIpclib object with no peer at the other end. The Library cases step it through
// Init, Started and back by init and uninit, and read the refusals of listen and connect from the
// status they return. The Trace cases share one process-wide ZqIpcTrace, so a sink or level set
// there outlasts the library object unless it is taken back. The exit case forks a child for that
// reason among others: its loggers, its detached thread and its exit stay out of the test process.
const _GUID kEndpoint{0x0badf00d, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};

// The count is atomic because Log runs on whichever thread traces, while a test may read it from
// another.
class CountingSink : public sarvik::log::Sink {
public:
    CountingSink() : Sink("counting") {}
    void Log(const sarvik::log::Message&) override { ++records; }
    std::atomic<int> records{0};
};

// Stands in where connect needs a callback but the attempt is expected to fail, so no message
// matters.
void ignoreMessage(ZqIpcStatusCode, std::shared_ptr<ZqIpclibMsg>) {}

TEST(Library, InitOnceAndUninitWithoutLinksAtOnce) {
    auto lib = ZqIpclib::makeZqIpclib();
    EXPECT_EQ(lib->getState(), ZqIpclibState::Init);
    // Before init there is nothing to stop, so uninit is refused and the library can still be
    // initialised.
    EXPECT_EQ(lib->uninit(), ZqIpcStatusCode::InvalidState);
    ASSERT_EQ(lib->init(sarvik::Flags<ZqIpclibFlag>(2)), ZqIpcStatusCode::Success);
    EXPECT_EQ(lib->getFlags().Value(), 2u);
    // A second init is refused even with the same flags, and the refusal leaves the library
    // Started.
    EXPECT_EQ(lib->init(sarvik::Flags<ZqIpclibFlag>(2)), ZqIpcStatusCode::InvalidState);
    EXPECT_EQ(lib->getState(), ZqIpclibState::Started);
    (void)lib->uninit();
    // With no links or listeners to wait for, the state is back at Init as soon as uninit returns,
    // so no polling is needed here.
    EXPECT_EQ(lib->getState(), ZqIpclibState::Init);
    EXPECT_EQ(lib->getLinkCount(), 0u);
    EXPECT_EQ(lib->getListenerCount(), 0u);
    EXPECT_EQ(lib->init(sarvik::Flags<ZqIpclibFlag>(2)), ZqIpcStatusCode::Success);  // again after uninit
    (void)lib->uninit();
}

TEST(Library, ListenAndConnectNeedAStartedLibrary) {
    auto lib = ZqIpclib::makeZqIpclib();
    // The flags here and in the connect below are ones a started library accepts, so the state
    // alone causes the refusal.
    EXPECT_EQ(lib->listen(
                     kEndpoint, ZqIpclibListenerFlag::UnixDomainSocket, [](auto) {}, nullptr)
                  .error(),
              ZqIpcStatusCode::InvalidState);
    EXPECT_EQ(lib->connect(kEndpoint, "s", sarvik::Flags<ZqIpclibStreamFlag>(0x21), ignoreMessage, 0, nullptr).error(),
              ZqIpcStatusCode::InvalidState);
}

TEST(Library, RefusesConnectFlagsItDoesNotImplement) {
    SocketRootFolder folder;
    auto lib = ZqIpclib::makeZqIpclib(folder.options());
    ASSERT_EQ(lib->init({}), ZqIpcStatusCode::Success);
    struct Case {
        uint32_t flags;
        ZqIpcStatusCode status;
    };
    // Connect wants 0x20 together with exactly one of 0x01 and 0x02: 0x20 has neither, 0x23 has
    // both, and 0x01 lacks 0x20. The bits 0x04 and 0x08 give NotImplemented, and that answer comes
    // first: 0x24 has neither low bit and 0x27 has both, yet they are not reported as
    // InvalidParam.
    const Case cases[] = {
        {0x20, ZqIpcStatusCode::InvalidParam},
        {0x23, ZqIpcStatusCode::InvalidParam},
        {0x01, ZqIpcStatusCode::InvalidParam},
        {0x25, ZqIpcStatusCode::NotImplemented},
        {0x24, ZqIpcStatusCode::NotImplemented},
        {0x26, ZqIpcStatusCode::NotImplemented},
        {0x27, ZqIpcStatusCode::NotImplemented},
        {0x29, ZqIpcStatusCode::NotImplemented},
        // Accepted flags reach the socket, which does not exist here.
        {0x21, ZqIpcStatusCode::NotFound},
        {0x22, ZqIpcStatusCode::NotFound},
        {0x121, ZqIpcStatusCode::NotFound},
    };
    for (const auto& c : cases) {
        auto result = lib->connect(kEndpoint, "s", sarvik::Flags<ZqIpclibStreamFlag>(c.flags), ignoreMessage, 7,
                                   reinterpret_cast<void*>(1));
        // Stops at the first unexpected success, because error() is only meaningful on a failed
        // result.
        ASSERT_FALSE(result) << std::hex << c.flags;
        EXPECT_EQ(result.error(), c.status) << std::hex << c.flags;
    }
    (void)lib->uninit();
}

TEST(Library, RefusesListenFlagsAndASecondListenerOfAnEndpoint) {
    SocketRootFolder folder;
    auto lib = ZqIpclib::makeZqIpclib(folder.options());
    ASSERT_EQ(lib->init({}), ZqIpcStatusCode::Success);
    const auto none = [](std::shared_ptr<ZqIpclibStream>) {};
    EXPECT_EQ(lib->listen(kEndpoint, {}, none, nullptr).error(), ZqIpcStatusCode::InvalidParam);
    // 0x28 and 0x30 share the bit 0x20 and add 0x08 or 0x10; the added bit is what makes them
    // NotImplemented rather than InvalidParam.
    EXPECT_EQ(lib->listen(kEndpoint, sarvik::Flags<ZqIpclibListenerFlag>(0x28), none, nullptr).error(),
              ZqIpcStatusCode::NotImplemented);
    EXPECT_EQ(lib->listen(kEndpoint, sarvik::Flags<ZqIpclibListenerFlag>(0x30), none, nullptr).error(),
              ZqIpcStatusCode::NotImplemented);
    auto listener = lib->listen(kEndpoint, ZqIpclibListenerFlag::UnixDomainSocket, none, nullptr);
    ASSERT_TRUE(listener) << fmt::format("{}", listener.error());
    // The first listener is still open, so its endpoint is taken; the count below shows that the
    // refused call registered nothing.
    EXPECT_EQ(lib->listen(kEndpoint, ZqIpclibListenerFlag::UnixDomainSocket, none, nullptr).error(),
              ZqIpcStatusCode::AlreadyExists);
    EXPECT_EQ(lib->getListenerCount(), 1u);
    EXPECT_EQ((*listener)->accepting(), ZqIpcStatusCode::Success);
    EXPECT_EQ((*listener)->accepting(), ZqIpcStatusCode::InvalidState);
    // Close takes the listener out of the library's count before it returns, which is what lets
    // the same endpoint be listened on again below.
    EXPECT_EQ((*listener)->close(), ZqIpcStatusCode::Success);
    EXPECT_EQ((*listener)->close(), ZqIpcStatusCode::InvalidState);
    EXPECT_EQ(lib->getListenerCount(), 0u);
    auto again = lib->listen(kEndpoint, ZqIpclibListenerFlag::UnixDomainSocket, none, nullptr);
    EXPECT_TRUE(again);
    (void)lib->uninit();
    // uninit closes a listener that is still open; the caller's own handle keeps the object alive,
    // so its state can be read afterwards.
    EXPECT_EQ((*again)->getState(), ZqIpclibListenerState::ListenerStateClosed);
}

TEST(Trace, SilentUntilASinkAndTraceLevelAndClearedByUninit) {
    auto sink = std::make_shared<CountingSink>();
    ZqIpcTrace& trace = *ZqIpcTrace::get();
    // Ids 5 and 7 match no logger: the setters answer NotFound and getLogger returns null.
    EXPECT_EQ(trace.addSink(static_cast<ZqIpcTraceLoggerId>(5), sink), ZqIpcStatusCode::NotFound);
    EXPECT_EQ(trace.setLevel(static_cast<ZqIpcTraceLoggerId>(5), sarvik::log::Level::Trace), ZqIpcStatusCode::NotFound);
    EXPECT_EQ(trace.getLogger(static_cast<ZqIpcTraceLoggerId>(7)), nullptr);
    EXPECT_EQ(trace.getLink()->GetName(), "ipc::link");

    auto lib = ZqIpclib::makeZqIpclib();
    EXPECT_EQ(lib->addLoggerSink(sink), ZqIpcStatusCode::Success);
    EXPECT_EQ(lib->init({}), ZqIpcStatusCode::Success);
    EXPECT_EQ(sink->records.load(), 0);  // level still info: every IPC record is a trace record

    (void)lib->uninit();
    // This time the sink and the Trace level go in through the factory, and init alone is enough
    // to produce records.
    lib = ZqIpclib::makeZqIpclib(sink, sarvik::log::Level::Trace);
    EXPECT_EQ(lib->init({}), ZqIpcStatusCode::Success);
    EXPECT_GT(sink->records.load(), 0);
    (void)lib->uninit();
    const int afterUninit = sink->records.load();
    EXPECT_EQ(lib->init({}), ZqIpcStatusCode::Success);
    (void)lib->uninit();
    EXPECT_EQ(sink->records.load(), afterUninit);  // uninit removed the sink from all five
    // Puts the shared loggers back to Info so that later tests in this process do not inherit
    // Trace.
    EXPECT_EQ(trace.setLevel(sarvik::log::Level::Info), ZqIpcStatusCode::Success);
}

// A child exits while a thread of it traces; it must end with status 0.
void ExitWhileAThreadTraces() {
    using namespace std::chrono_literals;
    auto child = zv::testing::ChildProcess::Fork([] {
        // Only the process-wide static holds the loggers; records are formatted and handed to a sink.
        EXPECT_EQ(ZqIpcTrace::get()->addSink(ZqIpcTraceLoggerId::Link, std::make_shared<CountingSink>()),
                  ZqIpcStatusCode::Success);
        EXPECT_EQ(ZqIpcTrace::get()->setLevel(ZqIpcTraceLoggerId::Link, sarvik::log::Level::Trace),
                  ZqIpcStatusCode::Success);
        // A weak pointer lets the thread notice the logger's destruction; a shared one would keep
        // the logger alive and hide it.
        const std::weak_ptr<sarvik::log::Logger> logger = ZqIpcTrace::get()->getLink();
        std::atomic<bool> tracing{false};
        // The thread may hold a reference to the local flag although it is detached: std::exit
        // does not unwind this stack frame, so the flag lives until the process ends.
        std::thread([logger, &tracing] {
            for (;;) {
                // Status 3 marks a destroyed logger for the parent, and _exit reports it without
                // running the exit handlers again.
                if (logger.expired()) {
                    ::_exit(3);
                }
                ZQIPC_TRACE(Link, "> still tracing: {}", 1);
                tracing = true;
            }
        }).detach();
        // Exit starts only after one full trace call, so the exit handlers really run beside a
        // tracing thread.
        while (!tracing) {
            std::this_thread::yield();
        }
        std::exit(0);
    });
    ASSERT_TRUE(child);
    // A crash, a hang beyond ten seconds or the thread's status 3 all fail here.
    EXPECT_EQ(child->WaitForExit(10s), 0) << child->Errors();
}

// IPC threads may still trace while the process exits: the exit handlers leave the loggers alone.
// A thread sees a destroyed logger only in the moment between the destruction and the end of the
// process, so the exit is tried a few times.
TEST(Trace, OutlivesTheExitHandlers) {
    // A failed ASSERT in the helper returns only from the helper, so the remaining rounds still
    // run.
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        ExitWhileAThreadTraces();
    }
}

}  // namespace
}  // namespace sarvik::ipc

// Frames encoded and decoded per second by two IPC links over one socket pair, against a bare
// send/recv loop of the same bytes over the same kind of socket pair (the limit).
//
//   build/zuvand/bench/ipc_frame_bench/ipc_frame_bench
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <semaphore>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/dispatch/Queue.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibLinkUdsPosix.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibMsg.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibMsgHeader.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibStream.h"
#include "testing/ContextSwitches.h"
#include "testing/bench/PairedRuns.h"

using namespace sarvik::ipc;

namespace {

// Frames are sent in groups of this size, with one wait at the end of each group. Waiting for each
// single frame would measure a round of hand-offs instead of a steady stream.
constexpr int kBatch = 256;
const _GUID kEndpoint{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};

// Counts delivered messages and wakes the benchmark when a target is reached. Whoever takes the
// target back (the counter reaching it, or the waiter finding it reached already) decides whether
// the semaphore is released, so it is released once per target and never ahead of a wait.
class Counter {
public:
    // The count goes up before the target is read, while waitFor stores the target before it reads
    // the count. With the sequentially consistent default order, at least one side sees the
    // other's write, so a wake-up cannot be lost between them. Weaker memory orders would break
    // this.
    void add() {
        const uint64_t now = ++m_count;
        uint64_t target = m_target.load();
        // Several threads may pass the target together, and the exchange lets one of them through.
        // Without a waiter the target is kNoTarget, the comparison fails and an add costs one
        // increment and one load.
        if (now >= target && m_target.compare_exchange_strong(target, kNoTarget))
            m_reached.release();
    }
    // Supports one waiter at a time, because there is a single target slot and a binary semaphore.
    // Targets are absolute counts since construction, as the counter is never reset.
    void waitFor(uint64_t target) {
        m_target = target;
        uint64_t expected = target;
        if (m_count.load() >= target && m_target.compare_exchange_strong(expected, kNoTarget))
            return;
        // With a count of 250 and a target of 256, the waiter sleeps here until the sixth further
        // add swaps the target out and releases the semaphore.
        m_reached.acquire();
    }
    uint64_t count() const { return m_count.load(); }

private:
    // The largest 64-bit value, which a real count does not reach, stands for "nobody is waiting".
    static constexpr uint64_t kNoTarget = ~uint64_t{0};
    std::atomic<uint64_t> m_count{0};
    std::atomic<uint64_t> m_target{kNoTarget};
    std::binary_semaphore m_reached{0};
};

// Both ends run in this process, so its context switches are the whole cost in hand-offs.
void reportSwitches(benchmark::State& state, int64_t before, uint64_t frames) {
    // Process-wide, so switches of library and queue threads are included. For example, 512
    // switches over 256 frames give 2.0.
    state.counters["switches_per_frame"] =
        static_cast<double>(processContextSwitches() - before) / static_cast<double>(frames);
}

// A benchmark that measured a half-built link would report nonsense: it stops at once.
void require(ZqIpcStatusCode status, const char* step) {
    if (status != ZqIpcStatusCode::Success) {
        std::fprintf(stderr, "%s failed: %u\n", step, static_cast<unsigned>(status));
        std::exit(2);
    }
}

struct LinkEnd {
    std::shared_ptr<ZqIpclibLinkUdsPosix> link;
    std::shared_ptr<ZqIpclibStream> stream;
};

// The steps depend on each other: the link gets its socket before the stream is added, and the
// stream must exist before it can accept. The end is not running on return; the caller still has
// to set the peer properties and start the link.
LinkEnd makeEnd(int fd, const std::shared_ptr<sarvik::task::TaskExecutor>& executor,
                ZqIpclibStream::MsgCallback onRecv) {
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    LinkEnd end;
    end.link =
        ZqIpclibLinkUdsPosix::makeAccepting(kEndpoint, ZqIpclibLinkFlag::AcceptingSide, [](ZqIpclibLink&) {}, nullptr,
                                            ZqIpclibLinkUdsPosix::DEFAULT_CHANNEL_SIZE, 1, 0, 0, "", {});
    require(end.link->connecting(), "connecting");
    // The descriptor is handed over in a shared_fd, and the link benchmark does not close it
    // itself.
    end.link->setSocket(sarvik::shared_fd(fd));
    end.stream = ZqIpclibStream::makeAccepting(kEndpoint, "bench", {}, 1, 0, executor, end.link);
    require(end.link->addStream(end.stream), "addStream");
    require(end.stream->accept({}, std::move(onRecv)), "accept");
    return end;
}

void BM_LinkFrames(benchmark::State& state) {
    // Payload size only; the link adds its own framing on top.
    const auto size = static_cast<uint32_t>(state.range(0));
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    // Both ends share one executor on a concurrent queue, so callbacks may come from different
    // threads, which is why the counter is atomic.
    auto executor = sarvik::task::CreateGrandCentralDispatchExecutor(platform::dispatch::makeConcurrentQueue("bench"));
    // Declared before the two ends because the receiver's callback holds a reference to it, and
    // locals are destroyed in reverse order.
    Counter received;
    LinkEnd sender = makeEnd(fds[0], executor, [](ZqIpcStatusCode, std::shared_ptr<ZqIpclibMsg>) {});
    LinkEnd receiver = makeEnd(fds[1], executor, [&](ZqIpcStatusCode, std::shared_ptr<ZqIpclibMsg> msg) {
        // Empty messages are left out, since counting one would let a batch finish before its last
        // real frame arrived. The registered sizes are all above zero.
        if (msg->getSize() != 0)
            received.add();
    });
    // Each stream needs the other's id, so this can happen only once both ends exist, and it is
    // done before either link starts.
    sender.stream->setPeerProperties(1, receiver.stream->getId(), 0);
    receiver.stream->setPeerProperties(1, sender.stream->getId(), 0);
    unsigned int posixStatus = 0;
    require(sender.link->start(executor, posixStatus), "start");
    require(receiver.link->start(executor, posixStatus), "start");

    std::vector<uint8_t> payload(size, 0x5A);
    // Send completions are ignored because progress is judged by what the receiver delivers.
    const auto ignore = [](ZqIpcStatusCode, std::shared_ptr<ZqIpclibMsg>) {};
    uint64_t target = 0;
    // Sampled after both links have started, so the switches of the setup stay out of the figure.
    const int64_t switches = processContextSwitches();
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i)
            (void)sender.stream->send({}, size, payload.data(), ignore);
        // The target accumulates to match the counter: the first three iterations wait for 256,
        // 512 and 768.
        target += kBatch;
        received.waitFor(target);
    }
    reportSwitches(state, switches, target);
    state.SetItemsProcessed(static_cast<int64_t>(target));
    // Header bytes are not counted here or in the bare loop, so the two rates compare like with
    // like.
    state.SetBytesProcessed(static_cast<int64_t>(target) * size);
    sender.link->shutdown();
    receiver.link->shutdown();
}

// The limit: one send of header and payload per frame, and a reader that only counts bytes.
void BM_BareSocketLoop(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    const std::size_t frameSize = ZqIpclibMsgHeader::WireSize + size;
    std::atomic<uint64_t> bytesRead{0};
    std::atomic<bool> stop{false};
    Counter frames;
    std::thread reader([&] {
        std::vector<uint8_t> buffer(256 * 1024);
        uint64_t total = 0;
        // The flag is looked at only between reads. A reader blocked in recv is woken by the
        // shutdown after the timed loop.
        while (!stop) {
            const ssize_t got = ::recv(fds[1], buffer.data(), buffer.size(), 0);
            if (got <= 0)
                break;
            // A stream socket keeps no frame boundaries, so frames are derived from the running
            // total. If a frame were 100 bytes, going from 250 to 420 bytes would move the
            // quotient from 2 to 4 and count two frames.
            const uint64_t before = total / frameSize;
            total += static_cast<uint64_t>(got);
            for (uint64_t f = before; f < total / frameSize; ++f)
                frames.add();
        }
        bytesRead = total;
    });
    std::vector<uint8_t> frame(frameSize, 0x5A);
    uint64_t target = 0;
    const int64_t switches = processContextSwitches();
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            // The header is built and encoded anew for each frame, so the limit also carries that
            // cost.
            ZqIpclibMsgHeader header;
            header.type = 6;
            header.size = static_cast<uint32_t>(size);
            header.encode(frame.data());
            // A send may take only part of a large frame, so the loop continues from the offset
            // reached.
            std::size_t sent = 0;
            while (sent < frameSize)
                sent += static_cast<std::size_t>(::send(fds[0], frame.data() + sent, frameSize - sent, 0));
        }
        target += kBatch;
        frames.waitFor(target);
    }
    reportSwitches(state, switches, target);
    state.SetItemsProcessed(static_cast<int64_t>(target));
    state.SetBytesProcessed(static_cast<int64_t>(target * size));
    // The order matters: the flag is set, the write side is closed so that recv reports the end of
    // the stream, and the reader is joined before the descriptors are closed under it.
    stop = true;
    ::shutdown(fds[0], SHUT_WR);
    reader.join();
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace

// Wall time is used because much of the work runs on threads other than the one driving the loop.
// It also adds the "/real_time" suffix that the names in main must carry.
BENCHMARK(BM_LinkFrames)->Arg(64)->Arg(1024)->Arg(65536)->UseRealTime();
BENCHMARK(BM_BareSocketLoop)->Arg(64)->Arg(1024)->Arg(65536)->UseRealTime();
int main(int argc, char** argv) {
    // The names must match the registered ones exactly, including argument and suffix. The
    // compared value is bytes_per_second, the counter that SetBytesProcessed fills.
    return zv::bench::RunPaired(argc, argv,
                                {{"64 B frames / bare socket loop",
                                  "BM_LinkFrames/64/real_time",
                                  "BM_BareSocketLoop/64/real_time",
                                  {},
                                  "bytes_per_second"},
                                 {"1 KiB frames / bare socket loop",
                                  "BM_LinkFrames/1024/real_time",
                                  "BM_BareSocketLoop/1024/real_time",
                                  {},
                                  "bytes_per_second"},
                                 {"64 KiB frames / bare socket loop",
                                  "BM_LinkFrames/65536/real_time",
                                  "BM_BareSocketLoop/65536/real_time",
                                  {},
                                  "bytes_per_second"}});
}

// Between two processes: round trips of 64-byte messages and one-way throughput of 1 KiB and
// 64 KiB messages over one stream of the IPC library, over a raw Unix-domain socket (the
// limit) and over ZeroMQ PAIR sockets on ipc:// (what a user would pick instead). One table.
//
//   build/zuvand/bench/ipc_bench/ipc_bench
//
// The benchmark re-runs itself as the peer ("ipc_bench --peer <kind> <address>"). A message
// whose first byte is 'P' is echoed; messages starting with 'S' are counted and every
// kBatch-th one is answered with a one-byte acknowledgement. Besides times, each benchmark
// reports the context switches per message of the client process and of the peer (which it
// reports on request), every thread, voluntary and forced.
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <zmq.h>

#include "sarvik/lib/ipc/ipclib/ZqIpclib.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibListener.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibMsg.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibStream.h"
#include "testing/ContextSwitches.h"
#include "testing/bench/PairedRuns.h"
#include "testing/bench/ScratchFolder.h"

// Measures message exchange between this process and a copy of itself over three transports. A run
// spawns the peer, waits for its "ready" line, connects a client of the same kind and then sends
// and waits in the timed loop. The peer's standard input and output form a control channel beside
// the measured one: it carries the ready line and the context-switch queries, and closing it ends
// the peer. The servers share one reply rule and the clients one interface, so the two measuring
// functions are the same for every transport.
extern char** environ;

using namespace sarvik::ipc;

namespace {

// Both sides rely on this number: the client sends this many messages and then waits for one
// acknowledgement, which the peer sends after counting as many.
constexpr int kBatch = 64;
// The peer listens on this id and the client connects to it, so both must use the same value.
const _GUID kEndpoint{0xBE4C0001, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};

// The library makes its endpoint's folder in the socket root's own folder, which must be sticky
// and root's, as /tmp is: beside the scratch folder rather than in it.
std::string scratchAddress(const zv::bench::ScratchFolder& folder, const std::string& kind) {
    return (kind == "ipclib" ? folder.Sibling(kind) : folder / kind).string();
}

// What the peer does with one received message; returns the reply to send, if any.
class PeerLogic {
public:
    // Fills `out` only when it returns true. An empty message has no first byte to look at and
    // gets no reply. Echoes leave the counter alone; a message with any first byte other than 'P'
    // is counted, so numbers 1 to 63 return false and number 64 returns the single byte 'A', as
    // does number 128.
    bool reply(const uint8_t* data, std::size_t size, std::vector<uint8_t>& out) {
        if (size == 0)
            return false;
        if (data[0] == 'P') {
            out.assign(data, data + size);
            return true;
        }
        if (++m_sunk % kBatch == 0) {
            out.assign(1, 'A');
            return true;
        }
        return false;
    }

private:
    // Belongs to one connection, since each server makes its own PeerLogic per stream or worker. A
    // new connection therefore starts at the beginning of a batch.
    uint64_t m_sunk = 0;
};

// Serves the benchmark until it closes the peer's input; each 's' read asks for the peer's
// context switches so far, answered as one line.
void waitForStdinToClose() {
    char byte = 0;
    // read returns 0 once the writing end is closed, which is the normal way out; an error ends
    // the loop as well. Bytes other than 's' are ignored.
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
        if (byte == 's') {
            std::printf("%lld\n", static_cast<long long>(processContextSwitches()));
            // Standard output is a pipe here and so fully buffered. Without the flush the line
            // would stay in this process while the parent waits for it.
            std::fflush(stdout);
        }
    }
}

// ---- peers ---------------------------------------------------------------------------------

// A benchmark that measured a half-built link would report nonsense: it stops at once.
void require(ZqIpcStatusCode status, const char* step) {
    if (status != ZqIpcStatusCode::Success) {
        std::fprintf(stderr, "%s failed: %u\n", step, static_cast<unsigned>(status));
        std::exit(2);
    }
}

// Runs the library's side of the peer: each incoming stream gets a PeerLogic and a receive
// callback that answers through the same stream. The calling thread only waits on the control
// channel, and the library is shut down when that closes.
int serveIpclib(const std::string& address) {
    ZqIpclibEndpointOptions options;
    options.socketRoot = address;
    auto lib = ZqIpclib::makeZqIpclib(options);
    require(lib->init({}), "init");
    std::mutex mutex;
    std::vector<std::shared_ptr<ZqIpclibStream>> streams;
    auto listener = lib->listen(
        kEndpoint, ZqIpclibListenerFlag::UnixDomainSocket,
        [&](std::shared_ptr<ZqIpclibStream> stream) {
            auto logic = std::make_shared<PeerLogic>();
            std::weak_ptr<ZqIpclibStream> weak = stream;
            (void)stream->accept({}, [weak, logic](ZqIpcStatusCode, std::shared_ptr<ZqIpclibMsg> msg) {
                // The callback holds the stream weakly, so it does not keep alive the stream it is
                // registered with. The strong reference is in `streams`.
                auto self = weak.lock();
                if (!self)
                    return;
                // An empty message is taken as the end of the stream and never reaches the reply
                // rule.
                if (msg->getSize() == 0) {
                    (void)self->close(std::chrono::milliseconds::max());
                    return;
                }
                // Allocated per message and captured by the send's completion callback, so the
                // bytes stay valid for as long as that callback exists.
                auto out = std::make_shared<std::vector<uint8_t>>();
                if (logic->reply(msg->getBuffer(), msg->getSize(), *out)) {
                    (void)self->send({}, static_cast<uint32_t>(out->size()), out->data(),
                                     [out](ZqIpcStatusCode, std::shared_ptr<ZqIpclibMsg>) {});
                }
            });
            // Listener callbacks may add to the vector while others do the same, hence the lock.
            std::lock_guard lock(mutex);
            streams.push_back(stream);
        },
        nullptr);
    if (!listener)
        return 2;
    // Must come before "ready": the parent connects as soon as it reads that line.
    require((*listener)->accepting(), "accepting");
    std::printf("ready\n");
    std::fflush(stdout);
    waitForStdinToClose();
    (void)lib->uninit();
    return 0;
}

// A stream socket may hand over a message in pieces, so this loops until `size` bytes have
// arrived. It returns false at end of stream or on an error, and true at once for a size of 0.
bool readAll(int fd, void* data, std::size_t size) {
    auto* bytes = static_cast<uint8_t*>(data);
    while (size != 0) {
        const ssize_t got = ::recv(fd, bytes, size, 0);
        if (got <= 0)
            return false;
        bytes += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

void writeAll(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size != 0) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
        // SIGPIPE would end the process. A short send moves the pointer on and the loop sends the
        // rest.
        const ssize_t sent = ::send(fd, bytes, size, MSG_NOSIGNAL);
        if (sent <= 0)
            return;
        bytes += sent;
        size -= static_cast<std::size_t>(sent);
    }
}

// Raw frames: a 32-bit length and the bytes.
void sendRawFrame(int fd, const uint8_t* data, uint32_t size) {
    // The length goes out in the machine's own byte order, which works because both ends run on
    // the same machine. A 64-byte message takes 68 bytes on the wire.
    writeAll(fd, &size, sizeof(size));
    writeAll(fd, data, size);
}

sockaddr_un unixAddress(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The struct is zeroed and one byte is held back, so the path always ends in a null character.
    // A path longer than the field is cut.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    return address;
}

int serveRaw(const std::string& address) {
    const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un where = unixAddress(address);
    ::unlink(address.c_str());
    // The path is unlinked just before, because bind fails when a file of that name already
    // exists.
    if (::bind(listening, reinterpret_cast<const sockaddr*>(&where), sizeof(where)) != 0)
        return 2;
    ::listen(listening, 4);
    // The socket is already listening, so a client that connects now is queued even if the worker
    // has not reached accept.
    std::printf("ready\n");
    std::fflush(stdout);
    // Serves exactly one connection, until the client closes it or a read fails. The main thread
    // stays free for the control channel.
    std::thread worker([listening] {
        const int fd = ::accept(listening, nullptr, nullptr);
        PeerLogic logic;
        std::vector<uint8_t> in(1 << 20);
        std::vector<uint8_t> out;
        uint32_t size = 0;
        while (readAll(fd, &size, sizeof(size)) && readAll(fd, in.data(), size)) {
            if (logic.reply(in.data(), size, out))
                sendRawFrame(fd, out.data(), static_cast<uint32_t>(out.size()));
        }
        ::close(fd);
    });
    waitForStdinToClose();
    ::shutdown(listening, SHUT_RDWR);
    ::close(listening);
    ::unlink(address.c_str());
    // Destroying a joinable std::thread would call std::terminate. Detaching lets this function
    // return without waiting for the worker.
    worker.detach();
    return 0;
}

int serveZmq(const std::string& address) {
    void* context = zmq_ctx_new();
    void* socket = zmq_socket(context, ZMQ_PAIR);
    if (zmq_bind(socket, ("ipc://" + address).c_str()) != 0)
        return 2;
    std::printf("ready\n");
    std::fflush(stdout);
    // A ZeroMQ socket may move to another thread but not be used by two at once. It is bound
    // before the thread starts, and from here only the worker touches it.
    std::thread worker([socket] {
        PeerLogic logic;
        std::vector<uint8_t> out;
        for (;;) {
            zmq_msg_t msg;
            zmq_msg_init(&msg);
            if (zmq_msg_recv(&msg, socket, 0) < 0)
                break;
            if (logic.reply(static_cast<uint8_t*>(zmq_msg_data(&msg)), zmq_msg_size(&msg), out)) {
                // zmq_send copies the bytes, so `out` can be refilled for the next message.
                zmq_send(socket, out.data(), out.size(), 0);
            }
            zmq_msg_close(&msg);
        }
    });
    waitForStdinToClose();
    std::_Exit(0);  // the worker blocks in zmq; the process ends with it
}

// ---- the peer process and the clients --------------------------------------------------------

class Peer {
public:
    // Creates two pipes, starts this same executable with the reading end of one as its standard
    // input and the writing end of the other as its standard output, and returns after the first
    // line has arrived.
    Peer(const std::string& kind, const std::string& address) {
        int input[2];
        int output[2];
        ::pipe(input);
        ::pipe(output);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        // The child must not keep the writing end of its own input, or it would never see end of
        // file when the parent closes it.
        posix_spawn_file_actions_addclose(&actions, input[1]);
        posix_spawn_file_actions_addclose(&actions, output[0]);
        std::string self = "/proc/self/exe";
        std::vector<std::string> args = {self, "--peer", kind, address};
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        // The argument array ends with a null pointer. Its entries point into the strings of
        // `args`, which must stay unchanged until the spawn has returned.
        argv.push_back(nullptr);
        ::posix_spawn(&m_pid, self.c_str(), &actions, nullptr, argv.data(), environ);
        // The parent then drops the child's two ends. If it kept the writing end of the output
        // pipe, readLine would wait forever after a peer that had exited.
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        m_stdin = input[1];
        m_stdout = output[0];
        // Blocks until the peer is listening, so a client made after this constructor finds the
        // address in place.
        readLine();  // "ready"
    }
    // Closing the input is the signal to stop, so it has to come before waitpid, which would
    // otherwise wait for a peer that is itself waiting. The wait also reaps the child.
    ~Peer() {
        ::close(m_stdin);
        ::close(m_stdout);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }

    // The peer process's context switches so far, every thread.
    int64_t contextSwitches() {
        ::write(m_stdin, "s", 1);
        // Blocks until the peer answers. Queries are made outside the timed loops, so this does
        // not add to the measured times.
        return std::atoll(readLine().c_str());
    }

private:
    // Reads one byte at a time so that nothing after the newline is consumed. The newline is
    // dropped, and end of file returns what was read so far.
    std::string readLine() {
        std::string line;
        char byte = 0;
        while (::read(m_stdout, &byte, 1) == 1 && byte != '\n')
            line += byte;
        return line;
    }

    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_stdout = -1;
};

// A caller sends one or more messages and then calls waitReply once for each reply it expects. The
// destructor is virtual because makeClient returns the clients through a base pointer.
class Client {
public:
    virtual ~Client() = default;
    virtual void send(const uint8_t* data, uint32_t size) = 0;
    virtual void waitReply() = 0;
};

class IpclibClient : public Client {
public:
    explicit IpclibClient(const std::string& address) {
        ZqIpclibEndpointOptions options;
        options.socketRoot = address;
        m_lib = ZqIpclib::makeZqIpclib(options);
        require(m_lib->init({}), "init");
        m_stream = m_lib
                       ->connect(
                           kEndpoint, "bench", sarvik::Flags<ZqIpclibStreamFlag>(0x21),
                           [this](ZqIpcStatusCode, std::shared_ptr<ZqIpclibMsg> msg) {
                               // Only messages with content count as replies; an empty one must
                               // not wake the waiter.
                               if (msg->getSize() != 0)
                                   m_replies.release();
                           },
                           0, nullptr)
                       .value();
        require(m_stream->completeConnect(), "completeConnect");
    }
    // Stream and library are closed in the body, while m_replies, which the receive callback uses,
    // still exists.
    ~IpclibClient() override {
        (void)m_stream->close(std::chrono::milliseconds::max());
        (void)m_lib->uninit();
    }
    void send(const uint8_t* data, uint32_t size) override {
        (void)m_stream->send({}, size, data, [](ZqIpcStatusCode, std::shared_ptr<ZqIpclibMsg>) {});
    }
    // The semaphore counts, so a reply that arrives before this call is not lost.
    void waitReply() override { m_replies.acquire(); }

private:
    std::shared_ptr<ZqIpclib> m_lib;
    std::shared_ptr<ZqIpclibStream> m_stream;
    // One count per reply the receive callback got; a waiter takes one. A semaphore hands the
    // wake-up over without a lock that the callback and the waiter would both take.
    std::counting_semaphore<> m_replies{0};
};

class RawClient : public Client {
public:
    explicit RawClient(const std::string& address) : m_fd(::socket(AF_UNIX, SOCK_STREAM, 0)) {
        const sockaddr_un where = unixAddress(address);
        ::connect(m_fd, reinterpret_cast<const sockaddr*>(&where), sizeof(where));
    }
    ~RawClient() override { ::close(m_fd); }
    void send(const uint8_t* data, uint32_t size) override { sendRawFrame(m_fd, data, size); }
    void waitReply() override {
        uint32_t size = 0;
        readAll(m_fd, &size, sizeof(size));
        // Shrinking or regrowing within the capacity does not allocate, so replies of a steady
        // size cost no allocation after the first.
        m_reply.resize(size);
        readAll(m_fd, m_reply.data(), size);
    }

private:
    int m_fd;
    std::vector<uint8_t> m_reply;
};

class ZmqClient : public Client {
public:
    explicit ZmqClient(const std::string& address)
        : m_context(zmq_ctx_new()), m_socket(zmq_socket(m_context, ZMQ_PAIR)) {
        zmq_connect(m_socket, ("ipc://" + address).c_str());
    }
    ~ZmqClient() override {
        // The socket goes first, because zmq_ctx_term blocks until all sockets of the context are
        // closed.
        zmq_close(m_socket);
        zmq_ctx_term(m_context);
    }
    void send(const uint8_t* data, uint32_t size) override { zmq_send(m_socket, data, size, 0); }
    void waitReply() override {
        zmq_msg_t msg;
        zmq_msg_init(&msg);
        zmq_msg_recv(&msg, m_socket, 0);
        zmq_msg_close(&msg);
    }

private:
    // Must stay declared before m_socket: members are initialised in this order and the socket is
    // created from the context.
    void* m_context;
    void* m_socket;
};

std::unique_ptr<Client> makeClient(const std::string& kind, const std::string& address) {
    if (kind == "ipclib")
        return std::make_unique<IpclibClient>(address);
    if (kind == "raw")
        return std::make_unique<RawClient>(address);
    // Any other kind means ZeroMQ, the same fallback main uses for the peer, so the two sides
    // agree.
    return std::make_unique<ZmqClient>(address);
}

// Context switches of both processes over a measurement, reported per message.
class SwitchCount {
public:
    // Taken after the connection is up and just before the loop, so process start and connection
    // setup stay out of the counts.
    explicit SwitchCount(Peer& peer)
        : m_peer(peer), m_client(processContextSwitches()), m_peerStart(peer.contextSwitches()) {}
    void report(benchmark::State& state, int64_t messages) {
        const auto perMessage = [&](int64_t count) {
            return static_cast<double>(count) / static_cast<double>(messages);
        };
        state.counters["client_switches_per_msg"] = perMessage(processContextSwitches() - m_client);
        // 3,200 switches over 6,400 messages are reported as 0.5. The peer must still be running
        // here, since it is asked for its count.
        state.counters["peer_switches_per_msg"] = perMessage(m_peer.contextSwitches() - m_peerStart);
    }

private:
    Peer& m_peer;
    int64_t m_client;
    int64_t m_peerStart;
};

// The order of the locals matters: they are destroyed in reverse, so the client disconnects first,
// then the peer is stopped and reaped, and the scratch folder goes last. Spawning and connecting
// lie outside the timed loop.
void roundTrip(benchmark::State& state, const std::string& kind) {
    const zv::bench::ScratchFolder folder("ipc-bench");
    const std::string address = scratchAddress(folder, kind);
    Peer peer(kind, address);
    auto client = makeClient(kind, address);
    std::vector<uint8_t> message(static_cast<std::size_t>(state.range(0)), 'P');
    SwitchCount switches(peer);
    for (auto _ : state) {
        client->send(message.data(), static_cast<uint32_t>(message.size()));
        client->waitReply();
    }
    state.SetItemsProcessed(state.iterations());
    switches.report(state, state.iterations());
}

// Each iteration sends a whole batch before it waits, so messages can be under way together. The
// peer's counter starts at zero and grows by 64 per iteration, so the acknowledgement falls on the
// batch's last message.
void throughput(benchmark::State& state, const std::string& kind) {
    const zv::bench::ScratchFolder folder("ipc-bench");
    const std::string address = scratchAddress(folder, kind);
    Peer peer(kind, address);
    auto client = makeClient(kind, address);
    std::vector<uint8_t> message(static_cast<std::size_t>(state.range(0)), 'S');
    SwitchCount switches(peer);
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i)
            client->send(message.data(), static_cast<uint32_t>(message.size()));
        client->waitReply();
    }
    switches.report(state, state.iterations() * kBatch);
    state.SetItemsProcessed(state.iterations() * kBatch);
    // Counts payload in one direction: 64 messages of 1024 bytes make 65,536 bytes per iteration.
    // Frame lengths and acknowledgements are left out.
    state.SetBytesProcessed(state.iterations() * kBatch * state.range(0));
}

// The string given here selects the client and is also passed to the peer on its command line, so
// both sides use the same transport.
void BM_RoundTrip_Ipclib(benchmark::State& state) {
    roundTrip(state, "ipclib");
}
void BM_RoundTrip_RawSocket(benchmark::State& state) {
    roundTrip(state, "raw");
}
void BM_RoundTrip_ZmqPair(benchmark::State& state) {
    roundTrip(state, "zmq");
}
void BM_Throughput_Ipclib(benchmark::State& state) {
    throughput(state, "ipclib");
}
void BM_Throughput_RawSocket(benchmark::State& state) {
    throughput(state, "raw");
}
void BM_Throughput_ZmqPair(benchmark::State& state) {
    throughput(state, "zmq");
}

}  // namespace

BENCHMARK(BM_RoundTrip_Ipclib)->Arg(64)->UseRealTime();
BENCHMARK(BM_RoundTrip_RawSocket)->Arg(64)->UseRealTime();
BENCHMARK(BM_RoundTrip_ZmqPair)->Arg(64)->UseRealTime();
// The arguments are message sizes in bytes and become part of the names that main refers to, as in
// "BM_Throughput_Ipclib/1024/real_time".
BENCHMARK(BM_Throughput_Ipclib)->Arg(1024)->Arg(65536)->UseRealTime();
BENCHMARK(BM_Throughput_RawSocket)->Arg(1024)->Arg(65536)->UseRealTime();
BENCHMARK(BM_Throughput_ZmqPair)->Arg(1024)->Arg(65536)->UseRealTime();

int main(int argc, char** argv) {
    // Checked before the benchmark runner sees the arguments, because the spawned copy must serve
    // and not start benchmarks of its own.
    if (argc == 4 && std::string(argv[1]) == "--peer") {
        const std::string kind = argv[2];
        if (kind == "ipclib")
            return serveIpclib(argv[3]);
        if (kind == "raw")
            return serveRaw(argv[3]);
        return serveZmq(argv[3]);
    }
    using zv::bench::AtLeast;
    using zv::bench::AtMost;
    // Round trips compare times, where lower is better, so their goals are upper bounds.
    // Throughput compares bytes_per_second, where higher is better, so its goals are lower bounds:
    // 0.75 asks for at least three quarters of the raw socket's rate. The pair with empty braces
    // sets no goal.
    return zv::bench::RunPaired(argc, argv,
                                {{"64 B round trip / raw socket", "BM_RoundTrip_Ipclib/64/real_time",
                                  "BM_RoundTrip_RawSocket/64/real_time", AtMost(1.5)},
                                 {"64 B round trip / ZeroMQ", "BM_RoundTrip_Ipclib/64/real_time",
                                  "BM_RoundTrip_ZmqPair/64/real_time", AtMost(1.0)},
                                 {"1 KiB throughput / raw socket",
                                  "BM_Throughput_Ipclib/1024/real_time",
                                  "BM_Throughput_RawSocket/1024/real_time",
                                  {},
                                  "bytes_per_second"},
                                 {"1 KiB throughput / ZeroMQ", "BM_Throughput_Ipclib/1024/real_time",
                                  "BM_Throughput_ZmqPair/1024/real_time", AtLeast(1.0), "bytes_per_second"},
                                 {"64 KiB throughput / raw socket", "BM_Throughput_Ipclib/65536/real_time",
                                  "BM_Throughput_RawSocket/65536/real_time", AtLeast(0.75), "bytes_per_second"},
                                 {"64 KiB throughput / ZeroMQ", "BM_Throughput_Ipclib/65536/real_time",
                                  "BM_Throughput_ZmqPair/65536/real_time", AtLeast(1.0), "bytes_per_second"}});
}

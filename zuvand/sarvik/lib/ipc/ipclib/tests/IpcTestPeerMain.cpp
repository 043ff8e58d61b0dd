// The second process of the end-to-end tests: serves the test endpoint with the library, or
// connects to it in ways the tests cannot do from their own process.
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sarvik/lib/ipc/ipclib/ZqIpclib.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibHandshakeBlock.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibListener.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibMsg.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibStream.h"
#include "sarvik/lib/ipc/ipclib/tests/IpcTestPeer.h"

using namespace sarvik::ipc;
using sarvik::ipc::testing::isStressMessage;
using sarvik::ipc::testing::kPeerEndpoint;

namespace {

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void waitForStdinToClose() {
    char byte = 0;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
}

// The tag of a stress stream named "stress-<tag>".
uint32_t stressTag(const std::string& name) {
    return static_cast<uint32_t>(std::stoul(name.substr(name.find('-') + 1)));
}

// What one stream of serve-check has seen: how many messages, and the first that was not the
// next stress message of its stream (-1 while none).
struct StreamCheck {
    uint32_t tag = 0;
    uint32_t received = 0;
    int64_t firstBad = -1;
};

// Accepts (or rejects) each stream and sends every message straight back.
class EchoServer {
public:
    EchoServer(bool rejectOthers, bool check) : m_rejectOthers(rejectOthers), m_check(check) {}

    void onIncoming(const std::shared_ptr<ZqIpclibStream>& stream) {
        const std::string name = stream->getName();
        if (m_rejectOthers && name != "alpha") {
            (void)stream->reject(ZqIpcStatusCode::AccessDenied);
            say("rejected " + name);
            return;
        }
        std::weak_ptr<ZqIpclibStream> weakStream = stream;
        std::shared_ptr<StreamCheck> check;
        if (m_check) {
            check = std::make_shared<StreamCheck>();
            check->tag = stressTag(name);
        }
        (void)stream->accept({}, [weakStream, check, name](ZqIpcStatusCode, std::shared_ptr<ZqIpclibMsg> msg) {
            auto self = weakStream.lock();
            if (!self)
                return;
            if (msg->getSize() == 0) {
                if (check) {
                    say(fmt::format("checked {} {} {}", name, check->received, check->firstBad));
                }
                (void)self->close(std::chrono::milliseconds::max());
                return;
            }
            if (check) {
                if (check->firstBad < 0 &&
                    !isStressMessage(check->tag, check->received, msg->getBuffer(), msg->getSize())) {
                    check->firstBad = check->received;
                }
                ++check->received;
            }
            auto copy = std::make_shared<std::vector<uint8_t>>(msg->getBuffer(), msg->getBuffer() + msg->getSize());
            (void)self->send({}, static_cast<uint32_t>(copy->size()), copy->data(),
                             [copy](ZqIpcStatusCode, std::shared_ptr<ZqIpclibMsg>) {});
        });
        std::lock_guard lock(m_mutex);
        m_streams.push_back(stream);
        say("accepted " + name + " user " + stream->getClientProcessUsername());
    }

private:
    const bool m_rejectOthers;
    const bool m_check;
    std::mutex m_mutex;
    std::vector<std::shared_ptr<ZqIpclibStream>> m_streams;
};

int serve(const std::string& socketRoot, bool rejectOthers, bool check) {
    ZqIpclibEndpointOptions options;
    options.socketRoot = socketRoot;
    auto lib = ZqIpclib::makeZqIpclib(options);
    if (lib->init({}) != ZqIpcStatusCode::Success)
        return 2;
    EchoServer server(rejectOthers, check);
    auto listener = lib->listen(
        kPeerEndpoint, ZqIpclibListenerFlag::UnixDomainSocket,
        [&server](std::shared_ptr<ZqIpclibStream> stream) { server.onIncoming(stream); }, nullptr);
    if (!listener) {
        say(fmt::format("listen failed {}", listener.error()));
        return 3;
    }
    if (const ZqIpcStatusCode status = (*listener)->accepting(); status != ZqIpcStatusCode::Success) {
        say(fmt::format("accepting failed {}", status));
        return 3;
    }
    say("ready");
    waitForStdinToClose();
    (void)lib->uninit();
    return 0;
}

// Connects to the test endpoint and sends a raw handshake for "who"; with `dropUid`, switches to
// user "nobody" between the two.
int connectAndHandshake(const std::string& socketRoot, bool dropUid) {
    ZqIpclibEndpointOptions options;
    options.socketRoot = socketRoot;
    const std::string path = options.socketPath(kPeerEndpoint);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
        return 4;
    if (dropUid) {
        const passwd* nobody = ::getpwnam("nobody");
        if (nobody == nullptr || ::setresuid(nobody->pw_uid, nobody->pw_uid, nobody->pw_uid) != 0)
            return 5;
        say("dropped");
    }

    const std::string name = "who";
    ZqIpclibHandshakeBlock block;
    block.linkId = 0x4C000000000000AAull;
    block.linkFlags = 0x8021;
    block.streamId = 0x53000000000000AAull;
    block.streamFlags = 0x21;
    block.clientVersion = 1;
    block.serverVersion = 1;
    block.nameLength = static_cast<uint32_t>(name.size() + 1);
    std::vector<uint8_t> wire(ZqIpclibHandshakeBlock::WireSize + name.size() + 1, 0);
    block.encode(wire.data());
    std::memcpy(wire.data() + ZqIpclibHandshakeBlock::WireSize, name.data(), name.size());
    if (::send(fd, wire.data(), wire.size(), 0) != static_cast<ssize_t>(wire.size()))
        return 6;
    uint8_t reply[ZqIpclibHandshakeBlock::WireSize];
    if (::recv(fd, reply, sizeof(reply), MSG_WAITALL) != static_cast<ssize_t>(sizeof(reply))) {
        say("closed unanswered");
        return 7;
    }
    say(fmt::format("reply {}", ZqIpclibHandshakeBlock::decode(reply).status));
    waitForStdinToClose();
    ::close(fd);
    return 0;
}

int connectTo(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// What a user who wants to lock others out of an endpoint does: it takes every place it can in
// the endpoint's handshakes in progress and takes each back at once when it is freed.
int hold(const std::string& path, std::size_t count) {
    std::vector<pollfd> watched(count + 1, pollfd{-1, POLLIN, 0});
    watched[count].fd = STDIN_FILENO;
    for (std::size_t i = 0; i < count; ++i) {
        watched[i].fd = connectTo(path);
        if (watched[i].fd < 0)
            return 4;
    }
    say(fmt::format("holding {}", count));
    for (;;) {
        // A connection the endpoint could not take yet is tried again soon.
        const bool missing = std::any_of(watched.begin(), watched.end() - 1, [](const pollfd& p) { return p.fd < 0; });
        if (::poll(watched.data(), watched.size(), missing ? 10 : -1) < 0)
            return 5;
        if (watched[count].revents != 0) {
            char byte = 0;
            if (::read(STDIN_FILENO, &byte, 1) <= 0)
                return 0;
        }
        for (std::size_t i = 0; i < count; ++i) {
            if (watched[i].fd >= 0 && watched[i].revents == 0)
                continue;
            // The endpoint answers nothing a silent peer could read: any event is its close.
            if (watched[i].fd >= 0)
                ::close(watched[i].fd);
            watched[i].fd = connectTo(path);
        }
    }
}

// Makes the folder at `path` again whenever it is gone, as fast as the kernel lets it, until
// killed: the loop of another user against the endpoint folder. No thread is started for it.
int remakeFolder(const std::string& path) {
    say("looping");
    for (;;) {
        ::mkdir(path.c_str(), 0755);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return 1;
    const std::string mode = argv[1];
    if (mode == "serve")
        return serve(argv[2], false, false);
    if (mode == "serve-reject")
        return serve(argv[2], true, false);
    if (mode == "serve-check")
        return serve(argv[2], false, true);
    if (mode == "drop-uid")
        return connectAndHandshake(argv[2], true);
    if (mode == "connect")
        return connectAndHandshake(argv[2], false);
    if (mode == "remake-folder")
        return remakeFolder(argv[2]);
    if (mode == "hold" && argc > 3)
        return hold(argv[2], std::stoul(argv[3]));
    return 1;
}

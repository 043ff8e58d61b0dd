// The handshake block as the accepting side reads it: the input is what a connecting peer
// writes on a real socket pair before it stops writing. The accepting side must hand its owner
// exactly the fields of the first 40 bytes and a name that is the announced bytes up to their
// first NUL, when the block and its name are complete and the name within the limit, and must
// otherwise abort once; never both. The block's codec round-trips: decode(encode(x)) == x and
// encode(decode(b)) == b.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "sarvik/lib/ipc/ipclib/ZqIpclibHandshakeBlock.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibLinkHandshakeUdsPosix.h"
#include "sarvik/lib/ipc/ipclib/fuzz/FuzzIpc.h"
#include "testing/fuzz/FuzzCheck.h"
#include "testing/fuzz/FuzzSocket.h"

namespace {

using namespace sarvik::ipc;
using namespace sarvik::ipc::fuzz;

struct Outcome {
    std::mutex mutex;
    std::condition_variable changed;
    int decoded = 0;
    int aborted = 0;
    int completed = 0;
    ZqIpclibHandshakeBlock block;
    std::string name;
};

void CheckCodec(const uint8_t* data, std::size_t size) {
    if (size < ZqIpclibHandshakeBlock::WireSize)
        return;
    const ZqIpclibHandshakeBlock block = ZqIpclibHandshakeBlock::decode(data);
    uint8_t encoded[ZqIpclibHandshakeBlock::WireSize];
    block.encode(encoded);
    ZV_FUZZ_CHECK(std::memcmp(encoded, data, sizeof encoded) == 0, "encode(decode(b)) == b");
    ZV_FUZZ_CHECK(ZqIpclibHandshakeBlock::decode(encoded) == block, "decode(encode(x)) == x");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    CheckCodec(data, size);
    // The accepting side reads at most a block and the longest name; the socket holds this much
    // without anyone reading.
    size = std::min<std::size_t>(size, 65536);

    int fds[2];
    ZV_FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0, "a socket pair");
    const int peer = fds[1];
    ZV_FUZZ_CHECK(::fcntl(fds[0], F_SETFL, O_NONBLOCK) == 0, "a non-blocking accepting end");
    auto outcome = std::make_shared<Outcome>();
    auto handshake = ZqIpclibLinkHandshakeUdsPosix::makeAccepting(
        kFuzzEndpoint, FuzzExecutor(), sarvik::shared_fd(fds[0]),
        [outcome](std::shared_ptr<ZqIpclibLinkHandshakeUdsPosix> self) {
            std::lock_guard lock(outcome->mutex);
            ++outcome->decoded;
            outcome->block.linkId = self->getPeerLinkId();
            outcome->block.linkFlags = self->getPeerLinkFlags();
            outcome->block.streamId = self->getPeerStreamId();
            outcome->block.streamFlags = self->getPeerStreamFlags();
            outcome->block.clientVersion = self->getVersion();
            outcome->name = self->getPeerName();
            outcome->changed.notify_all();
        },
        [outcome](std::shared_ptr<ZqIpclibLinkHandshakeUdsPosix>) {
            std::lock_guard lock(outcome->mutex);
            ++outcome->aborted;
            outcome->changed.notify_all();
        },
        [outcome](std::shared_ptr<ZqIpclibLinkHandshakeUdsPosix>) {
            std::lock_guard lock(outcome->mutex);
            ++outcome->completed;
            outcome->changed.notify_all();
        });
    ZV_FUZZ_CHECK(handshake->listenHandshakeMsg() == ZqIpcStatusCode::Success, "the accepting side listens");
    zv::fuzz::SendAll(peer, data, size);
    ::shutdown(peer, SHUT_WR);

    bool decodes = false;
    ZqIpclibHandshakeBlock expected;
    std::string expectedName;
    if (size >= ZqIpclibHandshakeBlock::WireSize) {
        expected = ZqIpclibHandshakeBlock::decode(data);
        const std::size_t nameLength = expected.nameLength;
        if (nameLength <= ZqIpclibLinkHandshakeUdsPosix::MaxNameLength &&
            size - ZqIpclibHandshakeBlock::WireSize >= nameLength) {
            decodes = true;
            const auto* name = reinterpret_cast<const char*>(data + ZqIpclibHandshakeBlock::WireSize);
            expectedName.assign(name, strnlen(name, nameLength));
        }
    }

    {
        std::unique_lock lock(outcome->mutex);
        ZV_FUZZ_CHECK(
            outcome->changed.wait_for(lock, kFuzzPatience, [&] { return outcome->decoded + outcome->aborted > 0; }),
            "the accepting side decodes the block or aborts");
        ZV_FUZZ_CHECK(outcome->completed == 0, "no reply was sent, so nothing completes");
        if (decodes) {
            ZV_FUZZ_CHECK(outcome->decoded == 1 && outcome->aborted == 0, "a whole block and name are decoded once");
            ZV_FUZZ_CHECK(outcome->block.linkId == expected.linkId && outcome->block.linkFlags == expected.linkFlags &&
                              outcome->block.streamId == expected.streamId &&
                              outcome->block.streamFlags == expected.streamFlags &&
                              outcome->block.clientVersion == expected.clientVersion,
                          "the owner gets the block's fields");
            ZV_FUZZ_CHECK(outcome->name == expectedName, "the name is the announced bytes up to a NUL");
        } else {
            ZV_FUZZ_CHECK(outcome->decoded == 0 && outcome->aborted == 1, "a cut or oversized block aborts once");
        }
    }
    handshake.reset();
    ::close(peer);
    return 0;
}

// The agent's frames as the transport reads them: the input (after a first byte that sets the
// size of the pieces it is written in) is what the agent writes on a real socket pair, piece by
// piece, then the agent closes. Every outcome the frame reader reports must be the one the frame
// format gives for those bytes, in order: a configuration reply's payload whole, InvalidParam
// for another type (the frame read whole), InvalidLength for a length below 4 or above the limit
// (the connection then dropped), Disconnected at the end of the bytes; and no outcome before a
// frame is complete, however the bytes are cut.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "src/lib/vantleConnector/DomainSocketOSInterface.h"
#include "src/lib/vantleConnector/VantleFrame.h"
#include "src/lib/vantleConnector/VantleFrameReader.h"
#include "testing/fuzz/FuzzCheck.h"
#include "testing/fuzz/FuzzSocket.h"

namespace {

using telemetry::VantleFrameReader;

struct Expected {
    TlmStatus status;
    std::vector<uint8_t> payload;
    bool connectionLost;
};

uint64_t ReadLittleEndian(const uint8_t* bytes, std::size_t size) {
    uint64_t value = 0;
    for (std::size_t i = size; i > 0; --i)
        value = (value << 8) | bytes[i - 1];
    return value;
}

// The outcomes the frame format gives for a whole byte stream that ends with the agent closing.
std::vector<Expected> OutcomesOf(const std::vector<uint8_t>& bytes) {
    std::vector<Expected> outcomes;
    std::size_t at = 0;
    for (;;) {
        if (bytes.size() - at < telemetry::kVantleLengthSize) {
            outcomes.push_back({TlmStatus::Disconnected, {}, true});
            return outcomes;
        }
        const uint64_t length = ReadLittleEndian(bytes.data() + at, telemetry::kVantleLengthSize);
        at += telemetry::kVantleLengthSize;
        if (length < telemetry::kVantleTypeSize || length > telemetry::kVantleMaxFrameLength) {
            outcomes.push_back({TlmStatus::InvalidLength, {}, true});
            return outcomes;
        }
        if (bytes.size() - at < length) {
            outcomes.push_back({TlmStatus::Disconnected, {}, true});
            return outcomes;
        }
        const auto type = static_cast<uint32_t>(ReadLittleEndian(bytes.data() + at, telemetry::kVantleTypeSize));
        const auto payload = bytes.begin() + static_cast<std::ptrdiff_t>(at + telemetry::kVantleTypeSize);
        at += length;
        if (type == static_cast<uint32_t>(telemetry::VantleMessageType::ConfigReply))
            outcomes.push_back({TlmStatus::Success, {payload, bytes.begin() + static_cast<std::ptrdiff_t>(at)}, false});
        else
            outcomes.push_back({TlmStatus::InvalidParam, {}, false});
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    // Pieces of 1 to 255 bytes, or (0) of 64 KiB; the socket holds more than a piece, so writing
    // one never waits for the reader, which runs on this same thread.
    const std::size_t piece = data[0] == 0 ? 65536 : data[0];
    const std::vector<uint8_t> bytes(data + 1, data + size);
    const std::vector<Expected> expected = OutcomesOf(bytes);

    int fds[2];
    ZV_FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0, "a socket pair");
    const int transport = fds[0];
    const int agent = fds[1];
    ZV_FUZZ_CHECK(::fcntl(transport, F_SETFL, O_NONBLOCK) == 0, "a non-blocking transport end");

    telemetry::DomainSocketOSInterface os;
    VantleFrameReader reader;
    std::vector<VantleFrameReader::Outcome> outcomes;
    bool lost = false;
    auto readWhatIsThere = [&] {
        while (!lost) {
            std::optional<VantleFrameReader::Outcome> outcome = reader.ReadAvailable(os, transport);
            if (!outcome)
                return;
            lost = outcome->connectionLost;
            outcomes.push_back(std::move(*outcome));
        }
    };
    for (std::size_t at = 0; at < bytes.size() && !lost; at += piece) {
        zv::fuzz::SendAll(agent, bytes.data() + at, std::min(piece, bytes.size() - at));
        readWhatIsThere();
    }
    ::shutdown(agent, SHUT_WR);
    readWhatIsThere();
    ::close(agent);
    ::close(transport);

    ZV_FUZZ_CHECK(lost, "the reader ends with a lost connection once the agent has closed");
    ZV_FUZZ_CHECK(outcomes.size() == expected.size(), "one outcome per frame, and one for the end");
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        ZV_FUZZ_CHECK(outcomes[i].status == expected[i].status, "the frame's status");
        ZV_FUZZ_CHECK(outcomes[i].payload == expected[i].payload, "the frame's payload, whole");
        ZV_FUZZ_CHECK(outcomes[i].connectionLost == expected[i].connectionLost, "whether the connection is dropped");
    }
    return 0;
}

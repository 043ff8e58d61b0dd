/*
 * Builds protocol frames as hexadecimal text and runs a separate peer program that tests drive
 * through lines of text. Start and Connect follow the same path: install the program, sign it as
 * asked, launch it, then wait for its first line, giving null if a step fails. Send and the
 * waiting methods then talk to that process, and the frames built here are what a SEND line
 * carries.
 */
#include "src/lib/tlmConnection/tests/TlmPeerHarness.h"

#include "platform/codesign/testing/TestSigning.h"
#include "src/lib/utils/GuidUtils.h"

namespace telemetry::testing {

using platform::codesign::testing::TestAuthority;
using platform::codesign::testing::TestSigner;

// Bytes are read as unsigned char so that one of 0x80 or more cannot become a negative index into
// digits. The byte 0x1F gives "1f".
std::string Frame::Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (const unsigned char byte : bytes) {
        hex.push_back(digits[byte >> 4]);
        hex.push_back(digits[byte & 0x0F]);
    }
    return hex;
}

// Puts the lowest byte first and drops bits beyond size bytes: 0x0102 with size 2 gives 02 01.
// Size must not exceed 4, since shifting a 32-bit value by 32 or more is undefined.
std::string Frame::LittleEndian(uint32_t value, int size) {
    std::string bytes;
    for (int i = 0; i < size; ++i) {
        bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
    return bytes;
}

// The first byte holds the version in its low half and the request flag, 0x10, in its high half.
// The header is 20 bytes (1+1+2+4+8+4), and the length counts the payload alone.
std::string Frame::V2(bool request, uint16_t opCode, uint32_t id, const std::string& payload) {
    std::string bytes;
    bytes.push_back(static_cast<char>(request ? 0x12 : 0x02));
    bytes.push_back('\0');
    bytes += LittleEndian(opCode, 2) + LittleEndian(id, 4) + std::string(8, '\0');
    bytes += LittleEndian(static_cast<uint32_t>(payload.size()), 4) + payload;
    return Hex(bytes);
}

// An 8-byte header (1+1+2+2+2). The length has only 16 bits, so a payload has to stay below 65536
// bytes to be described correctly.
std::string Frame::V1(bool request, uint16_t opCode, uint16_t id, const std::string& payload) {
    std::string bytes;
    bytes.push_back(static_cast<char>(request ? 0x11 : 0x01));
    bytes.push_back('\0');
    bytes += LittleEndian(opCode, 2) + LittleEndian(id, 2) + LittleEndian(static_cast<uint32_t>(payload.size()), 2);
    return Hex(bytes + payload);
}

namespace {

// False means the requested signing state was not reached; both callers then return null instead
// of running a peer in the wrong state.
bool Sign(const InstalledProgram& program, Signing signing) {
    switch (signing) {
        case Signing::None:
            return true;
        case Signing::Build:
            return program.Sign(TestSigner::buildSigner());
        case Signing::ChangedAfterSigning:
            if (!program.Sign(TestSigner::buildSigner())) {
                return false;
            }
            // The byte must change after signing, so that the signature no longer matches the
            // content.
            program.ChangeOneByte();
            return true;
        case Signing::ForeignCommonName: {
            const auto development = TestAuthority::buildDevelopment();
            return development && program.Sign(development->issueSigner("Developer ID Application: Someone Else"));
        }
        case Signing::OtherAnchor:
            return program.Sign(
                TestAuthority::create("Tessarow Root").issueSigner("Developer ID Application: Tessarow"));
    }
    // Reached only by a value that is none of the enumerators.
    return false;
}

}  // namespace

// Waits for "LISTENING" so that a test can connect as soon as this returns. A timeout yields no
// line, which also compares unequal and gives null.
std::unique_ptr<RunningPeer> RunningPeer::Start(const std::string& path, const _GUID& endpoint, Signing signing,
                                                ChildOptions options, const std::string& argv0) {
    auto program = std::make_unique<InstalledProgram>(ZV_TLM_TEST_PEER, path);
    if (!Sign(*program, signing)) {
        return nullptr;
    }
    auto process = ChildProcess::Start(program->path(), {argv0, "listen", guidutils::GuidToString(endpoint)}, options);
    if (!process || process->NextLine(zv::testing::kPatience) != "LISTENING") {
        return nullptr;
    }
    return std::make_unique<RunningPeer>(std::move(program), std::move(process));
}

// A refusal still returns a peer, because any first line counts as the answer. Null means that
// signing, launching or waiting for that line failed.
std::unique_ptr<RunningPeer> RunningPeer::Connect(const std::string& path, const _GUID& endpoint,
                                                  const std::string& streamName, Signing signing,
                                                  ChildOptions options) {
    auto program = std::make_unique<InstalledProgram>(ZV_TLM_TEST_PEER, path);
    if (!Sign(*program, signing)) {
        return nullptr;
    }
    auto process = ChildProcess::Start(program->path(),
                                       {"client", "connect", guidutils::GuidToString(endpoint), streamName}, options);
    if (!process) {
        return nullptr;
    }
    auto answer = process->NextLine(zv::testing::kPatience);
    if (!answer) {
        return nullptr;
    }
    auto peer = std::make_unique<RunningPeer>(std::move(program), std::move(process));
    peer->m_answer = *answer;
    return peer;
}

// The status is the decimal number after the 8 characters of "REFUSED ", so "REFUSED 5" gives 5. A
// peer made by Start has an empty answer and gives nothing.
std::optional<uint32_t> RunningPeer::RefusedWith() const {
    if (!m_answer.starts_with("REFUSED ")) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(std::stoul(m_answer.substr(8)));
}

// Cuts off the 7 characters of "OPENED ". It suits peers from Start, as Connect has already read
// its answer line into m_answer.
std::optional<std::string> RunningPeer::WaitOpened(std::chrono::milliseconds timeout) {
    auto line = m_process->WaitForLine("OPENED ", timeout);
    if (!line) {
        return std::nullopt;
    }
    return line->substr(7);
}

std::optional<std::string> RunningPeer::NextReceivedOrEnded(std::chrono::milliseconds timeout) {
    // Matching "ENDED" too lets a closed stream finish the wait at once instead of using up the
    // timeout.
    return m_process->WaitForLineWhere(
        [](std::string_view line) { return line.starts_with("RECV ") || line == "ENDED"; }, timeout);
}

std::optional<std::string> RunningPeer::NextReceived(std::chrono::milliseconds timeout) {
    const auto line = NextReceivedOrEnded(timeout);
    if (!line || *line == "ENDED") {
        return std::nullopt;
    }
    return line->substr(5);
}

bool RunningPeer::EndsWithoutMessages(std::chrono::milliseconds timeout) {
    // A timeout gives an empty optional, which is unequal to "ENDED", so silence counts as false,
    // just like a message.
    return NextReceivedOrEnded(timeout) == "ENDED";
}

}  // namespace telemetry::testing

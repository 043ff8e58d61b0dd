#pragma once
// Test support for the connection tests: hand-written TLM frames as hexadecimal text, and the
// scripted peer program (tools/tlm_test_peer) installed at a path and started, as root or not.
//
//   auto peer = TlmPeerHarness::StartPeer(g_tlmPath, endpoint, Signing::Build);
//   peer->WriteLine("SEND " + Frame::V2(false, TlmOpCode::TlmHandShakeRsp, 0, R"({"ServerId":"X"})"));

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "sarvik/base/Guid.h"
#include "src/lib/utils/testing/InstalledProgram.h"
#include "testing/ChildProcess.h"
#include "testing/Eventually.h"

namespace telemetry::testing {

using zv::testing::ChildOptions;
using zv::testing::ChildProcess;

// Frames written out byte by byte, independent of the protocol's own coders.
struct Frame {
    static std::string Hex(const std::string& bytes);
    static std::string LittleEndian(uint32_t value, int size);
    // flags|version, reserved, opcode, invoke id (4), reserved (8), length (4), payload
    static std::string V2(bool request, uint16_t opCode, uint32_t id, const std::string& payload);
    // flags|version, reserved, opcode, invoke id (2), length (2), payload
    static std::string V1(bool request, uint16_t opCode, uint16_t id, const std::string& payload);
};

enum class Signing { None, Build, ChangedAfterSigning, ForeignCommonName, OtherAnchor };

// A peer program at a path, signed as asked, running: listening on an endpoint (Start) or
// connected to one (Connect).
class RunningPeer {
public:
    // argv0: what the peer names itself in its arguments.
    static std::unique_ptr<RunningPeer> Start(const std::string& path, const _GUID& endpoint, Signing signing,
                                              ChildOptions options = {}, const std::string& argv0 = "kv7etlm");
    // Returns once the connect has been answered: check Opened() or RefusedWith().
    static std::unique_ptr<RunningPeer> Connect(const std::string& path, const _GUID& endpoint,
                                                const std::string& streamName, Signing signing,
                                                ChildOptions options = {});

    RunningPeer(std::unique_ptr<InstalledProgram> program, std::unique_ptr<ChildProcess> process)
        : m_program(std::move(program)), m_process(std::move(process)) {}

    ChildProcess& process() { return *m_process; }
    // "OPENED <name>" answered with the name; nothing when no stream came.
    std::optional<std::string> WaitOpened(std::chrono::milliseconds timeout = zv::testing::kPatience);
    // The hex of the next received message; nothing when the stream ended first or time ran out.
    std::optional<std::string> NextReceived(std::chrono::milliseconds timeout = zv::testing::kPatience);
    // True when the stream ends before any message arrives.
    bool EndsWithoutMessages(std::chrono::milliseconds timeout = zv::testing::kPatience);
    void Send(const std::string& hexFrame) { m_process->WriteLine("SEND " + hexFrame); }

    // Connect mode: whether the stream opened, or the IPC status number it was refused with.
    bool Opened() const { return m_answer.starts_with("OPENED "); }
    std::optional<uint32_t> RefusedWith() const;

private:
    // The next "RECV <hex>" or "ENDED" line; the peer's other lines stay queued.
    std::optional<std::string> NextReceivedOrEnded(std::chrono::milliseconds timeout);

    std::unique_ptr<InstalledProgram> m_program;
    std::unique_ptr<ChildProcess> m_process;
    std::string m_answer;
};

}  // namespace telemetry::testing

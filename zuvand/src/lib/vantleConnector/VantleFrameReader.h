#pragma once
// Collects one agent frame from a non-blocking socket across as many readable events as it
// takes. Each read asks only for the rest of the current field, so it never takes bytes of the
// next frame, and an announced length is checked against the limit before anything is
// allocated for it.
//
//   if (auto outcome = m_reader.ReadAvailable(*m_os, fd)) {
//       Finish(outcome->status, std::move(outcome->payload), outcome->connectionLost);
//   } else {
//       m_readTask.Start();   // the rest of the frame is not there yet
//   }
//
// Not thread-safe: used under its transport's mutex.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "src/lib/utils/TlmStatus.h"
#include "src/lib/vantleConnector/DomainSocketOSInterface.h"
#include "src/lib/vantleConnector/VantleFrame.h"

namespace telemetry {

class VantleFrameReader {
public:
    struct Outcome {
        TlmStatus status = TlmStatus::Success;
        std::vector<uint8_t> payload;  // a configuration reply's payload; empty for failures
        // The socket is gone or no longer at a frame boundary: close it before reading again.
        bool connectionLost = false;
    };

    // Reads what the socket holds of the current frame. Nothing when it would block before the
    // frame is complete; otherwise the frame's outcome, and the next call begins a new frame.
    std::optional<Outcome> ReadAvailable(DomainSocketOSInterface& os, int fd);

    // Forgets a partly read frame (its socket was closed).
    void Reset();

private:
    enum class Stage { Length, Type, Payload };
    enum class FieldRead { Complete, WouldBlock, Failed };

    FieldRead ReadField(DomainSocketOSInterface& os, int fd, uint8_t* field, std::size_t size, TlmStatus& failure);
    std::optional<Outcome> Finish(Outcome outcome);

    Stage m_stage = Stage::Length;
    std::size_t m_fieldReceived = 0;
    std::array<uint8_t, kVantleHeaderSize> m_header{};
    uint64_t m_length = 0;
    std::vector<uint8_t> m_payload;
};

}  // namespace telemetry

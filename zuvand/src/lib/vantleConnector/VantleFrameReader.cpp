/*
 * Assembles one frame by resuming a three-stage read at each call. ReadAvailable goes through the
 * length, type and payload stages in order, ReadField fills the current field and keeps its byte
 * count across calls, and Finish hands out the result while putting the state back to the start.
 * The stage, the count and the partly filled buffers live in the object between calls, so a caller
 * that changes sockets in the middle of a frame must call Reset first.
 */
#include "src/lib/vantleConnector/VantleFrameReader.h"

#include <cerrno>
#include <span>

#include "sarvik/base/SourceLocation.h"
#include "src/lib/vantleConnector/VantleConnectorLogger.h"

namespace telemetry {
namespace {

using sarvik::SourceLocation;

}  // namespace

std::optional<VantleFrameReader::Outcome> VantleFrameReader::ReadAvailable(DomainSocketOSInterface& os, int fd) {
    const auto& logger = VantleConnectorLogger();
    TlmStatus failure = TlmStatus::Success;

    // Separate tests in a row let one call run on from length to type to payload while bytes are
    // there, and let a later call skip the fields already read.
    if (m_stage == Stage::Length) {
        switch (ReadField(os, fd, m_header.data(), kVantleLengthSize, failure)) {
            case FieldRead::WouldBlock:
                return std::nullopt;
            case FieldRead::Failed:
                logger->Debug(SourceLocation::Current(), "Failed to read payload size from vantle, status '{}'",
                              failure);
                return Finish({failure, {}, true});
            case FieldRead::Complete:
                break;
        }
        m_length = DecodeVantleLength(std::span<const uint8_t, kVantleLengthSize>(m_header.data(), kVantleLengthSize));
        logger->Debug(SourceLocation::Current(), "Vantle data payload size: {}", m_length);
        // The length counts the 4 type bytes, so 4 is the smallest valid value and means an empty
        // payload. Below it, the subtraction that sizes the payload would wrap around to a huge
        // number.
        if (m_length < kVantleTypeSize) {
            logger->Debug(SourceLocation::Current(), "Unexpected payload size '{}' from vantle", m_length);
            return Finish({TlmStatus::InvalidLength, {}, true});
        }
        if (m_length > kVantleMaxFrameLength) {
            logger->Debug(SourceLocation::Current(), "Payload size '{}' from vantle is above the limit {}", m_length,
                          kVantleMaxFrameLength);
            // The rest of the frame stays unread, so the next bytes on the socket would be taken
            // for a length; that is why the connection is reported as lost.
            return Finish({TlmStatus::InvalidLength, {}, true});
        }
        m_stage = Stage::Type;
    }

    if (m_stage == Stage::Type) {
        switch (ReadField(os, fd, m_header.data() + kVantleLengthSize, kVantleTypeSize, failure)) {
            case FieldRead::WouldBlock:
                return std::nullopt;
            case FieldRead::Failed:
                logger->Debug(SourceLocation::Current(), "Failed to read message type from vantle, status '{}'",
                              failure);
                return Finish({failure, {}, true});
            case FieldRead::Complete:
                break;
        }
        // An announced length of 12 gives 8 payload bytes. The buffer is sized once, on leaving
        // this stage, and later calls go on filling it.
        m_payload.resize(m_length - kVantleTypeSize);
        m_stage = Stage::Payload;
    }

    // For an empty payload ReadField reports Complete without calling recv, so a 12-byte frame
    // finishes here without waiting for more data.
    switch (ReadField(os, fd, m_payload.data(), m_payload.size(), failure)) {
        case FieldRead::WouldBlock:
            return std::nullopt;
        case FieldRead::Failed:
            logger->Debug(SourceLocation::Current(), "Failed to read payload from vantle, status '{}'", failure);
            return Finish({failure, {}, true});
        case FieldRead::Complete:
            break;
    }

    // The whole frame is read even when its type is wrong, so the next frame starts in step.
    const uint32_t type = DecodeVantleType(
        std::span<const uint8_t, kVantleTypeSize>(m_header.data() + kVantleLengthSize, kVantleTypeSize));
    if (type != static_cast<uint32_t>(VantleMessageType::ConfigReply)) {
        logger->Debug(SourceLocation::Current(), "Unknown message type received from vantle: {}", type);
        return Finish({TlmStatus::InvalidParam, {}, false});
    }
    logger->Debug(SourceLocation::Current(), "Received message payload length from vantle: {}", m_payload.size());
    // The payload is moved into the argument before Finish runs Reset, so clearing the member does
    // not touch what the caller gets.
    return Finish({TlmStatus::Success, std::move(m_payload), false});
}

void VantleFrameReader::Reset() {
    m_stage = Stage::Length;
    m_fieldReceived = 0;
    m_length = 0;
    m_payload = {};
}

VantleFrameReader::FieldRead VantleFrameReader::ReadField(DomainSocketOSInterface& os, int fd, uint8_t* field,
                                                          std::size_t size, TlmStatus& failure) {
    while (m_fieldReceived < size) {
        // The offset outlives a WouldBlock return: after 3 of the 8 length bytes, the next call
        // asks for the remaining 5.
        const ssize_t received = os.I_recv(fd, field + m_fieldReceived, size - m_fieldReceived, 0);
        if (received > 0) {
            m_fieldReceived += static_cast<std::size_t>(received);
            continue;
        }
        // At least one byte was asked for, so zero means that the peer has closed its end.
        if (received == 0) {
            failure = TlmStatus::Disconnected;
            return FieldRead::Failed;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return FieldRead::WouldBlock;
        failure = TlmStatus::Unexpected;
        return FieldRead::Failed;
    }
    // All three fields share this count, so it must be zero before the next one starts.
    m_fieldReceived = 0;
    return FieldRead::Complete;
}

std::optional<VantleFrameReader::Outcome> VantleFrameReader::Finish(Outcome outcome) {
    Reset();
    return outcome;
}

}  // namespace telemetry

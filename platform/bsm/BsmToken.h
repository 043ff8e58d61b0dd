#pragma once
// Audit records in the platform's BSM byte layout: a record is a header token, body tokens and a
// trailer token, every field big-endian. fetchToken reads one token from the front of a record's
// bytes, the way the system's token reader does, and answers its id, its length and the fields
// of the kinds the event sources use; any other well-formed kind answers only id and length.
//
//   std::size_t offset = 0;
//   while (offset < record.size()) {
//       auto token = platform::bsm::fetchToken(record.data() + offset, record.size() - offset);
//       if (!token) break;                                 // truncated or unknown kind
//       if (token->id == platform::bsm::kSubject32) use(token->subject.pid);
//       offset += token->length;
//   }
//
// Every read is bounded by the size it is given. Plain values; any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::bsm {

// Token ids.
inline constexpr std::uint8_t kTrailer = 0x13;
inline constexpr std::uint8_t kHeader32 = 0x14;
inline constexpr std::uint8_t kHeader64 = 0x15;
inline constexpr std::uint8_t kHeader32Ex = 0x74;
inline constexpr std::uint8_t kHeader64Ex = 0x79;
inline constexpr std::uint8_t kPath = 0x23;
inline constexpr std::uint8_t kSubject32 = 0x24;
inline constexpr std::uint8_t kSubject64 = 0x75;
inline constexpr std::uint8_t kSubject32Ex = 0x7a;
inline constexpr std::uint8_t kSubject64Ex = 0x7c;
inline constexpr std::uint8_t kReturn32 = 0x27;
inline constexpr std::uint8_t kReturn64 = 0x72;
inline constexpr std::uint8_t kText = 0x28;
inline constexpr std::uint8_t kArgument32 = 0x2d;
inline constexpr std::uint8_t kArgument64 = 0x71;
inline constexpr std::uint8_t kExecArguments = 0x3c;
inline constexpr std::uint8_t kExit = 0x52;

inline constexpr std::uint16_t kTrailerMagic = 0xb105;

// Event types the sources read.
inline constexpr std::uint16_t kEventExit = 1;
inline constexpr std::uint16_t kEventFork = 2;
inline constexpr std::uint16_t kEventExec = 7;
inline constexpr std::uint16_t kEventExecve = 23;
inline constexpr std::uint16_t kEventPosixSpawn = 43190;
inline constexpr std::uint16_t kEventUserAuthentication = 45023;

struct Header {
    std::uint32_t recordLength = 0;  // bytes of the whole record
    std::uint8_t version = 0;
    std::uint16_t eventType = 0;
    std::uint16_t eventModifier = 0;
    std::uint64_t seconds = 0;
    std::uint64_t fraction = 0;  // nanoseconds (32-bit kinds) or milliseconds (64-bit kinds)
};

struct Subject {
    std::uint32_t auditUserId = 0;
    std::uint32_t effectiveUserId = 0;
    std::uint32_t effectiveGroupId = 0;
    std::uint32_t realUserId = 0;
    std::uint32_t realGroupId = 0;
    std::uint32_t pid = 0;
    std::uint32_t sessionId = 0;
};

struct Token {
    std::uint8_t id = 0;
    std::size_t length = 0;  // bytes the token takes, id included
    Header header;           // header kinds
    Subject subject;         // subject kinds
    std::uint8_t returnStatus = 0;
    std::uint64_t returnValue = 0;  // return kinds; the 32-bit kind's value zero-extended
    std::string text;               // text and path, without the terminating NUL
    std::uint8_t argumentNumber = 0;
    std::uint64_t argumentValue = 0;     // argument kinds; the text is in `text`
    std::vector<std::string> arguments;  // exec arguments
    std::uint32_t exitStatus = 0;
    std::uint32_t exitReturn = 0;
    std::uint32_t trailerLength = 0;
};

// The token at the front of `data`, or absent when it is truncated, of an unknown kind, or
// malformed (a trailer without its magic number).
std::optional<Token> fetchToken(const std::uint8_t* data, std::size_t size);

// The bytes of a whole record announced by the header token at the front of `data` (its byte
// count), or absent when `data` does not start with a header token of at least 5 bytes.
std::optional<std::uint32_t> recordLengthOf(const std::uint8_t* data, std::size_t size);

inline bool isHeader(std::uint8_t id) {
    return id == kHeader32 || id == kHeader64 || id == kHeader32Ex || id == kHeader64Ex;
}
inline bool isSubject(std::uint8_t id) {
    return id == kSubject32 || id == kSubject64 || id == kSubject32Ex || id == kSubject64Ex;
}

// Hands each token of a record to `visit` in order, until the record is used up, a token
// cannot be read, or `visit` answers false.
template <typename Visit>
void walkTokens(const std::vector<std::uint8_t>& record, Visit visit) {
    std::size_t offset = 0;
    while (offset < record.size()) {
        const auto token = fetchToken(record.data() + offset, record.size() - offset);
        if (!token || !visit(*token)) {
            return;
        }
        offset += token->length;
    }
}

}  // namespace platform::bsm

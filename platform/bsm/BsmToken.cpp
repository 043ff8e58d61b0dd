// Token decoding over a bounded cursor: a field past the end makes the whole token absent, so no
// length inside the bytes can send a read outside them.
#include "platform/bsm/BsmToken.h"

#include <cstring>

namespace platform::bsm {
namespace {

// Failure is sticky: once a field does not fit, later reads give zero or empty text and the offset
// stays put. Callers can therefore read a run of fields and ask ok() once at the end. It does not
// own the bytes, which must outlive it.
class Cursor {
public:
    Cursor(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    bool ok() const { return m_ok; }
    std::size_t offset() const { return m_offset; }

    // Reads a big-endian number of up to 8 bytes; 0x01 0x02 gives 258. A zero may also mean
    // failure, so ok() has to tell them apart.
    std::uint64_t number(std::size_t bytes) {
        if (!take(bytes)) {
            return 0;
        }
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < bytes; ++i) {
            // take() has already moved the offset past the field, hence the step back by `bytes`.
            value = (value << 8) | m_data[m_offset - bytes + i];
        }
        return value;
    }
    void skip(std::size_t bytes) { take(bytes); }
    // `bytes` of text; the text ends at its first NUL.
    std::string text(std::size_t bytes) {
        // The whole field is consumed even if the text ends early: six bytes "ab", NUL, "cd", NUL
        // give "ab" and move the offset by 6, so the next field is still found.
        if (!take(bytes)) {
            return {};
        }
        const char* start = reinterpret_cast<const char*>(m_data + m_offset - bytes);
        const void* nul = std::memchr(start, '\0', bytes);
        return std::string(start, nul ? static_cast<const char*>(nul) - start : bytes);
    }
    // A NUL-terminated text; the NUL must lie within the bytes.
    std::string terminatedText() {
        // At the very end there is no room even for a NUL, so an empty text fails here too.
        if (!m_ok || m_offset >= m_size) {
            m_ok = false;
            return {};
        }
        const char* start = reinterpret_cast<const char*>(m_data + m_offset);
        const void* nul = std::memchr(start, '\0', m_size - m_offset);
        if (nul == nullptr) {
            m_ok = false;
            return {};
        }
        const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(nul) - start);
        // The offset passes the NUL as well, so the next text starts right after it.
        m_offset += length + 1;
        return std::string(start, length);
    }

private:
    bool take(std::size_t bytes) {
        // Comparing with what is left cannot wrap, since the offset never exceeds the size; adding
        // a huge length to the offset could. With size 10 and offset 7, a field of 4 is more than
        // the 3 left and fails.
        if (!m_ok || bytes > m_size - m_offset) {
            m_ok = false;
            return false;
        }
        m_offset += bytes;
        return true;
    }

    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_offset = 0;
    bool m_ok = true;
};

// The address of an extended token: its type is its length, 4 or 16 bytes.
bool skipAddress(Cursor& cursor) {
    const auto type = cursor.number(4);
    // Other types are refused because the type alone says how many bytes to skip.
    if (!cursor.ok() || (type != 4 && type != 16)) {
        return false;
    }
    cursor.skip(type);
    return cursor.ok();
}

// The order of these reads is the layout itself, the same as in BsmRecordWriter::subject(), so
// they cannot be rearranged.
void readSubjectIds(Cursor& cursor, Subject& subject) {
    subject.auditUserId = static_cast<std::uint32_t>(cursor.number(4));
    subject.effectiveUserId = static_cast<std::uint32_t>(cursor.number(4));
    subject.effectiveGroupId = static_cast<std::uint32_t>(cursor.number(4));
    subject.realUserId = static_cast<std::uint32_t>(cursor.number(4));
    subject.realGroupId = static_cast<std::uint32_t>(cursor.number(4));
    subject.pid = static_cast<std::uint32_t>(cursor.number(4));
    subject.sessionId = static_cast<std::uint32_t>(cursor.number(4));
}

// Starts just after the id byte and fills in the fields of that kind of token. On false the token
// may be partly filled, and fetchToken() drops it.
bool readBody(Cursor& cursor, Token& token) {
    switch (token.id) {
        case kHeader32:
        case kHeader64:
        case kHeader32Ex:
        case kHeader64Ex: {
            token.header.recordLength = static_cast<std::uint32_t>(cursor.number(4));
            token.header.version = static_cast<std::uint8_t>(cursor.number(1));
            token.header.eventType = static_cast<std::uint16_t>(cursor.number(2));
            token.header.eventModifier = static_cast<std::uint16_t>(cursor.number(2));
            if ((token.id == kHeader32Ex || token.id == kHeader64Ex) && !skipAddress(cursor)) {
                return false;
            }
            // Both time fields share one width, 4 bytes in the 32-bit kinds and 8 in the 64-bit
            // ones.
            const std::size_t timeBytes = token.id == kHeader32 || token.id == kHeader32Ex ? 4 : 8;
            token.header.seconds = cursor.number(timeBytes);
            token.header.fraction = cursor.number(timeBytes);
            return cursor.ok();
        }
        case kSubject32:
        case kSubject64:
        case kSubject32Ex:
        case kSubject64Ex:
            readSubjectIds(cursor, token.subject);
            cursor.skip(token.id == kSubject32 || token.id == kSubject32Ex ? 4 : 8);  // terminal port
            if (token.id == kSubject32 || token.id == kSubject64) {
                // The plain kinds carry a 4-byte address with no type before it.
                cursor.skip(4);
                return cursor.ok();
            }
            return skipAddress(cursor);
        case kReturn32:
        case kReturn64:
            token.returnStatus = static_cast<std::uint8_t>(cursor.number(1));
            token.returnValue = cursor.number(token.id == kReturn32 ? 4 : 8);
            return cursor.ok();
        case kText:
        case kPath:
            // A length that cannot be read comes back as 0, and text() then fails on the sticky
            // state, so one check after it covers both.
            token.text = cursor.text(static_cast<std::size_t>(cursor.number(2)));
            return cursor.ok();
        case kArgument32:
        case kArgument64:
            token.argumentNumber = static_cast<std::uint8_t>(cursor.number(1));
            token.argumentValue = cursor.number(token.id == kArgument32 ? 4 : 8);
            token.text = cursor.text(static_cast<std::size_t>(cursor.number(2)));
            return cursor.ok();
        case kExecArguments: {
            const auto count = cursor.number(4);
            // The count comes from the bytes and may be as high as 4294967295, but each text found
            // uses at least its NUL, so the loop ends by the time the data runs out.
            for (std::uint64_t i = 0; i < count && cursor.ok(); ++i) {
                token.arguments.push_back(cursor.terminatedText());
            }
            if (!cursor.ok()) {
                token.arguments.clear();
            }
            return cursor.ok();
        }
        case kExit:
            token.exitStatus = static_cast<std::uint32_t>(cursor.number(4));
            token.exitReturn = static_cast<std::uint32_t>(cursor.number(4));
            return cursor.ok();
        case kTrailer: {
            const auto magic = cursor.number(2);
            token.trailerLength = static_cast<std::uint32_t>(cursor.number(4));
            // Both fields must be present and the magic must match, or the trailer counts as
            // absent.
            return cursor.ok() && magic == kTrailerMagic;
        }
        // An unknown id has no known length, so decoding cannot step over it to the next token.
        default:
            return false;
    }
}

}  // namespace

std::optional<Token> fetchToken(const std::uint8_t* data, std::size_t size) {
    if (data == nullptr || size == 0) {
        return std::nullopt;
    }
    Cursor cursor(data, size);
    Token token;
    token.id = static_cast<std::uint8_t>(cursor.number(1));
    if (!readBody(cursor, token)) {
        return std::nullopt;
    }
    // The length includes the id byte, so it is the distance to the next token: 1 + 1 + 4 = 6 for
    // a kReturn32 token.
    token.length = cursor.offset();
    return token;
}

// Needs the id and the four length bytes, not the whole record, so a stream reader can learn how
// much more to read. The length is returned as it stands; its range is for the caller to check.
std::optional<std::uint32_t> recordLengthOf(const std::uint8_t* data, std::size_t size) {
    if (data == nullptr || size < 5) {
        return std::nullopt;
    }
    const std::uint8_t id = data[0];
    if (id != kHeader32 && id != kHeader64 && id != kHeader32Ex && id != kHeader64Ex) {
        return std::nullopt;
    }
    // Each byte is widened to unsigned 32 bits before the shift; as a plain int, a first byte of
    // 0x80 or more would be shifted into the sign bit.
    return (std::uint32_t{data[1]} << 24) | (std::uint32_t{data[2]} << 16) | (std::uint32_t{data[3]} << 8) |
           std::uint32_t{data[4]};
}

}  // namespace platform::bsm

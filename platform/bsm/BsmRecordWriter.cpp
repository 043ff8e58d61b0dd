// Big-endian field by field; lengths of texts count their terminating NUL, as readers expect.
#include "platform/bsm/BsmRecordWriter.h"

#include <limits>

namespace platform::bsm {

// Writes the header in the order fetchToken() reads it. A kHeader32 header takes 1 + 4 + 1 + 2 + 2
// + 4 + 4 = 18 bytes, and an extended one 8 more for its address.
BsmRecordWriter::BsmRecordWriter(std::uint16_t eventType, std::uint64_t seconds, std::uint64_t nanoseconds,
                                 std::uint8_t headerId) {
    put(headerId, 1);
    // These four bytes must stay at offsets 1 to 4, where finish() writes the total.
    put(0, 4);  // record length, filled in by finish()
    put(11, 1);
    put(eventType, 2);
    put(0, 2);
    if (headerId == kHeader32Ex || headerId == kHeader64Ex) {
        // The address type is also its length in bytes, so 4 announces the four zero bytes that
        // follow.
        put(4, 4);
        put(0, 4);
    }
    if (headerId == kHeader32 || headerId == kHeader32Ex) {
        put(seconds, 4);
        put(nanoseconds, 4);
    } else {
        put(seconds, 8);
        put(nanoseconds / 1000000, 8);
    }
}

BsmRecordWriter& BsmRecordWriter::subject(const Subject& subject, std::uint8_t subjectId) {
    put(subjectId, 1);
    put(subject.auditUserId, 4);
    put(subject.effectiveUserId, 4);
    put(subject.effectiveGroupId, 4);
    put(subject.realUserId, 4);
    put(subject.realGroupId, 4);
    put(subject.pid, 4);
    put(subject.sessionId, 4);
    // The terminal port is the one field whose width follows the 32-bit or 64-bit kind; the ids
    // before it are 4 bytes in all four kinds.
    put(0, subjectId == kSubject32 || subjectId == kSubject32Ex ? 4 : 8);
    if (subjectId == kSubject32Ex || subjectId == kSubject64Ex) {
        put(4, 4);
    }
    // The address ends every kind: directly after the port in the plain ones, after its type in
    // the extended ones.
    put(0, 4);
    return *this;
}

BsmRecordWriter& BsmRecordWriter::returnToken(std::uint8_t status, std::uint32_t value) {
    put(kReturn32, 1);
    put(status, 1);
    put(value, 4);
    return *this;
}

BsmRecordWriter& BsmRecordWriter::text(std::string_view text) {
    put(kText, 1);
    putText(text);
    return *this;
}

BsmRecordWriter& BsmRecordWriter::path(std::string_view path) {
    put(kPath, 1);
    putText(path);
    return *this;
}

BsmRecordWriter& BsmRecordWriter::argument(std::uint8_t number, std::uint64_t value, std::string_view text, bool wide) {
    put(wide ? kArgument64 : kArgument32, 1);
    put(number, 1);
    // The narrow form keeps the low 32 bits, so 0x100000002 is written as 2 unless `wide` is set.
    put(value, wide ? 8 : 4);
    putText(text);
    return *this;
}

BsmRecordWriter& BsmRecordWriter::execArguments(const std::vector<std::string>& arguments) {
    put(kExecArguments, 1);
    // The count comes first because the texts carry no lengths; a reader finds each end by its
    // NUL.
    put(arguments.size(), 4);
    for (const auto& argument : arguments) {
        m_bytes.insert(m_bytes.end(), argument.begin(), argument.end());
        m_bytes.push_back(0);
    }
    return *this;
}

BsmRecordWriter& BsmRecordWriter::exit(std::uint32_t status, std::uint32_t returnValue) {
    put(kExit, 1);
    put(status, 4);
    put(returnValue, 4);
    return *this;
}

BsmRecordWriter& BsmRecordWriter::raw(const std::vector<std::uint8_t>& bytes) {
    // The bytes go in unchecked, yet they count towards the total in finish().
    m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
    return *this;
}

// Works on a copy, so the writer can take more tokens and be finished again.
std::vector<std::uint8_t> BsmRecordWriter::finish() const {
    std::vector<std::uint8_t> record = m_bytes;
    // The trailer is 1 + 2 + 4 = 7 bytes and counts itself. An 18-byte header with a 6-byte return
    // token gives 24 + 7 = 31, written in both header and trailer.
    const auto total = static_cast<std::uint32_t>(record.size() + 7);
    const std::uint8_t trailer[] = {kTrailer,
                                    static_cast<std::uint8_t>(kTrailerMagic >> 8),
                                    static_cast<std::uint8_t>(kTrailerMagic & 0xff),
                                    static_cast<std::uint8_t>(total >> 24),
                                    static_cast<std::uint8_t>(total >> 16),
                                    static_cast<std::uint8_t>(total >> 8),
                                    static_cast<std::uint8_t>(total)};
    record.insert(record.end(), std::begin(trailer), std::end(trailer));
    for (int i = 0; i < 4; ++i) {
        record[1 + i] = static_cast<std::uint8_t>(total >> (24 - 8 * i));
    }
    return record;
}

void BsmRecordWriter::put(std::uint64_t value, std::size_t bytes) {
    // The highest byte goes first: 0x0102 in 2 bytes is pushed as 0x01, then 0x02. Bits above the
    // given width are dropped.
    for (std::size_t i = bytes; i > 0; --i) {
        m_bytes.push_back(static_cast<std::uint8_t>(value >> (8 * (i - 1))));
    }
}

void BsmRecordWriter::putText(std::string_view text) {
    // The length field holds at most 65535 and includes the NUL, so 65534 bytes of text are kept.
    const std::size_t kept = std::min<std::size_t>(text.size(), std::numeric_limits<std::uint16_t>::max() - 1);
    put(kept + 1, 2);
    m_bytes.insert(m_bytes.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(kept));
    m_bytes.push_back(0);
}

}  // namespace platform::bsm

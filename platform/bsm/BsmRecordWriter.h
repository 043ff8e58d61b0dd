#pragma once
// Builds one audit record in the BSM byte layout: a header, the body tokens in the order they
// are added, a trailer; the header's and trailer's byte counts are filled in by finish(). The
// process-event pump writes its records with it, and tests write fixture streams.
//
//   platform::bsm::BsmRecordWriter record(platform::bsm::kEventFork, seconds, nanoseconds);
//   record.argument(1, childPid, "child PID");
//   record.subject(subject);
//   record.returnToken(0, 0);
//   std::vector<std::uint8_t> bytes = record.finish();
//
// A plain value; one thread at a time. Texts longer than a token's 16-bit length are cut.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bsm/BsmToken.h"

namespace platform::bsm {

class BsmRecordWriter {
public:
    // The header kind is one of the four header ids; the extended kinds carry an IPv4 address 0.
    explicit BsmRecordWriter(std::uint16_t eventType, std::uint64_t seconds = 0, std::uint64_t nanoseconds = 0,
                             std::uint8_t headerId = kHeader32);

    // The subject kind is one of the four subject ids; the extended kinds carry an IPv4 address 0.
    BsmRecordWriter& subject(const Subject& subject, std::uint8_t subjectId = kSubject32);
    BsmRecordWriter& returnToken(std::uint8_t status, std::uint32_t value);
    BsmRecordWriter& text(std::string_view text);
    BsmRecordWriter& path(std::string_view path);
    // A 32-bit argument token, or the 64-bit kind when `wide`.
    BsmRecordWriter& argument(std::uint8_t number, std::uint64_t value, std::string_view text, bool wide = false);
    BsmRecordWriter& execArguments(const std::vector<std::string>& arguments);
    BsmRecordWriter& exit(std::uint32_t status, std::uint32_t returnValue);
    // Any bytes, for records a reader must refuse.
    BsmRecordWriter& raw(const std::vector<std::uint8_t>& bytes);

    std::vector<std::uint8_t> finish() const;

private:
    void put(std::uint64_t value, std::size_t bytes);
    void putText(std::string_view text);

    std::vector<std::uint8_t> m_bytes;
};

}  // namespace platform::bsm

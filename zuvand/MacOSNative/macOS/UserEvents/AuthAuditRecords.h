#pragma once
// Turns the authentication records of an audit stream into AuthEvents: the header opens one, the
// subject, text and return tokens fill it, the trailer hands it on. Records of other event types
// are abandoned after their header.
//
//   AuthAuditRecords records([](AuthEvent& event) { decide(event); });
//   records.consume(recordBytes);
//
// One thread at a time.

#include <cstdint>
#include <functional>
#include <vector>

#include "MacOSNative/macOS/UserEvents/AuthEvent.h"

namespace macosnative {

class AuthAuditRecords {
public:
    using Handler = std::function<void(AuthEvent& event)>;

    explicit AuthAuditRecords(Handler handler);

    // Only the user authentication event (45023).
    static constexpr std::uint16_t kUserAuthentication = 45023;

    static bool shouldProcessRecord(std::uint16_t type);

    void consume(const std::vector<std::uint8_t>& record);

private:
    Handler m_handler;
};

}  // namespace macosnative

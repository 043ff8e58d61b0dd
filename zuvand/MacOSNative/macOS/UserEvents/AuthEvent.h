#pragma once
// One authentication record of the audit pipe, as the user event source decides on it: the
// event type, the subject's ids, the record's text and its return value. AuthAuditRecords fills
// one per record of the authentication event type.
//
//   AuthEvent event;
//   event.type = 45023; event.ruid = 0; event.result = 1;
//   log(event.description());
//
// A plain value; one thread at a time.

#include <sys/time.h>

#include <cstdint>
#include <optional>
#include <string>

namespace macosnative {

class AuthEvent {
public:
    std::uint16_t type = 0;
    std::int32_t pid = -1;
    std::uint32_t uid = 0xFFFFFFFF;
    std::uint32_t ruid = 0xFFFFFFFF;
    std::uint32_t sid = 0xFFFFFFFF;
    std::optional<std::string> text;
    std::uint32_t result = 0;
    bool wasTouchID = false;
    timeval timestamp{};

    std::string description() const;
};

}  // namespace macosnative

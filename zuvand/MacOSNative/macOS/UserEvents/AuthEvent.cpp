/*
 * Renders an authentication record as one line of text.
 */
#include "MacOSNative/macOS/UserEvents/AuthEvent.h"

namespace macosnative {

std::string AuthEvent::description() const {
    // The ids are printed as signed numbers, so one still at its 0xFFFFFFFF default reads as -1.
    return "type: " + std::to_string(type) + " uid: " + std::to_string(static_cast<std::int32_t>(uid)) +
           " ruid: " + std::to_string(static_cast<std::int32_t>(ruid)) +
           " sid: " + std::to_string(static_cast<std::int32_t>(sid)) + " pid: " + std::to_string(pid) +
           " text: " + (text ? *text : "(null)") + " ret: " + std::to_string(static_cast<std::int32_t>(result));
}

}  // namespace macosnative

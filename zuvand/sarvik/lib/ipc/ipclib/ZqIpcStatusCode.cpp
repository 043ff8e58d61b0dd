/*
 * Turns status codes into the names that log records print.
 */
#include "sarvik/lib/ipc/ipclib/ZqIpcStatusCode.h"

#include <array>

#include "sarvik/lib/ipc/ipclib/ZqIpcEnumNames.h"

namespace sarvik::ipc {

std::string_view statusCodeName(ZqIpcStatusCode status) {
    // The position is the code's number, so the order must follow the enum: Timeout is 13 and
    // names[13] is "Timeout".
    static constexpr std::array<std::string_view, 16> names = {
        "Success",        "Unexpected",   "NotImplemented", "OutOfMemory",      "InvalidHandle", "InvalidParam",
        "BufferTooSmall", "AccessDenied", "InvalidState",   "AlreadyExists",    "NotFound",      "ProtocolError",
        "StreamClosed",   "Timeout",      "Abort",          "FunctionNotFound",
    };
    return enumName(names, status);
}

}  // namespace sarvik::ipc

// Result code of every IPC operation.
//
// Returned plainly or as the error of sarvik::expected<T, ZqIpcStatusCode>, and carried in the
// status fields of messages and handshake blocks, so the numbers are part of the wire format.
//
//   ZqIpcStatusCode status = link->send(msg);
//   if (status != ZqIpcStatusCode::Success) trace("send failed: {}", status);  // prints the name
#pragma once

#include <cstdint>
#include <string_view>

#include <fmt/format.h>

#include "sarvik/lib/ipc/ipclib/ZqIpcEnumNames.h"

enum class [[nodiscard]] ZqIpcStatusCode : uint32_t{
    Success = 0,       Unexpected = 1,    NotImplemented = 2, OutOfMemory = 3,
    InvalidHandle = 4, InvalidParam = 5,  BufferTooSmall = 6, AccessDenied = 7,
    InvalidState = 8,  AlreadyExists = 9, NotFound = 10,      ProtocolError = 11,
    StreamClosed = 12, Timeout = 13,      Abort = 14,         FunctionNotFound = 15,
};

namespace sarvik::ipc {

// The printed name of a status code; "unknown" for values outside the table.
std::string_view statusCodeName(ZqIpcStatusCode status);

}  // namespace sarvik::ipc

template <>
struct fmt::formatter<ZqIpcStatusCode>
    : sarvik::ipc::NamedEnumFormatter<ZqIpcStatusCode, &sarvik::ipc::statusCodeName> {};

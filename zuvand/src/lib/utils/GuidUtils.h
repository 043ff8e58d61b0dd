#pragma once
// GUIDs of the telemetry code: new random identifiers for clients and servers, their upper-case
// 8-4-4-4-12 text, and parsing that text back.
//
//   _GUID id = guidutils::NewGuid();
//   std::string text = guidutils::GuidToString(id);   // "1F0C...-...."
//   _TlmUuid parsed;
//   if (guidutils::StringToTlmUuid(text, parsed)) { ... }
//
// Stateless; every function may run on any thread.

#include <cstdint>
#include <string>
#include <string_view>

#include "sarvik/base/Guid.h"

namespace telemetry {

// The same 16 bytes as _GUID, as the telemetry code parses them.
struct _TlmUuid {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
static_assert(sizeof(_TlmUuid) == sizeof(_GUID));

}  // namespace telemetry

namespace telemetry::guidutils {

// A new random (version 4) GUID.
_GUID NewGuid();

// The 36-character upper-case text.
std::string GuidToString(const _GUID& guid);

// Reads "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" (either case; text after it is ignored). False,
// with `out` unchanged, unless all eleven fields are read.
bool StringToTlmUuid(const std::string& text, _TlmUuid& out);
// The same for wide text (converted to UTF-8 first; a failed conversion answers false).
bool WstringToTlmUuid(std::wstring_view text, _TlmUuid& out);

_GUID TlmUuidToGuid(const _TlmUuid& uuid);

}  // namespace telemetry::guidutils

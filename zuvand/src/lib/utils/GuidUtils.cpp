/*
 * Creates random GUIDs and converts them to and from text. Parsing fills a _TlmUuid by numeric
 * value, and TlmUuidToGuid then copies its 16 bytes unchanged into a _GUID, which relies on both
 * types having the same size.
 */
#include "src/lib/utils/GuidUtils.h"

#include <cstdio>
#include <cstring>
#include <random>

#include "sarvik/base/StringConversion.h"

namespace telemetry::guidutils {

_GUID NewGuid() {
    // The bytes of a random UUID copied as they are, so Data1..Data3 read them in machine order.
    static thread_local std::random_device source;
    uint8_t bytes[16];
    for (std::size_t i = 0; i < sizeof bytes; i += 4) {
        const uint32_t word = source();
        std::memcpy(bytes + i, &word, 4);
    }
    // Sets the UUID version (4, high half of byte 6) and variant (binary 10, top of byte 8); the
    // other bits stay random. 0xFF would become 0x4F and 0xBF.
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
    _GUID guid;
    std::memcpy(&guid, bytes, sizeof guid);
    return guid;
}

std::string GuidToString(const _GUID& guid) {
    return sarvik::GuidToString(guid);
}

bool StringToTlmUuid(const std::string& text, _TlmUuid& out) {
    unsigned fields[11] = {};
    const int read = std::sscanf(text.c_str(), "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", &fields[0],
                                 &fields[1], &fields[2], &fields[3], &fields[4], &fields[5], &fields[6], &fields[7],
                                 &fields[8], &fields[9], &fields[10]);
    // Parsing goes into local fields first, so a text that breaks off halfway leaves out
    // untouched. The first three fields are Data1 to Data3, the other eight the bytes of Data4.
    if (read != 11) {
        return false;
    }
    out.Data1 = fields[0];
    out.Data2 = static_cast<uint16_t>(fields[1]);
    out.Data3 = static_cast<uint16_t>(fields[2]);
    for (int i = 0; i < 8; ++i) {
        out.Data4[i] = static_cast<uint8_t>(fields[3 + i]);
    }
    return true;
}

bool WstringToTlmUuid(std::wstring_view text, _TlmUuid& out) {
    const auto utf8 = sarvik::ConvertWideToUtf8(text, sarvik::ConvertStringMode::Transliterate);
    // The short circuit keeps out unchanged when the conversion fails.
    return utf8.has_value() && StringToTlmUuid(*utf8, out);
}

_GUID TlmUuidToGuid(const _TlmUuid& uuid) {
    _GUID guid;
    std::memcpy(&guid, &uuid, sizeof guid);
    return guid;
}

}  // namespace telemetry::guidutils

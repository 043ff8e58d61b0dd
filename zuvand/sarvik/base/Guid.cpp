/*
 * Prints the fields as zero-padded upper-case hex into a local buffer and returns the 36
 * characters.
 */
#include "sarvik/base/Guid.h"

#include <cstdio>

namespace sarvik {

std::string GuidToString(const _GUID& guid) {
    // Room for the 36 characters and snprintf's terminating zero.
    char text[40] = {};
    const auto& b = guid.Data4;
    std::snprintf(text, sizeof(text), "%08X-%04hX-%04hX-%02hhX%02hhX-%02hhX%02hhX%02hhX%02hhX%02hhX%02hhX", guid.Data1,
                  guid.Data2, guid.Data3, b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7]);
    return std::string(text, kGuidTextLength);
}

}  // namespace sarvik

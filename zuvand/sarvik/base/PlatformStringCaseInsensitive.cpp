#include "sarvik/base/PlatformStringCaseInsensitive.h"

#include <strings.h>
#include <algorithm>
#include <cctype>

namespace sarvik {

namespace {
constexpr uint64_t kFnvOffsetBasis = 14695981039346656037ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;
}  // namespace

bool PlatformStringCaseInsensitiveEquals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

int PlatformStringCaseInsensitiveCompare(std::string_view a, std::string_view b) {
    if (b.empty())
        return a.empty() ? 0 : 1;
    if (a.empty())
        return -1;
    if (int result = ::strncasecmp(a.data(), b.data(), std::min(a.size(), b.size())); result != 0)
        return result;
    return a.size() < b.size() ? -1 : (a.size() == b.size() ? 0 : 1);
}

uint64_t PlatformStringCaseInsensitiveHash(std::string_view a) {
    uint64_t hash = kFnvOffsetBasis;
    for (char c : a) {
        // tolower gives negative values (bytes above 0x7F as signed char) back unchanged.
        const int lowered = c < 0 ? c : std::tolower(c);
        hash ^= static_cast<uint64_t>(static_cast<int64_t>(lowered));
        hash *= kFnvPrime;
    }
    return hash;
}

}  // namespace sarvik

#include "sarvik/base/PlatformStringCaseInsensitive.h"

#include <ctype.h>
#include <strings.h>
#include <algorithm>
#include <cstdint>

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
    // The thread's locale's table that tolower reads, taken once a string rather than in a call
    // a byte: keys are hashed at every entry a configuration load makes.
    const std::int32_t* const lowerOf = *::__ctype_tolower_loc();
    uint64_t hash = kFnvOffsetBasis;
    for (char c : a) {
        // As tolower: negative values (bytes above 0x7F as signed char) come back unchanged.
        const int lowered = c < 0 ? c : lowerOf[static_cast<unsigned char>(c)];
        hash ^= static_cast<uint64_t>(static_cast<int64_t>(lowered));
        hash *= kFnvPrime;
    }
    return hash;
}

}  // namespace sarvik

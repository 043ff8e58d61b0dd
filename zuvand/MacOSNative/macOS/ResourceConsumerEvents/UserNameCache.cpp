#include "MacOSNative/macOS/ResourceConsumerEvents/UserNameCache.h"

#include <pwd.h>

#include <vector>

namespace macosnative {

std::optional<std::string> UserNameCache::nameOf(std::uint32_t uid) {
    if (const auto found = names_.find(uid); found != names_.end()) {
        return found->second;
    }
    passwd entry{};
    passwd* result = nullptr;
    std::vector<char> buffer(16384);
    std::optional<std::string> name;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr) {
        name = result->pw_name;
    }
    names_.emplace(uid, name);
    return name;
}

}  // namespace macosnative

/*
 * Serves names from a map and falls back to the user lookup, storing a failed lookup as an empty
 * optional that counts as found next time.
 */
#include "MacOSNative/macOS/ResourceConsumerEvents/UserNameCache.h"

#include "platform/users/UserLookup.h"

namespace macosnative {

std::optional<std::string> UserNameCache::nameOf(std::uint32_t uid) {
    if (const auto found = names_.find(uid); found != names_.end()) {
        return found->second;
    }
    std::optional<std::string> name;
    if (auto entry = platform::users::userById(uid)) {
        name = std::move(entry->name);
    }
    names_.emplace(uid, name);
    return name;
}

}  // namespace macosnative

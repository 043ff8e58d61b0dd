// One retry loop for both lookups: the reentrant calls answer ERANGE for a short buffer, which
// grows until the entry fits or the size passes a bound no entry needs.
#include "MacOSNative/macOS/Common/PasswordDatabase.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace macosnative {
namespace {

template <typename Lookup>
std::optional<PasswordEntry> lookUp(std::size_t firstBufferSize, Lookup lookup) {
    std::size_t size =
        firstBufferSize > 0 ? firstBufferSize : PasswordDatabase::bufferSizeFrom(sysconf(_SC_GETPW_R_SIZE_MAX));
    while (size <= PasswordDatabase::kLargestBufferSize) {
        std::vector<char> buffer(size);
        passwd entry{};
        passwd* found = nullptr;
        const int error = lookup(&entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE) {
            size *= 2;
            continue;
        }
        if (error != 0 || found == nullptr) {
            return std::nullopt;
        }
        return PasswordEntry{found->pw_uid, found->pw_name ? found->pw_name : ""};
    }
    return std::nullopt;
}

}  // namespace

std::size_t PasswordDatabase::bufferSizeFrom(long suggestion) {
    return suggestion < 1 ? kFallbackBufferSize : static_cast<std::size_t>(suggestion);
}

std::optional<PasswordEntry> PasswordDatabase::byUid(std::uint32_t uid, std::size_t firstBufferSize) {
    return lookUp(firstBufferSize, [uid](passwd* entry, char* buffer, std::size_t size, passwd** found) {
        return getpwuid_r(uid, entry, buffer, size, found);
    });
}

std::optional<PasswordEntry> PasswordDatabase::byName(const std::string& name, std::size_t firstBufferSize) {
    return lookUp(firstBufferSize, [&name](passwd* entry, char* buffer, std::size_t size, passwd** found) {
        return getpwnam_r(name.c_str(), entry, buffer, size, found);
    });
}

}  // namespace macosnative

/*
 * Finds a password entry by id or by name through one shared template, which owns the buffer and
 * the retries. Each public function only supplies the reentrant C library call to make.
 */
#include "platform/users/UserLookup.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace platform::users {
namespace {

std::size_t firstSize(std::size_t asked) {
    if (asked > 0) {
        return asked;
    }
    // sysconf answers -1 when it has no suggestion, hence the test for less than 1.
    const long suggestion = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    return suggestion < 1 ? kFallbackLookupBufferSize : static_cast<std::size_t>(suggestion);
}

template <typename Lookup>
std::optional<UserEntry> lookUp(std::size_t firstBufferSize, Lookup lookup) {
    // From 16 KiB the sizes run 16, 32, 64 and so on to 1024 KiB, seven tries at most.
    for (std::size_t size = firstSize(firstBufferSize); size <= kLargestLookupBufferSize; size *= 2) {
        std::vector<char> buffer(size);
        passwd entry{};
        passwd* found = nullptr;
        const int error = lookup(&entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE) {
            continue;
        }
        // A missing entry is reported as error 0 with a null result, so both checks are needed.
        if (error != 0 || found == nullptr) {
            return std::nullopt;
        }
        // The entry's strings point into the local buffer, so they are copied before it goes.
        return UserEntry{found->pw_uid, found->pw_gid, found->pw_name ? found->pw_name : "",
                         found->pw_dir ? found->pw_dir : ""};
    }
    return std::nullopt;
}

}  // namespace

std::optional<UserEntry> userById(uid_t uid, std::size_t firstBufferSize) {
    return lookUp(firstBufferSize, [uid](passwd* entry, char* buffer, std::size_t size, passwd** found) {
        return ::getpwuid_r(uid, entry, buffer, size, found);
    });
}

std::optional<UserEntry> userByName(const std::string& name, std::size_t firstBufferSize) {
    return lookUp(firstBufferSize, [&name](passwd* entry, char* buffer, std::size_t size, passwd** found) {
        return ::getpwnam_r(name.c_str(), entry, buffer, size, found);
    });
}

}  // namespace platform::users

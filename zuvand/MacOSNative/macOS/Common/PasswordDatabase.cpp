/*
 * Both look-ups hand the caller's buffer size to platform/users unchanged and pass the answer
 * through one helper, which keeps just the user id and login name and turns an absent user into an
 * absent entry.
 */
#include "MacOSNative/macOS/Common/PasswordDatabase.h"

#include "platform/users/UserLookup.h"

namespace macosnative {
namespace {

std::optional<PasswordEntry> Entry(const std::optional<platform::users::UserEntry>& user) {
    if (!user) {
        return std::nullopt;
    }
    return PasswordEntry{user->uid, user->name};
}

}  // namespace

std::optional<PasswordEntry> PasswordDatabase::byUid(std::uint32_t uid, std::size_t firstBufferSize) {
    return Entry(platform::users::userById(uid, firstBufferSize));
}

std::optional<PasswordEntry> PasswordDatabase::byName(const std::string& name, std::size_t firstBufferSize) {
    return Entry(platform::users::userByName(name, firstBufferSize));
}

}  // namespace macosnative

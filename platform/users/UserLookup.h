#pragma once
// Entries of the password database (getpwuid, getpwnam) by user id or by login name, whatever
// their size: the reentrant lookups answer ERANGE for a buffer too short, and the buffer doubles
// from the system's suggestion (16 KiB without one) until the entry fits or passes 1 MiB, which
// no entry needs. The one place the programs look a user up.
//
//   if (const auto user = platform::users::userById(501)) use(user->name, user->home);
//   const auto named = platform::users::userByName("alice");
//
// Absent when there is no such entry or the lookup fails. Stateless; any thread.

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>

namespace platform::users {

struct UserEntry {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string name;
    std::string home;
};

inline constexpr std::size_t kFallbackLookupBufferSize = 16 * 1024;
inline constexpr std::size_t kLargestLookupBufferSize = 1024 * 1024;

// `firstBufferSize` 0 starts at the system's suggestion.
std::optional<UserEntry> userById(uid_t uid, std::size_t firstBufferSize = 0);
std::optional<UserEntry> userByName(const std::string& name, std::size_t firstBufferSize = 0);

}  // namespace platform::users

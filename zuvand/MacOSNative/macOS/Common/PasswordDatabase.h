#pragma once
// Entries of the password database by user id or by login name, as the module's sources want
// them (the user id and the login name), from the one lookup of platform/users (UserLookup.h),
// which grows its buffer until any entry fits.
//
//   if (auto entry = PasswordDatabase::byUid(501)) use(entry->name);
//   auto named = PasswordDatabase::byName("alice");
//
// Stateless; any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace macosnative {

struct PasswordEntry {
    std::uint32_t uid = 0;
    std::string name;
};

class PasswordDatabase {
public:
    PasswordDatabase() = delete;

    // Absent when there is no entry or the lookup fails; `firstBufferSize` 0 asks the system.
    static std::optional<PasswordEntry> byUid(std::uint32_t uid, std::size_t firstBufferSize = 0);
    static std::optional<PasswordEntry> byName(const std::string& name, std::size_t firstBufferSize = 0);
};

}  // namespace macosnative

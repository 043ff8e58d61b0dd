#pragma once
// Entries of the password database by user id or by login name, with a buffer that is large
// enough whatever the system answers for its suggested size: a suggestion below 1 (none, or -1)
// starts at 16 KiB, and the buffer doubles while the lookup answers ERANGE.
//
//   if (auto entry = PasswordDatabase::byUid(501)) use(entry->name);
//   auto named = PasswordDatabase::byName("alice");
//
// Stateless; any thread (the reentrant lookups are used).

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
    static constexpr std::size_t kFallbackBufferSize = 16 * 1024;
    static constexpr std::size_t kLargestBufferSize = 1024 * 1024;

    PasswordDatabase() = delete;

    // The first buffer size for the system's suggestion (sysconf(_SC_GETPW_R_SIZE_MAX)).
    static std::size_t bufferSizeFrom(long suggestion);
    // Absent when there is no entry or the lookup fails; `firstBufferSize` 0 asks the system.
    static std::optional<PasswordEntry> byUid(std::uint32_t uid, std::size_t firstBufferSize = 0);
    static std::optional<PasswordEntry> byName(const std::string& name, std::size_t firstBufferSize = 0);
};

}  // namespace macosnative

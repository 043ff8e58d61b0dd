#pragma once
// The login names of user ids for sources that name the user of every record they send: each
// id is asked of the password database once, and the names are kept until the password file
// changes (another inode, size, modification or change time), which is looked at, not read,
// at each look-up.
//
//   std::optional<std::string> name = PasswordDatabaseCache::shared().nameOf(501);
//
// Thread-safe: the process source asks from its audit reader and from the thread that posts
// workspace notifications at once. Ids without an entry are kept as such too; the cache holds at
// most kLargestCount ids and starts again past that.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>

#include "MacOSNative/macOS/Common/FileStamp.h"
#include "platform/thread/Mutex.h"

namespace macosnative {

class PasswordDatabaseCache {
public:
    static constexpr std::size_t kLargestCount = 4096;

    // Kept until `passwordFile` changes; the names come from the password database.
    explicit PasswordDatabaseCache(std::filesystem::path passwordFile = "/etc/passwd");

    // The one of the process, over "/etc/passwd"; never destroyed, so a source's thread that runs
    // as the host exits still finds it.
    static PasswordDatabaseCache& shared();

    // Absent when the database has no entry for the id.
    std::optional<std::string> nameOf(std::uint32_t uid);

private:
    const std::filesystem::path m_passwordFile;
    platform::thread::Mutex m_mutex;
    std::optional<FileStamp> m_stamp GUARDED_BY(m_mutex);
    std::unordered_map<std::uint32_t, std::optional<std::string>> m_names GUARDED_BY(m_mutex);
};

}  // namespace macosnative

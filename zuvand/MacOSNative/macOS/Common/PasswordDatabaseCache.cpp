#include "MacOSNative/macOS/Common/PasswordDatabaseCache.h"

#include "MacOSNative/macOS/Common/PasswordDatabase.h"
#include "platform/base/NoDestructor.h"

namespace macosnative {
PasswordDatabaseCache::PasswordDatabaseCache(std::filesystem::path passwordFile)
    : m_passwordFile(std::move(passwordFile)) {}

PasswordDatabaseCache& PasswordDatabaseCache::shared() {
    static platform::base::NoDestructor<PasswordDatabaseCache> cache;
    return *cache;
}

std::optional<std::string> PasswordDatabaseCache::nameOf(std::uint32_t uid) {
    const auto stamp = FileStamp::of(m_passwordFile);
    {
        platform::thread::MutexLock lock(m_mutex);
        if (stamp != m_stamp || m_names.size() >= kLargestCount) {
            m_names.clear();
            m_stamp = stamp;
        }
        if (const auto found = m_names.find(uid); found != m_names.end()) {
            return found->second;
        }
    }
    // Asked without the lock: the database may take its time, and two threads asking for one id
    // at once only ask twice.
    const auto entry = PasswordDatabase::byUid(uid);
    std::optional<std::string> name = entry ? std::optional<std::string>(entry->name) : std::nullopt;
    platform::thread::MutexLock lock(m_mutex);
    if (m_stamp == stamp) {
        m_names.emplace(uid, name);
    }
    return name;
}

}  // namespace macosnative

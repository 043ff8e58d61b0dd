#include "MacOSNative/macOS/Common/PasswordDatabaseCache.h"

#include <sys/stat.h>

#include "MacOSNative/macOS/Common/PasswordDatabase.h"
#include "platform/dispatch/NoDestructor.h"

namespace macosnative {
namespace {

std::int64_t nanosecondsOf(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

}  // namespace

PasswordDatabaseCache::PasswordDatabaseCache(std::filesystem::path passwordFile)
    : m_passwordFile(std::move(passwordFile)) {}

PasswordDatabaseCache& PasswordDatabaseCache::shared() {
    static platform::dispatch::NoDestructor<PasswordDatabaseCache> cache;
    return *cache;
}

std::optional<std::string> PasswordDatabaseCache::nameOf(std::uint32_t uid) {
    const auto stamp = passwordFileStamp();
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

std::optional<PasswordDatabaseCache::FileStamp> PasswordDatabaseCache::passwordFileStamp() const {
    struct stat facts {};
    if (::stat(m_passwordFile.c_str(), &facts) != 0) {
        return std::nullopt;
    }
    return FileStamp{facts.st_dev, facts.st_ino, facts.st_size, nanosecondsOf(facts.st_mtim),
                     nanosecondsOf(facts.st_ctim)};
}

}  // namespace macosnative

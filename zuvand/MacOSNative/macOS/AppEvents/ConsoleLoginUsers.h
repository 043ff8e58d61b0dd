#pragma once
// The users with a console login since the last boot, as the login accounting log tells, and
// whether a user id is one of theirs (the posters the unresponsive-application source takes).
// The log is walked from its newest record back to the last boot, and a log without a boot record
// (containers often have none) is walked whole: so the walk is made once per change of the file,
// the ids once per change of it or of the password file (FileStamp.h), not at every post.
//
//   auto users = std::make_shared<ConsoleLoginUsers>("/var/log/wtmp", "/etc/passwd");
//   for (const auto& name : users->names()) ...
//   if (users->includesUid(posterUid)) deliver();
//
// Thread-safe: the notification center asks from its thread while the source asks from its
// queues.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "MacOSNative/macOS/Common/FileStamp.h"
#include "platform/thread/Mutex.h"

namespace macosnative {

class ConsoleLoginUsers {
public:
    ConsoleLoginUsers(std::filesystem::path loginLog, std::filesystem::path passwordFile);

    std::set<std::string> names();
    bool includesUid(std::uint32_t uid);

    // The users of the log as it is now, read whole back to its last boot record.
    static std::set<std::string> readLog(const std::filesystem::path& loginLog);

private:
    // Brings the names (and forgets the ids) up to the log's present state.
    void refreshNames() REQUIRES(m_mutex);

    const std::filesystem::path m_loginLog;
    const std::filesystem::path m_passwordFile;
    platform::thread::Mutex m_mutex;
    bool m_namesRead GUARDED_BY(m_mutex) = false;
    std::optional<FileStamp> m_logStamp GUARDED_BY(m_mutex);
    std::set<std::string> m_names GUARDED_BY(m_mutex);
    bool m_uidsRead GUARDED_BY(m_mutex) = false;
    std::optional<FileStamp> m_passwordStamp GUARDED_BY(m_mutex);
    std::set<std::uint32_t> m_uids GUARDED_BY(m_mutex);
};

}  // namespace macosnative

#include "MacOSNative/macOS/AppEvents/ConsoleLoginUsers.h"

#include <pwd.h>

#include <utility>

#include "MacOSNative/macOS/Common/AccountLookup.h"
#include "platform/users/LoginAccountingLog.h"

namespace macosnative {

ConsoleLoginUsers::ConsoleLoginUsers(std::filesystem::path loginLog, std::filesystem::path passwordFile)
    : m_loginLog(std::move(loginLog)), m_passwordFile(std::move(passwordFile)) {}

std::set<std::string> ConsoleLoginUsers::readLog(const std::filesystem::path& loginLog) {
    std::set<std::string> users;
    std::set<std::string> loggedOut;
    // A logout that names no user (the accounting log need not name one) ends the sessions of its
    // terminal and id: the login it pairs with, and any older one there.
    std::set<std::pair<std::string, std::string>> endedSessions;
    auto reader = platform::users::LoginAccountingLog(loginLog).newestFirst();
    while (const auto record = reader.next()) {
        if (record->type == platform::users::kBootTime) {
            break;
        }
        if (record->line != platform::users::kConsoleLine) {
            continue;
        }
        const auto session = std::make_pair(record->terminal, record->id);
        if (record->type == platform::users::kDeadProcess) {
            if (record->user.empty()) {
                endedSessions.insert(session);
            } else {
                loggedOut.insert(record->user);
            }
        } else if (record->type == platform::users::kUserProcess && !loggedOut.contains(record->user) &&
                   !endedSessions.contains(session)) {
            users.insert(record->user);
        }
    }
    return users;
}

void ConsoleLoginUsers::refreshNames() {
    // Stamped before the walk: a login appended meanwhile changes the stamp and is read next time.
    const auto stamp = FileStamp::of(m_loginLog);
    if (m_namesRead && stamp == m_logStamp) {
        return;
    }
    m_names = readLog(m_loginLog);
    m_logStamp = stamp;
    m_namesRead = true;
    m_uidsRead = false;
}

std::set<std::string> ConsoleLoginUsers::names() {
    platform::thread::MutexLock lock(m_mutex);
    refreshNames();
    return m_names;
}

bool ConsoleLoginUsers::includesUid(std::uint32_t uid) {
    platform::thread::MutexLock lock(m_mutex);
    refreshNames();
    const auto stamp = FileStamp::of(m_passwordFile);
    if (!m_uidsRead || stamp != m_passwordStamp) {
        // A name's id is its first entry's, as a look-up by name finds it.
        // The lambda works on copies: the compiler's lock analysis does not follow the lock held
        // here into it.
        const std::set<std::string> loggedIn = m_names;
        std::set<std::string> named;
        std::set<std::uint32_t> uids;
        AccountLookup::forEachEntry(m_passwordFile, [&](const passwd& entry) {
            if (entry.pw_name != nullptr && loggedIn.contains(entry.pw_name) && named.insert(entry.pw_name).second) {
                uids.insert(entry.pw_uid);
            }
            return true;
        });
        m_uids = std::move(uids);
        m_passwordStamp = stamp;
        m_uidsRead = true;
    }
    return m_uids.contains(uid);
}

}  // namespace macosnative

/*
 * Counts exec-opens per file owner in short windows and answers when a file should go unreported.
 * opened() only asks; marked() uses up the limits, and only when the kernel agreed.
 */
#include "platform/bsm/ExecFlood.h"

namespace platform::bsm {

bool ExecFlood::opened(std::uint32_t owner, const ExecOpenChains::FileIdentity& file,
                       std::chrono::steady_clock::time_point now) {
    if (owner == 0) {
        return false;
    }
    if (m_users.size() > kFilesKept && m_users.find(owner) == m_users.end()) {
        // Users none of whose files were ignored are counted afresh.
        std::erase_if(m_users, [](const auto& user) { return user.second.filesIgnored == 0; });
    }
    User& user = m_users[owner];
    // Windows are fixed, not sliding: the 501st open within 100 ms is the first that can answer
    // true.
    if (now - user.windowStart >= kWindow) {
        user.windowStart = now;
        user.opens = 0;
    }
    ++user.opens;
    return user.opens > kOpensPerWindow && user.filesIgnored < kFilesPerUser && m_ignored.size() < kFilesKept &&
           !m_ignored.contains(file);
}

void ExecFlood::marked(std::uint32_t owner, const ExecOpenChains::FileIdentity& file, bool done) {
    if (done && m_ignored.insert(file).second) {
        ++m_users[owner].filesIgnored;
    }
}

}  // namespace platform::bsm

/*
 * Keeps one window per uid, begun by that user's first warning; allow makes room before adding a
 * user and restarts an expired window before counting the line.
 */
#include "platform/peers/PeerWarningLimit.h"

#include <algorithm>
#include <utility>

namespace platform::peers {

// With zero users kept, makeRoom would erase the end of an empty map.
PeerWarningLimit::PeerWarningLimit(std::size_t linesPerInterval, Clock::duration interval, std::size_t usersKept)
    : m_linesPerInterval(linesPerInterval), m_interval(interval), m_usersKept(std::max<std::size_t>(usersKept, 1)) {}

PeerWarningLimit::Verdict PeerWarningLimit::allow(std::uint32_t uid, Clock::time_point now) {
    auto found = m_windows.find(uid);
    if (found == m_windows.end()) {
        makeRoom(now);
        found = m_windows.emplace(uid, Window{now}).first;
    }
    Window& window = found->second;
    if (now - window.start >= m_interval) {
        // leftOut outlives the restart, so 5 warnings at 2 lines per interval report 3 in the
        // next.
        window.start = now;
        window.logged = 0;
    }
    if (window.logged >= m_linesPerInterval) {
        ++window.leftOut;
        return {};
    }
    ++window.logged;
    return {.log = true, .leftOut = std::exchange(window.leftOut, 0)};
}

void PeerWarningLimit::makeRoom(Clock::time_point now) {
    if (m_windows.size() < m_usersKept) {
        return;
    }
    // A user whose interval is over and who has nothing left out loses nothing by being forgotten.
    std::erase_if(m_windows, [&](const auto& entry) {
        return now - entry.second.start >= m_interval && entry.second.leftOut == 0;
    });
    if (m_windows.size() < m_usersKept) {
        return;
    }
    // Whoever remains is inside its interval or has leftOut, so the oldest start goes, its count
    // with it.
    const auto oldest = std::min_element(m_windows.begin(), m_windows.end(),
                                         [](const auto& a, const auto& b) { return a.second.start < b.second.start; });
    m_windows.erase(oldest);
}

}  // namespace platform::peers

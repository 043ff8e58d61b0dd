// A warning that a peer causes (a junk connection, a refused registration) is logged at most a
// few times per peer user in each interval, so that no local user can fill a root-owned log by
// repeating what causes it. The first line of a user's next interval says how many were left out.
//
//   PeerWarningLimit limit(5, std::chrono::seconds(10));
//   const auto verdict = limit.allow(peer.uid, std::chrono::steady_clock::now());
//   if (verdict.log) log("...{}", verdict.leftOut ? fmt::format(" ({} like it left out)", verdict.leftOut) : "");
//
// Users are counted by the kernel's uid of the peer. The table keeps at most a bounded number of
// users; past it, the users whose interval is over are forgotten first. Not thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <unordered_map>

namespace platform::peers {

class PeerWarningLimit {
public:
    using Clock = std::chrono::steady_clock;

    struct Verdict {
        bool log = false;
        std::uint64_t leftOut = 0;  // when log: this user's lines not logged since its last logged one
    };

    static constexpr std::size_t kDefaultUsersKept = 4096;

    PeerWarningLimit(std::size_t linesPerInterval, Clock::duration interval, std::size_t usersKept = kDefaultUsersKept);

    Verdict allow(std::uint32_t uid, Clock::time_point now);
    std::size_t usersKnown() const { return m_windows.size(); }

private:
    struct Window {
        Clock::time_point start;
        std::size_t logged = 0;
        std::uint64_t leftOut = 0;
    };

    void makeRoom(Clock::time_point now);

    std::size_t m_linesPerInterval;
    Clock::duration m_interval;
    std::size_t m_usersKept;
    std::unordered_map<std::uint32_t, Window> m_windows;
};

}  // namespace platform::peers

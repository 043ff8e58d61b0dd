#pragma once
// Which files' exec-opens are a flood that the kernel should no longer report. A user's processes
// can exec files of their own, or fail to, a hundred thousand times a second (hard links of one
// file, a loop of failed execs that makes no process); reported, each costs the pump a descriptor
// and a read, and together they overflow the kernel's queue, which then loses everybody's opens.
// So once the files of one user (never root's) are opened to exec more than kOpensPerWindow times
// in kWindow (5,000 a second), each further file of that user so opened is told to the kernel as
// not to be reported (an ignore mark); at most kFilesPerUser files a user and kFilesKept in all.
// The rate is told within a tenth of a second: until a flood is told, every open of it costs the
// pump a read ahead of everybody else's records, so a second's count held them back some 50-100 ms.
// An exec of such a file takes its path from "/proc": the flood costs the user's own starts.
//
//   ExecFlood flood;
//   if (flood.opened(owner, identity, now)) flood.marked(owner, identity, markIgnored(descriptor));
//
// The pump thread's own; not thread-safe.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "platform/bsm/ExecOpenChains.h"

namespace platform::bsm {

class ExecFlood {
public:
    static constexpr std::chrono::milliseconds kWindow{100};
    static constexpr std::size_t kOpensPerWindow = 500;
    static constexpr std::size_t kFilesPerUser = 4096;
    static constexpr std::size_t kFilesKept = 16384;

    // An exec-open of a file of `owner` at `now`: whether the file is to go unreported from now on
    // (opens the kernel queued before it was marked still come).
    bool opened(std::uint32_t owner, const ExecOpenChains::FileIdentity& file,
                std::chrono::steady_clock::time_point now);
    // The file was marked (true) or the kernel refused (false).
    void marked(std::uint32_t owner, const ExecOpenChains::FileIdentity& file, bool done);

    std::size_t filesIgnored() const { return m_ignored.size(); }

private:
    struct User {
        std::chrono::steady_clock::time_point windowStart;
        std::size_t opens = 0;
        std::size_t filesIgnored = 0;
    };
    struct Hash {
        std::size_t operator()(const ExecOpenChains::FileIdentity& file) const {
            return std::hash<std::uint64_t>()(file.inode * 31 + file.device);
        }
    };
    std::unordered_map<std::uint32_t, User> m_users;
    std::unordered_set<ExecOpenChains::FileIdentity, Hash> m_ignored;
};

}  // namespace platform::bsm

// What a listener does when accept fails. At the descriptor limit (EMFILE, ENFILE) the waiting
// connection stays in the backlog, so the listening socket stays readable: a loop that watches it
// again at once accepts, fails and logs on every pass, at full speed, for as long as the limit
// lasts, and a peer that holds descriptors decides how long that is. The listener instead stops
// watching the socket for a moment, logs one line for the whole spell, and watches it again;
// the first connection accepted ends the spell.
//
//   DescriptorLimitPause pause(std::chrono::milliseconds(250));
//   const int fd = accept4(...);
//   if (fd < 0) {
//       const auto verdict = pause.acceptFailed(errno);
//       if (verdict.startsSpell) log("accept errno {}: paused", errno);
//       if (verdict.pause) { unwatch the listener; watch it again after pause.length(); }
//       return;
//   }
//   pause.accepted();
//
// Not thread-safe: the listener's own queue or lock guards it.
#pragma once

#include <chrono>
#include <cstdint>

namespace platform::peers {

class DescriptorLimitPause {
public:
    struct Verdict {
        bool pause = false;        // stop watching the listener for length()
        bool startsSpell = false;  // the first failure since the last accepted connection: log it
    };

    explicit DescriptorLimitPause(std::chrono::milliseconds length) : m_length(length) {}

    // EMFILE, ENFILE and the kernel's own shortages (ENOBUFS, ENOMEM).
    static bool isDescriptorLimit(int error);
    // A failure that passes by itself (nothing was waiting, a signal, a peer gone before the
    // accept): watch again at once.
    static bool isTransient(int error);

    // Every failure that is not transient pauses, so that no error of the listener can spin it.
    Verdict acceptFailed(int error);
    void accepted() { m_inSpell = false; }

    bool inSpell() const { return m_inSpell; }
    std::chrono::milliseconds length() const { return m_length; }

private:
    std::chrono::milliseconds m_length;
    bool m_inSpell = false;
};

}  // namespace platform::peers

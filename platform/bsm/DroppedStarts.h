#pragma once
// The lines that say how many starts went without their program (an exec record with neither
// path nor arguments, which a source drops). One user's starts can be dropped by the thousand,
// so a user's first drop opens a spell of kSpell with one line, the spell's end says how many of
// that user's went in it when there were more, and the end of the pump says how many went in
// all: every count said is the true one when it is said.
//
//   DroppedStarts dropped;
//   if (auto line = dropped.dropped(pid, uid, now)) log(*line);
//   for (const auto& line : dropped.spellsEnded(now)) log(line);     // by dropped.nextEnd()
//   for (const auto& line : dropped.stop()) log(line);
//
// The pump thread's own; not thread-safe.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform::bsm {

class DroppedStarts {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kSpell{10};

    // A start of `uid` went without its program at `now`: the line to log, if any.
    std::optional<std::string> dropped(std::int32_t pid, std::uint32_t uid, Clock::time_point now);
    // The lines of the spells over by `now`.
    std::vector<std::string> spellsEnded(Clock::time_point now);
    // When the first spell still running ends.
    std::optional<Clock::time_point> nextEnd() const;
    // The lines of every spell still running, then the count in all; the spells are over.
    std::vector<std::string> stop();

    std::uint64_t total() const { return m_total; }

private:
    struct Spell {
        Clock::time_point ends;
        std::uint64_t starts = 0;
    };
    std::string spellLine(std::uint32_t uid, const Spell& spell) const;

    std::map<std::uint32_t, Spell> m_spells;
    std::uint64_t m_total = 0;
};

}  // namespace platform::bsm

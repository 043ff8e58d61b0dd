/*
 * Thins the reports of dropped starts to a few log lines by counting them per user id. dropped()
 * opens a spell and answers a line, while later drops only raise the counts. spellsEnded() closes
 * the spells that are over and stop() the rest. m_total runs on across spells, and the caller
 * supplies the time.
 */
#include "platform/bsm/DroppedStarts.h"

namespace platform::bsm {
namespace {

std::string Starts(std::uint64_t count) {
    return std::to_string(count) + (count == 1 ? " start" : " starts");
}

}  // namespace

std::optional<std::string> DroppedStarts::dropped(std::int32_t pid, std::uint32_t uid, Clock::time_point now) {
    ++m_total;
    // Only the map is asked, not the time: a spell past its end still takes the drop until
    // spellsEnded() erases it.
    const auto [spell, opened] = m_spells.try_emplace(uid, Spell{now + kSpell, 0});
    ++spell->second.starts;
    if (!opened) {
        return std::nullopt;
    }
    return "the start of pid " + std::to_string(pid) + " (uid " + std::to_string(uid) +
           ") goes without its program: it ended before it could be read; " + Starts(m_total) + " dropped in all";
}

std::vector<std::string> DroppedStarts::spellsEnded(Clock::time_point now) {
    std::vector<std::string> lines;
    for (auto spell = m_spells.begin(); spell != m_spells.end();) {
        if (spell->second.ends > now) {
            ++spell;
            continue;
        }
        // A single start was already told by the line dropped() answered.
        if (spell->second.starts > 1) {
            lines.push_back(spellLine(spell->first, spell->second));
        }
        spell = m_spells.erase(spell);
    }
    return lines;
}

std::optional<DroppedStarts::Clock::time_point> DroppedStarts::nextEnd() const {
    std::optional<Clock::time_point> first;
    for (const auto& [uid, spell] : m_spells) {
        // The map is ordered by user id, not by end, so every spell is looked at.
        if (!first || spell.ends < *first) {
            first = spell.ends;
        }
    }
    return first;
}

std::vector<std::string> DroppedStarts::stop() {
    std::vector<std::string> lines;
    for (const auto& [uid, spell] : m_spells) {
        if (spell.starts > 1) {
            lines.push_back(spellLine(uid, spell));
        }
    }
    m_spells.clear();
    if (m_total != 0) {
        lines.push_back(Starts(m_total) + " went without their program in all");
    }
    return lines;
}

std::string DroppedStarts::spellLine(std::uint32_t uid, const Spell& spell) const {
    return Starts(spell.starts) + " of uid " + std::to_string(uid) + " went without their program in " +
           std::to_string(kSpell.count()) + " seconds; " + Starts(m_total) + " dropped in all";
}

}  // namespace platform::bsm

/*
 * Groups the files a process opens to exec into chains, one for each expected exec, so that an
 * exec can be given the path it was started by. opened() builds the chains, programOfExec() and
 * programsOfExecs() spend them from the oldest on, and exited() drops stale ones. A process stays
 * in m_processes only while it has a chain. m_byAge orders the processes by their latest open, and
 * m_bytes counts the path bytes held; both must change together with the chains.
 */
#include "platform/bsm/ExecOpenChains.h"

#include <algorithm>
#include <utility>

namespace platform::bsm {

ExecOpenChains::Follower ExecOpenChains::followerOf(ExecutableKind kind) {
    switch (kind) {
        case ExecutableKind::script:
            return Follower::interpreter;
        case ExecutableKind::linkedProgram:
            return Follower::loader;
        default:
            return Follower::none;
    }
}

void ExecOpenChains::opened(std::int32_t pid, std::string path, ExecutableKind kind,
                            std::optional<FileIdentity> identity) {
    auto [found, added] = m_processes.try_emplace(pid);
    Process& process = found->second;
    if (added) {
        process.age = m_byAge.insert(m_byAge.end(), pid);
    } else {
        // splice() moves the node without invalidating process.age, so the process becomes the
        // newest at no cost of a search.
        m_byAge.splice(m_byAge.end(), m_byAge, process.age);
    }
    if (!process.chains.empty()) {
        Chain& last = process.chains.back();
        // After a script, a file of whatever kind continues the chain; after a linked program,
        // only a loader does. A script, its linked interpreter and the loader thus make one chain
        // of three opens, with the script's path as program and the interpreter as image.
        const bool follows = last.expected == Follower::interpreter ||
                             (last.expected == Follower::loader && kind == ExecutableKind::loader);
        if (follows && last.opens < kLargestChain) {
            last.expected = followerOf(kind);
            ++last.opens;
            if (kind != ExecutableKind::loader) {
                last.image = identity;
            }
            return;
        }
    }
    Chain chain;
    chain.round = m_round;
    chain.expected = followerOf(kind);
    // A chain begun by a loader holds no program and no image, so the exec that spends it gets no
    // path. The size is counted before the path is moved away.
    if (kind != ExecutableKind::loader) {
        chain.image = identity;
        m_bytes += path.size();
        chain.program = std::move(path);
    }
    process.chains.push_back(std::move(chain));
    if (process.chains.size() > kChainsPerProcess) {
        dropOldestChain(process);
    }
    // This may forget the very process just added to, so `process` must not be used afterwards.
    keepWithinBounds();
}

std::optional<std::string> ExecOpenChains::programOfExec(std::int32_t pid) {
    const auto found = m_processes.find(pid);
    if (found == m_processes.end()) {
        return std::nullopt;
    }
    std::optional<std::string> program = std::move(found->second.chains.front().program);
    if (program) {
        m_bytes -= program->size();
    }
    // Popped directly and not by dropOldestChain(), because the path's bytes are already
    // subtracted.
    found->second.chains.pop_front();
    if (found->second.chains.empty()) {
        forget(found);
    }
    return program;
}

std::vector<std::optional<std::string>> ExecOpenChains::programsOfExecs(std::int32_t pid, const ExecsOfProcess& execs) {
    std::vector<std::optional<std::string>> programs(execs.execs);
    const auto found = m_processes.find(pid);
    if (found == m_processes.end() || programs.empty()) {
        return programs;
    }
    Process& process = found->second;
    auto& chains = process.chains;
    // All chains go unless a branch below says otherwise. With more chains than execs and no later
    // execs, places prove nothing: no exec is named and every chain is dropped.
    std::size_t spent = chains.size();
    if (execs.image) {
        std::optional<std::size_t> last;
        // The newest chain with this image belongs to the last exec. If none matches, no exec is
        // named.
        for (std::size_t at = chains.size(); at-- > 0;) {
            if (chains[at].image == execs.image) {
                last = at;
                break;
            }
        }
        // Newer chains are of execs to come.
        spent = last ? *last + 1 : chains.size();
        for (std::size_t exec = programs.size(); last && exec-- > 0;) {
            programs[exec] = take(process, *last);
            const std::size_t left = *last;
            last.reset();
            // Steps back only while the chains left equal the execs left, or a single chain is
            // left. With 3 execs and the match at index 2, all three are named; with it at index
            // 3, only the last is.
            if (exec > 0 && (left == exec || left == 1)) {
                last = left - 1;
            }
        }
    } else if (process.mayLackChain) {
        // Any chain may be of another exec than its place says.
    } else if (chains.size() <= programs.size() + execs.execsAfter) {
        // As many as the execs of its id, or fewer where the kernel folded a chain into another:
        // the first execs take what there is.
        spent = std::min(chains.size(), programs.size());
        for (std::size_t exec = 0; exec < spent; ++exec) {
            programs[exec] = take(process, exec);
        }
    } else if (execs.execsAfter != 0) {
        // The later process decides which go.
        spent = 0;
    }
    // Paths taken above were reset, so only the bytes of unclaimed ones are subtracted here.
    for (std::size_t at = 0; at < spent; ++at) {
        dropOldestChain(process);
    }
    if (chains.empty()) {
        forget(found);
    }
    return programs;
}

std::optional<std::string> ExecOpenChains::take(Process& process, std::size_t chain) {
    auto& program = process.chains[chain].program;
    if (!program) {
        return std::nullopt;
    }
    m_bytes -= program->size();
    std::optional<std::string> taken = std::move(program);
    // A moved-from optional still holds a string; without the reset its size would be subtracted
    // again when the chain is dropped.
    program.reset();
    return taken;
}

void ExecOpenChains::exited(std::int32_t pid, std::uint64_t round) {
    const auto found = m_processes.find(pid);
    if (found == m_processes.end()) {
        return;
    }
    auto& chains = found->second.chains;
    // With chains of rounds 3, 3 and 5, an exit of round 5 drops the first two and keeps the last.
    while (!chains.empty() && chains.front().round < round) {
        dropOldestChain(found->second);
    }
    if (chains.empty()) {
        forget(found);
    }
}

// For the processes held now, programsOfExecs() stops naming execs by place and needs a matching
// image.
void ExecOpenChains::openersLost() {
    for (auto& [pid, process] : m_processes) {
        process.mayLackChain = true;
    }
}

void ExecOpenChains::forgetAll() {
    m_processes.clear();
    m_byAge.clear();
    m_bytes = 0;
}

std::size_t ExecOpenChains::chainsHeld() const {
    std::size_t chains = 0;
    for (const auto& [pid, process] : m_processes) {
        chains += process.chains.size();
    }
    return chains;
}

void ExecOpenChains::forget(std::unordered_map<std::int32_t, Process>::iterator process) {
    while (!process->second.chains.empty()) {
        dropOldestChain(process->second);
    }
    // The list node goes first, because its iterator is stored in the entry erased next.
    m_byAge.erase(process->second.age);
    m_processes.erase(process);
}

void ExecOpenChains::dropOldestChain(Process& process) {
    if (const auto& program = process.chains.front().program) {
        m_bytes -= program->size();
    }
    process.chains.pop_front();
}

void ExecOpenChains::keepWithinBounds() {
    // Whole processes go, the one longest without an open first. Both containers hold the same
    // pids, so find() cannot miss.
    while (!m_byAge.empty() && (m_processes.size() > kProcessesKept || m_bytes > kBytesKept)) {
        forget(m_processes.find(m_byAge.front()));
    }
}

}  // namespace platform::bsm

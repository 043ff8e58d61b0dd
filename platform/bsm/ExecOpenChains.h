#pragma once
// The program of each exec, from the files the kernel opened for it. Every execve opens its
// program, then the interpreter of a script and the loader of a linked program, all before the
// process connector reports the exec; the pump hands each exec-open here by the process's id as
// it reads them, and takes the program of each exec the connector reports, in the kernel's order.
//
//   ExecOpenChains chains;
//   chains.opened(pid, "/usr/bin/env", ExecutableKind::linkedProgram);
//   chains.opened(pid, "/usr/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2", ExecutableKind::loader);
//   chains.opened(pid, "/usr/bin/python3", ExecutableKind::linkedProgram);  // env's own exec
//   chains.programOfExec(pid);      // "/usr/bin/env"
//   chains.programOfExec(pid);      // "/usr/bin/python3"
//
// The opens of one execve form a chain: an open follows the one before it when that was a script
// (its interpreter) or a linked program and this is a loader; any other open begins the next
// execve's chain. The kernel folds an open into an earlier one of the same process and file
// while neither has been read, so a later chain may lack its loader (the next open then begins
// another chain) or be missing whole, when one process runs one program twice before the pump
// reads: that exec finds the next chain or none. A chain whose first open is a loader belongs to
// a program whose open was not seen (a file system that is not watched): its exec has no program
// from here.
//
// An execve that fails after its open (no handler for the file, arguments past the kernel's
// bound) leaves a chain that no exec takes, and only the execs that succeed are reported. So the
// execs of one process read together are matched from the last back, each to a chain older than
// the one the exec after it took. While the process still runs, the last takes the newest chain
// of the image it runs (the file's device and inode); an exec before takes the chain just before
// when as many chains are left as execs, or the only one left. A process that no longer runs
// says nothing of its image: its execs take the chains in order when there are as many as its
// execs and those of later processes with its id read with them, and none when there are more,
// since any of them may be a failure's. An exec that takes none has its path
// from "/proc" or not at all, never another exec's; the older chains go.
//
// The kernel gives an ended process's id to a later one, whose opens may be read before the end
// of the first is. So the pump says when it has read every connector event so far (a round ends),
// each open is read in a round, and an end or the fork of a process that takes the id forgets
// only the chains read in a round before the event's own: those were surely opened before it.
// A chain that an exec which failed just before the end left behind goes at the fork of the next
// process with the id, or with the bounds.
//
// Bounded: a process keeps its last kChainsPerProcess chains, and past kProcessesKept processes or
// kBytesKept bytes of paths the processes whose last open is oldest are forgotten, so exec-opens that no
// exec ever takes (failed execs of long-lived processes) cost a fixed amount. The pump thread's
// own; not thread-safe.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/bsm/ExecutableKind.h"

namespace platform::bsm {

class ExecOpenChains {
public:
    static constexpr std::size_t kChainsPerProcess = 4;
    // As many as the kernel queues unread by default: a pump that fell behind the connector
    // still finds the opens of every exec it has yet to read.
    static constexpr std::size_t kProcessesKept = 16384;
    static constexpr std::size_t kBytesKept = 4 << 20;
    // Opens of one chain past which the rest begin another: the kernel follows a script's
    // interpreter four deep, each with a loader.
    static constexpr std::size_t kLargestChain = 10;

    // A file by its device and inode.
    struct FileIdentity {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        bool operator==(const FileIdentity&) const = default;
    };
    // What is known of a process whose execs were read together.
    struct ExecsOfProcess {
        std::size_t execs = 1;
        std::optional<FileIdentity> image;  // the image it ran after them, when it still ran
        std::size_t execsAfter = 0;         // of later processes with its id, read with them
    };

    void opened(std::int32_t pid, std::string path, ExecutableKind kind,
                std::optional<FileIdentity> identity = std::nullopt);
    // The program of each of the execs, oldest first, their chains removed and older ones with
    // them; nothing for an exec without a chain or whose chain began with a loader.
    std::vector<std::optional<std::string>> programsOfExecs(std::int32_t pid, const ExecsOfProcess& execs);
    // The program of the process's oldest chain, which it removes.
    std::optional<std::string> programOfExec(std::int32_t pid);
    // Every connector event until now has been read: the round ends.
    void connectorReadUp() { ++m_round; }
    // The round an event read now belongs to.
    std::uint64_t round() const { return m_round; }
    // The process ended, or a new process with its id was forked, in an event of `round`.
    void exited(std::int32_t pid, std::uint64_t round);
    void forked(std::int32_t pid, std::uint64_t round) { exited(pid, round); }
    // Forgets every chain.
    void forgetAll();
    // Exec-opens were lost, of processes unknown: a process held now may lack a chain, so its
    // chains go to its execs only by the image it still runs.
    void openersLost();

    std::size_t processesHeld() const { return m_processes.size(); }
    std::size_t chainsHeld() const;
    std::size_t bytesHeld() const { return m_bytes; }

private:
    enum class Follower { none, interpreter, loader };
    struct Chain {
        std::uint64_t round = 0;  // of its first open
        std::optional<std::string> program;
        std::optional<FileIdentity> image;  // of its last open but a loader: what the process runs
        Follower expected = Follower::none;
        std::size_t opens = 1;
    };
    struct Process {
        std::deque<Chain> chains;
        bool mayLackChain = false;
        std::list<std::int32_t>::iterator age;
    };

    static Follower followerOf(ExecutableKind kind);
    std::optional<std::string> take(Process& process, std::size_t chain);
    void forget(std::unordered_map<std::int32_t, Process>::iterator process);
    void dropOldestChain(Process& process);
    void keepWithinBounds();

    std::unordered_map<std::int32_t, Process> m_processes;
    std::list<std::int32_t> m_byAge;  // the processes, the one whose last open is oldest first
    std::size_t m_bytes = 0;
    std::uint64_t m_round = 0;
};

}  // namespace platform::bsm

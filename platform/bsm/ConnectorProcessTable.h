#pragma once
// The process table as the kernel's own process events keep it: the process connector pump
// records each process it sees (parent, user and group ids, audit identity, image) and follows
// the kernel's events (fork, exec, changes of user and group ids, exit), so neither the pump nor a
// process source reading the pump's records reads "/proc" again for a process seen already.
// What it does not know (a process never seen, the new parent of one whose parent exited,
// argument blocks) it answers from "/proc" as every ProcessTable does.
//
//   auto pump = ProcessConnectorPump::start(folder / "auditpipe", error);
//   ProcessEvents source(folder / "auditpipe", notifications, pump->processTable());
//
// Three facts change without an event, so they are read again: the ids of an exec'd image that
// sets user or group ids, a parent (an orphan gets another when its parent exits), and the audit
// identity of a root process that forks while it is unset (a login sets it once, by a write of
// its own, before it forks the session). An exited process is
// answered for a while (the last kRetainedExits), since a source reading the pump's records
// describes events of processes that may have ended meanwhile; a new process of the same id
// replaces it. The pump thread changes the table; any thread reads it.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/processlist/ProcessTable.h"
#include "platform/thread/Mutex.h"

namespace platform::bsm {

class ConnectorProcessTable final : public processlist::ProcessTable {
public:
    static constexpr std::size_t kRetainedExits = 4096;

    struct Facts {
        Entry ids;  // parentId -1: ask "/proc"
        AuditIdentity audit;
        std::string imagePath;
    };

    explicit ConnectorProcessTable(std::filesystem::path root = "/proc");

    std::optional<Entry> entry(std::int32_t pid) const override;
    std::string imagePath(std::int32_t pid) const override;
    // The pump's exec records name each exec's program, from its exec-opens.
    bool recordsNameTheirImages() const override { return true; }

    // The pump's side, one call per event of the kernel, in the kernel's order.

    // A process's facts as the subject of its event: those kept, or read the first time.
    Facts subject(std::int32_t pid);
    // The parent's facts, which the child starts with. An unset audit identity of a parent that
    // runs as root is read again: a login sets it, with no event, before it forks the session.
    Facts forked(std::int32_t parent, std::int32_t child);
    // The facts after an exec of `image` (the program its exec-open named, or read by the pump as
    // soon as the exec was reported); the ids read again when that image sets them.
    Facts execed(std::int32_t pid, const std::string& image);
    void userIdsChanged(std::int32_t pid, std::uint32_t real, std::uint32_t effective);
    void groupIdsChanged(std::int32_t pid, std::uint32_t real, std::uint32_t effective);
    void exited(std::int32_t pid);
    // Events were lost: nothing kept can be trusted.
    void forgetAll();

private:
    struct Kept {
        Facts facts;
        std::uint64_t exit = 0;  // the number of its exit, 0 while it runs
    };

    Facts readFacts(std::int32_t pid) const;
    bool imageSetsIds(std::int32_t pid) const;
    std::optional<Facts> kept(std::int32_t pid) const;
    // A process that runs (a new one replaces an exited one of its id).
    void keep(std::int32_t pid, const Facts& facts);
    // New facts of a process kept already, running or exited.
    void refresh(std::int32_t pid, const Facts& facts);

    const std::filesystem::path m_root;
    mutable thread::Mutex m_mutex;
    std::unordered_map<std::int32_t, Kept> m_processes GUARDED_BY(m_mutex);
    std::unordered_map<std::int32_t, std::unordered_set<std::int32_t>> m_children GUARDED_BY(m_mutex);
    std::deque<std::pair<std::int32_t, std::uint64_t>> m_exits GUARDED_BY(m_mutex);
    std::uint64_t m_exitCount GUARDED_BY(m_mutex) = 0;
};

}  // namespace platform::bsm

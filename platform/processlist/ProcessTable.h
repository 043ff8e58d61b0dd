#pragma once
// One process's entry in the kernel's process table, in the shapes the system's queries answer:
// the parent and user ids of the process record, the path of its program image, and its argument
// block (a 4-byte argument count, the executable path recorded at exec with its NUL, NUL padding,
// then every argument NUL-terminated).
//
//   platform::processlist::ProcessTable table;              // or ProcessTable(folder) in a test
//   if (auto entry = table.entry(pid)) use(entry->parentId, entry->effectiveUserId);
//   std::vector<char> block = table.argumentBlock(pid).value_or({});
//
// On Linux the entry comes from "/proc/PID/status", the image path from "/proc/PID/exe" and the
// argument block is put together from "exe" (argv[0] when unreadable) and "cmdline", so readers of the system's block
// run unchanged. The folder is a constructor argument; each call reads anew; thread-safe. A table
// that knows some processes' facts already (platform/bsm's, from the kernel's own events)
// answers entry() and imagePath() from them and leaves the rest to this one.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform::processlist {

class ProcessTable {
public:
    struct Entry {
        std::int32_t parentId = -1;
        std::uint32_t effectiveUserId = 0xFFFFFFFF;
        std::uint32_t realUserId = 0xFFFFFFFF;
        std::uint32_t effectiveGroupId = 0xFFFFFFFF;
        std::uint32_t realGroupId = 0xFFFFFFFF;
    };
    // The audit identity of a process's login: its audit user id and audit session id, each
    // 0xFFFFFFFF when unset.
    struct AuditIdentity {
        std::uint32_t auditUserId = 0xFFFFFFFF;
        std::uint32_t sessionId = 0xFFFFFFFF;
    };

    explicit ProcessTable(std::filesystem::path root = "/proc");
    virtual ~ProcessTable() = default;

    // Absent when the process has no readable entry.
    virtual std::optional<Entry> entry(std::int32_t pid) const;
    // Absent when the process has no readable entry; from "loginuid" and "sessionid".
    std::optional<AuditIdentity> auditIdentity(std::int32_t pid) const;
    // Empty when the image path cannot be read. A program removed or replaced while it runs keeps
    // the path it was started from (the kernel's " (deleted)" is left off).
    virtual std::string imagePath(std::int32_t pid) const;
    // Whether the exec records read beside this table name each exec's own image, which a process
    // that exec'd again since no longer shows: then a record's path is the exec's.
    virtual bool recordsNameTheirImages() const { return false; }
    // The arguments as the process holds them, NUL after NUL (a process that rewrote them may
    // leave the last one unended); absent when unreadable.
    std::optional<std::string> commandLine(std::int32_t pid) const;
    // The largest argument block the system allows.
    static std::size_t maximumArgumentSize();
    // Absent when the process's arguments cannot be read, or it has neither image nor arguments
    // (it has ended); never larger than maximumArgumentSize().
    std::optional<std::vector<char>> argumentBlock(std::int32_t pid) const;

private:
    std::filesystem::path processFile(std::int32_t pid, const char* name) const;

    std::filesystem::path m_root;
};

}  // namespace platform::processlist

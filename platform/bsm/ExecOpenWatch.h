#pragma once
// Every file the kernel opens to exec it, on every watched file system of the machine, as it
// opens it: a fanotify group (notification only, so no exec ever waits on it) with FAN_OPEN_EXEC
// marked on each mounted file system, mounts that come later included. Each exec-open names the
// process (its thread group id) and comes with a descriptor of the file, from which its path and
// kind are read even when the process has already ended; the descriptor is closed before the
// next one is read, so at most kOpensPerRead are open at once.
//
//   std::error_code error;
//   auto watch = ExecOpenWatch::open(error);       // null without CAP_SYS_ADMIN or on an old kernel
//   poll descriptor() for POLLIN and mountTableDescriptor() for POLLPRI, then
//   watch->drain([](const ExecOpenWatch::ExecOpen& open) { ... }, 4096);
//   watch->followMounts();                         // after POLLPRI
//
// The group changes no setting of the machine: it ends with its descriptor. The kernel keeps at
// most its own queue's bound of unread exec-opens (16,384 by default); past it they are lost and
// drain() says so. A user's flood of exec-opens of its own files is silenced at the kernel
// (ExecFlood.h). Not thread-safe: one owner thread.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "platform/bsm/ExecFlood.h"
#include "platform/bsm/ExecOpenChains.h"
#include "platform/bsm/ExecutableKind.h"
#include "platform/bsm/FileSystemMarks.h"

namespace platform::bsm {

// The device and inode of `path` beneath `folder` (the folder itself when `path` is empty), from
// the kernel's cache alone; nothing when it cannot be read.
std::optional<ExecOpenChains::FileIdentity> identityOf(int folder, const char* path);

class ExecOpenWatch {
public:
    static constexpr std::size_t kOpensPerRead = 64;

    struct ExecOpen {
        std::int32_t pid = 0;
        std::string path;
        ExecutableKind kind = ExecutableKind::other;
        std::optional<ExecOpenChains::FileIdentity> identity;
    };

    struct Drained {
        std::size_t opens = 0;
        std::size_t filesIgnored = 0;  // files of a user's flood the kernel reports no more
        bool lost = false;             // exec-opens were lost: the kernel's queue overflowed, or `error`
        int error = 0;                 // a read failed (EMFILE at the descriptor limit)
    };

    // Null, with `error` set, when this process may not watch (EPERM without CAP_SYS_ADMIN), the
    // kernel has no exec-opens or file-system marks (EINVAL), or no file system could be marked.
    static std::unique_ptr<ExecOpenWatch> open(std::error_code& error,
                                               std::filesystem::path mountTable = "/proc/self/mountinfo");
    ~ExecOpenWatch();
    ExecOpenWatch(const ExecOpenWatch&) = delete;
    ExecOpenWatch& operator=(const ExecOpenWatch&) = delete;

    int descriptor() const { return m_group; }
    int mountTableDescriptor() const { return m_mountTable; }
    std::size_t markedFileSystems() const { return m_marks.marked(); }
    void followMounts() { m_marks.follow(); }

    // Hands each waiting exec-open to `each`, in the kernel's order, until none waits or `most`
    // were handed.
    Drained drain(const std::function<void(const ExecOpen&)>& each, std::size_t most);

private:
    ExecOpenWatch(int group, int mountTable, const std::filesystem::path& mountTablePath);

    int m_group;
    int m_mountTable;
    FileSystemMarks m_marks;
    ExecFlood m_flood;
};

}  // namespace platform::bsm

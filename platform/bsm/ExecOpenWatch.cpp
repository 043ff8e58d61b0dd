// The kernel opens each reported file for the reader at the read, so the buffer holds only
// kOpensPerRead events, and each descriptor is closed as soon as its path and kind are read.
#include "platform/bsm/ExecOpenWatch.h"

#include <fcntl.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "platform/procfs/ImageLink.h"

namespace platform::bsm {
namespace {

std::error_code lastError() {
    return {errno, std::generic_category()};
}

// The descriptor of one event, closed when its reading is done.
class EventDescriptor {
public:
    // Takes ownership of the descriptor. Copying is deleted because a second owner would close the
    // same number again, perhaps after it had been given to another file.
    explicit EventDescriptor(int descriptor) : m_descriptor(descriptor) {}
    ~EventDescriptor() { ::close(m_descriptor); }
    EventDescriptor(const EventDescriptor&) = delete;
    EventDescriptor& operator=(const EventDescriptor&) = delete;

    std::optional<std::string> path() const {
        char link[64];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", m_descriptor);
        std::error_code error;
        return procfs::readImageLink(link, error);
    }
    ExecutableKind kind() const { return executableKindOf(m_descriptor); }
    // From the kernel's cache alone.
    std::optional<struct statx> facts() const {
        // The empty path with AT_EMPTY_PATH asks about the open descriptor itself, so a file
        // renamed or removed since the exec still gives its own facts.
        struct statx facts {};
        if (::statx(m_descriptor, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_INO | STATX_UID, &facts) != 0) {
            return std::nullopt;
        }
        return facts;
    }
    // The kernel reports the file's exec-opens to the group no more.
    bool ignore(int group) const {
        // The mask is added to what the group ignores for this one file. Without
        // FAN_MARK_IGNORED_SURV_MODIFY the kernel would clear it at the next write to the file,
        // and its owner could bring the reports back that way.
        return ::fanotify_mark(group, FAN_MARK_ADD | FAN_MARK_IGNORED_MASK | FAN_MARK_IGNORED_SURV_MODIFY,
                               FAN_OPEN_EXEC, m_descriptor, nullptr) == 0;
    }

private:
    int m_descriptor;
};

ExecOpenChains::FileIdentity identityIn(const struct statx& facts) {
    // Major in the high half, minor in the low: device 8:1 becomes 0x800000001. The inode alone
    // would not do, since two file systems may use the same number.
    return {static_cast<std::uint64_t>(facts.stx_dev_major) << 32 | facts.stx_dev_minor, facts.stx_ino};
}

}  // namespace

std::optional<ExecOpenChains::FileIdentity> identityOf(int folder, const char* path) {
    // From the kernel's cache alone: a file system served by a process that no longer answers
    // holds no caller.
    struct statx facts {};
    // Links are followed, so "/proc/<pid>/exe" gives the identity of the program that runs and not
    // that of the link.
    const int flags = AT_STATX_DONT_SYNC | (*path == '\0' ? AT_EMPTY_PATH : 0);
    if (::statx(folder, path, flags, STATX_INO, &facts) != 0) {
        return std::nullopt;
    }
    return identityIn(facts);
}

std::unique_ptr<ExecOpenWatch> ExecOpenWatch::open(std::error_code& error, std::filesystem::path mountTable) {
    // Non-blocking, because drain() reads until EAGAIN tells it that the queue is empty. The
    // second argument holds the flags of the descriptors that come with the events.
    const int group = ::fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_LARGEFILE | O_CLOEXEC);
    if (group < 0) {
        error = lastError();
        return nullptr;
    }
    const int table = ::open(mountTable.c_str(), O_RDONLY | O_CLOEXEC);
    if (table < 0) {
        // The error is taken before the close, which may change errno; no object owns the group
        // yet, so it is closed by hand.
        error = lastError();
        ::close(group);
        return nullptr;
    }
    // From here the watch owns both descriptors, and the null return below closes them through its
    // destructor.
    auto watch = std::unique_ptr<ExecOpenWatch>(new ExecOpenWatch(group, table, mountTable));
    watch->followMounts();
    if (watch->markedFileSystems() == 0) {
        // No refusal is recorded when no mark was even tried, as with a table that could not be
        // read; ENOENT then stands in, so that a null result never comes with a zero error.
        const int refusal = watch->m_marks.lastRefusal();
        error = {refusal != 0 ? refusal : ENOENT, std::generic_category()};
        return nullptr;
    }
    error.clear();
    return watch;
}

ExecOpenWatch::ExecOpenWatch(int group, int mountTable, const std::filesystem::path& mountTablePath)
    : m_group(group), m_mountTable(mountTable), m_marks(group, FAN_OPEN_EXEC, mountTablePath) {}

ExecOpenWatch::~ExecOpenWatch() {
    ::close(m_mountTable);
    ::close(m_group);
}

// `most` is checked between reads, so a call may hand over up to kOpensPerRead - 1 more: with most
// = 100, two full reads hand over 128.
ExecOpenWatch::Drained ExecOpenWatch::drain(const std::function<void(const ExecOpen&)>& each, std::size_t most) {
    Drained drained;
    alignas(fanotify_event_metadata) char buffer[kOpensPerRead * sizeof(fanotify_event_metadata)];
    while (drained.opens < most) {
        ssize_t got = ::read(m_group, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno != EAGAIN) {
                // The kernel drops the event whose descriptor it could not give.
                drained.lost = true;
                drained.error = errno;
            }
            break;
        }
        for (auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer); FAN_EVENT_OK(event, got);
             event = FAN_EVENT_NEXT(event, got)) {
            // The overflow event carries no descriptor, so it must be noted before the test below
            // skips it.
            if ((event->mask & FAN_Q_OVERFLOW) != 0) {
                drained.lost = true;
            }
            if (event->fd < 0) {
                continue;
            }
            ExecOpen open;
            {
                // The inner scope closes the descriptor before `each` runs, and also when the
                // version test leaves early.
                const EventDescriptor descriptor(event->fd);
                if (event->vers != FANOTIFY_METADATA_VERSION) {
                    continue;
                }
                open.pid = event->pid;
                // An unreadable path becomes an empty one and the open is still handed over, so
                // its chain keeps its place; matchExecsOf() takes an empty program as none.
                open.path = descriptor.path().value_or("");
                open.kind = descriptor.kind();
                if (const auto facts = descriptor.facts()) {
                    open.identity = identityIn(*facts);
                    // The mark names the file by this descriptor, so it is set before the scope
                    // ends. m_flood learns whether the kernel took it, and the present open is
                    // still handed on.
                    if (m_flood.opened(facts->stx_uid, *open.identity, std::chrono::steady_clock::now())) {
                        const bool ignored = descriptor.ignore(m_group);
                        m_flood.marked(facts->stx_uid, *open.identity, ignored);
                        drained.filesIgnored += ignored ? 1 : 0;
                    }
                }
            }
            ++drained.opens;
            each(open);
        }
    }
    return drained;
}

}  // namespace platform::bsm

/*
 * Turns the kernel's inotify queue into per-folder lists of names that came and went. watch()
 * creates the one instance on first use and counts how often each id is held, and unwatch() drops
 * the kernel watch with the last hold. take() drains the queue into a Taken, sorting events by
 * watch id into changes and lost ids, or marking the whole take overflowed.
 */
#include "platform/userfiles/FolderChanges.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::userfiles {
namespace {

constexpr std::uint32_t kNameChanges = IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM;
// After one of these the watch no longer follows the folder at its path, or missed something.
constexpr std::uint32_t kWatchLost = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED;

}  // namespace

// Falls back to a shared empty list, so a watch without changes still yields a valid reference.
// Otherwise the reference lives only as long as this Taken.
const std::vector<NameChange>& FolderChanges::Taken::of(WatchId watch) const {
    static const std::vector<NameChange> kNone;
    const auto found = m_changes.find(watch);
    return found != m_changes.end() ? found->second : kNone;
}

std::optional<FolderChanges::WatchId> FolderChanges::watch(const Folder& folder, std::error_code& ec) {
    if (!m_instance) {
        m_instance.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        if (!m_instance) {
            ec.assign(errno, std::generic_category());
            return std::nullopt;
        }
    }
    // The magic link names the folder that was opened, whatever its path names by now.
    const std::string opened = "/proc/self/fd/" + std::to_string(folder.descriptor());
    // The link has to be followed, so IN_DONT_FOLLOW must stay out: it would select the link
    // itself, which IN_ONLYDIR then refuses.
    const int watch = ::inotify_add_watch(m_instance.get(), opened.c_str(), kNameChanges | kWatchLost | IN_ONLYDIR);
    if (watch < 0) {
        ec.assign(errno, std::generic_category());
        return std::nullopt;
    }
    ec.clear();
    // The kernel answers the same id for a folder already watched on this instance, so a second
    // watch() raises its count from 1 to 2.
    ++m_holders[watch];
    return watch;
}

void FolderChanges::unwatch(WatchId watch) {
    const auto held = m_holders.find(watch);
    if (held == m_holders.end() || --held->second != 0) {
        return;
    }
    m_holders.erase(held);
    // A watch the kernel already dropped (its folder removed) answers EINVAL: nothing to undo.
    (void)::inotify_rm_watch(m_instance.get(), watch);
}

FolderChanges::Taken FolderChanges::take() {
    Taken taken;
    if (!m_instance) {
        return taken;
    }
    alignas(inotify_event) char buffer[32 * 1024];
    std::size_t read = 0;
    for (;;) {
        // Checked between reads, so a take may pass the bound by one buffer of events. What is
        // still queued waits for the next take.
        if (read >= m_mostChangesPerTake) {
            taken.m_overflowed = true;
            return taken;
        }
        const ssize_t got = ::read(m_instance.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            // EAGAIN: the queue is empty. Any other failure leaves the changes unknown.
            if (got < 0 && errno != EAGAIN) {
                taken.m_overflowed = true;
            }
            return taken;
        }
        for (ssize_t at = 0; at < got;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            const char* name = buffer + at + sizeof event;
            at += static_cast<ssize_t>(sizeof event + event.len);
            ++read;
            if ((event.mask & IN_Q_OVERFLOW) != 0) {
                taken.m_overflowed = true;
            } else if ((event.mask & kWatchLost) != 0) {
                // Changes already gathered for this id stay in the Taken, so callers ask lost()
                // before of(). IN_IGNORED also follows our own inotify_rm_watch, so an id already
                // given up can appear here.
                taken.m_lost.insert(event.wd);
            } else if ((event.mask & kNameChanges) != 0 && event.len != 0) {
                // event.len counts the NUL padding: "a.log" arrives with a len of 16, and strnlen
                // cuts it back to 5 bytes.
                taken.m_changes[event.wd].push_back({std::string(name, ::strnlen(name, event.len)),
                                                     (event.mask & (IN_CREATE | IN_MOVED_TO)) != 0,
                                                     (event.mask & IN_ISDIR) != 0});
            }
        }
    }
}

}  // namespace platform::userfiles

/*
 * Maps inotify watch descriptors to the sources that share them and turns kernel events into
 * change bits for each source. add() and remove() keep the table, while readEvents() empties the
 * descriptor, has translateLocked() collect pairs of source and bits under the lock, and calls
 * onChange() once it is released. Events are not merged, so one source may get several calls in a
 * row.
 */
#include "platform/dispatch/internal/InotifyWatches.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/dispatch/VnodeSource.h"
#include "platform/dispatch/internal/StartFailure.h"

namespace platform::dispatch {

namespace {

// Every watch asks for all of this, so watches shared by several sources never need a new mask.
constexpr std::uint32_t kWatchedEvents =
    IN_MODIFY | IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;

}  // namespace

InotifyWatches::InotifyWatches() : inotify_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (inotify_ < 0)
        throwStartFailure("cannot create an inotify descriptor");
}

InotifyWatches::~InotifyWatches() {
    close(inotify_);
}

bool InotifyWatches::add(const std::shared_ptr<VnodeSource>& source, const std::string& path, Role role) {
    std::lock_guard guard(mutex_);
    int wd = inotify_add_watch(inotify_, path.c_str(), kWatchedEvents);
    if (wd < 0)
        return false;
    // The kernel returns the descriptor it already has for a watched inode, so a second source on
    // the same file joins the same list.
    watches_[wd].push_back(Watcher{source.get(), source, role});
    return true;
}

void InotifyWatches::remove(const VnodeSource* source) {
    std::lock_guard guard(mutex_);
    // A source may be listed under several watches, its own and its parent's, so the whole table
    // is walked.
    for (auto it = watches_.begin(); it != watches_.end();) {
        std::erase_if(it->second, [&](const Watcher& watcher) { return watcher.key == source; });
        if (it->second.empty()) {
            inotify_rm_watch(inotify_, it->first);
            it = watches_.erase(it);
        } else {
            ++it;
        }
    }
}

void InotifyWatches::readEvents() {
    alignas(inotify_event) char buffer[16384];
    Delivery delivery;
    for (;;) {
        ssize_t length = read(inotify_, buffer, sizeof buffer);
        if (length <= 0)
            break;
        std::lock_guard guard(mutex_);
        for (ssize_t offset = 0; offset < length;) {
            inotify_event event;
            std::memcpy(&event, buffer + offset, sizeof event);
            translateLocked(event.wd, event.mask, delivery);
            // Records vary in length: the name after the header takes len bytes, so a 16-byte
            // header with len 16 moves the offset by 32.
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
        }
    }
    for (auto& [source, bits] : delivery)
        source->onChange(bits);
}

void InotifyWatches::translateLocked(int wd, std::uint32_t mask, Delivery& delivery) {
    auto deliver = [&](const Watcher& watcher) {
        auto source = watcher.source.lock();
        if (!source)
            return;
        std::uintptr_t bits = source->translate(mask, watcher.role == Role::Parent);
        if (bits != 0)
            delivery.emplace_back(std::move(source), bits);
    };
    // Tested before the lookup because an overflow event carries wd -1, which matches no entry.
    if (mask & IN_Q_OVERFLOW) {  // events were lost: every source may have changed
        for (auto& [unused, watchers] : watches_)
            std::for_each(watchers.begin(), watchers.end(), deliver);
        return;
    }
    auto found = watches_.find(wd);
    if (found == watches_.end())
        return;
    std::for_each(found->second.begin(), found->second.end(), deliver);
    if (mask & IN_IGNORED)
        watches_.erase(found);  // the kernel dropped the watch (file gone, unmounted)
}

}  // namespace platform::dispatch

#include "platform/dispatch/VnodeSource.h"

#include <sys/inotify.h>
#include <sys/stat.h>

#include <string>

#include "platform/dispatch/internal/Reactor.h"

namespace platform::dispatch {

namespace {

constexpr std::uint32_t kEntryChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;

}  // namespace

std::shared_ptr<VnodeSource> VnodeSource::create(int fd, std::uintptr_t mask, std::shared_ptr<Queue> queue) {
    struct stat status {};
    if (fd < 0 || fstat(fd, &status) != 0 || !queue)
        return nullptr;
    bool isDirectory = S_ISDIR(status.st_mode);
    auto source = std::make_shared<VnodeSource>(Key{}, fd, isDirectory, mask, std::move(queue));
    // Through /proc the watch lands on the inode behind the descriptor, whatever its name is now.
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    InotifyWatches& inotify = Reactor::shared().inotify();
    if (!inotify.add(source, self, InotifyWatches::Role::Self))
        return nullptr;
    // An open directory that is removed tells nothing itself until it is closed; its parent does.
    if (isDirectory)
        inotify.add(source, self + "/..", InotifyWatches::Role::Parent);
    // Unlinked (or renamed over) between the owner's open and the watch: no event would ever come.
    if (source->isUnlinked())
        source->onChange(kDelete & mask);
    return source;
}

VnodeSource::VnodeSource(Key, int fd, bool isDirectory, std::uintptr_t mask, std::shared_ptr<Queue> queue)
    : Source(std::move(queue)), fd_(fd), isDirectory_(isDirectory), mask_(mask) {}

VnodeSource::~VnodeSource() {
    Reactor::shared().inotify().remove(this);
}

void VnodeSource::unwatch() {
    Reactor::shared().inotify().remove(this);
}

bool VnodeSource::isUnlinked() const {
    struct stat status {};
    return fstat(fd_, &status) == 0 && status.st_nlink == 0;
}

std::uintptr_t VnodeSource::translate(std::uint32_t inotifyMask, bool onParent) const {
    std::uintptr_t flags = 0;
    if (onParent) {
        if ((inotifyMask & IN_ISDIR) && (inotifyMask & (IN_DELETE | IN_MOVED_FROM)) && isUnlinked())
            flags |= kDelete;
        return flags & mask_;
    }
    if (inotifyMask & IN_Q_OVERFLOW)
        flags |= kWrite;
    if (inotifyMask & IN_MODIFY)
        flags |= kWrite;
    if (isDirectory_ && (inotifyMask & kEntryChanges))
        flags |= kWrite;
    // Unlinking an open file, or renaming another file over it, shows only as a change of its
    // link count.
    if (inotifyMask & IN_ATTRIB)
        flags |= isUnlinked() ? kAttrib | kDelete : kAttrib;
    if (inotifyMask & IN_DELETE_SELF)
        flags |= kDelete;
    if (inotifyMask & IN_MOVE_SELF)
        flags |= kRename;
    if (inotifyMask & IN_UNMOUNT)
        flags |= kRevoke;
    return flags & mask_;
}

}  // namespace platform::dispatch

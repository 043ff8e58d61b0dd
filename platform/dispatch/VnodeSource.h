#pragma once
// A source that fires when the file or directory behind a descriptor changes.
//
// The watch follows the inode, not the name: a file renamed elsewhere is still the one watched.
// Events OR their flags while the source is suspended or busy; data() is the set of flags the
// invocation stands for (and they are cleared for the next one). What each flag means here:
//   kWrite   a file's contents were written; a directory's entries were created, deleted or
//            moved
//   kDelete  the last name of the file or directory went away (unlinked, renamed over, removed)
//   kAttrib  metadata changed
//   kRename  the file or directory itself was renamed or moved
//   kRevoke  the file system holding it was unmounted
//
//   auto changed = VnodeSource::create(fd, VnodeSource::kWrite | VnodeSource::kDelete, queue);
//   changed->setEventHandler([&] { if (changed->data() & VnodeSource::kDelete) reopen(); });
//   changed->resume();
//
// A file already unlinked when the source is made reports kDelete at once: the change came
// before the watch could see it. The descriptor stays the owner's: cancel the source and close
// it in the cancel handler.
// Rules shared by all sources: Source.h.

#include <cstdint>

#include "platform/dispatch/Source.h"

namespace platform::dispatch {

class VnodeSource final : public Source {
    struct Key {};

public:
    static constexpr std::uintptr_t kDelete = 0x1;
    static constexpr std::uintptr_t kWrite = 0x2;
    static constexpr std::uintptr_t kAttrib = 0x8;
    static constexpr std::uintptr_t kRename = 0x20;
    static constexpr std::uintptr_t kRevoke = 0x40;

    // Null when fd is not open or cannot be watched.
    static std::shared_ptr<VnodeSource> create(int fd, std::uintptr_t mask, std::shared_ptr<Queue> queue);

    VnodeSource(Key, int fd, bool isDirectory, std::uintptr_t mask, std::shared_ptr<Queue> queue);
    ~VnodeSource() override;

    // Inotify table, under its lock: the flags an inotify event means for this source.
    std::uintptr_t translate(std::uint32_t inotifyMask, bool onParent) const;
    // Inotify table: these flags happened.
    void onChange(std::uintptr_t flags) {
        if (flags != 0)
            signal(flags, Merge::Or);
    }

private:
    bool isUnlinked() const;
    void unwatch() override REQUIRES(lock());

    const int fd_;
    const bool isDirectory_;
    const std::uintptr_t mask_;
};

}  // namespace platform::dispatch

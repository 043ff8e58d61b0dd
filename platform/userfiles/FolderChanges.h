#pragma once
// Which names arrived in and left some opened folders since the last take, so that a reader that
// looks at a folder of many files again and again pays for what changed, not for a listing of
// the whole. One kernel watch instance serves every folder a reader follows (a user has few such
// instances); each folder's watch is added on its opened descriptor (the descriptor's name under
// /proc/self/fd), never on a path that someone could swap for another folder in between.
//
//   FolderChanges changes;
//   std::error_code error;
//   const auto watch = changes.watch(folder, error);          // then list the folder once
//   ...
//   const auto taken = changes.take();                        // at each look
//   if (taken.lost(*watch)) relist(); else for (const auto& change : taken.of(*watch)) apply(change);
//
// A watch's changes may be incomplete when the kernel's queue overflowed (every watch), or when
// its folder was removed, moved or unmounted: take() says it is lost, and the reader lists the
// folder again and watches it anew. Changes of one folder come in the order they happened.
// Move-only; one thread at a time.

#include <cstddef>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/userfiles/Descriptor.h"
#include "platform/userfiles/Folder.h"

namespace platform::userfiles {

struct NameChange {
    std::string name;  // bytes as the file system keeps them
    bool arrived = false;
    bool isFolder = false;
};

class FolderChanges {
public:
    using WatchId = int;
    // What one take reads at the most: a user who keeps changing a folder as fast as it is read
    // must not keep the take reading. Past it every watch counts as lost and is listed anew.
    static constexpr std::size_t kMostChangesPerTake = 1 << 16;

    explicit FolderChanges(std::size_t mostChangesPerTake = kMostChangesPerTake)
        : m_mostChangesPerTake(mostChangesPerTake) {}

    class Taken {
    public:
        const std::vector<NameChange>& of(WatchId watch) const;
        bool lost(WatchId watch) const { return m_overflowed || m_lost.count(watch) != 0; }

    private:
        friend class FolderChanges;
        std::unordered_map<WatchId, std::vector<NameChange>> m_changes;
        std::unordered_set<WatchId> m_lost;
        bool m_overflowed = false;
    };

    // The watch of `folder`'s entries; nothing, with `ec` set, when the kernel cannot watch it (no
    // watches left, no /proc). A folder watched twice (under two paths) has one id, held twice:
    // each watch() is undone by one unwatch().
    std::optional<WatchId> watch(const Folder& folder, std::error_code& ec);
    void unwatch(WatchId watch);

    // Every change queued since the last take, without waiting, up to the bound of a take.
    Taken take();

private:
    std::size_t m_mostChangesPerTake;
    Descriptor m_instance;
    std::unordered_map<WatchId, std::size_t> m_holders;
};

}  // namespace platform::userfiles

#pragma once
// The inotify watches of every vnode source, on one inotify descriptor.
//
// The kernel keeps one watch per inode, so sources watching the same file share a watch
// descriptor; every watch asks for the same events and the table counts its users. A watch is
// either on the source's own file or directory, or (for directories) on its parent, which is
// the only place the removal of an open directory shows before it is closed.
//
// Thread safety: add and remove may be called from any thread. Events are translated under the
// table's lock (translation looks at the source's descriptor, which must still be open), and
// delivered to the sources without it.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform::dispatch {

class VnodeSource;

class InotifyWatches {
public:
    enum class Role { Self, Parent };

    InotifyWatches();
    InotifyWatches(const InotifyWatches&) = delete;
    InotifyWatches& operator=(const InotifyWatches&) = delete;
    ~InotifyWatches();

    int descriptor() const { return inotify_; }

    // Returns false when the path cannot be watched.
    bool add(const std::shared_ptr<VnodeSource>& source, const std::string& path, Role role);
    void remove(const VnodeSource* source);

    // Reactor thread: the inotify descriptor is readable.
    void readEvents();

private:
    struct Watcher {
        const VnodeSource* key;
        std::weak_ptr<VnodeSource> source;
        Role role;
    };
    using Delivery = std::vector<std::pair<std::shared_ptr<VnodeSource>, std::uintptr_t>>;

    void translateLocked(int wd, std::uint32_t mask, Delivery& delivery);

    const int inotify_;
    std::mutex mutex_;
    std::unordered_map<int, std::vector<Watcher>> watches_;
};

}  // namespace platform::dispatch

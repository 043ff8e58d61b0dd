// Folder::removeTree: a walk without recursion and with one open folder at a time, so that no
// depth of tree runs out of stack or descriptors. Going back up opens ".." and checks that it is
// the very folder the walk came from (device and inode): a folder moved elsewhere during the walk
// ends the walk there, rather than leading it into whatever folder now holds the moved one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/userfiles/Beneath.h"
#include "platform/userfiles/Folder.h"
#include "platform/userfiles/Refusal.h"

namespace platform::userfiles {
namespace {

// A folder the walk is in or above: who it is, and what of it is left to remove.
struct Level {
    dev_t device = 0;
    ino_t inode = 0;
    std::string name;  // within the level above
    std::vector<FolderEntry> left;
};

std::error_code lastError() {
    return {errno, std::generic_category()};
}

bool sameFolder(int descriptor, const Level& level) {
    struct stat facts {};
    return ::fstat(descriptor, &facts) == 0 && facts.st_dev == level.device && facts.st_ino == level.inode;
}

}  // namespace

std::error_code Folder::removeTree(std::string_view name, const StaysCallback& stays) const {
    if (!isNameBeneath(name) || name.find('/') != std::string_view::npos) {
        return make_error_code(Refusal::outsideFolder);
    }
    std::error_code ec;
    std::optional<Folder> current = folder(name, ec);
    if (!current) {
        // Not a folder (or a link to one): the entry itself.
        return ec == Refusal::notFolder || ec == Refusal::symbolicLink ? remove(name) : ec;
    }
    auto enter = [&](Folder& folder, std::string entryName, std::vector<Level>& levels) -> bool {
        struct stat facts {};
        if (::fstat(folder.descriptor(), &facts) != 0) {
            stays(folder.path(), lastError());
            return false;
        }
        std::error_code listed;
        auto entries = folder.entries(listed);
        if (listed) {
            stays(folder.path(), listed);
        }
        levels.push_back({facts.st_dev, facts.st_ino, std::move(entryName), std::move(entries)});
        return true;
    };
    std::vector<Level> levels;
    if (!enter(*current, std::string(name), levels)) {
        return std::make_error_code(std::errc::directory_not_empty);
    }
    while (!levels.empty()) {
        Level& level = levels.back();
        if (!level.left.empty()) {
            FolderEntry entry = std::move(level.left.back());
            level.left.pop_back();
            if (entry.kind == EntryKind::folder) {
                std::optional<Folder> child = current->folder(entry.name, ec);
                if (child) {
                    if (enter(*child, entry.name, levels)) {
                        current = std::move(child);
                    }
                    continue;
                }
                if (ec != Refusal::notFolder && ec != Refusal::symbolicLink) {
                    stays(current->pathOf(entry.name), ec);
                    continue;
                }
                // Swapped for a file or a link since it was listed: removed as that.
            }
            if (const auto removed = current->remove(entry.name);
                removed && removed != std::errc::no_such_file_or_directory) {
                stays(current->pathOf(entry.name), removed);
            }
            continue;
        }
        // Every entry of this folder is done: up to the folder above, then this one goes.
        const std::string emptied = std::move(level.name);
        const std::string emptiedPath = current->path();
        levels.pop_back();
        if (levels.empty()) {
            return remove(name);
        }
        // ".." is not beneath the folder the walk is in, so it is opened plainly, then checked.
        Descriptor above(::openat(current->descriptor(), "..", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
        if (!above || !sameFolder(above.get(), levels.back())) {
            stays(emptiedPath, make_error_code(Refusal::moved));
            return std::make_error_code(std::errc::directory_not_empty);
        }
        const auto slash = emptiedPath.rfind('/');
        current = Folder(slash == 0 ? std::string("/") : emptiedPath.substr(0, slash), std::move(above));
        if (const auto removed = current->remove(emptied); removed) {
            stays(emptiedPath, removed);
        }
    }
    return {};
}

}  // namespace platform::userfiles

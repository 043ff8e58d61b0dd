/*
 * Keeps a short list of folders opened by path and reads files beneath them with the rights of
 * each folder's owner. A folder request goes through opened(), which finds the path in the list or
 * opens it against the mount table taken at construction, and keeps failures as well as successes.
 * Reads then go through readAsOwner() and asOwner(), which ask ownerOf() whose rights to take on.
 * Looks on one thread form a chain through a thread-local pointer, which is how the static
 * functions find the kept owners and the set of paths already logged.
 */
#include "MacOSNative/macOS/Common/UserFolderLook.h"

#include <algorithm>

#include "MacOSNative/macOS/Common/Logger.h"
#include "platform/userfiles/OwnerRights.h"
#include "platform/userfiles/Refusal.h"

namespace macosnative {
namespace {

// The ninth distinct path pushes out the oldest entry, so a Folder pointer or Opened reference
// into that entry dangles from then on. Adding or dropping entries at the ends of a deque leaves
// references to the others valid.
constexpr std::size_t kFoldersKeptOpen = 8;

thread_local UserFolderLook* tCurrentLook = nullptr;

std::string Normal(const std::string& path) {
    std::string normal = std::filesystem::path(path).lexically_normal().string();
    // lexically_normal() keeps a trailing slash, so "/a/b/" would otherwise be kept apart from
    // "/a/b". The size test leaves "/" itself whole.
    while (normal.size() > 1 && normal.back() == '/') {
        normal.pop_back();
    }
    return normal;
}

}  // namespace

UserFolderLook::UserFolderLook() : m_mounts(platform::userfiles::MountMap::read()), m_outer(tCurrentLook) {
    tCurrentLook = this;
}

// Looks must end in the reverse order of their making, on the thread that made them; otherwise the
// pointer would go back to the wrong look.
UserFolderLook::~UserFolderLook() {
    tCurrentLook = m_outer;
}

UserFolderLook* UserFolderLook::current() {
    return tCurrentLook;
}

UserFolderLook& UserFolderLook::currentOr(std::optional<UserFolderLook>& own) {
    // A look made here becomes the thread's current one and stays so until the caller's optional
    // is destroyed or reset.
    return tCurrentLook != nullptr ? *tCurrentLook : own.emplace();
}

UserFolderLook::Opened& UserFolderLook::opened(const std::string& path) {
    // A look asks for the folder of each file it reads, as its entries name it: a path kept is
    // normal already, so the same text needs no normalising again.
    for (auto& entry : m_opened) {
        if (entry.path == path) {
            return entry;
        }
    }
    const std::string normal = Normal(path);
    // Catches another spelling of a kept folder: "/a/x/../b" misses the first pass but matches the
    // entry "/a/b" here.
    for (auto& entry : m_opened) {
        if (entry.path == normal) {
            return entry;
        }
    }
    // Entries leave in the order they were opened; finding one again does not move it back in the
    // line.
    if (m_opened.size() == kFoldersKeptOpen) {
        m_opened.pop_front();
    }
    Opened entry{normal, std::nullopt, {}, std::nullopt};
    if (!std::filesystem::path(normal).is_absolute()) {
        entry.error = make_error_code(platform::userfiles::Refusal::outsideFolder);
    } else {
        entry.folder = platform::userfiles::Folder::open(normal, m_mounts, entry.error);
    }
    if (!entry.folder) {
        noteSkipped(normal, entry.error);
    }
    // A failed entry is kept too, so asking again for an absent folder returns the stored error
    // without another open until the entry is pushed out.
    m_opened.push_back(std::move(entry));
    return m_opened.back();
}

const platform::userfiles::Folder* UserFolderLook::folder(const std::string& path) {
    auto& entry = opened(path);
    return entry.folder ? &*entry.folder : nullptr;
}

std::error_code UserFolderLook::folderError(const std::string& path) {
    return opened(path).error;
}

std::error_code UserFolderLook::read(const std::filesystem::path& path, std::size_t sizeLimit, std::string& bytes) {
    const std::string name = path.filename().string();
    // A path ending in a slash, such as "/a/b/", has an empty file name and is refused before its
    // folder is opened.
    if (!path.is_absolute() || name.empty()) {
        bytes.clear();
        return make_error_code(platform::userfiles::Refusal::outsideFolder);
    }
    auto& entry = opened(path.parent_path().string());
    if (!entry.folder) {
        bytes.clear();
        return entry.error;
    }
    return readAsOwner(*entry.folder, name, sizeLimit, bytes);
}

std::error_code UserFolderLook::ownerOf(const platform::userfiles::Folder& folder, platform::userfiles::Owner& owner) {
    Opened* kept = nullptr;
    if (auto* look = current()) {
        // Matches by address, so only the very Folder object held by the current look counts; an
        // equal folder opened elsewhere has its owner asked on each call.
        const auto found = std::find_if(look->m_opened.begin(), look->m_opened.end(),
                                        [&](const auto& entry) { return entry.folder && &*entry.folder == &folder; });
        kept = found != look->m_opened.end() ? &*found : nullptr;
    }
    if (kept == nullptr) {
        return folder.owner(owner);
    }
    if (!kept->owner) {
        platform::userfiles::Owner asked;
        if (const auto error = folder.owner(asked)) {
            return error;
        }
        // Stored only on success, so a failed question is asked again next time.
        kept->owner = asked;
    }
    owner = *kept->owner;
    return {};
}

std::error_code UserFolderLook::asOwner(const platform::userfiles::Folder& folder,
                                        const std::function<std::error_code()>& open) {
    platform::userfiles::Owner owner;
    if (const auto error = ownerOf(folder, owner)) {
        return error;
    }
    if (owner.uid == 0) {
        return open();
    }
    // A hard link in a user's folder to a file of root's reads as "permission denied".
    const platform::userfiles::OwnerRights rights(owner);
    // `rights` is a named local so that it lives until open() has returned; as a temporary it
    // would end before the file is opened.
    return open();
}

std::error_code UserFolderLook::readAsOwner(const platform::userfiles::Folder& folder, std::string_view relative,
                                            std::size_t sizeLimit, std::string& bytes) {
    const auto error = asOwner(folder, [&] { return folder.readFile(relative, sizeLimit, bytes); });
    if (error) {
        bytes.clear();
    }
    return error;
}

void UserFolderLook::noteSkipped(const std::string& path, const std::error_code& error) {
    // What is not a folder is no folder of reports or applications: nothing to say.
    if (!platform::userfiles::isRefusal(error) || error == platform::userfiles::Refusal::notFolder) {
        return;
    }
    // The set is keyed by path alone, so a second refusal of the same path for another reason
    // stays silent. With no look in scope, each call logs.
    if (auto* look = current(); look != nullptr && !look->m_skipped.insert(path).second) {
        return;
    }
    Logger::shared().logWith(Logger::warning, "Skipped " + path + ": " + error.message() + ".");
}

}  // namespace macosnative

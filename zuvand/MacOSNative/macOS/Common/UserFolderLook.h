#pragma once
// A look's way into folders that users can write (report folders, Applications, LaunchAgents,
// bundles), through the one road of platform/userfiles: each folder opened from "/" through local
// mounts only and with no link at any component, each file read beneath its folder with the
// rights of the folder's owner. A folder that is a link (or lies below one) or on a mount that
// may never answer is skipped with one line a look ("Skipped <path>: <reason>."); a folder that is
// not there is skipped silently.
//
//   UserFolderLook look;                                  // the mount table read once
//   if (const auto* reports = look.folder("/home/alice/Library/Logs/DiagnosticReports")) ...
//   std::string bytes;
//   look.read("/home/alice/Library/Logs/DiagnosticReports/a.crash", limit, bytes);
//
// A look in scope is the calling thread's current one (current()), so the readers of the sources
// below a tick (UntrustedFile, CommonUtils::getFiles) share its mount table and opened folders;
// without one they make a look of their own per call. One thread; looks nest.

#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "platform/userfiles/Folder.h"
#include "platform/userfiles/MountMap.h"

namespace macosnative {

class UserFolderLook {
public:
    UserFolderLook();
    ~UserFolderLook();
    UserFolderLook(const UserFolderLook&) = delete;
    UserFolderLook& operator=(const UserFolderLook&) = delete;

    // The innermost look in scope on this thread; null when none is.
    static UserFolderLook* current();
    // The current look, or one made in `own` for the caller's one step when none is in scope.
    static UserFolderLook& currentOr(std::optional<UserFolderLook>& own);

    // The folder at the absolute `path`; null when it is not there or was refused (logged once a
    // look). Valid until the look opens a few other folders.
    const platform::userfiles::Folder* folder(const std::string& path);
    // The error of the last folder() that answered null for `path`.
    std::error_code folderError(const std::string& path);
    // The regular file at the absolute `path`, read beneath its folder with the rights of the
    // folder's owner, as Folder::readFile reads.
    std::error_code read(const std::filesystem::path& path, std::size_t sizeLimit, std::string& bytes);

    const platform::userfiles::MountMap& mounts() const { return m_mounts; }

    // Reads `relative` beneath `folder` with the rights of the folder's owner.
    static std::error_code readAsOwner(const platform::userfiles::Folder& folder, std::string_view relative,
                                       std::size_t sizeLimit, std::string& bytes);
    // Runs `open` with the rights of the folder's owner (its error when the owner is unknown).
    static std::error_code asOwner(const platform::userfiles::Folder& folder,
                                   const std::function<std::error_code()>& open);
    // Logs once a look (when a look is in scope) that `path` was skipped, when `error` is a refusal.
    static void noteSkipped(const std::string& path, const std::error_code& error);

private:
    struct Opened {
        std::string path;
        std::optional<platform::userfiles::Folder> folder;
        std::error_code error;
        // Asked once a look: only root gives a folder away, and a look reads many files of one folder.
        std::optional<platform::userfiles::Owner> owner;
    };
    Opened& opened(const std::string& path);
    // The owner of `folder`, kept by the look in scope when the folder is one of its own.
    static std::error_code ownerOf(const platform::userfiles::Folder& folder, platform::userfiles::Owner& owner);

    platform::userfiles::MountMap m_mounts;
    // A few folders kept open: a look reads one folder's reports in turn, and a bundle's folder
    // once, so a short list serves both without holding a descriptor per bundle.
    std::deque<Opened> m_opened;
    std::unordered_set<std::string> m_skipped;
    UserFolderLook* m_outer;
};

}  // namespace macosnative

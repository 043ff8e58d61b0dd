#pragma once
// A folder reached by the one road to what other users own. A root program reads reports, bundles,
// job files and logs out of folders that ordinary users can write, and makes its own files in
// world-writable places; every name there may be a link (at any component, to a secret of the
// system), a FIFO that no writer opens, a device, a mount of the user's own whose server never
// answers, or a file swapped between a look and a read. So nothing is reached by a path: a Folder
// holds a descriptor, and every file and folder below it is opened from that descriptor, the
// kernel resolving each component with no link followed, nothing above the folder and no mount
// entered (Beneath.h). What is read or made is checked on its own descriptor, and modes,
// removals and renames act on descriptors and names within an opened folder, never on a path
// that someone can change in between.
//
//   std::error_code error;
//   auto reports = Folder::open("/Library/Logs/DiagnosticReports", error);   // from "/"
//   if (!reports) log("Skipped the folder: " + error.message());
//   for (const auto& entry : reports->entries(error)) {
//       std::string bytes;
//       if (entry.kind == EntryKind::file && !reports->readFile(entry.name, 16 << 20, bytes)) parse(bytes);
//   }
//   auto user = reports->folder("Retired", error);                          // beneath it
//
// Where a road starts (an absolute path) it is opened from "/" the same way, except that it may
// pass mounts: each mount it passes is known from the kernel's mount table alone, and a FUSE,
// network or automount file system is not entered (Refusal::waitingFileSystem). Everything
// opened below a folder lies on the folder's own mount (Refusal::otherMount otherwise). A read
// made with a user's rights (OwnerRights.h) answers that user's EACCES.
//
// The platform would open with O_NOFOLLOW_ANY and compare mounts; here openat2 does it all.
// Move-only; a Folder may be used from one thread at a time, and any number of them at once.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/userfiles/Descriptor.h"
#include "platform/userfiles/MountMap.h"

namespace platform::userfiles {

enum class EntryKind { file, folder, link, other };

struct FolderEntry {
    std::string name;  // bytes as the file system keeps them, not always UTF-8
    EntryKind kind = EntryKind::other;
};

enum class FileAccess { read, append, readWrite };

struct Owner {
    uid_t uid = 0;
    gid_t gid = 0;
};

class Folder {
public:
    // The folder at `path` (made absolute against the working folder and lexically normal),
    // opened from "/" with no link at any component, entering only mounts that `mounts` (the
    // table as read now when not given) lists as local. Nothing, with `ec` set, when refused.
    static std::optional<Folder> open(const std::filesystem::path& path, std::error_code& ec);
    static std::optional<Folder> open(const std::filesystem::path& path, const MountMap& mounts, std::error_code& ec);

    Folder(Folder&&) noexcept = default;
    Folder& operator=(Folder&&) noexcept = default;

    // The path it was reached by, for messages and for the records of what was found there.
    const std::string& path() const { return m_path; }
    // Its descriptor, for facts about the folder itself (fstat, statx); every open below it goes
    // through the calls here.
    int descriptor() const { return m_descriptor.get(); }
    std::error_code owner(Owner& owner) const;

    // The folder `relative` (one or more components) beneath this one.
    std::optional<Folder> folder(std::string_view relative, std::error_code& ec) const;

    // Its entries in the order the file system lists them, without "." and "..", each with its
    // kind (a link is a link, whatever it names). At most `limit`; `more` says whether some were
    // left. ec is set and nothing answered when it cannot be listed.
    std::vector<FolderEntry> entries(std::error_code& ec, std::size_t limit = SIZE_MAX, bool* more = nullptr) const;
    // The kind of one entry, from the kernel's cached facts; nothing, with ec set, when absent.
    std::optional<EntryKind> kindOf(std::string_view name, std::error_code& ec) const;

    // The regular file `relative`, whole, into `bytes` (its storage and length reused, so a caller
    // that reads file after file into one text keeps it from being zeroed; empty on failure):
    // opened without waiting (a FIFO), checked on its descriptor, and no more than `sizeLimit`
    // bytes (Refusal::tooLarge when it holds more, when opened or while read).
    std::error_code readFile(std::string_view relative, std::size_t sizeLimit, std::string& bytes) const;
    // An existing regular file, opened for `access` (O_APPEND for append); its descriptor blocks
    // as usual once open.
    Descriptor openFile(std::string_view relative, FileAccess access, std::error_code& ec) const;
    // A new regular file (EEXIST when the name is taken, whatever it is), with exactly `mode`.
    Descriptor createFile(std::string_view name, FileAccess access, mode_t mode, std::error_code& ec) const;

    // A new folder `name` with exactly `mode` (set on what was made, whatever the umask); EEXIST
    // when the name is taken.
    std::optional<Folder> makeFolder(std::string_view name, mode_t mode, std::error_code& ec) const;
    // A new folder under a name that starts with `prefix` and ends in random letters nobody can
    // guess, with exactly `mode`; `name` is set to the name made.
    std::optional<Folder> makeUnguessableFolder(std::string_view prefix, mode_t mode, std::string& name,
                                                std::error_code& ec) const;
    // Puts the entry `made` at `target` in one step, whatever `target` is or becomes meanwhile:
    // renamed there when nothing is there, exchanged with what is there otherwise. `displaced`
    // says whether something came out; it is then at `made`, for the caller to move aside or
    // remove. No loop of another user's can keep it from succeeding.
    std::error_code putInPlace(std::string_view made, std::string_view target, bool& displaced) const;
    // `from` renamed to `to` within this folder, never over something there.
    std::error_code rename(std::string_view from, std::string_view to) const;

    // The entry `name` removed: a file, a link (never what it names) or an empty folder.
    std::error_code remove(std::string_view name) const;
    // The entry `name` removed with everything below it, at any depth, walking by descriptor:
    // no link followed, no other mount entered, nothing that moves during the walk followed
    // elsewhere. Each entry that stays is named to `stays` with why (Refusal::otherMount for a
    // mount point), and the walk goes on. The error of the top entry, if it stays.
    using StaysCallback = std::function<void(const std::string& path, const std::error_code& why)>;
    std::error_code removeTree(std::string_view name, const StaysCallback& stays) const;

private:
    Folder(std::string path, Descriptor descriptor) : m_path(std::move(path)), m_descriptor(std::move(descriptor)) {}
    std::string pathOf(std::string_view relative) const;
    // The regular file `relative` opened for `access` without waiting (it stays non-blocking),
    // with its size.
    Descriptor openRegularFile(std::string_view relative, FileAccess access, std::size_t& size,
                               std::error_code& ec) const;

    std::string m_path;
    Descriptor m_descriptor;
};

// A file at an absolute path (the program's own configuration, a saved state) read as
// Folder::readFile reads it: its folder opened from "/", then the file beneath.
std::error_code readFileAt(const std::filesystem::path& path, std::size_t sizeLimit, std::string& bytes);

// The folder at the absolute `path`, made with its missing parents when absent: the nearest
// folder that exists opened as Folder::open opens it, each missing one made beneath the last
// with exactly `mode`. `made` says whether any was made. Nothing, with `ec` set, when refused.
std::optional<Folder> makeFoldersAt(const std::filesystem::path& path, mode_t mode, bool& made, std::error_code& ec);

}  // namespace platform::userfiles

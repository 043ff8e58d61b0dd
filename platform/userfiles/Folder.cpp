// Every folder is stepped into one component at a time with a path-only open (which neither
// opens the folder nor mounts an automount point), its kind and mount read from the kernel's
// cached facts, and only then opened for listing. So a name that leads onto a mount is refused
// before anything of that mount is asked.
#include "platform/userfiles/Folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "platform/userfiles/Beneath.h"
#include "platform/userfiles/Refusal.h"

namespace platform::userfiles {
namespace {

// A kernel file reports size 0 and still has bytes: the first read takes a page.
constexpr std::size_t kFirstReadWithoutSize = 4096;
// Rounds of putInPlace before it gives up: each is lost only when another user makes and removes
// the target between two system calls.
constexpr int kPlacingRounds = 64;
constexpr std::size_t kUnguessableLetters = 16;

std::error_code lastError() {
    return {errno, std::generic_category()};
}

// The refusal a failed open of the road means, or the system's error.
std::error_code openError() {
    switch (errno) {
        case ELOOP:
            return make_error_code(Refusal::symbolicLink);
        case EXDEV:
            return make_error_code(Refusal::otherMount);
        default:
            return lastError();
    }
}

EntryKind kindOfType(mode_t type) {
    switch (type) {
        case S_IFREG:
            return EntryKind::file;
        case S_IFDIR:
            return EntryKind::folder;
        case S_IFLNK:
            return EntryKind::link;
        default:
            return EntryKind::other;
    }
}

std::string joined(std::string_view folder, std::string_view name) {
    std::string path(folder);
    if (path.empty() || path.back() != '/') {
        path += '/';
    }
    path += name;
    return path;
}

// The calling thread's file-system user: what the kernel checks a new entry's owner against.
uid_t fileSystemUser() {
    return static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1)));
}

// A path-only descriptor of the folder `name` (one component) beneath `parent`, on its mount.
Descriptor stepInto(int parent, std::string_view name, std::error_code& ec) {
    Descriptor step(openBeneath(parent, name, O_PATH, 0, MountCrossing::refused));
    if (!step) {
        ec = openError();
        return {};
    }
    const auto facts = cachedFactsOf(step.get(), "", ec);
    if (!facts) {
        return {};
    }
    if (facts->type != S_IFDIR) {
        ec = make_error_code(Refusal::notFolder);
        return {};
    }
    return step;
}

// The folder a path-only descriptor names, opened for listing (with the caller's rights).
Descriptor openedForListing(int step, std::error_code& ec) {
    Descriptor folder(::openat(step, ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    if (!folder) {
        ec = lastError();
    }
    return folder;
}

int accessFlags(FileAccess access) {
    switch (access) {
        case FileAccess::read:
            return O_RDONLY;
        case FileAccess::append:
            return O_WRONLY | O_APPEND;
        case FileAccess::readWrite:
            return O_RDWR;
    }
    return O_RDONLY;
}

// Makes a descriptor opened without waiting block again, as a caller expects of a file.
std::error_code makeBlocking(const Descriptor& file) {
    const int flags = ::fcntl(file.get(), F_GETFL);
    if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return lastError();
    }
    return {};
}

// `file` is a regular file opened without waiting, which reads as any other does on the local
// file systems the road enters; one that answers EAGAIN all the same is made to block.
std::error_code readWhole(const Descriptor& file, std::size_t size, std::size_t sizeLimit, std::string& bytes) {
    // One byte past the size shows a file that grew. A regular file's read is short only at its
    // end, so a read that stops at the size it had is the whole file without a read of an empty
    // end; a kernel file (size 0) is read until a read answers nothing. What `bytes` holds is
    // overwritten: only storage past its length is zeroed by the resize.
    bytes.resize(std::min(size > 0 ? size + 1 : kFirstReadWithoutSize, sizeLimit + 1));
    std::size_t length = 0;
    for (;;) {
        if (length == bytes.size()) {
            if (length > sizeLimit) {
                return make_error_code(Refusal::tooLarge);
            }
            bytes.resize(std::min(bytes.size() * 2, sizeLimit + 1));
        }
        const std::size_t wanted = bytes.size() - length;
        const ssize_t got = ::read(file.get(), bytes.data() + length, wanted);
        if (got > 0) {
            length += static_cast<std::size_t>(got);
            if (size > 0 && length == size && static_cast<std::size_t>(got) < wanted) {
                break;
            }
        } else if (got == 0) {
            break;
        } else if (errno == EAGAIN) {
            if (const auto error = makeBlocking(file)) {
                return error;
            }
        } else if (errno != EINTR) {
            return lastError();
        }
    }
    if (length > sizeLimit) {
        return make_error_code(Refusal::tooLarge);
    }
    bytes.resize(length);
    return {};
}

std::string unguessableName(std::string_view prefix, std::error_code& ec) {
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[kUnguessableLetters];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        ec = lastError();
        return {};
    }
    std::string name(prefix);
    for (const unsigned char byte : random) {
        name += kLetters[byte % (sizeof kLetters - 1)];
    }
    return name;
}

}  // namespace

std::optional<Folder> Folder::open(const std::filesystem::path& path, std::error_code& ec) {
    return open(path, MountMap::read(), ec);
}

std::optional<Folder> Folder::open(const std::filesystem::path& path, const MountMap& mounts, std::error_code& ec) {
    ec.clear();
    std::filesystem::path absolute = path.is_absolute() ? path : std::filesystem::absolute(path, ec);
    if (ec) {
        return std::nullopt;
    }
    std::string normal = absolute.lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') {
        normal.pop_back();
    }
    if (mounts.waitingOnTheWay(normal) != nullptr) {
        ec = make_error_code(Refusal::waitingFileSystem);
        return std::nullopt;
    }
    Descriptor current(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!current) {
        ec = lastError();
        return std::nullopt;
    }
    std::string_view rest = std::string_view(normal).substr(1);
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const std::string_view component = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        Descriptor next = stepInto(current.get(), component, ec);
        if (!next && ec == Refusal::otherMount) {
            // A mount point on the way: entered only when the table, read again for a mount made
            // since, knows it as local. The path-only look at it asks nothing of its file system.
            ec.clear();
            next.reset(openBeneath(current.get(), component, O_PATH, 0, MountCrossing::allowed));
            const auto facts = next ? cachedFactsOf(next.get(), "", ec) : std::nullopt;
            if (!next) {
                ec = openError();
                return std::nullopt;
            }
            if (!facts) {
                return std::nullopt;
            }
            auto kind = mounts.kindOf(facts->mountId);
            if (!kind) {
                kind = MountMap::read().kindOf(facts->mountId);
            }
            if (kind != procfs::FileSystemKind::local) {
                ec = make_error_code(Refusal::waitingFileSystem);
                return std::nullopt;
            }
            if (facts->type != S_IFDIR) {
                ec = make_error_code(Refusal::notFolder);
                return std::nullopt;
            }
        }
        if (!next) {
            return std::nullopt;
        }
        current = std::move(next);
    }
    Descriptor folder = openedForListing(current.get(), ec);
    if (!folder) {
        return std::nullopt;
    }
    ec.clear();
    return Folder(std::move(normal), std::move(folder));
}

std::string Folder::pathOf(std::string_view relative) const {
    return joined(m_path, relative);
}

std::error_code Folder::owner(Owner& owner) const {
    struct stat facts {};
    if (::fstat(m_descriptor.get(), &facts) != 0) {
        return lastError();
    }
    owner = {facts.st_uid, facts.st_gid};
    return {};
}

std::optional<Folder> Folder::folder(std::string_view relative, std::error_code& ec) const {
    if (!isNameBeneath(relative)) {
        ec = make_error_code(Refusal::outsideFolder);
        return std::nullopt;
    }
    Descriptor current;
    std::string_view rest = relative;
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        Descriptor next = stepInto(current ? current.get() : m_descriptor.get(), rest.substr(0, slash), ec);
        if (!next) {
            return std::nullopt;
        }
        current = std::move(next);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    }
    Descriptor folder = openedForListing(current.get(), ec);
    if (!folder) {
        return std::nullopt;
    }
    ec.clear();
    return Folder(pathOf(relative), std::move(folder));
}

std::vector<FolderEntry> Folder::entries(std::error_code& ec, std::size_t limit, bool* more) const {
    std::vector<FolderEntry> found;
    if (more != nullptr) {
        *more = false;
    }
    // A listing of its own, so that each starts at the first entry.
    Descriptor listing(::openat(m_descriptor.get(), ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    if (!listing) {
        ec = lastError();
        return found;
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> directory(::fdopendir(listing.get()), ::closedir);
    if (!directory) {
        ec = lastError();
        return found;
    }
    listing.release();
    ec.clear();
    errno = 0;
    while (const dirent* entry = ::readdir(directory.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        if (found.size() == limit) {
            if (more != nullptr) {
                *more = true;
            }
            return found;
        }
        EntryKind kind = EntryKind::other;
        switch (entry->d_type) {
            case DT_REG:
                kind = EntryKind::file;
                break;
            case DT_DIR:
                kind = EntryKind::folder;
                break;
            case DT_LNK:
                kind = EntryKind::link;
                break;
            case DT_UNKNOWN: {
                std::error_code ignored;
                if (const auto facts = cachedFactsOf(m_descriptor.get(), entry->d_name, ignored)) {
                    kind = kindOfType(facts->type);
                }
                break;
            }
            default:
                break;
        }
        found.push_back({std::string(name), kind});
        errno = 0;
    }
    if (errno != 0) {
        ec = lastError();
        found.clear();
    }
    return found;
}

std::optional<EntryKind> Folder::kindOf(std::string_view name, std::error_code& ec) const {
    if (!isNameBeneath(name) || name.find('/') != std::string_view::npos) {
        ec = make_error_code(Refusal::outsideFolder);
        return std::nullopt;
    }
    const std::string text(name);
    const auto facts = cachedFactsOf(m_descriptor.get(), text.c_str(), ec);
    if (!facts) {
        return std::nullopt;
    }
    return kindOfType(facts->type);
}

std::error_code Folder::readFile(std::string_view relative, std::size_t sizeLimit, std::string& bytes) const {
    std::error_code ec;
    std::size_t size = 0;
    const Descriptor file = openRegularFile(relative, FileAccess::read, size, ec);
    if (!ec) {
        ec = size > sizeLimit ? make_error_code(Refusal::tooLarge) : readWhole(file, size, sizeLimit, bytes);
    }
    if (ec) {
        bytes.clear();
    }
    return ec;
}

Descriptor Folder::openFile(std::string_view relative, FileAccess access, std::error_code& ec) const {
    std::size_t size = 0;
    Descriptor file = openRegularFile(relative, access, size, ec);
    if (file) {
        ec = makeBlocking(file);
    }
    return ec ? Descriptor() : std::move(file);
}

Descriptor Folder::openRegularFile(std::string_view relative, FileAccess access, std::size_t& size,
                                   std::error_code& ec) const {
    if (!isNameBeneath(relative)) {
        ec = make_error_code(Refusal::outsideFolder);
        return {};
    }
    const auto slash = relative.rfind('/');
    std::optional<Folder> above;
    if (slash != std::string_view::npos) {
        above = folder(relative.substr(0, slash), ec);
        if (!above) {
            return {};
        }
    }
    const int parent = above ? above->descriptor() : m_descriptor.get();
    const std::string_view name = slash == std::string_view::npos ? relative : relative.substr(slash + 1);
    // O_NONBLOCK: a FIFO opens without waiting for its writer, to be refused; O_NOCTTY: a terminal
    // does not become this process's on the way.
    Descriptor file(openBeneath(parent, name, accessFlags(access) | O_NONBLOCK | O_NOCTTY, 0, MountCrossing::refused));
    if (!file) {
        ec = errno == ENXIO ? make_error_code(Refusal::notRegularFile) : openError();
        return {};
    }
    struct stat facts {};
    if (::fstat(file.get(), &facts) != 0) {
        ec = lastError();
        return {};
    }
    if (!S_ISREG(facts.st_mode)) {
        ec = make_error_code(Refusal::notRegularFile);
        return {};
    }
    size = static_cast<std::size_t>(std::max<off_t>(facts.st_size, 0));
    ec.clear();
    return file;
}

Descriptor Folder::createFile(std::string_view name, FileAccess access, mode_t mode, std::error_code& ec) const {
    if (!isNameBeneath(name) || name.find('/') != std::string_view::npos) {
        ec = make_error_code(Refusal::outsideFolder);
        return {};
    }
    Descriptor file(openBeneath(m_descriptor.get(), name, accessFlags(access) | O_CREAT | O_EXCL | O_NOCTTY,
                                mode & 07777, MountCrossing::refused));
    if (!file) {
        ec = openError();
        return {};
    }
    if (::fchmod(file.get(), mode & 07777) != 0) {
        ec = lastError();
        return {};
    }
    ec.clear();
    return file;
}

std::optional<Folder> Folder::makeFolder(std::string_view name, mode_t mode, std::error_code& ec) const {
    if (!isNameBeneath(name) || name.find('/') != std::string_view::npos) {
        ec = make_error_code(Refusal::outsideFolder);
        return std::nullopt;
    }
    const std::string text(name);
    if (::mkdirat(m_descriptor.get(), text.c_str(), mode & 07777) != 0) {
        ec = lastError();
        return std::nullopt;
    }
    auto made = folder(name, ec);
    if (!made) {
        return std::nullopt;
    }
    // What is there now may be another's folder put in place of ours: the mode goes only on ours.
    struct stat facts {};
    if (::fstat(made->descriptor(), &facts) != 0) {
        ec = lastError();
        return std::nullopt;
    }
    if (facts.st_uid != fileSystemUser()) {
        ec = std::make_error_code(std::errc::operation_not_permitted);
        return std::nullopt;
    }
    if (::fchmod(made->descriptor(), mode & 07777) != 0) {
        ec = lastError();
        return std::nullopt;
    }
    return made;
}

std::optional<Folder> Folder::makeUnguessableFolder(std::string_view prefix, mode_t mode, std::string& name,
                                                    std::error_code& ec) const {
    ec.clear();
    for (int attempt = 0; attempt < 4; ++attempt) {
        name = unguessableName(prefix, ec);
        if (ec) {
            return std::nullopt;
        }
        auto made = makeFolder(name, mode, ec);
        if (made || ec != std::errc::file_exists) {
            return made;
        }
    }
    return std::nullopt;
}

std::error_code Folder::putInPlace(std::string_view made, std::string_view target, bool& displaced) const {
    displaced = false;
    if (!isNameBeneath(made) || !isNameBeneath(target)) {
        return make_error_code(Refusal::outsideFolder);
    }
    const std::string from(made);
    const std::string to(target);
    const int folder = m_descriptor.get();
    for (int round = 0; round < kPlacingRounds; ++round) {
        if (::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0) {
            return {};
        }
        if (errno != EEXIST) {
            return lastError();
        }
        if (::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_EXCHANGE) == 0) {
            displaced = true;
            return {};
        }
        if (errno != ENOENT) {
            return lastError();
        }
    }
    return std::make_error_code(std::errc::resource_unavailable_try_again);
}

std::error_code Folder::rename(std::string_view from, std::string_view to) const {
    if (!isNameBeneath(from) || !isNameBeneath(to)) {
        return make_error_code(Refusal::outsideFolder);
    }
    const std::string source(from);
    const std::string destination(to);
    if (::renameat2(m_descriptor.get(), source.c_str(), m_descriptor.get(), destination.c_str(), RENAME_NOREPLACE) !=
        0) {
        return lastError();
    }
    return {};
}

std::error_code Folder::remove(std::string_view name) const {
    if (!isNameBeneath(name) || name.find('/') != std::string_view::npos) {
        return make_error_code(Refusal::outsideFolder);
    }
    const std::string text(name);
    if (::unlinkat(m_descriptor.get(), text.c_str(), 0) == 0) {
        return {};
    }
    if (errno != EISDIR) {
        return lastError();
    }
    if (::unlinkat(m_descriptor.get(), text.c_str(), AT_REMOVEDIR) != 0) {
        return lastError();
    }
    return {};
}

std::error_code readFileAt(const std::filesystem::path& path, std::size_t sizeLimit, std::string& bytes) {
    bytes.clear();
    std::error_code ec;
    const auto folder = Folder::open(path.has_parent_path() ? path.parent_path() : std::filesystem::path("."), ec);
    if (!folder) {
        return ec;
    }
    return folder->readFile(path.filename().string(), sizeLimit, bytes);
}

std::optional<Folder> makeFoldersAt(const std::filesystem::path& path, mode_t mode, bool& made, std::error_code& ec) {
    made = false;
    const std::filesystem::path normal = path.lexically_normal();
    std::vector<std::string> missing;
    std::filesystem::path existing = normal;
    std::optional<Folder> folder;
    for (;;) {
        folder = Folder::open(existing, ec);
        if (folder || !isMissing(ec) || !existing.has_relative_path()) {
            break;
        }
        if (!existing.filename().empty()) {
            missing.push_back(existing.filename().string());
        }
        existing = existing.parent_path();
    }
    while (folder && !missing.empty()) {
        auto next = folder->makeFolder(missing.back(), mode, ec);
        if (!next && ec == std::errc::file_exists) {
            next = folder->folder(missing.back(), ec);  // made meanwhile by someone else
        } else if (next) {
            made = true;
        }
        folder = std::move(next);
        missing.pop_back();
    }
    if (folder) {
        ec.clear();
    }
    return folder;
}

}  // namespace platform::userfiles

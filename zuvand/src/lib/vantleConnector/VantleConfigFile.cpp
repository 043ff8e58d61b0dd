/*
 * Reads the configuration through one open descriptor and replaces it through a temporary file in
 * the same folder. Read opens the folder and the file, checks owner, mode and size on the
 * descriptor, then collects and parses the bytes, stopping at the first failure. Write keeps a
 * fixed order of create, write, sync, close and rename, because until the rename the old file is
 * untouched and the new content must be on disk before it takes the name.
 */
#include "src/lib/vantleConnector/VantleConfigFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include <fmt/format.h>

#include "platform/userfiles/Folder.h"
#include "platform/userfiles/Refusal.h"
#include "sarvik/base/JsonDocument.h"

namespace telemetry {
namespace {

using platform::userfiles::Descriptor;
using platform::userfiles::FileAccess;
using platform::userfiles::Folder;

// A bare file name has no parent path, so "." stands for the current folder.
std::filesystem::path FolderOf(const std::filesystem::path& path) {
    return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

std::string RandomSuffix() {
    std::random_device random;
    return fmt::format("{:08x}{:04x}", random(), random() & 0xffff);
}

std::error_code LastError() {
    return std::error_code(errno, std::generic_category());
}

// Goes on after short writes: 10 bytes may go out as 4 and then 6. An interrupted call is
// repeated, and a result of 0 counts as failure so the loop can't spin.
bool WriteAll(int fd, const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

sarvik::expected<nlohmann::json, VantleConfigFile::ReadError> VantleConfigFile::Read(
    const std::filesystem::path& path) {
    // Through the road: no link at any component, no waiting file system, opened without waiting.
    std::error_code error;
    const auto folder = Folder::open(FolderOf(path), error);
    Descriptor fd;
    if (folder)
        fd = folder->openFile(path.filename().string(), FileAccess::read, error);
    if (!fd) {
        if (platform::userfiles::isMissing(error))
            return sarvik::unexpected(ReadError::Missing);
        return sarvik::unexpected(platform::userfiles::isRefusal(error) ? ReadError::Refused : ReadError::Unreadable);
    }
    struct stat facts {};
    if (::fstat(fd.get(), &facts) != 0)
        return sarvik::unexpected(ReadError::Unreadable);
    // Asked of the descriptor and not the path, so the answer is about the very file being read.
    // Mode 0644 passes, 0664 is refused.
    if (facts.st_uid != ::geteuid() || (facts.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return sarvik::unexpected(ReadError::Refused);
    if (static_cast<std::size_t>(facts.st_size) > kMaxSize)
        return sarvik::unexpected(ReadError::Unreadable);
    std::string text;
    std::vector<char> buffer(16384);
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return sarvik::unexpected(ReadError::Unreadable);
        if (n == 0)
            break;
        text.append(buffer.data(), static_cast<std::size_t>(n));
        // The size from fstat is outdated if the file grows during the read, so the bound is
        // checked again after each block.
        if (text.size() > kMaxSize)
            return sarvik::unexpected(ReadError::Unreadable);
    }
    auto document = sarvik::ParseJsonDocument(text);
    // Valid JSON such as [1] is turned away too, since callers look up members by name.
    if (document.is_discarded() || !document.is_object())
        return sarvik::unexpected(ReadError::Unreadable);
    return document;
}

TlmStatus VantleConfigFile::Write(const std::filesystem::path& path, const std::string& text, std::error_code& ec) {
    if (text.size() > kMaxSize) {
        ec = std::make_error_code(std::errc::file_too_large);
        return TlmStatus::FileSystemError;
    }
    // Made beside the file in its folder opened through the road, under a name nobody can guess,
    // with its exact mode, and renamed over the old name within that folder.
    const auto folder = Folder::open(FolderOf(path), ec);
    if (!folder)
        return TlmStatus::FileSystemError;
    const std::string name = path.filename().string();
    std::string temporary;
    Descriptor fd;
    for (int attempt = 0; attempt < 4 && !fd; ++attempt) {
        temporary = name + "." + RandomSuffix();
        fd = folder->createFile(temporary, FileAccess::readWrite, kFileMode, ec);
        // A taken name is the one error that gets another suffix; others end the write at once.
        if (!fd && ec != std::errc::file_exists)
            return TlmStatus::FileSystemError;
    }
    if (!fd)
        return TlmStatus::FileSystemError;
    const auto fail = [&] {
        // Taken first, because the removal below may change errno.
        ec = LastError();
        static_cast<void>(folder->remove(temporary));
        return TlmStatus::FileSystemError;
    };
    if (!WriteAll(fd.get(), text) || ::fsync(fd.get()) != 0)
        return fail();
    // release() gives up ownership, so the number isn't closed a second time; close itself can
    // report a late write error.
    if (::close(fd.release()) != 0)
        return fail();
    if (::renameat(folder->descriptor(), temporary.c_str(), folder->descriptor(), name.c_str()) != 0)
        return fail();
    // The rename itself reaches the disk with the folder.
    ::fsync(folder->descriptor());
    // A name collision in the loop above may have left its error in ec.
    ec.clear();
    return TlmStatus::Success;
}

}  // namespace telemetry

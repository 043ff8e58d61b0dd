/*
 * Opens, writes, measures, changes and removes log files for the layers above. Creating, reusing
 * and removing split a path into its folder and its bare name, open the folder first and act on
 * the name inside it. An opened descriptor is then turned into an appending stream, whose handle
 * owns it from there on. Failures come back as error codes, statuses or plain false, depending on
 * the function.
 */
#include "src/lib/tlmLogger/fileLib/TlmFileFunctions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <cerrno>
#include <filesystem>

#include "sarvik/base/Handles.h"

#include "platform/files/BirthTime.h"
#include "platform/userfiles/Folder.h"
#include "platform/userfiles/Refusal.h"

namespace telemetry {
namespace {

using platform::userfiles::Descriptor;
using platform::userfiles::FileAccess;
using platform::userfiles::Folder;

// The folder of a path, opened through the road to what other users own.
std::optional<Folder> FolderOf(const std::string& path, std::error_code& ec) {
    const std::filesystem::path whole(path);
    // A bare name has no parent path and is looked up in the current folder.
    return Folder::open(whole.has_parent_path() ? whole.parent_path() : std::filesystem::path("."), ec);
}

std::string NameOf(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

std::error_code LastError() {
    return std::error_code(errno, std::generic_category());
}

sarvik::expected<LogFileHandle, std::error_code> StreamFromDescriptor(sarvik::unique_fd descriptor) {
    FILE* stream = fdopen(descriptor.get(), "a");
    if (stream == nullptr)
        return sarvik::unexpected(LastError());
    // Given up only after fdopen has succeeded; on the failure path above, the descriptor is still
    // owned here and gets closed.
    static_cast<void>(descriptor.release());  // the stream closes it now
    return LogFileHandle(stream);
}

sarvik::expected<int64_t, TlmStatus> CreationTime(int folder, const std::string& name, int flags) {
    std::error_code ec;
    const int64_t born = platform::files::birthTime(folder, name.c_str(), flags, ec);
    if (ec)
        return sarvik::unexpected(TlmStatus::FileSystemError);
    return born;
}

}  // namespace

sarvik::expected<LogFileHandle, std::error_code> TlmCreateFile(const std::string& path, unsigned mode) {
    std::error_code ec;
    const auto folder = FolderOf(path, ec);
    if (!folder)
        return sarvik::unexpected(ec);
    Descriptor made = folder->createFile(NameOf(path), FileAccess::append, static_cast<mode_t>(mode), ec);
    if (!made)
        return sarvik::unexpected(ec);
    return StreamFromDescriptor(sarvik::unique_fd(made.release()));
}

sarvik::expected<LogFileHandle, std::error_code> TlmOpenOwnFile(const std::string& path) {
    const auto refused = std::make_error_code(std::errc::operation_not_permitted);
    std::error_code ec;
    const auto folder = FolderOf(path, ec);
    Descriptor file;
    if (folder)
        file = folder->openFile(NameOf(path), FileAccess::append, ec);
    // Refusals of the folder layer are folded into operation_not_permitted, while other errors
    // keep their own code.
    if (!file)
        return sarvik::unexpected(platform::userfiles::isRefusal(ec) ? refused : ec);
    struct stat facts {};
    // Asks the opened descriptor, not the path, so the file whose owner is checked is the one that
    // will be written.
    if (fstat(file.get(), &facts) != 0 || facts.st_uid != geteuid())
        return sarvik::unexpected(refused);
    return StreamFromDescriptor(sarvik::unique_fd(file.release()));
}

bool TlmRemoveFile(const std::string& path) {
    std::error_code ec;
    const auto folder = FolderOf(path, ec);
    return folder && !folder->remove(NameOf(path));
}

size_t TlmWriteFile(const void* buffer, size_t size, size_t count, FILE* file) {
    if (buffer == nullptr || file == nullptr)
        return 0;
    // Returns whole items, not bytes, and they may still sit in the stream's buffer until a flush
    // or close.
    return std::fwrite(buffer, size, count, file);
}

bool TlmFlushFile(FILE* file) {
    // Needs a real stream: fflush on null would flush all open output streams of the process.
    return std::fflush(file) == 0;
}

bool TlmCloseFile(LogFileHandle& file) {
    if (!file)
        return true;
    // Released before closing, since the stream is gone even when fclose fails and the handle must
    // not close it again.
    return std::fclose(file.release()) == 0;
}

int64_t TlmGetFileSize(FILE* file) {
    struct stat facts {};
    if (file == nullptr || fstat(fileno(file), &facts) != 0)
        return LoggerFile::kUnknownSize;
    return static_cast<int64_t>(facts.st_size);
}

sarvik::expected<int64_t, TlmStatus> GetFileCreationTime(const std::string& path) {
    return CreationTime(AT_FDCWD, path, 0);
}

sarvik::expected<int64_t, TlmStatus> GetFileCreationTimeOf(int file) {
    // With AT_EMPTY_PATH the empty name stands for the descriptor itself.
    return CreationTime(file, "", AT_EMPTY_PATH);
}

TlmStatus TlmChangePermissions(const std::string& path, unsigned permissions) {
    std::error_code ec;
    auto folder = Folder::open(path, ec);
    Descriptor file;
    // Only a path that turned out not to be a folder is tried again as a file in its parent;
    // another error leaves both handles empty and ends in FileSystemError.
    if (!folder && ec == platform::userfiles::Refusal::notFolder) {
        if (const auto above = FolderOf(path, ec))
            file = above->openFile(NameOf(path), FileAccess::read, ec);
    }
    const int target = folder ? folder->descriptor() : file.get();
    if (target < 0 || fchmod(target, static_cast<mode_t>(permissions)) != 0)
        return TlmStatus::FileSystemError;
    return TlmStatus::Success;
}

std::optional<uint64_t> TlmGetFreeDiskBytes(const std::string& folder) {
    struct statvfs facts {};
    if (statvfs(folder.c_str(), &facts) != 0)
        return std::nullopt;
    // Blocks are counted in units of f_frsize and widened before multiplying: 2560 blocks of 4096
    // bytes give 10485760.
    return static_cast<uint64_t>(facts.f_bfree) * static_cast<uint64_t>(facts.f_frsize);
}

}  // namespace telemetry

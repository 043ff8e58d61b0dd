#include "src/lib/tlmLogger/fileLib/TlmFileFunctions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <cerrno>

#include "sarvik/base/Handles.h"

#include "platform/files/BirthTime.h"

namespace telemetry {
namespace {

std::error_code LastError() {
    return std::error_code(errno, std::generic_category());
}

sarvik::expected<LogFileHandle, std::error_code> StreamFromDescriptor(sarvik::unique_fd descriptor) {
    FILE* stream = fdopen(descriptor.get(), "a");
    if (stream == nullptr)
        return sarvik::unexpected(LastError());
    static_cast<void>(descriptor.release());  // the stream closes it now
    return LogFileHandle(stream);
}

sarvik::expected<int64_t, TlmStatus> CreationTime(int folder, const std::string& name, int flags) {
    std::error_code ec;
    const int64_t born = platform::files::BirthTime(folder, name.c_str(), flags, ec);
    if (ec)
        return sarvik::unexpected(TlmStatus::FileSystemError);
    return born;
}

}  // namespace

sarvik::expected<LogFileHandle, std::error_code> TlmCreateFile(const std::string& path, unsigned mode) {
    sarvik::unique_fd descriptor(
        open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode)));
    if (!descriptor)
        return sarvik::unexpected(LastError());
    return StreamFromDescriptor(std::move(descriptor));
}

sarvik::expected<LogFileHandle, std::error_code> TlmOpenOwnFile(const std::string& path) {
    // Non-blocking only for the open itself, so a FIFO planted under the name cannot stall us.
    sarvik::unique_fd descriptor(open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    const auto refused = std::make_error_code(std::errc::operation_not_permitted);
    if (!descriptor)
        return sarvik::unexpected(errno == ELOOP ? refused : LastError());
    struct stat facts {};
    if (fstat(descriptor.get(), &facts) != 0 || !S_ISREG(facts.st_mode) || facts.st_uid != geteuid()) {
        return sarvik::unexpected(refused);
    }
    int flags = fcntl(descriptor.get(), F_GETFL);
    if (flags < 0 || fcntl(descriptor.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return sarvik::unexpected(LastError());
    }
    return StreamFromDescriptor(std::move(descriptor));
}

bool TlmRemoveFile(const std::string& path) {
    return std::remove(path.c_str()) == 0;
}

size_t TlmWriteFile(const void* buffer, size_t size, size_t count, FILE* file) {
    if (buffer == nullptr || file == nullptr)
        return 0;
    return std::fwrite(buffer, size, count, file);
}

bool TlmFlushFile(FILE* file) {
    return std::fflush(file) == 0;
}

bool TlmCloseFile(LogFileHandle& file) {
    if (!file)
        return true;
    return std::fclose(file.release()) == 0;
}

int64_t TlmGetFileSize(FILE* file) {
    struct stat facts {};
    if (file == nullptr || fstat(fileno(file), &facts) != 0)
        return -1;
    return static_cast<int64_t>(facts.st_size);
}

sarvik::expected<int64_t, TlmStatus> GetFileCreationTime(const std::string& path) {
    return CreationTime(AT_FDCWD, path, 0);
}

sarvik::expected<int64_t, TlmStatus> GetFileCreationTimeOf(int file) {
    return CreationTime(file, "", AT_EMPTY_PATH);
}

TlmStatus TlmChangePermissions(const std::string& path, unsigned permissions) {
    sarvik::unique_fd descriptor(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!descriptor || fchmod(descriptor.get(), static_cast<mode_t>(permissions)) != 0) {
        return TlmStatus::FileSystemError;
    }
    return TlmStatus::Success;
}

std::optional<uint64_t> TlmGetFreeDiskBytes(const std::string& folder) {
    struct statvfs facts {};
    if (statvfs(folder.c_str(), &facts) != 0)
        return std::nullopt;
    return static_cast<uint64_t>(facts.f_bfree) * static_cast<uint64_t>(facts.f_frsize);
}

}  // namespace telemetry

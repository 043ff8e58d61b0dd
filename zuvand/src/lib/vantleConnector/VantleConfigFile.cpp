#include "src/lib/vantleConnector/VantleConfigFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "sarvik/base/Handles.h"
#include "sarvik/base/JsonDocument.h"

namespace telemetry {
namespace {

std::error_code LastError() {
    return std::error_code(errno, std::generic_category());
}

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
    // Non-blocking only for the open itself, so a FIFO planted under the name cannot stall us.
    sarvik::unique_fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        if (errno == ENOENT)
            return sarvik::unexpected(ReadError::Missing);
        return sarvik::unexpected(errno == ELOOP ? ReadError::Refused : ReadError::Unreadable);
    }
    struct stat facts {};
    if (::fstat(fd.get(), &facts) != 0)
        return sarvik::unexpected(ReadError::Unreadable);
    if (!S_ISREG(facts.st_mode) || facts.st_uid != ::geteuid() || (facts.st_mode & (S_IWGRP | S_IWOTH)) != 0)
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
        if (text.size() > kMaxSize)
            return sarvik::unexpected(ReadError::Unreadable);
    }
    auto document = sarvik::ParseJsonDocument(text);
    if (document.is_discarded() || !document.is_object())
        return sarvik::unexpected(ReadError::Unreadable);
    return document;
}

TlmStatus VantleConfigFile::Write(const std::filesystem::path& path, const std::string& text, std::error_code& ec) {
    if (text.size() > kMaxSize) {
        ec = std::make_error_code(std::errc::file_too_large);
        return TlmStatus::FileSystemError;
    }
    std::string temporary = path.string() + ".XXXXXX";
    // mkstemp makes the file exclusively (never through a link) with mode 0600.
    sarvik::unique_fd fd(::mkstemp(temporary.data()));
    if (!fd) {
        ec = LastError();
        return TlmStatus::FileSystemError;
    }
    const auto fail = [&] {
        ec = LastError();
        ::unlink(temporary.c_str());
        return TlmStatus::FileSystemError;
    };
    if (::fchmod(fd.get(), kFileMode) != 0 || !WriteAll(fd.get(), text) || ::fsync(fd.get()) != 0)
        return fail();
    if (::close(fd.release()) != 0)
        return fail();
    if (::rename(temporary.c_str(), path.c_str()) != 0)
        return fail();
    // The rename itself reaches the disk with the folder.
    sarvik::unique_fd folder(
        ::open(path.parent_path().empty() ? "." : path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder)
        ::fsync(folder.get());
    ec.clear();
    return TlmStatus::Success;
}

}  // namespace telemetry

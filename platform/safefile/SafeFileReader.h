#pragma once
// Reads a file that someone else may have put where it is found: a process running as root
// reads reports, job files and bundle property lists out of folders that ordinary users can
// write. Such a path may name a symbolic link (to a secret of the system, to /dev/zero), a FIFO
// that no writer will ever open, a device, or a file of any size. The reader opens the path
// without following a link at its end (O_NOFOLLOW) and without waiting for a FIFO's writer
// (O_NONBLOCK), checks on the opened descriptor that it names a regular file, and reads no more
// than the size limit of its kind of file; what it refuses it answers with the reason.
//
//   const platform::safefile::SafeFileReader reports(16 << 20);
//   std::string bytes;
//   if (const std::error_code error = reports.read(path, bytes)) {
//       if (error == std::errc::no_such_file_or_directory) ...;        // nothing there
//       else if (platform::safefile::isRefusal(error)) log("Skipped " + path + ": " + error.message());
//   }
//
// Links before the path's last component are followed: the system's own folders (/tmp, /var,
// /etc) are links, and a report found in a folder is named by that folder's path. Immutable;
// any thread.

#include <cstddef>
#include <filesystem>
#include <string>
#include <system_error>
#include <type_traits>

namespace platform::safefile {

// Why a file that exists was not read.
enum class Refusal {
    symbolicLink = 1,
    notRegularFile,  // a FIFO, a socket, a device or a folder
    tooLarge,        // more bytes than the reader's size limit, when opened or while read
};

const std::error_category& refusalCategory();
std::error_code make_error_code(Refusal refusal);
// Whether `error` is one of the reasons above (and not the system's own error).
bool isRefusal(const std::error_code& error);

class SafeFileReader {
public:
    explicit SafeFileReader(std::size_t sizeLimit) : m_sizeLimit(sizeLimit) {}

    // The whole file into `bytes` (its storage reused). Fails with a Refusal, or with the
    // system's error of the open or the read (ENOENT when nothing is at the path); `bytes` is
    // then empty.
    std::error_code read(const std::filesystem::path& path, std::string& bytes) const;

    // Whether read() would open the file: the same open and check, nothing read, no size limit.
    static std::error_code probe(const std::filesystem::path& path);

    std::size_t sizeLimit() const { return m_sizeLimit; }

private:
    std::size_t m_sizeLimit;
};

}  // namespace platform::safefile

template <>
struct std::is_error_code_enum<platform::safefile::Refusal> : std::true_type {};

#pragma once
// Whole reads of the kernel's text files (procfs, sysfs), and the path of one process's file.
// The kernel makes these files anew at each read, so a plain read(2) loop serves best: a
// stream's buffering gains nothing, and a read that fails midway (the process ended, ESRCH) is
// an error rather than a short text.
//
//   std::error_code ec;
//   const auto status = readKernelFile(processFilePath("/proc", pid, "status"), ec);
//   if (!status) { ... ec: ENOENT once the process is gone ... }
//
//   char buffer[4096];                                       // no allocation, for samplers
//   const auto stat = readKernelFileInto("/proc/stat", buffer, sizeof buffer);
//
// Stateless; any thread.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace platform::procfs {

// The file's whole text; nothing, with ec set to the error of the failed open or read.
std::optional<std::string> readKernelFile(const std::filesystem::path& path, std::error_code& ec);

// The file's first `capacity` bytes, read into `buffer`; nothing when it cannot be opened or
// read. A text that fills the buffer may have been cut.
std::optional<std::string_view> readKernelFileInto(const char* path, char* buffer, std::size_t capacity);

// "<procRoot>/<pid>/<name>".
std::filesystem::path processFilePath(const std::filesystem::path& procRoot, std::int64_t pid, std::string_view name);

}  // namespace platform::procfs

#pragma once
// The program file a process runs, as its "exe" link names it. The kernel adds " (deleted)" to
// that name once the file was removed or replaced (a program updated in place); the mark is not
// part of the path the process was started from, so it is left off. A file whose own name ends
// so and that is still the image keeps its whole name.
//
//   std::error_code ec;
//   const auto image = readImageLink(processFilePath("/proc", pid, "exe"), ec);
//   if (!image) { ... ec: EACCES for another user's process without privilege, ENOENT for a
//                 kernel thread or a process that is gone ... }
//
// Stateless; any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace platform::procfs {

std::optional<std::string> readImageLink(const std::filesystem::path& link, std::error_code& ec);

}  // namespace platform::procfs

#pragma once
// Replaces a file's contents so that a reader (or a crash) sees either the old file or the whole
// new one, never a truncated one: the bytes go to a temporary file in the same folder, which is
// flushed to disk and then renamed over the target.
//
//   if (std::error_code failed = writeFileAtomically(cacheFile, bytes)) log(failed.message());
//
// The folder must exist. The new file has mode 0644. Stateless; any thread (two
// writers of one file: the last rename wins, each file whole).

#include <filesystem>
#include <string_view>
#include <system_error>

namespace macosnative {

std::error_code writeFileAtomically(const std::filesystem::path& file, std::string_view bytes);

}  // namespace macosnative

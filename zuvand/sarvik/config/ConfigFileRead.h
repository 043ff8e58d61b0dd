#pragma once
// The one read of a configuration file shared by the three format loaders: through the road to
// what other users own (platform/userfiles), since the programs run as root and a configuration
// path may name a FIFO that never opens for writing, a link to /dev/zero, a file of any size or a
// folder on a mount that never answers. A link at any component of the path, a waiting file
// system on the way, anything but a regular file, and a file larger than kMaxConfigFileSize are
// not read; each is a file that cannot be opened (FileLoadError::CannotOpen),
// as is a file that is not there.
//
//   auto document = ReadConfigFile(path);
//   if (!document) return unexpected(document.error());
//   return ParseToml(*document);
//
// Stateless; any thread.

#include <cstddef>
#include <filesystem>
#include <string>

#include "sarvik/base/Expected.h"
#include "sarvik/config/FileLoad.h"

namespace sarvik::config {

// Configuration files are a few kilobytes; this leaves room for any real one and bounds what a
// planted one can make the program hold.
inline constexpr std::size_t kMaxConfigFileSize = std::size_t{4} << 20;

expected<std::string, FileLoadError> ReadConfigFile(const std::filesystem::path& path);

}  // namespace sarvik::config

#pragma once
// The command line of zuvand: "-c DIR" or "-configDir DIR" (or "-c=DIR") names the configuration
// directory; unknown arguments are reported on standard output and skipped.
//
//   sarvik::PlatformString directory = zuvand::kDefaultConfigDirectory;
//   zuvand::ParseCmdLine(argc, argv, directory);   // a failed parse leaves the default

#include "sarvik/base/PlatformString.h"

namespace zuvand {

inline constexpr const char* kDefaultConfigDirectory = "/etc/tessarow/zuvandCompat";

// False at once for a null argv, and when the directory argument has no value; the directory is
// changed only by a value that was read.
bool ParseCmdLine(int argc, const char* const* argv, sarvik::PlatformString& configDirectory);

}  // namespace zuvand

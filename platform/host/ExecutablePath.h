// The absolute path of the running program's image file, as the system's loader would report
// it. Empty with ec set when the kernel cannot say (for instance when the file was deleted).
//
//   std::error_code ec;
//   const std::string path = platform::host::executablePath(ec);
#pragma once

#include <string>
#include <system_error>

namespace platform::host {

std::string executablePath(std::error_code& ec);

}  // namespace platform::host

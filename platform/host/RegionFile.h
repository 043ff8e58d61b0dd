// The file mapped into the running process at an address: the image (program or library) that
// holds a function or a datum, as the system's region query would name it.
//
//   std::error_code ec;
//   std::string file = platform::host::regionFileName(reinterpret_cast<const void*>(&main), ec);
//
// Empty with ec set when no file is mapped there (an anonymous region, or no region at all).
// The maps file is an argument so tests can read prepared ones; any thread.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace platform::host {

std::string regionFileName(const void* address, std::error_code& ec,
                           const std::filesystem::path& maps = "/proc/self/maps");

}  // namespace platform::host

// The name a user gave the machine, for records that identify it to people: the pretty host
// name of /etc/machine-info ("PRETTY_HOSTNAME=..."), which plays the part of a computer name
// that may hold blanks and any letters, else the kernel's host name, else the empty text.
//
//   const std::string name = platform::host::computerName();   // read anew on every call
//
// Both roots are arguments so tests read prepared files. Stateless; any thread.
#pragma once

#include <filesystem>
#include <string>

namespace platform::host {

std::string computerName(const std::filesystem::path& etcRoot = "/etc",
                         const std::filesystem::path& procRoot = "/proc");

}  // namespace platform::host

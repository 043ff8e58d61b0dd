// The operating system's name and version as the distribution states them in its os-release
// file: "NAME" ("Linux" when the file names none) and "VERSION_ID" (empty when it has none, as
// on a rolling release), one shell-like assignment a line, a value optionally in quotes.
//
//   if (const auto release = platform::host::readOsRelease()) show(release->name, release->versionId);
//   // {"Debian GNU/Linux", "12"}
//
// The path is an argument so tests read prepared files. Stateless; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace platform::host {

inline constexpr const char* kOsReleaseFile = "/etc/os-release";

struct OsRelease {
    std::string name;
    std::string versionId;
};

// Nothing when the file cannot be read.
std::optional<OsRelease> readOsRelease(const std::filesystem::path& path = kOsReleaseFile);

}  // namespace platform::host

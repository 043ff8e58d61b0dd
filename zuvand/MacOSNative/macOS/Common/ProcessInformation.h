#pragma once
// Process and platform facts a host asks for without a source: the operating system's version,
// the running process ids, the application bundle of an executable, and a program's path along
// the search path. Results are platform objects (platform/cf, platform/plist) owned by the
// caller, who releases them; absent results are null.
//
//   CFDictionaryRef version = PI_getOSVersion();          // {"majorVersion", "minorVersion", "bugfixVersion"}
//   CFArrayRef pids = PI_enumerateProcesses();
//   CFStringRef bundle = PI_findAppBundle(path);          // the bundle folder's path
//   CFStringRef tool = PI_which(name);
//
// On Linux the version is the distribution's "VERSION_ID" of "/etc/os-release" (one to three
// numbers), else the kernel's release from uname; a bundle is a folder whose Contents/Info.plist
// names an executable in Contents/MacOS, answered as the folder's path. Stateless; any thread.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/cf/CFString.h"
#include "platform/plist/CFArray.h"
#include "platform/plist/CFDictionary.h"

extern "C" {
CFDictionaryRef PI_getOSVersion(void);
CFArrayRef PI_enumerateProcesses(void);
CFStringRef PI_findAppBundle(CFStringRef executablePath);
CFStringRef PI_which(CFStringRef programName);
}

namespace macosnative {

// Major, minor and bug-fix numbers of a version text such as "22.04" or "6.1.0-18-amd64";
// absent without a leading number.
std::optional<std::array<std::int64_t, 3>> versionNumbers(const std::string& text);
// The version from an os-release file, else from the kernel release given; absent when neither
// holds a number.
std::optional<std::array<std::int64_t, 3>> operatingSystemVersion(const std::filesystem::path& osRelease,
                                                                  const std::string& kernelRelease);
// The bundle folder whose executable is exactly `executable`, walking up its folders.
std::optional<std::filesystem::path> findAppBundle(const std::string& executable);
// The first `directory/name` along the colon-separated `searchPath` that is an executable file;
// an empty element is the current directory.
std::optional<std::string> which(const std::string& name, const std::string& searchPath);

}  // namespace macosnative

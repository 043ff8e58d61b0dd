#pragma once
// Turns a property list (XML or binary) whose root is a dictionary into the flat contents of
// a file storage: nested dictionaries become '/' key paths.
//
//   auto loaded = LoadPlistFile("/Library/Managed Preferences/com.quorvant.zuvan.BrowserExtension.plist");
//   // <key>Log</key><dict><key>Level</key><string>debug</string></dict>
//   //   -> Log: Key "Log", Log/Level: String "debug"
//
// Text stays UTF-8 (it is not converted to the locale's encoding). Dates become text in the
// current locale's short-date, medium-time form at GMT (see platform/plist/CFDateFormatter.h).
// Stateless; any thread.

#include <filesystem>
#include <string>

#include "sarvik/base/Expected.h"
#include "sarvik/config/FileLoad.h"

namespace sarvik::config {

// Fails with FileLoadError::CannotOpen() when the file cannot be opened; with
// "CFPropertyListCreateWithData failed" when it holds no property list (also when empty); with
// "Document root is not a valid Plist Object" when the root is no dictionary.
expected<FileLoadResult, FileLoadError> LoadPlistFile(const std::filesystem::path& path);
expected<FileLoadResult, FileLoadError> LoadPlistData(const std::string& bytes);

}  // namespace sarvik::config

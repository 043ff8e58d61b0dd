#pragma once
// Files the sources find in folders that ordinary users can write (diagnostic reports, launchd
// job files, application bundles' property lists), read through the one road of
// platform/userfiles (UserFolderLook): the file's folder opened from "/" with no link at any
// component and no mount entered that may not answer, the file beneath it with the rights of the
// folder's owner, regular files only, no wait on a FIFO, and no more than the size limit of the
// kind of file. A refused folder has one line a look of its own. Each file refused for one of those reasons is logged
// here at level 3 ("Skipped <path>: a symbolic link."); the caller then goes on as with any file it could not read, so
// one planted file costs nothing but itself.
//
//   std::string bytes;
//   if (const auto error = UntrustedFile::read(path, CrashReportParser::kLargestReport, bytes)) {
//       if (error == std::errc::no_such_file_or_directory) ...   // nothing there
//   }
//
// Stateless; any thread.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace platform::userfiles {
class Folder;
}

namespace macosnative {

class UntrustedFile {
public:
    UntrustedFile() = delete;

    // The whole file into `bytes` (its storage reused; empty on failure); the road's
    // error otherwise (ENOENT when nothing is at the path).
    static std::error_code read(const std::filesystem::path& path, std::size_t sizeLimit, std::string& bytes);
    // `relative` beneath a folder the caller opened through the road, read and logged as above;
    // `path` names it in the line.
    static std::error_code read(const platform::userfiles::Folder& folder, std::string_view relative,
                                const std::string& path, std::size_t sizeLimit, std::string& bytes);
    // Whether the file opens as read() would open it; nothing is read, nothing is logged.
    static std::error_code probe(const std::filesystem::path& path);
    // Whether the error says that nothing is at the path (where a test for existence says no).
    static bool isMissing(const std::error_code& error);
};

}  // namespace macosnative

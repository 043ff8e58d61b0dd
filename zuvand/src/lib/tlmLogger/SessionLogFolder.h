#pragma once
// The shared session-log folder, opened once for a clean-up. Every user may write into it, so
// nothing is done by path: the files are listed, inspected and removed relative to the opened
// folder, and links are never followed (a link planted among the logs is not a log).
//
//   if (auto folder = SessionLogFolder::Open(path)) {
//       auto files = folder->EnumSessionLogFiles();   // oldest first
//       folder->Remove(*files.front());
//   }
//
// Owns the folder's descriptor; use from one thread at a time.

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "sarvik/base/Handles.h"
#include "src/lib/tlmLogger/SessionLogFile.h"

namespace telemetry {

class SessionLogFolder {
public:
    // Nothing when the folder does not exist, is a link or cannot be opened.
    static std::optional<SessionLogFolder> Open(const std::filesystem::path& folder);

    // The regular ".txt" files of the folder (not recursive), oldest first; files of the same
    // time by name. A file without a birth time is dated by its name, or skipped when its name
    // is not a session log's.
    std::vector<std::shared_ptr<SessionLogFile>> EnumSessionLogFiles() const;

    // Removes the file by its name inside this folder; a failure is ignored.
    void Remove(const SessionLogFile& file) const;

private:
    SessionLogFolder(std::filesystem::path path, sarvik::unique_fd folder);

    std::filesystem::path m_path;
    sarvik::unique_fd m_folder;
};

}  // namespace telemetry

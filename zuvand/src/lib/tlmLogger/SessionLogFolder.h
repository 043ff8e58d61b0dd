#pragma once
// The shared session-log folder, opened once for a clean-up. Every user may write into it, so it
// is reached through the road to what other users own: opened from "/" with no link at any
// component and no mount of a user's entered, its files listed, inspected on their own
// descriptors and removed by name within the opened folder; a link planted among the logs is not
// a log.
//
//   if (auto folder = SessionLogFolder::Open(path)) {
//       auto files = folder->EnumSessionLogFiles();   // oldest first, each with its owner
//       folder->Remove(*files.front());
//   }
//
// Owns the folder's descriptor; use from one thread at a time.

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "platform/userfiles/Folder.h"
#include "src/lib/tlmLogger/SessionLogFile.h"

namespace telemetry {

class SessionLogFolder {
public:
    // Nothing when the folder does not exist, is reached through a link or cannot be opened.
    static std::optional<SessionLogFolder> Open(const std::filesystem::path& folder);

    // The regular ".txt" files of the folder (not recursive), oldest first; files of the same
    // time by the time in their names, then by name. A file without a birth time is dated by its
    // name, or skipped when its name is not a session log's. Each has the owner its descriptor
    // reports.
    std::vector<std::shared_ptr<SessionLogFile>> EnumSessionLogFiles() const;

    // Removes the file by its name inside this folder; a failure is ignored.
    void Remove(const SessionLogFile& file) const;

private:
    explicit SessionLogFolder(platform::userfiles::Folder folder);

    platform::userfiles::Folder m_folder;
};

}  // namespace telemetry

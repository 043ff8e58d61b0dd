/*
 * Lists the session logs of one opened folder, oldest first, and removes them by name. Each listed
 * file is opened to read its owner and birth time, with the time in its name as the fallback and
 * tie-breaker. Entries that cannot be opened or dated are left out.
 */
#include "src/lib/tlmLogger/SessionLogFolder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "src/lib/tlmLogger/fileLib/LogFileConstants.h"
#include "src/lib/tlmLogger/fileLib/TlmFileFunctions.h"

namespace telemetry {
namespace {

using platform::userfiles::EntryKind;
using platform::userfiles::FileAccess;
using platform::userfiles::Folder;

// The strict comparison rejects a name that consists of the extension alone.
bool HasLogExtension(std::string_view name) {
    return name.size() > LogFileSurfix.size() && name.ends_with(LogFileSurfix);
}

}  // namespace

SessionLogFolder::SessionLogFolder(Folder folder) : m_folder(std::move(folder)) {}

std::optional<SessionLogFolder> SessionLogFolder::Open(const std::filesystem::path& folder) {
    std::error_code error;
    auto opened = Folder::open(folder, error);
    if (!opened)
        return std::nullopt;
    return SessionLogFolder(std::move(*opened));
}

std::vector<std::shared_ptr<SessionLogFile>> SessionLogFolder::EnumSessionLogFiles() const {
    // Birth times have whole seconds: files of one second are ordered by the time in their names.
    struct Found {
        std::shared_ptr<SessionLogFile> file;
        int64_t nameTime;
    };
    std::vector<Found> found;
    std::vector<std::shared_ptr<SessionLogFile>> files;
    std::error_code error;
    for (const auto& entry : m_folder.entries(error)) {
        if (entry.kind != EntryKind::file || !HasLogExtension(entry.name))
            continue;
        // The owner and the birth time of what the name holds now, from its own descriptor.
        auto descriptor = m_folder.openFile(entry.name, FileAccess::read, error);
        // Reading through the descriptor ties owner and birth time to the same file, even if the
        // name is reused meanwhile.
        struct stat facts {};
        if (!descriptor || fstat(descriptor.get(), &facts) != 0)
            continue;
        const std::string& name = entry.name;
        sarvik::PlatformString fullPath(m_folder.path() + "/" + name);
        auto parsed = ParseSessionLogFile(fullPath, name);
        // Taken before parsed may be moved from below. A name that does not parse counts as 0 and
        // so sorts ahead of parsed names with later times in the same second.
        int64_t nameTime = parsed ? (*parsed)->createTime : 0;
        auto birth = GetFileCreationTimeOf(descriptor.get());
        std::shared_ptr<SessionLogFile> file;
        // A birth time is enough to list a file even when its name does not parse as a session
        // log's.
        if (birth) {
            file = std::make_shared<SessionLogFile>();
            file->fileName = name;
            file->fullPath = std::move(fullPath);
            file->createTime = *birth;
        } else if (parsed) {
            file = std::move(*parsed);
        } else {
            // Neither source gives a time, so the file has no place in the order.
            continue;
        }
        file->ownerUid = facts.st_uid;
        found.push_back({std::move(file), nameTime});
    }
    // Sorts by creation time, then name time, then file name, so the result does not depend on the
    // order of the folder's entries.
    std::sort(found.begin(), found.end(), [](const Found& left, const Found& right) {
        if (left.file->createTime != right.file->createTime)
            return left.file->createTime < right.file->createTime;
        if (left.nameTime != right.nameTime)
            return left.nameTime < right.nameTime;
        return left.file->fileName < right.file->fileName;
    });
    files.reserve(found.size());
    for (Found& entry : found)
        files.push_back(std::move(entry.file));
    return files;
}

void SessionLogFolder::Remove(const SessionLogFile& file) const {
    // Removal goes through the opened folder using the bare name, not fullPath. The result is
    // dropped, so callers are not told of a failure.
    static_cast<void>(m_folder.remove(file.fileName));
}

}  // namespace telemetry

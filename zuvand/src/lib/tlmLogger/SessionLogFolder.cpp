#include "src/lib/tlmLogger/SessionLogFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>

#include "src/lib/tlmLogger/fileLib/LogFileConstants.h"
#include "src/lib/tlmLogger/fileLib/TlmFileFunctions.h"

namespace telemetry {
namespace {

struct DirectoryCloser {
    void operator()(DIR* directory) const noexcept { closedir(directory); }
};

bool HasLogExtension(std::string_view name) {
    return name.size() > LogFileSurfix.size() && name.ends_with(LogFileSurfix);
}

}  // namespace

SessionLogFolder::SessionLogFolder(std::filesystem::path path, sarvik::unique_fd folder)
    : m_path(std::move(path)), m_folder(std::move(folder)) {}

std::optional<SessionLogFolder> SessionLogFolder::Open(const std::filesystem::path& folder) {
    sarvik::unique_fd descriptor(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!descriptor)
        return std::nullopt;
    return SessionLogFolder(folder, std::move(descriptor));
}

std::vector<std::shared_ptr<SessionLogFile>> SessionLogFolder::EnumSessionLogFiles() const {
    // Birth times have whole seconds: files of one second are ordered by the time in their names.
    struct Found {
        std::shared_ptr<SessionLogFile> file;
        int64_t nameTime;
    };
    std::vector<Found> found;
    std::vector<std::shared_ptr<SessionLogFile>> files;
    // The listing gets a descriptor of its own; ours stays for the look-ups and removals.
    sarvik::unique_fd listing(fcntl(m_folder.get(), F_DUPFD_CLOEXEC, 0));
    if (!listing)
        return files;
    std::unique_ptr<DIR, DirectoryCloser> directory(fdopendir(listing.get()));
    if (!directory)
        return files;
    static_cast<void>(listing.release());  // the directory stream closes it now
    rewinddir(directory.get());
    while (const dirent* entry = readdir(directory.get())) {
        std::string name = entry->d_name;
        if (!HasLogExtension(name))
            continue;
        struct stat facts {};
        if (fstatat(m_folder.get(), name.c_str(), &facts, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(facts.st_mode)) {
            continue;
        }
        sarvik::PlatformString fullPath((m_path / name).string());
        auto parsed = ParseSessionLogFile(fullPath, name);
        int64_t nameTime = parsed ? (*parsed)->createTime : 0;
        auto birth = GetFileCreationTimeAt(m_folder.get(), name);
        if (birth) {
            auto file = std::make_shared<SessionLogFile>();
            file->fileName = name;
            file->fullPath = std::move(fullPath);
            file->createTime = *birth;
            found.push_back({std::move(file), nameTime});
        } else if (parsed) {
            found.push_back({std::move(*parsed), nameTime});
        }
    }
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
    unlinkat(m_folder.get(), file.fileName.c_str(), 0);
}

}  // namespace telemetry

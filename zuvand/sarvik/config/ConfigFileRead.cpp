#include "sarvik/config/ConfigFileRead.h"

#include "platform/userfiles/Folder.h"

namespace sarvik::config {

expected<std::string, FileLoadError> ReadConfigFile(const std::filesystem::path& path) {
    // Through the road: no link at any component, no waiting file system, a regular file opened
    // without waiting, at most the size a configuration may have.
    std::string bytes;
    if (platform::userfiles::readFileAt(path, kMaxConfigFileSize, bytes))
        return unexpected(FileLoadError::CannotOpen());
    return bytes;
}

}  // namespace sarvik::config

#include "sarvik/config/ConfigFileRead.h"

#include "platform/safefile/SafeFileReader.h"

namespace sarvik::config {

expected<std::string, FileLoadError> ReadConfigFile(const std::filesystem::path& path) {
    static const platform::safefile::SafeFileReader reader(kMaxConfigFileSize);
    std::string bytes;
    if (reader.read(path, bytes))
        return unexpected(FileLoadError::CannotOpen());
    return bytes;
}

}  // namespace sarvik::config

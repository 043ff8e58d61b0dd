#include "MacOSNative/macOS/Common/UntrustedFile.h"

#include "MacOSNative/macOS/Common/Logger.h"
#include "platform/safefile/SafeFileReader.h"

namespace macosnative {

std::error_code UntrustedFile::read(const std::filesystem::path& path, std::size_t sizeLimit, std::string& bytes) {
    const auto error = platform::safefile::SafeFileReader(sizeLimit).read(path, bytes);
    if (platform::safefile::isRefusal(error)) {
        std::string reason = error.message();
        if (error == platform::safefile::Refusal::tooLarge) {
            reason += " of " + std::to_string(sizeLimit) + " bytes";
        }
        Logger::shared().logWith(Logger::warning, "Skipped " + path.string() + ": " + reason + ".");
    }
    return error;
}

std::error_code UntrustedFile::probe(const std::filesystem::path& path) {
    return platform::safefile::SafeFileReader::probe(path);
}

bool UntrustedFile::isMissing(const std::error_code& error) {
    return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

}  // namespace macosnative

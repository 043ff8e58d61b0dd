#include "MacOSNative/macOS/AppEvents/CodeSigningTime.h"

#include <chrono>
#include <optional>
#include <system_error>

#include "MacOSNative/macOS/Common/Logger.h"
#include "MacOSNative/macOS/Common/UntrustedFile.h"

namespace macosnative {
namespace {

// What the platform's signing information answers for a static code object.
struct SigningInformation {
    std::optional<std::chrono::system_clock::time_point> timestamp;
};

// A static code object stands for a regular file that opens for reading. The path comes out of a
// report a user may have written: it is opened as an UntrustedFile, so a FIFO there cannot
// hold the source up.
std::error_code CreateStaticCode(const std::string& path) {
    return UntrustedFile::probe(path);
}

std::optional<SigningInformation> CopySigningInformation(const std::string&) {
    return SigningInformation{};
}

}  // namespace

std::uint64_t CodeSigningTime::of(const std::string& path) {
    const std::error_code opened = CreateStaticCode(path);
    if (path.empty() || UntrustedFile::isMissing(opened)) {
        Logger::shared().logWith(Logger::debug, "Failed to find any file at " + path + ".");
        return 0;
    }
    if (opened) {
        Logger::shared().logWith(Logger::debug, "Failed to create sec static code for " + path + ".");
        return 0;
    }
    const auto information = CopySigningInformation(path);
    if (!information) {
        Logger::shared().logWith(Logger::debug, "Failed to get signing infomation for " + path + ".");
        return 0;
    }
    if (!information->timestamp) {
        Logger::shared().logWith(Logger::debug, "Failed to get timestamp infomation for " + path + ".");
        return 0;
    }
    const auto since =
        std::chrono::duration_cast<std::chrono::milliseconds>(information->timestamp->time_since_epoch());
    return since.count() > 0 ? static_cast<std::uint64_t>(since.count()) : 0;
}

}  // namespace macosnative

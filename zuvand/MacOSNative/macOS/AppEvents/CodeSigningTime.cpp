#include "MacOSNative/macOS/AppEvents/CodeSigningTime.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include "MacOSNative/macOS/Common/Logger.h"

namespace macosnative {
namespace {

// What the platform's signing information answers for a static code object.
struct SigningInformation {
    std::optional<std::chrono::system_clock::time_point> timestamp;
};

// A static code object stands for a file that can be opened for reading.
bool CreateStaticCode(const std::string& path) {
    const std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    return file != nullptr;
}

std::optional<SigningInformation> CopySigningInformation(const std::string&) {
    return SigningInformation{};
}

}  // namespace

std::uint64_t CodeSigningTime::of(const std::string& path) {
    std::error_code error;
    if (path.empty() || !std::filesystem::exists(path, error)) {
        Logger::shared().logWith(Logger::debug, "Failed to find any file at " + path + ".");
        return 0;
    }
    if (!CreateStaticCode(path)) {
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

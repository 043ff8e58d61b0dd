#include "platform/host/OsRelease.h"

#include "platform/host/TextFile.h"

namespace platform::host {

std::optional<OsRelease> ReadOsRelease(const std::filesystem::path& path) {
    const auto text = ReadTextFile(path);
    if (!text) {
        return std::nullopt;
    }
    OsRelease release{AssignedValue(*text, "NAME").value_or("Linux"), AssignedValue(*text, "VERSION_ID").value_or("")};
    return release;
}

}  // namespace platform::host

/*
 * Builds the release record from two independent lookups in one reading of the file, so a missing
 * key costs only its own default.
 */
#include "platform/host/OsRelease.h"

#include "platform/host/TextFile.h"

namespace platform::host {

std::optional<OsRelease> readOsRelease(const std::filesystem::path& path) {
    const auto text = readTextFile(path);
    if (!text) {
        return std::nullopt;
    }
    OsRelease release{assignedValue(*text, "NAME").value_or("Linux"), assignedValue(*text, "VERSION_ID").value_or("")};
    return release;
}

}  // namespace platform::host

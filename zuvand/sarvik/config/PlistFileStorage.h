#pragma once
// The file storage kind for property-list files (XML or binary) (see FileStorage and PlistLoader).
//
//   auto storage = OpenPlistFileStorage(path, onWarnings, onErrors, executor, "", StorageFlag::ReadOnly);

#include <filesystem>
#include <memory>

#include "sarvik/config/FileStorageKind.h"
#include "sarvik/config/PlistLoader.h"

namespace sarvik::config {

struct PlistFormat {
    static constexpr const char* kClassName = "PlistFileStorage";
    static expected<FileLoadResult, FileLoadError> Load(const std::filesystem::path& path) {
        return LoadPlistFile(path);
    }
};

using PlistFileStorage = FileStorageKind<PlistFormat>;

std::shared_ptr<PlistFileStorage> OpenPlistFileStorage(std::filesystem::path path, FileLoadMessagesCallback warnings,
                                                       FileLoadMessagesCallback errors,
                                                       std::shared_ptr<task::TaskExecutor> executor,
                                                       PlatformString name, Flags<StorageFlag> flags);

}  // namespace sarvik::config

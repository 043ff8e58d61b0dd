#pragma once
// The file storage kind for TOML configuration files (see FileStorage and TomlLoader).
//
//   auto storage = OpenTomlFileStorage(path, onWarnings, onErrors, executor, "", StorageFlag::ReadOnly);

#include <filesystem>
#include <memory>

#include "sarvik/config/FileStorageKind.h"
#include "sarvik/config/TomlLoader.h"

namespace sarvik::config {

struct TomlFormat {
    static constexpr const char* kClassName = "TomlFileStorage";
    static expected<FileLoadResult, FileLoadError> Load(const std::filesystem::path& path) {
        return LoadTomlFile(path);
    }
};

using TomlFileStorage = FileStorageKind<TomlFormat>;

std::shared_ptr<TomlFileStorage> OpenTomlFileStorage(std::filesystem::path path, FileLoadMessagesCallback warnings,
                                                     FileLoadMessagesCallback errors,
                                                     std::shared_ptr<task::TaskExecutor> executor, PlatformString name,
                                                     Flags<StorageFlag> flags);

}  // namespace sarvik::config

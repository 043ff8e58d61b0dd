#pragma once
// The file storage kind for JSON configuration files (see FileStorage and JsonLoader).
//
//   auto storage = OpenJsonFileStorage(path, onWarnings, onErrors, executor, "", StorageFlag::ReadOnly);

#include <filesystem>
#include <memory>

#include "sarvik/config/FileStorageKind.h"
#include "sarvik/config/JsonLoader.h"

namespace sarvik::config {

struct JsonFormat {
    static constexpr const char* kClassName = "JsonFileStorage";
    static expected<FileLoadResult, FileLoadError> Load(const std::filesystem::path& path) {
        return LoadJsonFile(path);
    }
};

using JsonFileStorage = FileStorageKind<JsonFormat>;

std::shared_ptr<JsonFileStorage> OpenJsonFileStorage(std::filesystem::path path, FileLoadMessagesCallback warnings,
                                                     FileLoadMessagesCallback errors,
                                                     std::shared_ptr<task::TaskExecutor> executor, PlatformString name,
                                                     Flags<StorageFlag> flags);

}  // namespace sarvik::config

#pragma once
// The file storage of one format: a FileStorage whose Load is the format's loader. Each format
// names its kind (TomlFileStorage, JsonFileStorage, PlistFileStorage) and its Open function.
//
//   struct TomlFormat {
//       static constexpr const char* kClassName = "TomlFileStorage";
//       static expected<FileLoadResult, FileLoadError> Load(const std::filesystem::path& p);
//   };
//   using TomlFileStorage = FileStorageKind<TomlFormat>;
//
// Made only by Open; the constructor loads the file once in the constructing thread.

#include <filesystem>
#include <memory>

#include "sarvik/config/FileStorage.h"

namespace sarvik::config {

template <typename Format>
class FileStorageKind final : public FileStorage {
    struct ConstructorKey {
        explicit ConstructorKey() = default;
    };

public:
    // An empty name becomes the format's class name; an empty executor means the file is not
    // watched.
    static std::shared_ptr<FileStorageKind> Open(std::filesystem::path path, FileLoadMessagesCallback warnings,
                                                 FileLoadMessagesCallback errors,
                                                 std::shared_ptr<task::TaskExecutor> executor, PlatformString name,
                                                 Flags<StorageFlag> flags) {
        return std::make_shared<FileStorageKind>(ConstructorKey(), std::move(path), std::move(warnings),
                                                 std::move(errors), std::move(executor), std::move(name), flags);
    }

    FileStorageKind(ConstructorKey, std::filesystem::path path, FileLoadMessagesCallback warnings,
                    FileLoadMessagesCallback errors, std::shared_ptr<task::TaskExecutor> executor, PlatformString name,
                    Flags<StorageFlag> flags)
        : FileStorage(std::move(path), std::move(warnings), std::move(errors), std::move(executor), std::move(name),
                      Format::kClassName, flags) {
        Reload();
    }

    ~FileStorageKind() override { CloseWatch(); }

    expected<FileLoadResult, FileLoadError> Load(const std::filesystem::path& path) override {
        return Format::Load(path);
    }
};

}  // namespace sarvik::config

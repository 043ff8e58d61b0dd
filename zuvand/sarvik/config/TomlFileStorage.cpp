/*
 * Instantiates the TOML file storage kind here and offers a plain function to open one, which
 * hands its arguments to the kind's own Open; the by-value parameters are moved on, so callbacks
 * and executor are not copied again.
 */
#include "sarvik/config/TomlFileStorage.h"

namespace sarvik::config {

template class FileStorageKind<TomlFormat>;

std::shared_ptr<TomlFileStorage> OpenTomlFileStorage(std::filesystem::path path, FileLoadMessagesCallback warnings,
                                                     FileLoadMessagesCallback errors,
                                                     std::shared_ptr<task::TaskExecutor> executor, PlatformString name,
                                                     Flags<StorageFlag> flags) {
    return TomlFileStorage::Open(std::move(path), std::move(warnings), std::move(errors), std::move(executor),
                                 std::move(name), flags);
}

}  // namespace sarvik::config

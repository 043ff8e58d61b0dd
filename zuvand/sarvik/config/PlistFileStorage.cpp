/*
 * Instantiates the file storage template for property lists and opens such storages by handing the
 * arguments on to its Open.
 */
#include "sarvik/config/PlistFileStorage.h"

namespace sarvik::config {

// Compiles the template's members here for PlistFormat, whose Load reads the file through
// LoadPlistFile.
template class FileStorageKind<PlistFormat>;

std::shared_ptr<PlistFileStorage> OpenPlistFileStorage(std::filesystem::path path, FileLoadMessagesCallback warnings,
                                                       FileLoadMessagesCallback errors,
                                                       std::shared_ptr<task::TaskExecutor> executor,
                                                       PlatformString name, Flags<StorageFlag> flags) {
    return PlistFileStorage::Open(std::move(path), std::move(warnings), std::move(errors), std::move(executor),
                                  std::move(name), flags);
}

}  // namespace sarvik::config

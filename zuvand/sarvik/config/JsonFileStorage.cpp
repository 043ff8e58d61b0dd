/*
 * Builds the JSON kind of file storage and gives callers a plain function to open one.
 */
#include "sarvik/config/JsonFileStorage.h"

namespace sarvik::config {

template class FileStorageKind<JsonFormat>;

std::shared_ptr<JsonFileStorage> OpenJsonFileStorage(std::filesystem::path path, FileLoadMessagesCallback warnings,
                                                     FileLoadMessagesCallback errors,
                                                     std::shared_ptr<task::TaskExecutor> executor, PlatformString name,
                                                     Flags<StorageFlag> flags) {
    // The first load runs inside this call, so content errors reach the errors callback before the
    // storage is returned.
    return JsonFileStorage::Open(std::move(path), std::move(warnings), std::move(errors), std::move(executor),
                                 std::move(name), flags);
}

}  // namespace sarvik::config

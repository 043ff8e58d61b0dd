#pragma once
// What loading one configuration file yields: the complete contents and warnings on success,
// or an error code with its messages on failure.
//
//   expected<FileLoadResult, FileLoadError> loaded = LoadTomlFile(path);
//   if (!loaded && loaded.error().IsContentError()) Report(loaded.error().messages);
//
// Plain records, copied freely.

#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sarvik/base/PlatformString.h"
#include "sarvik/config/Key.h"
#include "sarvik/config/Value.h"

namespace sarvik::config {

// One warning or error line produced while loading.
struct FileLoadMessage {
    PlatformString text;
};

struct FileLoadResult {
    std::unordered_map<Key, Value> values;
    std::vector<FileLoadMessage> warnings;  // problems that were skipped
};

// Two kinds: the file could not be opened (code 17 of the generic category, no message), or
// its content is unusable (code 0 of the system category, with the reasons).
struct FileLoadError {
    FileLoadError(std::error_code code, std::vector<FileLoadMessage> messages)
        : code(code), messages(std::move(messages)) {}
    // Unusable content, for the one reason given.
    explicit FileLoadError(FileLoadMessage message) : code(0, std::system_category()), messages{std::move(message)} {}

    static FileLoadError CannotOpen() { return FileLoadError(std::make_error_code(std::errc::file_exists), {}); }

    bool IsContentError() const noexcept { return !code; }

    std::error_code code;
    std::vector<FileLoadMessage> messages;
};

}  // namespace sarvik::config

#pragma once
// The saved agent configuration on disk, read and written through the road to what other users
// own (platform/userfiles): a file is read only when no component of its path is a link and it is
// a regular file of the effective user that no one else may write; it is replaced whole (a new file in the same folder,
// synced, then renamed over the old name), so a crash leaves the old document or the new one, never a mix.
//
//   auto document = VantleConfigFile::Read(path);
//   if (document.error() == VantleConfigFile::ReadError::Missing) ...
//   TlmStatus written = VantleConfigFile::Write(path, nlohmann::json{...}.dump());
//
// Stateless; callers serialise writes of one path.

#include <filesystem>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "sarvik/base/Expected.h"
#include "src/lib/utils/TlmStatus.h"

namespace telemetry {

class VantleConfigFile {
public:
    enum class ReadError {
        Missing,     // no file of that name
        Refused,     // behind a link, not a regular file, someone else's, or writable by others
        Unreadable,  // could not be read, or not a JSON object (nested within sarvik::kMaxJsonNesting)
    };

    // The mode of a new file: the user's alone (it holds the enrolled user's e-mail).
    static constexpr unsigned kFileMode = 0600;
    // Larger documents are not ours.
    static constexpr std::size_t kMaxSize = 1 << 20;

    static sarvik::expected<nlohmann::json, ReadError> Read(const std::filesystem::path& path);
    // Replaces the file's content; FileSystemError (and the old content kept) on any failure,
    // ec std::errc::file_too_large for a text over kMaxSize, which Read would refuse.
    static TlmStatus Write(const std::filesystem::path& path, const std::string& text, std::error_code& ec);
};

}  // namespace telemetry

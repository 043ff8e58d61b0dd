#pragma once
// The file-system calls of the log-file layer and of the session-log clean-up, in one place so
// that every file they open is opened the same safe way, through the road to what other users own
// (platform/userfiles): no link at any component of a path, no waiting file system entered; new
// files are made exclusively with their exact mode, existing files are reused only when they are
// plain files of our own, and files and folders are changed through an opened handle rather than
// by name.
//
//   auto file = TlmCreateFile(path, kServiceLogFileMode);
//   if (!file && file.error() == std::errc::file_exists) ...  // someone else's name
//
// Stateless; safe on any thread.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <system_error>

#include "sarvik/base/Expected.h"
#include "src/lib/tlmLogger/fileLib/LoggerFile.h"
#include "src/lib/utils/TlmStatus.h"

namespace telemetry {

// A new file for appending, made with exactly the given mode. Fails with file_exists when the
// name is taken, by a file or by a link.
sarvik::expected<LogFileHandle, std::error_code> TlmCreateFile(const std::string& path, unsigned mode);

// An existing file for appending, only when it is a regular file owned by the effective user and
// no component of the path is a link (operation_not_permitted otherwise).
sarvik::expected<LogFileHandle, std::error_code> TlmOpenOwnFile(const std::string& path);

bool TlmRemoveFile(const std::string& path);

// fwrite; 0 when the buffer or the stream is missing.
size_t TlmWriteFile(const void* buffer, size_t size, size_t count, FILE* file);

bool TlmFlushFile(FILE* file);

// Closes the stream when there is one and empties the handle.
bool TlmCloseFile(LogFileHandle& file);

// The size the file system reports for the open file (buffered bytes not counted);
// LoggerFile::kUnknownSize on failure.
int64_t TlmGetFileSize(FILE* file);

// The file's birth time in seconds since the epoch; FileSystemError when the file system keeps none.
sarvik::expected<int64_t, TlmStatus> GetFileCreationTime(const std::string& path);

// The birth time of an opened file.
sarvik::expected<int64_t, TlmStatus> GetFileCreationTimeOf(int file);

// Replaces the permission bits of a file or folder, refusing a link at any step.
TlmStatus TlmChangePermissions(const std::string& path, unsigned permissions);

// Free bytes of the folder's file system, counting those kept for the super-user.
std::optional<uint64_t> TlmGetFreeDiskBytes(const std::string& folder);

}  // namespace telemetry

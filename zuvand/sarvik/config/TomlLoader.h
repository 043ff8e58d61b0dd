#pragma once
// Turns a TOML document into the flat contents of a file storage: every table (except the
// root) and every value becomes an entry under its '/'-joined path.
//
//   auto loaded = LoadTomlData("[Log]\nLevel = \"debug\"\n");
//   // Log -> Key "Log", Log/Level -> String "debug"
//
// Text is converted from UTF-8 to the locale's multibyte encoding strictly, so outside a
// UTF-8 locale non-ASCII text is skipped with a warning. Stateless; any thread.

#include <filesystem>
#include <string>

#include "sarvik/base/Expected.h"
#include "sarvik/config/FileLoad.h"

namespace sarvik::config {

// Fails with FileLoadError::CannotOpen() when the file cannot be opened, or with the parser's
// error text for a syntax error.
expected<FileLoadResult, FileLoadError> LoadTomlFile(const std::filesystem::path& path);
expected<FileLoadResult, FileLoadError> LoadTomlData(const std::string& document);

}  // namespace sarvik::config

#pragma once
// Turns a JSON object into the flat contents of a file storage: every nested object and every
// value becomes an entry under its '/'-joined path.
//
//   auto loaded = LoadJsonData(R"({"Log": {"Level": "debug", "Rotate": 5}})");
//   // Log -> Key "Log", Log/Level -> String "debug", Log/Rotate -> Uint64 5
//
// Text is converted from UTF-8 to the locale's multibyte encoding strictly. Comments are
// syntax errors. Stateless; any thread.

#include <filesystem>
#include <string>

#include "sarvik/base/Expected.h"
#include "sarvik/config/FileLoad.h"

namespace sarvik::config {

// Fails with FileLoadError::CannotOpen() when the file cannot be opened, with the parser's
// error text for a syntax error or a number beyond a double, with "Document root is not a valid
// JSON Object", or with "Document nests deeper than 512 levels" (arrays and objects).
expected<FileLoadResult, FileLoadError> LoadJsonFile(const std::filesystem::path& path);
expected<FileLoadResult, FileLoadError> LoadJsonData(const std::string& document);

}  // namespace sarvik::config

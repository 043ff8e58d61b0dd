// Small readers shared by the host facts: a whole text file, and a text without the blanks
// and line ends around it. Internal to platform/host.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform::host {

// The file's whole contents; nothing when it cannot be opened.
std::optional<std::string> ReadTextFile(const std::filesystem::path& path);

// The text without blanks, tabs and line ends at either end.
std::string_view TrimBlanks(std::string_view text);

}  // namespace platform::host

// Small readers shared by the host facts: a whole text file, a text without the blanks and line
// ends around it, and the value of one assignment of a file of shell-like assignments
// (machine-info, os-release). Internal to platform/host.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform::host {

// The file's whole contents; nothing when it cannot be opened.
std::optional<std::string> readTextFile(const std::filesystem::path& path);

// The text without blanks, tabs and line ends at either end.
std::string_view trimBlanks(std::string_view text);

// The value of the first "KEY=value" line for the key, its quotes (single, or double with
// backslash escapes) removed; nothing when no line assigns the key.
std::optional<std::string> assignedValue(std::string_view text, std::string_view key);

}  // namespace platform::host

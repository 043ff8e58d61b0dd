#pragma once
// Small reads of kernel text files (/proc, /sys) into a caller's buffer, without allocation, and
// the numbers in them.
//
//   char buffer[4096];
//   std::string_view text = readProcText("/proc/stat", buffer, sizeof buffer);
//   std::optional<std::int64_t> total = fieldAfter(text, "MemTotal:");
//
// Stateless; any thread.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace platform::hoststats {

// The file's first `capacity` bytes, or an empty view when it cannot be read.
std::string_view readProcText(const char* path, char* buffer, std::size_t capacity);

// The decimal number that follows `key` at the start of a line, spaces skipped.
std::optional<std::int64_t> fieldAfter(std::string_view text, std::string_view key);

// A number read from a kernel file, when the statistics can hold it.
std::optional<std::int64_t> asFigure(std::optional<std::uint64_t> number);

// Parses the next unsigned decimal of `text` from `at`, moving `at` past it.
std::optional<std::int64_t> nextNumber(std::string_view text, std::size_t& at);

}  // namespace platform::hoststats

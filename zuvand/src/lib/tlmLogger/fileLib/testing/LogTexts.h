#pragma once
// What the log-file tests (of the file library and of the logging manager on it) write and look
// for: the header and closing texts they hand the loggers, the byte-order mark every file starts
// with, and counts of a text in a file.

#include <cstddef>
#include <cstdint>
#include <string>

namespace telemetry::testing {

inline const std::string kBom = "\xEF\xBB\xBF";
inline const std::string kHeader = "header line\n";
inline const std::string kClosing = "closing line\n";
inline constexpr uint64_t kMiB = 1048576;

// Seconds since the epoch, as log file names carry them.
int64_t Now();

// How often `part` occurs in `text`, occurrences not overlapping.
std::size_t CountOf(const std::string& text, const std::string& part);

}  // namespace telemetry::testing

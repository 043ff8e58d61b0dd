#pragma once
// Which of a folder's two log files a record goes to: the info file takes audit to info records,
// the debug file (open only at debug or trace level) takes every record.

#include <cstdint>
#include <string_view>

namespace telemetry {

enum class LoggerFileType : int32_t {
    Unknown = -1,
    Info = 0,
    Debug = 1,
};

// "info" or "debug"; empty for Unknown.
std::string_view LoggerFileTypeText(LoggerFileType type);

// The type named by the text of a file name; Unknown for any other text.
LoggerFileType ParseFileType(std::string_view text);

}  // namespace telemetry

/*
 * Maps the file types to the words used in file names and back; matching is exact, so "Info" or an
 * empty text reads as Unknown.
 */
#include "src/lib/tlmLogger/fileLib/LoggerFileType.h"

namespace telemetry {

std::string_view LoggerFileTypeText(LoggerFileType type) {
    switch (type) {
        case LoggerFileType::Info:
            return "info";
        case LoggerFileType::Debug:
            return "debug";
        case LoggerFileType::Unknown:
            break;
    }
    return {};
}

LoggerFileType ParseFileType(std::string_view text) {
    if (text == "info")
        return LoggerFileType::Info;
    if (text == "debug")
        return LoggerFileType::Debug;
    return LoggerFileType::Unknown;
}

}  // namespace telemetry

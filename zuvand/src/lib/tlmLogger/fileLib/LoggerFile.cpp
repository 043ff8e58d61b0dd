/*
 * Closes, empties and describes a log file's record; reset closes the stream through FileCloser,
 * which drops the result of fclose, and Describe leaves out the stream and nextNameTakenAt.
 */
#include "src/lib/tlmLogger/fileLib/LoggerFile.h"

namespace telemetry {

void FileCloser::operator()(FILE* file) const noexcept {
    if (file != nullptr)
        std::fclose(file);
}

void LoggerFile::reset() {
    name.clear();
    size = kUnknownSize;
    createTime = 0;
    file.reset();
    nextNameTakenAt.reset();
}

LoggerFile LoggerFile::Describe() const {
    LoggerFile copy;
    copy.name = name;
    copy.size = size;
    copy.createTime = createTime;
    copy.type = type;
    return copy;
}

}  // namespace telemetry

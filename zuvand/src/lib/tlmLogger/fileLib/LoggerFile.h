#pragma once
// One log file as the log-file layer knows it: a file found in the folder listing (bare name, no
// stream) or the file open in a slot (full path and its stream). The slot owns its stream.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>

#include "sarvik/base/PlatformString.h"
#include "src/lib/tlmLogger/fileLib/LoggerFileType.h"

namespace telemetry {

struct FileCloser {
    void operator()(FILE* file) const noexcept;
};
using LogFileHandle = std::unique_ptr<FILE, FileCloser>;

struct LoggerFile {
    static constexpr int64_t kUnknownSize = -1;

    sarvik::PlatformString name;
    int64_t size = kUnknownSize;
    int64_t createTime = 0;  // seconds since the epoch
    LoggerFileType type = LoggerFileType::Unknown;
    LogFileHandle file;
    // A second in which the name of a file made then was found to be this file's own. Names have
    // one-second resolution, so until the clock moves on the answer stays the same.
    std::optional<int64_t> nextNameTakenAt;

    // Forgets the file but keeps the type: the slot stays the slot of its type.
    void reset();
    // The listing facts of this file, without the stream.
    LoggerFile Describe() const;
};

}  // namespace telemetry

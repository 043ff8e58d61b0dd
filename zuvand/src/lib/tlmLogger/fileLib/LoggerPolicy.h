#pragma once
// What the log-file layer is told to do: the level, how many files to keep and for how long, how
// big a file may grow, whether to append to the newest file at start, and where the files go.
// A plain record; FileMgmt holds it within its bounds (see FileMgmt::ValidatePolicy).

#include <cstdint>

#include "sarvik/base/PlatformString.h"
#include "sarvik/log/Level.h"
#include "src/lib/tlmLogger/fileLib/LoggerFileType.h"

namespace telemetry {

struct LoggerPolicy {
    sarvik::log::Level level = sarvik::log::Level::Info;
    int32_t maxNumFiles = 0;
    uint64_t maxInfoFileSize = 0;
    uint64_t maxDebugFileSize = 0;
    uint64_t maxFileAge = 0;  // seconds; 0 means the cap of the mode
    bool useLatestFile = false;
    sarvik::PlatformString folderName;
    sarvik::PlatformString logName;

    // The size limit of a file of that type; 0 for Unknown.
    uint64_t GetMaxSizeFromType(LoggerFileType type) const;
};

}  // namespace telemetry

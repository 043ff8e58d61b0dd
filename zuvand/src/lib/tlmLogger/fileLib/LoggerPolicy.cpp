/*
 * Picks the size limit that belongs to a file type; the Unknown case falls out of the switch to
 * the final 0.
 */
#include "src/lib/tlmLogger/fileLib/LoggerPolicy.h"

namespace telemetry {

uint64_t LoggerPolicy::GetMaxSizeFromType(LoggerFileType type) const {
    switch (type) {
        case LoggerFileType::Info:
            return maxInfoFileSize;
        case LoggerFileType::Debug:
            return maxDebugFileSize;
        case LoggerFileType::Unknown:
            break;
    }
    return 0;
}

}  // namespace telemetry

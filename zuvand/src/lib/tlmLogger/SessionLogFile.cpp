/*
 * Turns a file name into a session log entry in two steps, a pattern match and then field parsing,
 * either of which can reject it with InvalidFormat.
 */
#include "src/lib/tlmLogger/SessionLogFile.h"

#include "src/lib/tlmLogger/fileLib/LogFileName.h"

namespace telemetry {

sarvik::expected<std::shared_ptr<SessionLogFile>, TlmStatus> ParseSessionLogFile(
    const sarvik::PlatformString& fullPath, const sarvik::PlatformString& fileName) {
    if (!LogFileNamePattern::AnySession().Matches(fileName)) {
        return sarvik::unexpected(TlmStatus::InvalidFormat);
    }
    auto fields = ParseLogFileName(fileName, /*withUserId=*/true);
    if (!fields)
        return sarvik::unexpected(TlmStatus::InvalidFormat);
    auto file = std::make_shared<SessionLogFile>();
    file->fileName = fileName;
    file->fullPath = fullPath;
    file->createTime = fields->createTime;
    // ownerUid is still 0 here; the folder listing fills it in from the descriptor.
    return file;
}

}  // namespace telemetry

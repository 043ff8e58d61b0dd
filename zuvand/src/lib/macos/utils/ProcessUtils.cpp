/*
 * Asks ProcessFacts anew on each call and folds its error codes into the one status callers see,
 * TlmStatus::Unexpected. Nothing is kept between calls, so two answers for one pid can concern
 * different processes if the system reused the pid in between.
 */
#include "src/lib/macos/utils/ProcessUtils.h"

#include "platform/process/ProcessFacts.h"
#include "src/lib/macos/utils/UtmpxUtils.h"

namespace telemetry::macos {

sarvik::expected<uint32_t, TlmStatus> ProcessUtils::GetProcessUid(uint32_t pid) const {
    std::error_code ec;
    const auto uid = platform::process::ProcessFacts::system().effectiveUserId(pid, ec);
    if (ec) {
        return sarvik::unexpected(TlmStatus::Unexpected);
    }
    return uid;
}

sarvik::expected<sarvik::PlatformString, TlmStatus> ProcessUtils::GetProcessImageName(uint32_t pid) const {
    std::error_code ec;
    auto path = platform::process::ProcessFacts::system().imagePath(pid, ec);
    // An empty path counts as a failure too, so a caller that gets a value never compares against
    // an empty name.
    if (ec || path.empty()) {
        return sarvik::unexpected(TlmStatus::Unexpected);
    }
    return sarvik::PlatformString(std::move(path));
}

sarvik::expected<ProcessUtils::TimePoint, TlmStatus> ProcessUtils::GetProcessStartTime(uint32_t pid) const {
    std::error_code ec;
    const auto start = platform::process::ProcessFacts::system().startTime(pid, ec);
    if (ec) {
        return sarvik::unexpected(TlmStatus::Unexpected);
    }
    return UtmpxUtils::ConvertToTimePoint(start);
}

}  // namespace telemetry::macos

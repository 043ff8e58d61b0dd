/*
 * Derives boot, shutdown and login times by scanning the login history from its newest record
 * backwards, so the first match is the latest one. Each query reads the history again and keeps no
 * result. A time query without a match returns a default TimePoint, the epoch.
 */
#include "src/lib/macos/utils/UtmpxUtils.h"

#include <set>

namespace telemetry::macos {

using platform::users::kBootTime;
using platform::users::kConsoleLine;
using platform::users::kDeadProcess;
using platform::users::kShutdownTime;
using platform::users::kUserProcess;

UtmpxUtils::UtmpxUtils(platform::users::LoginRecords history) : m_history(std::move(history)) {}

UtmpxUtils::TimePoint UtmpxUtils::ConvertToTimePoint(const timeval& tv) {
    // Seconds are widened before the multiplication so that it runs in 64 bits; {1, 999999} gives
    // 1000 + 999 = 1999.
    const auto milliseconds = static_cast<int64_t>(tv.tv_sec) * 1000 + static_cast<int64_t>(tv.tv_usec) / 1000;
    return TimePoint(std::chrono::milliseconds(milliseconds));
}

UtmpxUtils::TimePoint UtmpxUtils::FirstOfType(int type) const {
    for (const auto& record : m_history.readNewestFirst()) {
        if (record.type == type) {
            return ConvertToTimePoint(record.time);
        }
    }
    return {};
}

UtmpxUtils::TimePoint UtmpxUtils::GetBootTime() {
    return FirstOfType(kBootTime);
}

UtmpxUtils::TimePoint UtmpxUtils::GetShutdownTime() {
    return FirstOfType(kShutdownTime);
}

UtmpxUtils::TimePoint UtmpxUtils::GetLoginTime(const sarvik::PlatformString& user) {
    if (user == "root") {
        return GetBootTime();
    }
    for (const auto& record : m_history.readNewestFirst()) {
        if (record.type == kUserProcess && record.line == kConsoleLine && record.user == user) {
            return ConvertToTimePoint(record.time);
        }
    }
    return {};
}

std::vector<sarvik::PlatformString> UtmpxUtils::GetLoginUsers() {
    std::vector<sarvik::PlatformString> users{sarvik::PlatformString("root")};
    std::set<std::string> loggedOut;
    for (const auto& record : m_history.readNewestFirst()) {
        // Going backwards, the first boot record met is the current boot's; everything beyond it
        // belongs to earlier boots.
        if (record.type == kBootTime) {
            break;
        }
        if (record.line != kConsoleLine) {
            continue;
        }
        // Read newest first, a logout comes before the login it ended, so its user must be
        // remembered until that login is reached. A login newer than the logout has already been
        // listed by then.
        if (record.type == kDeadProcess) {
            loggedOut.insert(record.user);
        } else if (record.type == kUserProcess && !loggedOut.contains(record.user)) {
            users.emplace_back(record.user);
        }
    }
    return users;
}

}  // namespace telemetry::macos

#pragma once
// Boot, shutdown and login times from the login-record history, and the conversion of kernel
// time values to time points that ProcessUtils shares.
//
//   telemetry::macos::UtmpxUtils utmpx;
//   auto boot = utmpx.GetBootTime();            // the epoch when there is no boot record
//   auto users = utmpx.GetLoginUsers();         // "root", then the console users of this boot
//
// The operations are virtual so callers can substitute them. The history file is a constructor
// argument (the machine's own by default) so tests can write their own. Thread-safe.

#include <sys/time.h>

#include <chrono>
#include <vector>

#include "platform/users/LoginRecords.h"
#include "sarvik/base/PlatformString.h"

namespace telemetry::macos {

class UtmpxUtils {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    explicit UtmpxUtils(platform::users::LoginRecords history =
                            platform::users::LoginRecords(platform::users::LoginRecords::kHistoryFile));
    virtual ~UtmpxUtils() = default;

    // The latest boot record's time, or the epoch.
    virtual TimePoint GetBootTime();
    // The latest shutdown record's time, or the epoch.
    virtual TimePoint GetShutdownTime();
    // The user's latest console login, or the epoch; for "root" the boot time.
    virtual TimePoint GetLoginTime(const sarvik::PlatformString& user);
    // "root", then the console users of the current boot who have not logged out since, newest
    // login first.
    virtual std::vector<sarvik::PlatformString> GetLoginUsers();

    // Whole milliseconds of tv (the microseconds below the millisecond are dropped).
    static TimePoint ConvertToTimePoint(const timeval& tv);

private:
    TimePoint FirstOfType(int type) const;

    platform::users::LoginRecords m_history;
};

}  // namespace telemetry::macos

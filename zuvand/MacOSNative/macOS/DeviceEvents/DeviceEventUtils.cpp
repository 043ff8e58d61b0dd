/*
 * Answers boot and shutdown times through one shared scan of the login accounting log, in which
 * the two getters differ only by record type.
 */
#include "MacOSNative/macOS/DeviceEvents/DeviceEventUtils.h"

#include <utility>

#include "platform/users/LoginAccountingLog.h"
#include "platform/users/LoginRecords.h"

namespace macosnative {

DeviceEventUtils::DeviceEventUtils(std::filesystem::path log) : m_log(std::move(log)) {}

bool DeviceEventUtils::getBootTime(std::uint64_t* out) const {
    return newestTimeOf(platform::users::kBootTime, out);
}

bool DeviceEventUtils::getShutdownTime(std::uint64_t* out) const {
    return newestTimeOf(platform::users::kShutdownTime, out);
}

// Seconds and microseconds become whole milliseconds: 1700000000 s and 250999 us give
// 1700000000250.
bool DeviceEventUtils::newestTimeOf(int type, std::uint64_t* out) const {
    if (out == nullptr) {
        return false;
    }
    *out = 0;
    auto reader = platform::users::LoginAccountingLog(m_log).newestFirst();
    while (auto record = reader.next()) {
        if (record->type != type) {
            continue;
        }
        // A time before 1970 never occurs in the log; it reads as "not found" rather than wrapping.
        if (record->time.tv_sec > 0 || (record->time.tv_sec == 0 && record->time.tv_usec > 0)) {
            *out = static_cast<std::uint64_t>(record->time.tv_sec) * 1000 +
                   static_cast<std::uint64_t>(record->time.tv_usec) / 1000;
        }
        // Stops at the newest match even if its time was unusable, so an older record never stands
        // in for it.
        break;
    }
    return *out != 0;
}

}  // namespace macosnative

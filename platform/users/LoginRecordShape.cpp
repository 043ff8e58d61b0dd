// Linux marks a shutdown as a run-level record of the user "shutdown"; the system the readers
// serve has a type of its own for it.
#include "platform/users/LoginRecordShape.h"

#include <algorithm>
#include <string_view>

namespace platform::users {
namespace {

bool allDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int systemType(const utmpx& entry) {
    if (entry.ut_type == RUN_LVL && utmpxFieldText(entry.ut_user) == "shutdown") {
        return kShutdownTime;
    }
    return entry.ut_type;
}

}  // namespace

LoginRecord shapeLoginRecord(const utmpx& entry) {
    LoginRecord record;
    record.type = systemType(entry);
    record.user = utmpxFieldText(entry.ut_user);
    record.line = utmpxFieldText(entry.ut_line);
    record.terminal = record.line;
    record.id = utmpxFieldText(entry.ut_id);
    record.pid = entry.ut_pid;
    record.time.tv_sec = entry.ut_tv.tv_sec;
    record.time.tv_usec = entry.ut_tv.tv_usec;
    return record;
}

bool isConsoleLine(const std::string& line) {
    const std::string_view text = line;
    return text == kConsoleLine || (text.starts_with("tty") && allDigits(text.substr(3))) ||
           (text.starts_with(':') && allDigits(text.substr(1)));
}

}  // namespace platform::users

// Reads utmpx-format files record by record (no global utmp state, so several threads and
// several files may be read at once) and translates Linux's conventions: shutdown is a run-level
// record of the user "shutdown", and logouts carry no user name.
#include "platform/users/LoginRecords.h"

#include <signal.h>
#include <utmpx.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <string_view>

namespace platform::users {
namespace {

template <std::size_t N>
std::string FieldText(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

bool IsConsoleLine(std::string_view line) {
    const auto allDigits = [](std::string_view text) {
        return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    return line == kConsoleLine || (line.starts_with("tty") && allDigits(line.substr(3))) ||
           (line.starts_with(':') && allDigits(line.substr(1)));
}

int SystemType(const utmpx& entry) {
    if (entry.ut_type == RUN_LVL && FieldText(entry.ut_user) == "shutdown") {
        return kShutdownTime;
    }
    return entry.ut_type;
}

bool IsAlive(int32_t pid) {
    return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

}  // namespace

LoginRecords::LoginRecords(std::filesystem::path file) : m_file(std::move(file)) {}

std::vector<LoginRecord> LoginRecords::ReadNewestFirst() const {
    std::vector<LoginRecord> records;
    std::ifstream in(m_file, std::ios::binary);
    std::map<std::string, std::string> userOnLine;
    utmpx entry{};
    while (in.read(reinterpret_cast<char*>(&entry), sizeof entry)) {
        LoginRecord record;
        record.type = SystemType(entry);
        record.user = FieldText(entry.ut_user);
        const auto line = FieldText(entry.ut_line);
        record.line = IsConsoleLine(line) ? kConsoleLine : line;
        record.pid = entry.ut_pid;
        record.time.tv_sec = entry.ut_tv.tv_sec;
        record.time.tv_usec = entry.ut_tv.tv_usec;
        if (record.type == kUserProcess) {
            userOnLine[line] = record.user;
        } else if (record.type == kDeadProcess && record.user.empty()) {
            record.user = userOnLine[line];
            userOnLine.erase(line);
        }
        records.push_back(std::move(record));
    }
    std::reverse(records.begin(), records.end());
    return records;
}

std::optional<std::string> LoginRecords::ConsoleUser() const {
    for (const auto& record : ReadNewestFirst()) {
        if (record.type == kUserProcess && record.line == kConsoleLine && !record.user.empty() && IsAlive(record.pid)) {
            return record.user;
        }
    }
    return std::nullopt;
}

}  // namespace platform::users

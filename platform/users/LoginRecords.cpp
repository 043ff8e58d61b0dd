// Reads utmpx-format files record by record (no global utmp state, so several threads and
// several files may be read at once) and translates Linux's conventions: shutdown is a run-level
// record of the user "shutdown", and logouts carry no user name.
#include "platform/users/LoginRecords.h"

#include "platform/users/LoginRecordShape.h"

#include <signal.h>
#include <utmpx.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <map>

namespace platform::users {
namespace {

bool isAlive(int32_t pid) {
    return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

}  // namespace

LoginRecords::LoginRecords(std::filesystem::path file) : m_file(std::move(file)) {}

std::vector<LoginRecord> LoginRecords::readNewestFirst() const {
    std::vector<LoginRecord> records;
    std::ifstream in(m_file, std::ios::binary);
    std::map<std::string, std::string> userOnLine;
    utmpx entry{};
    while (in.read(reinterpret_cast<char*>(&entry), sizeof entry)) {
        LoginRecord record = shapeLoginRecord(entry);
        const auto line = record.line;
        if (isConsoleLine(line)) {
            record.line = kConsoleLine;
        }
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

std::optional<std::string> LoginRecords::consoleUser() const {
    for (const auto& record : readNewestFirst()) {
        if (record.type == kUserProcess && record.line == kConsoleLine && !record.user.empty() && isAlive(record.pid)) {
            return record.user;
        }
    }
    return std::nullopt;
}

}  // namespace platform::users

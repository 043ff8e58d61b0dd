#pragma once
// The machine's login records (the wtmp history, or the utmp table of current logins), newest
// first, in the shape the system's login-record readers expect:
//   - record types by the system's numbers: 2 boot, 7 user process (login), 8 dead process
//     (logout), 11 shutdown; other types keep their number;
//   - every local console line ("console", "ttyN", ":N") reads "console";
//   - a logout names the user who logged in on that line (the file leaves it empty).
//
//   platform::users::LoginRecords wtmp("/var/log/wtmp");
//   for (const auto& record : wtmp.readNewestFirst()) { if (record.type == kBootTime) ... }
//
// The path is a constructor argument so tests can write their own files (utmpx format). Each
// call reads the file anew; a missing or unreadable file has no records. Thread-safe.

#include <sys/time.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform::users {

inline constexpr int kBootTime = 2;
inline constexpr int kUserProcess = 7;
inline constexpr int kDeadProcess = 8;
inline constexpr int kShutdownTime = 11;

inline constexpr const char* kConsoleLine = "console";

struct LoginRecord {
    int type = 0;
    std::string user;
    std::string line;
    // The line as the file has it ("tty1", ":0"; `line` reads "console" for both) and the
    // record's id: together they name the session a logout ends.
    std::string terminal;
    std::string id;
    int32_t pid = 0;
    timeval time{};
};

class LoginRecords {
public:
    static constexpr const char* kHistoryFile = "/var/log/wtmp";
    static constexpr const char* kCurrentFile = "/run/utmp";

    explicit LoginRecords(std::filesystem::path file);

    std::vector<LoginRecord> readNewestFirst() const;

    // The user of the newest console login of a utmp table whose process is still alive.
    std::optional<std::string> consoleUser() const;

private:
    std::filesystem::path m_file;
};

}  // namespace platform::users

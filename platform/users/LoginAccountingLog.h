#pragma once
// The login accounting log (wtmp) read from its newest record backwards, one record at a time,
// as the system's readers of that log walk it: they usually stop at the first record of a type
// (the last boot), so the file is read from its end in blocks and never whole.
//
//   platform::users::LoginAccountingLog log("/var/log/wtmp");
//   auto reader = log.newestFirst();                  // opens its own handle
//   while (auto record = reader.next()) { if (record->type == kBootTime) break; }
//
// Records are in the shape of LoginRecords.h (the system's type numbers, local console lines
// read "console", `terminal` and `id` as the file has them); a logout keeps the file's empty
// user, so a reader pairs it with the newest older login of its terminal and id. A trailing partial record (a write in
// progress) is skipped. Each reader owns its file handle, so any number of readers, on any
// threads, walk the same file at once; one reader belongs to one thread at a time.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/users/LoginRecords.h"

namespace platform::users {

class LoginAccountingLog {
public:
    static constexpr const char* kDefaultFile = "/var/log/wtmp";
    // The size of one record in the file.
    static constexpr std::size_t kRecordSize = 384;

    class Reader {
    public:
        Reader(Reader&& other) noexcept;
        Reader& operator=(Reader&& other) noexcept;
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;
        ~Reader();

        // The next older record; absent at the start of the file or on a read error.
        std::optional<LoginRecord> next();

    private:
        friend class LoginAccountingLog;
        explicit Reader(int fd);
        bool fillBlock();

        int m_fd = -1;
        // Byte offset of the oldest record not yet in the block.
        std::uint64_t m_unread = 0;
        std::vector<char> m_block;
        std::size_t m_inBlock = 0;
    };

    explicit LoginAccountingLog(std::filesystem::path file = kDefaultFile);

    // A reader positioned after the newest record; one that yields nothing when the file cannot
    // be opened.
    Reader newestFirst() const;

private:
    std::filesystem::path m_file;
};

}  // namespace platform::users

// Login accounting logs from any bytes: every whole record reads, newest first, and nothing
// more; a partial record at the end is never read.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/users/LoginAccountingLog.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using platform::users::LoginAccountingLog;
    const auto file = std::filesystem::temp_directory_path() / ("login-accounting-fuzz-" + std::to_string(getpid()));
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    std::size_t records = 0;
    auto reader = LoginAccountingLog(file).newestFirst();
    while (auto record = reader.next()) {
        if (record->user.size() > 32 || record->line.size() > 32) {
            std::fprintf(stderr, "login accounting: a field ran past its record\n");
            std::abort();
        }
        ++records;
    }
    std::filesystem::remove(file);
    if (records != size / LoginAccountingLog::kRecordSize) {
        std::fprintf(stderr, "login accounting: %zu records of %zu bytes\n", records, size);
        std::abort();
    }
    return 0;
}

/*
 * Reads the id range from the login.defs file, then walks the password file and keeps the entries
 * whose uid lies in it. The range is read first, at each call, and no state is kept between calls
 * but the two paths. A missing login.defs leaves the default range.
 */
#include "platform/users/AccountDatabase.h"

#include <pwd.h>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string_view>

namespace platform::users {
namespace {

struct UidRange {
    uint32_t min = 1000;
    uint32_t max = 60000;
};

// Takes the text only when all of it is a number that fits: "1000" gives 1000, while "1000x", "-1"
// and "4294967296" give nothing.
std::optional<uint32_t> parseUid(std::string_view text) {
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

UidRange readUidRange(const std::filesystem::path& loginDefs) {
    UidRange range;
    std::ifstream in(loginDefs);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string key;
        std::string value;
        // Lines with fewer than two words are passed over too. When a key is repeated, the last
        // valid value wins.
        if (!(fields >> key >> value) || key.starts_with('#')) {
            continue;
        }
        if (const auto uid = parseUid(value); uid && key == "UID_MIN") {
            range.min = *uid;
        } else if (uid && key == "UID_MAX") {
            range.max = *uid;
        }
    }
    return range;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

AccountDatabase::AccountDatabase(std::filesystem::path passwdFile, std::filesystem::path loginDefsFile)
    : m_passwdFile(std::move(passwdFile)), m_loginDefsFile(std::move(loginDefsFile)) {}

std::vector<Account> AccountDatabase::localUserAccounts() const {
    std::vector<Account> accounts;
    const UidRange range = readUidRange(m_loginDefsFile);
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(m_passwdFile.c_str(), "re"));
    if (!file) {
        return accounts;
    }
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    // The entry's strings point into buffer, which the next turn overwrites, so they are copied
    // into the Account before that.
    while (fgetpwent_r(file.get(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
        // Both bounds belong to the range: by default 1000 and 60000 are kept, 999 and 65534 are
        // not.
        if (entry.pw_uid < range.min || entry.pw_uid > range.max) {
            continue;
        }
        std::string_view comment = entry.pw_gecos != nullptr ? entry.pw_gecos : "";
        // Without a comma, find gives npos and substr keeps the whole text.
        comment = comment.substr(0, comment.find(','));
        accounts.push_back({entry.pw_name, comment.empty() ? entry.pw_name : std::string(comment), entry.pw_uid});
    }
    return accounts;
}

}  // namespace platform::users

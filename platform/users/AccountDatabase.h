#pragma once
// The local user accounts of the machine: the people's accounts of the password file, which are
// those whose user id lies in the range login.defs gives to ordinary users (UID_MIN..UID_MAX,
// 1000..60000 when it says nothing).
//
//   platform::users::AccountDatabase accounts;
//   for (const auto& account : accounts.localUserAccounts()) use(account.fullName);
//
// Both file paths are constructor arguments so tests can prepare their own. Each call reads the
// files anew. Thread-safe.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace platform::users {

struct Account {
    std::string name;
    // The first field of the comment (GECOS) field, or the account name when that is empty.
    std::string fullName;
    uint32_t uid = 0;
};

class AccountDatabase {
public:
    explicit AccountDatabase(std::filesystem::path passwdFile = "/etc/passwd",
                             std::filesystem::path loginDefsFile = "/etc/login.defs");

    // In the password file's order; empty when it cannot be read.
    std::vector<Account> localUserAccounts() const;

private:
    std::filesystem::path m_passwdFile;
    std::filesystem::path m_loginDefsFile;
};

}  // namespace platform::users

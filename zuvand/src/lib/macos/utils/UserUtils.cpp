#include "src/lib/macos/utils/UserUtils.h"

#include <pwd.h>
#include <unistd.h>

namespace telemetry::macos {

UserUtils::UserUtils(platform::users::AccountDatabase accounts, platform::users::LoginRecords currentLogins)
    : m_accounts(std::move(accounts)), m_currentLogins(std::move(currentLogins)) {}

std::vector<sarvik::PlatformString> UserUtils::ListConsoleUsers() {
    std::vector<sarvik::PlatformString> names;
    for (auto& account : m_accounts.LocalUserAccounts()) {
        names.emplace_back(std::move(account.fullName));
    }
    return names;
}

sarvik::PlatformString UserUtils::GetUserName(uint32_t uid) {
    const long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size < 1) {
        return {};
    }
    std::string buffer(static_cast<std::size_t>(size), '\0');
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return {};
    }
    return sarvik::PlatformString(entry.pw_name);
}

sarvik::PlatformString UserUtils::ConsoleUserName() {
    const auto user = m_currentLogins.ConsoleUser();
    if (!user || *user == "loginwindow") {
        return {};
    }
    return sarvik::PlatformString(*user);
}

sarvik::expected<uint32_t, TlmStatus> UserUtils::GetUserID(const sarvik::PlatformString& name) {
    const passwd* entry = getpwnam(name.c_str());
    if (entry == nullptr) {
        return sarvik::unexpected(TlmStatus::Unexpected);
    }
    return static_cast<uint32_t>(entry->pw_uid);
}

}  // namespace telemetry::macos

/*
 * Answers user queries from two kinds of source. Listing accounts and finding the console user
 * read the objects given to the constructor, while lookups by id or name go straight to
 * platform::users, so prepared files do not change their answers.
 */
#include "src/lib/macos/utils/UserUtils.h"

#include "platform/users/UserLookup.h"

namespace telemetry::macos {

UserUtils::UserUtils(platform::users::AccountDatabase accounts, platform::users::LoginRecords currentLogins)
    : m_accounts(std::move(accounts)), m_currentLogins(std::move(currentLogins)) {}

std::vector<sarvik::PlatformString> UserUtils::ListConsoleUsers() {
    std::vector<sarvik::PlatformString> names;
    for (auto& account : m_accounts.localUserAccounts()) {
        names.emplace_back(std::move(account.fullName));
    }
    return names;
}

sarvik::PlatformString UserUtils::GetUserName(uint32_t uid) {
    const auto user = platform::users::userById(static_cast<uid_t>(uid));
    return user ? sarvik::PlatformString(user->name) : sarvik::PlatformString();
}

sarvik::PlatformString UserUtils::ConsoleUserName() {
    const auto user = m_currentLogins.consoleUser();
    // The name loginwindow in the console record means that nobody has logged in yet, so it gives
    // the same empty answer as no record.
    if (!user || *user == "loginwindow") {
        return {};
    }
    return sarvik::PlatformString(*user);
}

sarvik::expected<uint32_t, TlmStatus> UserUtils::GetUserID(const sarvik::PlatformString& name) {
    const auto user = platform::users::userByName(name.c_str());
    // Absence has to be an error here, since no number is free to mark it: 0, for one, is root's
    // id.
    if (!user) {
        return sarvik::unexpected(TlmStatus::Unexpected);
    }
    return static_cast<uint32_t>(user->uid);
}

}  // namespace telemetry::macos

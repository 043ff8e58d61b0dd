#pragma once
// User queries of the telemetry code: the machine's local user accounts, account names and ids,
// and the user logged in at the console.
//
//   telemetry::macos::UserUtils users;
//   const auto count = users.ListConsoleUsers().size();
//   const auto name = users.GetUserName(501);
//
// The operations are virtual so callers can substitute them. The account and login files are
// constructor arguments (the machine's own by default) so tests can prepare their own; the
// object keeps nothing else. Thread-safe.

#include <cstdint>
#include <vector>

#include "platform/users/AccountDatabase.h"
#include "platform/users/LoginRecords.h"
#include "sarvik/base/Expected.h"
#include "sarvik/base/PlatformString.h"
#include "src/lib/utils/TlmStatus.h"

namespace telemetry::macos {

class UserUtils {
public:
    explicit UserUtils(platform::users::AccountDatabase accounts = platform::users::AccountDatabase(),
                       platform::users::LoginRecords currentLogins =
                           platform::users::LoginRecords(platform::users::LoginRecords::kCurrentFile));
    virtual ~UserUtils() = default;

    // The full names of the local user accounts.
    virtual std::vector<sarvik::PlatformString> ListConsoleUsers();
    // The account name of uid, or empty.
    virtual sarvik::PlatformString GetUserName(uint32_t uid);
    // The user logged in at the console, or empty (also at the login window).
    virtual sarvik::PlatformString ConsoleUserName();
    // The user id of the account name; Unexpected when there is no such account.
    virtual sarvik::expected<uint32_t, TlmStatus> GetUserID(const sarvik::PlatformString& name);

private:
    platform::users::AccountDatabase m_accounts;
    platform::users::LoginRecords m_currentLogins;
};

}  // namespace telemetry::macos

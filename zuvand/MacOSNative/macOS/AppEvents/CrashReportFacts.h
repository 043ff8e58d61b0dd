#pragma once
// What crash reports name that stays put over one look of the crash source at its folders: the
// account name of a user id, the publisher of an application, the signing time of a code file.
// Ten thousand reports of one application name one account, one bundle and two files, so each
// is looked up once per look; the lines a look-up logs are logged that once.
//
//   CrashReportFacts facts;                       // one look
//   info.user = facts.accountName(uid).value_or("");
//   info.appTimeStamp = facts.signingTime(info.appPath);
//
// Made afresh for every look, so a changed bundle or account is seen at the next. One thread.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

namespace macosnative {

class CrashReportFacts {
public:
    // The account name of the user id, absent without an entry.
    const std::optional<std::string>& accountName(std::uint32_t uid);
    // The "NSHumanReadableCopyright" of the application bundle around `appPath`, absent without.
    const std::optional<std::string>& publisher(const std::string& appPath);
    // CodeSigningTime::of the path.
    std::uint64_t signingTime(const std::string& path);

private:
    std::unordered_map<std::uint32_t, std::optional<std::string>> m_accountNames;
    std::unordered_map<std::string, std::optional<std::string>> m_publishers;
    std::unordered_map<std::string, std::uint64_t> m_signingTimes;
};

}  // namespace macosnative

#include "MacOSNative/macOS/AppEvents/CrashReportFacts.h"

#include "MacOSNative/macOS/AppEvents/CodeSigningTime.h"
#include "MacOSNative/macOS/Common/CommonUtils.h"
#include "MacOSNative/macOS/Common/PasswordDatabase.h"

namespace macosnative {

const std::optional<std::string>& CrashReportFacts::accountName(std::uint32_t uid) {
    if (const auto found = m_accountNames.find(uid); found != m_accountNames.end()) {
        return found->second;
    }
    const auto entry = PasswordDatabase::byUid(uid);
    // An id without an account is stored as an empty optional, which the search above tells apart
    // from an id not asked before.
    return m_accountNames.emplace(uid, entry ? std::optional<std::string>(entry->name) : std::nullopt).first->second;
}

const std::optional<std::string>& CrashReportFacts::publisher(const std::string& appPath) {
    if (const auto found = m_publishers.find(appPath); found != m_publishers.end()) {
        return found->second;
    }
    const auto attributes = CommonUtils::getAppAttributes({"NSHumanReadableCopyright"}, appPath);
    const auto copyright = attributes.find("NSHumanReadableCopyright");
    return m_publishers
        .emplace(appPath, copyright != attributes.end() ? std::optional<std::string>(copyright->second) : std::nullopt)
        .first->second;
}

std::uint64_t CrashReportFacts::signingTime(const std::string& path) {
    if (const auto found = m_signingTimes.find(path); found != m_signingTimes.end()) {
        return found->second;
    }
    // A 0 is remembered like a real time, so the file is not opened again.
    return m_signingTimes.emplace(path, CodeSigningTime::of(path)).first->second;
}

}  // namespace macosnative

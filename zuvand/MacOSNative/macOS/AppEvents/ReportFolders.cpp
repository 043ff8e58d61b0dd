/*
 * Builds the list of report folders afresh on each call: a copy of the system folders, then each
 * home from the password file joined with every user subfolder.
 */
#include "MacOSNative/macOS/AppEvents/ReportFolders.h"

#include "MacOSNative/macOS/Common/CommonUtils.h"

namespace macosnative {

ReportFolders::ReportFolders(std::vector<std::string> systemDirs, std::vector<std::string> userSubfolders,
                             std::filesystem::path passwordFile)
    : m_systemDirs(std::move(systemDirs)),
      m_userSubfolders(std::move(userSubfolders)),
      m_passwordFile(std::move(passwordFile)) {}

std::vector<std::string> ReportFolders::getCrashReportDirs() const {
    std::vector<std::string> dirs = m_systemDirs;
    for (const auto& account : CommonUtils::listUserHomes(m_passwordFile)) {
        std::string base = account.home;
        // Joining is plain text, so subfolders bring their own leading slash: "/Users/a/" and
        // "/Library" give "/Users/a/Library".
        while (!base.empty() && base.back() == '/') {
            base.pop_back();
        }
        for (const auto& subfolder : m_userSubfolders) {
            dirs.push_back(base + subfolder);
        }
    }
    return dirs;
}

}  // namespace macosnative

#pragma once
// The diagnostic-report folders an application report source looks in, computed anew at every
// look: the system's folders, then for each local user (in the password file's order) with a
// home directory, each of the per-user folders inside that home.
//
//   ReportFolders folders({"/Library/Logs/DiagnosticReports"}, {"/Library/Logs/DiagnosticReports"});
//   for (const auto& folder : folders.getCrashReportDirs()) ...
//
// A value; any thread.

#include <filesystem>
#include <string>
#include <vector>

namespace macosnative {

class ReportFolders {
public:
    ReportFolders(std::vector<std::string> systemDirs, std::vector<std::string> userSubfolders,
                  std::filesystem::path passwordFile = "/etc/passwd");

    std::vector<std::string> getCrashReportDirs() const;

private:
    std::vector<std::string> m_systemDirs;
    std::vector<std::string> m_userSubfolders;
    std::filesystem::path m_passwordFile;
};

}  // namespace macosnative

#include "MacOSNative/macOS/AppEvents/ReportFolders.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/FileOpens.h"
#include "testing/TempFolder.h"

namespace macosnative {
namespace {

// Asked user by user, each look read the password file once per account and once more: 3,000
// accounts read it 3,001 times, 6,000 cost 19 s of processor time a look.
TEST(ReportFolders, ALookReadsThePasswordFileOnceWhateverTheAccounts) {
    zv::testing::TempFolder folder;
    std::string accounts = "root:x:0:0:root:/root:/bin/sh\nnohome:x:1000:1000:::/bin/sh\n";
    std::vector<std::string> expected{"/Library/Logs/DiagnosticReports"};
    for (int user = 0; user < 3000; ++user) {
        const std::string home = "/home/user" + std::to_string(user);
        accounts +=
            "user" + std::to_string(user) + ":x:" + std::to_string(2000 + user) + ":100::" + home + "/:/bin/sh\n";
        expected.push_back(home + "/Library/Logs/DiagnosticReports");
        expected.push_back(home + "/Library/Logs/DiagnosticReports/Retired");
    }
    const auto passwd = folder.Write("etc/passwd", accounts);
    const ReportFolders folders({"/Library/Logs/DiagnosticReports"},
                                {"/Library/Logs/DiagnosticReports", "/Library/Logs/DiagnosticReports/Retired"}, passwd);
    zv::testing::FileOpens opens({folder / "etc"});
    EXPECT_EQ(folders.getCrashReportDirs(), expected);
    EXPECT_EQ(opens.take()[passwd], 1);
}

}  // namespace
}  // namespace macosnative

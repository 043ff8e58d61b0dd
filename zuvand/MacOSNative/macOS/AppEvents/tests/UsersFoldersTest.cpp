// The walks of users' folders against another user for real, as root in a mount namespace of the
// test's own: uid 65534 owns the home and makes its folders and links through setpriv, links lead
// to folders only root may read, and a FUSE mount of the test's own in the user's folders never
// answers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "MacOSNative/macOS/AppEvents/AppCrashEvents.h"
#include "MacOSNative/macOS/AppEvents/AppGenerator.h"
#include "MacOSNative/macOS/AppEvents/AppHangEvents.h"
#include "MacOSNative/macOS/Common/CommonUtils.h"
#include "MacOSNative/macOS/Common/testing/LogCapture.h"
#include "MacOSNative/macOS/ServiceEvents/ServiceInfoCache.h"
#include "platform/mounts/testing/TestFuseMount.h"
#include "testing/OtherUser.h"
#include "testing/TempFolder.h"

namespace macosnative {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::mounts::testing::returnsWithin;
using platform::mounts::testing::TestFuseMount;
using zv::testing::kOtherUser;

// Endings of the "Skipped <folder>" warnings. The mount line is expected for a mount met inside a
// folder that is being walked, the waiting line where the folder to walk is itself the mount that
// may not answer.
constexpr const char* kLinkLine = ": a symbolic link.";
constexpr const char* kWaitingLine = ": a file system that may not answer (FUSE, network or automount).";
constexpr const char* kMountLine = ": another file system is mounted there.";

// Serves both as an application's Info.plist, through CFBundleVersion, and as a launchd job,
// through Label and Program: "system" gives the job job.system with the program /opt/system.
std::string Plist(const std::string& version) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleVersion</key><string>" +
           version + "</string><key>Label</key><string>job." + version + "</string><key>Program</key><string>/opt/" +
           version + "</string></dict></plist>\n";
}

std::string CrashReport(const std::string& appPath) {
    return "Path: " + appPath + "\nIdentifier: id\nVersion: 1\nUser ID: 0\n";
}

class UsersFolders : public ::testing::Test {
protected:
    void SetUp() override {
        // The other user needs search permission here to reach the home below; 0755 gives it that
        // without the right to write. A failed ASSERT in SetUp also keeps the test body from
        // running.
        ASSERT_EQ(::chmod(m_root.path().c_str(), 0755), 0);
        fs::create_directory(m_home);
        ASSERT_EQ(::chown(m_home.c_str(), kOtherUser, kOtherUser), 0);
        // A person's account (the sources skip uid 65534 by its number) whose home uid 65534 owns.
        m_root.Write("passwd", "root:x:0:0::/root:/bin/sh\npat:x:1000:1000::" + m_home.string() + ":/bin/sh\n");
        // What only root may read, for the user's links to lead to.
        fs::create_directories(m_secret);
        // The test process is root and can read this folder in spite of the mode, so a walk that
        // followed a user's link with root's rights would show the secret entries in its results.
        ASSERT_EQ(::chmod(m_secret.c_str(), 0700), 0);
    }

    // Runs as the user in the home.
    void User(const std::string& script) {
        // The "&&" keeps the script from running elsewhere if the cd fails. ASSERT returns only
        // from this helper, so after a failure the calling test goes on.
        ASSERT_EQ(zv::testing::RunAsOtherUser("cd " + m_home.string() + " && " + script), 0);
    }
    void UserWrites(const std::string& relative, const std::string& text) {
        const fs::path file = m_home / relative;
        // The text stands between single quotes and must not contain one itself; the plists here
        // use double quotes. With '%s' printf writes percent signs and backslashes as they are.
        User("mkdir -p '" + file.parent_path().string() + "' && printf '%s' '" + text + "' > '" + file.string() + "'");
    }

    // This and the two sources below take their system folder, cache and password file from
    // m_root. The homes walked are therefore those of the accounts SetUp wrote, not of the
    // machine's own.
    AppGenerator Inventory() const {
        return AppGenerator((m_root / "cache").string(), {(m_root / "Applications").string()}, m_root / "passwd");
    }
    std::shared_ptr<AppCrashEvents> CrashSource() const {
        return std::make_shared<AppCrashEvents>((m_root / "cache").string(), std::make_shared<CrashReportParser>(), 60,
                                                std::vector<std::string>{(m_root / "Reports").string()},
                                                m_root / "passwd");
    }
    std::shared_ptr<AppHangEvents> HangSource() const {
        return std::make_shared<AppHangEvents>((m_root / "cache").string(), std::make_shared<AppHangReportParser>(), 60,
                                               std::vector<std::string>{(m_root / "Reports").string()},
                                               m_root / "passwd");
    }
    static std::vector<std::string> Paths(const AppInfoList& apps) {
        std::vector<std::string> paths;
        for (const auto& app : apps) {
            paths.push_back(app->properties.at("app_path"));
        }
        return paths;
    }
    static std::vector<std::string> AppPaths(const std::vector<CrashInfo>& infos) {
        std::vector<std::string> paths;
        for (const auto& info : infos) {
            paths.push_back(info.appPath);
        }
        return paths;
    }

    testing::LogCapture log;
    zv::testing::TempFolder m_root{"/var/tmp"};
    // This and m_secret are built from m_root, so they must be declared after it.
    const fs::path m_home = m_root / "home";
    const fs::path m_secret = m_root / "secret";
};

TEST_F(UsersFolders, ALinkedApplicationsFolderIsNotWalked) {
    m_root.Write("Applications/System.app/Contents/Info.plist", Plist("1"));
    // Written by root into the folder the link will lead to. If the link were followed, Secret.app
    // would be a second path in the result.
    m_root.Write("secret/Secret.app/Contents/Info.plist", Plist("2"));
    User("ln -s " + m_secret.string() + " Applications");
    auto inventory = Inventory();
    EXPECT_EQ(Paths(inventory.genApps()), std::vector<std::string>{(m_root / "Applications/System.app").string()});
    EXPECT_TRUE(log.has(Logger::warning, "Skipped " + (m_home / "Applications").string() + kLinkLine));
}

// A link at the report folder itself or above it.
class LinkedReportFolder : public UsersFolders, public ::testing::WithParamInterface<const char*> {};

TEST_P(LinkedReportFolder, IsNotWalkedAndTheSystemsReportsStillAre) {
    m_root.Write("Reports/system.crash", CrashReport("/opt/System"));
    const std::string link = GetParam();
    const fs::path reports = m_home / "Library/Logs/DiagnosticReports";
    // Puts the secret report where the link would make it appear. For "Library" the rest of the
    // path is "Logs/DiagnosticReports", so it goes to secret/Logs/DiagnosticReports; for the full
    // path the rest is "." and it goes into secret itself.
    const fs::path target = m_secret / fs::path(reports).lexically_relative(m_home / link);
    m_root.Write(target / "secret.crash", CrashReport("/opt/Secret"));
    User("mkdir -p '" + (m_home / link).parent_path().string() + "' && ln -s '" + (m_secret).string() + "' '" +
         (m_home / link).string() + "'");
    auto crashes = CrashSource();
    EXPECT_EQ(AppPaths(crashes->collectNewCrashInfos()), std::vector<std::string>{"/opt/System"});
    // The warning names the report folder even when the link is Library, two levels above it.
    EXPECT_TRUE(log.has(Logger::warning, "Skipped " + reports.string() + kLinkLine))
        << ::testing::PrintToString(log.texts());
}

// The names go by index, so they depend on the order of the two values.
INSTANTIATE_TEST_SUITE_P(AtOrAbove, LinkedReportFolder, ::testing::Values("Library", "Library/Logs/DiagnosticReports"),
                         [](const auto& info) { return std::string(info.index == 0 ? "Parent" : "Folder"); });

TEST_F(UsersFolders, AHardLinkToRootsReportReadsAsPermissionDenied) {
    m_root.Write("secret.crash", CrashReport("/opt/Secret"));
    ASSERT_EQ(::chmod((m_root / "secret.crash").c_str(), 0600), 0);
    UserWrites("Library/Logs/DiagnosticReports/own.crash", CrashReport("/opt/Own"));
    // A hard link is a second name for the same file, so root's ownership and mode 0600 come with
    // it and there is no symbolic link to notice. It needs the user's folder, which writing
    // own.crash made, and both names on one file system.
    fs::create_hard_link(m_root / "secret.crash", m_home / "Library/Logs/DiagnosticReports/linked.crash");
    auto crashes = CrashSource();
    EXPECT_EQ(AppPaths(crashes->collectNewCrashInfos()), std::vector<std::string>{"/opt/Own"});
}

TEST_F(UsersFolders, ADeadMountInApplicationsIsSkippedAndTheInventoryCached) {
    m_root.Write("Applications/System.app/Contents/Info.plist", Plist("1"));
    UserWrites("Applications/Mine.app/Contents/Info.plist", Plist("2"));
    // The mount points must exist before the mounts. One is a plain folder and the other is named
    // like a bundle, so both kinds of entry are covered.
    User("mkdir -p Applications/dead Applications/dead.app");
    std::string reason;
    const auto dead = TestFuseMount::mount(m_home / "Applications/dead", std::nullopt, &reason);
    ASSERT_TRUE(dead) << reason;
    const auto deadApp = TestFuseMount::mount(m_home / "Applications/dead.app", std::nullopt, &reason);
    ASSERT_TRUE(deadApp) << reason;
    auto inventory = Inventory();
    std::vector<std::string> found;
    // A walk that waited on either mount would get no answer, so the call is given a time limit
    // instead of being left to hang the test.
    EXPECT_TRUE(returnsWithin(10s, *dead, [&] { found = Paths(inventory.genApps()); }));
    EXPECT_EQ(found, (std::vector<std::string>{(m_root / "Applications/System.app").string(),
                                               (m_home / "Applications/Mine.app").string()}));
    // Skipping the mounts does not count as a failed walk: the inventory is still cached.
    EXPECT_TRUE(fs::exists(m_root / "cache/apps.plist"));
    EXPECT_TRUE(log.has(Logger::warning, "Skipped " + (m_home / "Applications/dead").string() + kMountLine));
    EXPECT_TRUE(log.has(Logger::warning, "Skipped " + (m_home / "Applications/dead.app").string() + kMountLine));
    // Finishing in time is not enough; no request at all may have reached the mounts.
    EXPECT_EQ(dead->requestsTaken(), 0u);
    EXPECT_EQ(deadApp->requestsTaken(), 0u);
}

TEST_F(UsersFolders, ADeadReportFolderIsSkippedAndTheSystemsReportsStillAre) {
    m_root.Write("Reports/system.crash", CrashReport("/opt/System"));
    m_root.Write("Reports/system.hang", "Path: /opt/System\nVersion: 1\nDuration: 2.5s\n");
    User("mkdir -p Library/Logs/DiagnosticReports");
    const fs::path reports = m_home / "Library/Logs/DiagnosticReports";
    std::string reason;
    const auto dead = TestFuseMount::mount(reports, std::nullopt, &reason);
    ASSERT_TRUE(dead) << reason;
    auto crashes = CrashSource();
    auto hangs = HangSource();
    std::vector<std::string> crashed;
    std::size_t hung = 0;
    // Both sources share the ten seconds and the same dead folder, and each must still deliver the
    // one report from the system's folder.
    EXPECT_TRUE(returnsWithin(10s, *dead, [&] {
        crashed = AppPaths(crashes->collectNewCrashInfos());
        hung = hangs->collectNewHangInfos().size();
    }));
    EXPECT_EQ(crashed, std::vector<std::string>{"/opt/System"});
    EXPECT_EQ(hung, 1u);
    EXPECT_TRUE(fs::exists(m_root / "cache" / crashes->cacheFileName));
    EXPECT_TRUE(log.has(Logger::warning, "Skipped " + reports.string() + kWaitingLine));
    EXPECT_EQ(dead->requestsTaken(), 0u);
}

TEST_F(UsersFolders, ADeadLaunchAgentsFolderIsSkippedAndTheSystemsJobsStillRead) {
    m_root.Write("LaunchDaemons/system.plist", Plist("system"));
    // The empty file is there only to have the user create the folder that the mount then covers.
    UserWrites("Library/LaunchAgents/.keep", "");
    std::string reason;
    const auto dead = TestFuseMount::mount(m_home / "Library/LaunchAgents", std::nullopt, &reason);
    ASSERT_TRUE(dead) << reason;
    ServiceInfoCache jobs({(m_root / "LaunchDaemons").string()}, m_root / "passwd");
    EXPECT_TRUE(returnsWithin(10s, *dead, [&] { jobs.updateServiceCache(); }));
    EXPECT_EQ(jobs.getServiceProgramWithService("job.system"), "/opt/system");
    EXPECT_EQ(dead->requestsTaken(), 0u);
}

// A user's job naming a program on the user's dead mount, or through a link into it: the program
// path is resolved up to the mount and kept as written from there.
TEST_F(UsersFolders, AJobsProgramOnADeadMountIsNotResolvedThroughIt) {
    User("mkdir -p dead Library/LaunchAgents && ln -s dead linked");
    for (const char* job : {"direct", "linked"}) {
        // The job files lie outside the later mount and stay readable; only the programs they name
        // lead into it.
        UserWrites("Library/LaunchAgents/" + std::string(job) + ".plist",
                   "<plist version=\"1.0\"><dict><key>Label</key><string>job." + std::string(job) +
                       "</string><key>Program</key><string>" +
                       (m_home / (std::string(job) == "direct" ? "dead" : "linked") / "bin/program").string() +
                       "</string></dict></plist>");
    }
    std::string reason;
    const auto dead = TestFuseMount::mount(m_home / "dead", std::nullopt, &reason);
    ASSERT_TRUE(dead) << reason;
    // No LaunchDaemons folder is made in this test, so the missing system folder must not keep the
    // user's jobs from being read.
    ServiceInfoCache jobs({(m_root / "LaunchDaemons").string()}, m_root / "passwd");
    EXPECT_TRUE(returnsWithin(10s, *dead, [&] { jobs.updateServiceCache(); }));
    EXPECT_EQ(jobs.getServiceProgramWithService("job.direct"), (m_home / "dead/bin/program").string());
    // The link lies in the home, outside the mount, so "linked/bin/program" becomes
    // "dead/bin/program". There resolving stops and "bin/program" is kept as written, which gives
    // both jobs the same path.
    EXPECT_EQ(jobs.getServiceProgramWithService("job.linked"), (m_home / "dead/bin/program").string());
    EXPECT_EQ(dead->requestsTaken(), 0u);
}

}  // namespace
}  // namespace macosnative

/*
 * Runs the logging manager on a folder of prepared session logs and checks which files its
 * clean-up removes and what permissions the folder ends up with. A test usually fills the folder
 * and writes the settings first, then starts the manager, because the clean-up acts on what it
 * finds at that point. Removal may finish after Start returns, so file counts are polled, whereas
 * folder modes are checked directly. The total budget is users times MaxNumFiles, but an owner's
 * newest files up to MaxNumFiles stay even beyond it.
 */
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "src/lib/tlmLogger/fileLib/LogFileName.h"
#include "src/lib/tlmLogger/fileLib/testing/LogTexts.h"
#include "src/lib/tlmLogger/tests/LogMgrFixture.h"
#include "testing/ChildProcess.h"
#include "testing/Eventually.h"
#include "testing/Files.h"
#include "testing/TempFolder.h"

namespace telemetry {
namespace {

namespace fs = std::filesystem;
using sarvik::config::Value;
using testing::Now;
using zv::testing::Eventually;
using zv::testing::FileMode;
using zv::testing::TempFolder;

class SessionLogCleanupTest : public testing::LogMgrTest {
protected:
    // Session logs of several users, made oldest first, named a minute apart.
    std::vector<std::string> MakeSessionLogs(int count) {
        fs::create_directories(SessionFolderPath());
        std::vector<std::string> names;
        for (int i = 0; i < count; ++i) {
            uint32_t user = 501 + static_cast<uint32_t>(i % 3);
            // The first name is dated a day back and later ones follow by a minute, so 20 logs
            // span 19 minutes and lie in the past. The user id in the name cycles through 501, 502
            // and 503, yet the files belong to the account running the test.
            names.push_back(BuildLogFileName("kv7etlmu", LoggerFileType::Info, user, Now() - 86400 + i * 60));
            std::ofstream(SessionFolderPath() + "/" + names.back()) << "session\n";
        }
        return names;
    }

    size_t SessionFileCount() const {
        size_t count = 0;
        for (const auto& entry : fs::directory_iterator(SessionFolderPath())) {
            // Goes by extension alone, so a link or folder ending in .txt counts as well.
            count += entry.path().extension() == ".txt" ? 1 : 0;
        }
        return count;
    }

    bool Exists(const std::string& name) const {
        // symlink_status looks at the link itself, so a link counts as present even if its target
        // is gone.
        return fs::exists(fs::symlink_status(SessionFolderPath() + "/" + name));
    }

    // Waits until the clean-up that runs at start has brought the folder down to `count`.
    void ExpectCleanedTo(size_t count) {
        EXPECT_TRUE(Eventually([&] { return SessionFileCount() == count; })) << SessionFileCount();
    }
};

TEST_F(SessionLogCleanupTest, KeepsTheNewestUsersTimesMaxFiles) {
    struct Case {
        int users;
        size_t kept;
    };
    // MaxNumFiles is left unset here; the expected counts, 15 for three users and 5 for one,
    // correspond to five files per user.
    for (Case c : {Case{3, 15}, Case{1, 5}}) {
        std::vector<std::string> names = MakeSessionLogs(20);
        Set("SessionLog/UserCountTest", Value(c.users));
        ASSERT_EQ(Start(), TlmStatus::Success);
        ExpectCleanedTo(c.kept);
        for (size_t i = 0; i < names.size(); ++i) {
            // Names run from oldest to newest, so with 15 of 20 kept, indexes 0 to 4 must be gone
            // and 5 to 19 present.
            EXPECT_EQ(Exists(names[i]), i >= names.size() - c.kept) << names[i];
        }
        // The manager is stopped before its folder is deleted, so the next round starts from an
        // empty folder with no earlier clean-up at work.
        manager->Stop();
        manager.reset();
        fs::remove_all(SessionFolderPath());
    }
}

// Without local users the budget is empty, and still nobody loses its own newest files.
TEST_F(SessionLogCleanupTest, WithoutLocalUsersOnlyEachOwnersShareStays) {
    TlmLogMgrEnvironment environment = Environment();
    // The one account listed is root with uid 0, below UID_MIN 1000, so there are no local users
    // to count.
    root.Write("passwd", "root:x:0:0:root:/root:/bin/bash\n");
    root.Write("login.defs", "UID_MIN 1000\nUID_MAX 60000\n");
    environment.makeUserUtils = [this] {
        return std::make_shared<macos::UserUtils>(
            platform::users::AccountDatabase((root / "passwd").string(), (root / "login.defs").string()));
    };
    std::vector<std::string> names = MakeSessionLogs(4);
    Set("SessionLog/MaxNumFiles", Value(1));
    ASSERT_EQ(Start(false, environment), TlmStatus::Success);
    // The budget is 0 times 1, yet one file stays. The four names carry three user ids, but the
    // files have a single owner, so the share follows file ownership and not the id in the name.
    ExpectCleanedTo(1);
    EXPECT_TRUE(Exists(names.back()));
}

// Each user keeps its newest MaxNumFiles whatever another writes: the clean-up takes only from
// the user beyond its share, even when the other user's logs are the oldest in the folder. The
// owners are the files' own, written by uid 1000 and uid 65534 for real.
TEST_F(SessionLogCleanupTest, OneUsersLogsNeverCostAnotherItsShare) {
    // Switching to another uid through setpriv needs root.
    if (geteuid() != 0)
        GTEST_SKIP() << "plays two users: runs as root";
    fs::create_directories(SessionFolderPath());
    // Both accounts must be able to pass through the temporary folder and create files in the
    // session folder.
    ASSERT_EQ(chmod(root.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(SessionFolderPath().c_str(), 01777), 0);
    struct Log {
        uid_t user;
        int minutesAgo;
    };
    std::vector<std::string> names;
    for (Log log : {Log{1000, 50}, Log{1000, 40}, Log{65534, 30}, Log{65534, 20}, Log{65534, 10}}) {
        names.push_back(BuildLogFileName("kv7etlmu", LoggerFileType::Info, log.user, Now() - log.minutesAgo * 60));
        const std::string user = std::to_string(log.user);
        auto writer = zv::testing::ChildProcess::Start(
            "/usr/bin/setpriv", {"setpriv", "--reuid", user, "--regid", user, "--clear-groups", "/usr/bin/touch",
                                 SessionFolderPath() + "/" + names.back()});
        ASSERT_TRUE(writer);
        ASSERT_EQ(writer->WaitForExit(), 0) << writer->Errors();
    }
    Set("SessionLog/UserCountTest", Value(2));
    Set("SessionLog/MaxNumFiles", Value(2));
    ASSERT_EQ(Start(), TlmStatus::Success);
    // The budget is 2 times 2, one less than the five logs. Uid 65534 has three, so its oldest
    // goes, although both logs of uid 1000 are older.
    ExpectCleanedTo(4);
    EXPECT_TRUE(Exists(names[0])) << "within uid 1000's share";
    EXPECT_TRUE(Exists(names[1]));
    EXPECT_FALSE(Exists(names[2])) << "uid 65534's oldest, beyond its share";
    EXPECT_TRUE(Exists(names[3]));
    EXPECT_TRUE(Exists(names[4]));
}

TEST_F(SessionLogCleanupTest, LeavesLinksFoldersAndOtherFilesAlone) {
    std::vector<std::string> logs = MakeSessionLogs(2);
    TempFolder outside;
    outside.Write("target.txt", "not a log\n");
    // The link bears a proper session log name dated 400 days back, so by age it would be the
    // first to go if links were treated as logs.
    std::string link = BuildLogFileName("kv7etlmu", LoggerFileType::Info, 501, Now() - 400 * 86400);
    fs::create_symlink((outside / "target.txt").string(), SessionFolderPath() + "/" + link);
    fs::create_directory(SessionFolderPath() + "/folder.txt");
    std::ofstream(SessionFolderPath() + "/notes.log") << "notes\n";

    Set("SessionLog/UserCountTest", Value(1));
    Set("SessionLog/MaxNumFiles", Value(1));
    ASSERT_EQ(Start(), TlmStatus::Success);
    // ExpectCleanedTo does not fit here, since the link and folder.txt also end in .txt. The
    // removal of logs[0] proves the clean-up has run, which gives the checks below their meaning.
    EXPECT_TRUE(Eventually([&] { return !Exists(logs[0]); }));
    EXPECT_TRUE(Exists(logs[1]));
    EXPECT_TRUE(Exists(link));
    EXPECT_TRUE(Exists("folder.txt"));
    EXPECT_TRUE(Exists("notes.log"));
    EXPECT_EQ(outside.Read("target.txt"), "not a log\n");
}

TEST_F(SessionLogCleanupTest, AnExistingFolderBecomesStickyAndWritableForAll) {
    fs::create_directories(SessionFolderPath());
    // Sets the mode explicitly, because the one given at creation depends on the umask.
    chmod(SessionFolderPath().c_str(), 0755);
    ASSERT_EQ(Start(), TlmStatus::Success);
    EXPECT_EQ(FileMode(SessionFolderPath()), 01777u);
}

TEST_F(SessionLogCleanupTest, AFolderThatIsALinkKeepsItsTargetsPermissions) {
    TempFolder target;
    // chmod follows links, so changing the mode through the session path would show up on this
    // target as something other than 0700.
    chmod(target.path().string().c_str(), 0700);
    fs::create_symlink(target.path().string(), SessionFolderPath());
    ASSERT_EQ(Start(), TlmStatus::Success);
    EXPECT_EQ(FileMode(target.path().string()), 0700u);
}

TEST_F(SessionLogCleanupTest, TurningTheOptionOffStopsItAndOnAgainCleansAtOnce) {
    Set("SessionLog/Enabled", Value(false));
    Set("SessionLog/UserCountTest", Value(1));
    Set("SessionLog/MaxNumFiles", Value(2));
    ASSERT_EQ(Start(), TlmStatus::Success);
    // While the option is off, starting the manager does not even create the folder.
    EXPECT_FALSE(fs::exists(SessionFolderPath()));

    Set("SessionLog/Enabled", Value(true));
    EXPECT_TRUE(fs::is_directory(SessionFolderPath()));
    EXPECT_NE(FileMode(SessionFolderPath()), 01777u);  // a new folder keeps its creation mode

    Set("SessionLog/Enabled", Value(false));
    // The logs are made while the option is off, so they pile up untouched. Turning it on then
    // finds an existing folder, which gets mode 01777, and cuts six files to 1 times 2.
    MakeSessionLogs(6);
    Set("SessionLog/Enabled", Value(true));
    EXPECT_EQ(FileMode(SessionFolderPath()), 01777u);
    ExpectCleanedTo(2);
}

}  // namespace
}  // namespace telemetry

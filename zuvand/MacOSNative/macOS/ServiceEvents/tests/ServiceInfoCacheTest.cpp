/*
 * Checks how ServiceInfoCache maps the labels in launchd job files to programs, and when it reads
 * those files again. Each test fills a temporary folder with job files and a password file, builds
 * a cache over it, calls updateServiceCache and then looks labels up; the lookups answer from what
 * the last update left. The rescan tests set folder times by hand after their writes, because a
 * folder's modification time decides whether its files are read again. The last suite runs one
 * test body for each kind of planted file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>

#include "FixtureTools.h"
#include "MacOSNative/macOS/Common/CommonUtils.h"
#include "MacOSNative/macOS/Common/testing/LogCapture.h"
#include "MacOSNative/macOS/Common/testing/PlantedFiles.h"
#include "MacOSNative/macOS/ServiceEvents/ServiceInfoCache.h"
#include "testing/FileOpens.h"

namespace macosnative {
namespace {

using fixtures::FixtureText;

// GoogleTest builds a new fixture object for each test, so files, folder times and password
// entries never carry over from one test to the next.
class ServiceInfoCacheTest : public ::testing::Test {
protected:
    ServiceInfoCacheTest() {
        for (const char* dir : {"System/LaunchDaemons", "Library/LaunchAgents", "home/ada/Library/LaunchAgents"}) {
            std::filesystem::create_directories(folder / dir);
        }
        // The accounts cover the cases the folder list must tell apart: ada has a LaunchAgents
        // folder, gone has a home that is never created but is still listed, and nohome has an
        // empty home field and adds nothing. The root account adds no folder either.
        folder.Write("passwd",
                     "root:x:0:0:root:/root:/bin/sh\n"
                     "ada:x:1001:1001:Ada:" +
                         (folder / "home/ada").string() +
                         ":/bin/sh\n"
                         "gone:x:1002:1002:Gone:" +
                         (folder / "home/gone").string() +
                         ":/bin/sh\n"
                         "nohome:x:1003:1003:No home::/bin/sh\n");
    }
    std::string Dir(const char* name) const { return (folder / name).string(); }
    // The folder "missing" is never created, so every update through this cache also has to get
    // past an absent system folder.
    ServiceInfoCache Make() const {
        return ServiceInfoCache({Dir("System/LaunchDaemons"), Dir("Library/LaunchAgents"), Dir("missing")},
                                folder / "passwd");
    }
    // Label and program go into the XML unescaped, so they must not hold characters such as & or
    // <.
    std::string Job(const std::string& label, const std::string& program) const {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>Label</key><string>" +
               label + "</string><key>Program</key><string>" + program + "</string></dict></plist>\n";
    }
    // Sets a folder's modification time to a value of the test's choice, since two changes within
    // one tick of the file system's clock leave the same time.
    void Age(const char* dir, long seconds = 1000000) const {
        // The first element is the access time and the second the modification time. Call this
        // after the writes and removals in the folder, since adding or removing an entry sets the
        // time to now.
        const timeval past[2] = {{seconds, 0}, {seconds, 0}};
        utimes((folder / dir).c_str(), past);
    }
    zv::testing::TempFolder folder;
};

TEST_F(ServiceInfoCacheTest, DirectoriesAreTheSystemOnesThenEachUsersLaunchAgents) {
    EXPECT_EQ(Make().getServiceDirs(),
              (std::vector<std::string>{Dir("System/LaunchDaemons"), Dir("Library/LaunchAgents"), Dir("missing"),
                                        Dir("home/ada/Library/LaunchAgents"), Dir("home/gone/Library/LaunchAgents")}));
    EXPECT_EQ(ServiceInfoCache::defaultSystemDirs().front(), "/System/Library/LaunchDaemons");
}

// Asked user by user, every update read the password file once per account and once more.
TEST_F(ServiceInfoCacheTest, AnUpdateReadsThePasswordFileOnceWhateverTheAccounts) {
    std::string accounts = "root:x:0:0:root:/root:/bin/sh\n";
    for (int user = 0; user < 3000; ++user) {
        // Ids run from 2000 to 4999: user2999 gets 4999 and the home folder home/user2999.
        accounts += "user" + std::to_string(user) + ":x:" + std::to_string(2000 + user) +
                    ":100::" + (folder / ("home/user" + std::to_string(user))).string() + ":/bin/sh\n";
    }
    // The password file gets a folder of its own, so that the watch on "etc" sees no other file.
    const auto passwd = folder.Write("etc/passwd", accounts);
    // Only the last account has a job, so finding its label shows that the update went through the
    // whole list.
    folder.Write("home/user2999/Library/LaunchAgents/last.plist", Job("com.example.last", "/usr/libexec/example-last"));
    ServiceInfoCache cache({Dir("System/LaunchDaemons")}, passwd);
    zv::testing::FileOpens opens({folder / "etc"});
    cache.updateServiceCache();
    // The count is taken before getServiceDirs is called, so an open made by that call could not
    // add to it.
    EXPECT_EQ(opens.take()[passwd], 1);
    EXPECT_EQ(cache.getServiceProgramWithService("com.example.last"), "/usr/libexec/example-last");
    // One system folder and 3000 home folders make 3001; root adds none here.
    EXPECT_EQ(cache.getServiceDirs().size(), 3001u);
}

TEST_F(ServiceInfoCacheTest, JobFilesNameTheirProgram) {
    for (const char* name : {"both-keys.plist", "empty-arguments.plist", "no-program.plist"}) {
        folder.Write(std::string("System/LaunchDaemons/") + name, FixtureText(std::string("plists/") + name));
    }
    folder.Write("home/ada/Library/LaunchAgents/com.example.user.plist", Job("com.example.user", "/opt/user"));
    // These two names probe the file name test. "backup.plist~" does not end in "plist" and its
    // label stays unknown; "dotless-plist" does, and is indexed although it has no dot.
    folder.Write("Library/LaunchAgents/backup.plist~", Job("com.example.backup", "/opt/backup"));
    folder.Write("Library/LaunchAgents/dotless-plist", Job("com.example.dotless", "/opt/dotless"));
    auto cache = Make();
    cache.updateServiceCache();
    EXPECT_EQ(cache.getServiceProgramWithService("com.example.both"), "/opt/example/first");
    EXPECT_EQ(cache.getServiceProgramWithService("com.example.emptyargs"), "/opt/example/program");
    EXPECT_EQ(cache.getServiceProgramWithService("com.example.noprogram"), std::nullopt);
    // Nothing here creates /opt/user, so a program path need not exist to be returned as written.
    EXPECT_EQ(cache.getServiceProgramWithService("com.example.user"), "/opt/user");
    EXPECT_EQ(cache.getServiceProgramWithService("com.example.backup"), std::nullopt);
    EXPECT_EQ(cache.getServiceProgramWithService("com.example.dotless"), "/opt/dotless");
    EXPECT_EQ(cache.getServiceProgramWithService("unknown"), std::nullopt);
}

TEST_F(ServiceInfoCacheTest, OnlyChangedDirectoriesAreRescanned) {
    folder.Write("System/LaunchDaemons/a.plist", Job("com.example.a", "/opt/a"));
    folder.Write("Library/LaunchAgents/b.plist", Job("com.example.b", "/opt/b"));
    // Two files in one folder claim the same label, which sets up the duplicate case checked after
    // the first update.
    folder.Write("Library/LaunchAgents/twin.plist", Job("com.example.b", "/opt/b2"));
    Age("System/LaunchDaemons");
    Age("Library/LaunchAgents");
    auto cache = Make();
    cache.updateServiceCache();
    EXPECT_EQ(cache.getServiceProgramWithService("com.example.a"), "/opt/a");
    const auto twin = cache.getServiceProgramWithService("com.example.b");
    // Directory iteration has no fixed order, so either of the two files may supply the program.
    EXPECT_TRUE(twin == "/opt/b" || twin == "/opt/b2");

    // Edited in place: the folder's time is unchanged, so the file is not read again.
    folder.Write("System/LaunchDaemons/a.plist", Job("com.example.a", "/opt/a-edited"));
    // Puts back the 1000000 seconds that the first update saw, whatever the write did to the
    // folder's time.
    Age("System/LaunchDaemons");
    // Added and removed: that folder's time changes, and only it is read.
    folder.Write("Library/LaunchAgents/c.plist", Job("com.example.c", "/opt/c"));
    std::filesystem::remove(folder / "Library/LaunchAgents/twin.plist");
    // 1000100 differs from the 1000000 of the first update, which is what makes this folder count
    // as changed.
    Age("Library/LaunchAgents", 1000100);
    cache.updateServiceCache();
    EXPECT_EQ(cache.getServiceProgramWithService("com.example.a"), "/opt/a");
    // With twin.plist gone only one file claims the label, so the answer is no longer open.
    EXPECT_EQ(cache.getServiceProgramWithService("com.example.b"), "/opt/b");
    EXPECT_EQ(cache.getServiceProgramWithService("com.example.c"), "/opt/c");

    std::filesystem::remove(folder / "Library/LaunchAgents/b.plist");
    Age("Library/LaunchAgents", 1000200);
    cache.updateServiceCache();
    // A rescan also has to drop labels whose file has disappeared, not just add new ones.
    EXPECT_EQ(cache.getServiceProgramWithService("com.example.b"), std::nullopt);
}

TEST_F(ServiceInfoCacheTest, AnUnchangedUpdateReadsNoJobFile) {
    folder.Write("System/LaunchDaemons/a.plist", Job("com.example.a", "/opt/a"));
    Age("System/LaunchDaemons");
    auto cache = Make();
    cache.updateServiceCache();
    // Unreadable now: a read would fail and be logged, and would drop the label.
    folder.Write("System/LaunchDaemons/a.plist", "not a property list");
    Age("System/LaunchDaemons");
    // Capturing starts after the first update, so the check for no log lines covers the second one
    // alone.
    testing::LogCapture logs;
    cache.updateServiceCache();
    EXPECT_EQ(cache.getServiceProgramWithService("com.example.a"), "/opt/a");
    EXPECT_TRUE(logs.texts().empty());
}

TEST_F(ServiceInfoCacheTest, ProgramLinksAreResolved) {
    folder.Write("real/tool", "");
    // The folder "link" points to "real", so link/tool in the job file must come back as
    // real/tool: a link in the middle of the path is resolved, not just one at its end.
    std::filesystem::create_symlink(folder / "real", folder / "link");
    folder.Write("Library/LaunchAgents/l.plist", Job("com.example.link", (folder / "link/tool").string()));
    auto cache = Make();
    cache.updateServiceCache();
    EXPECT_EQ(cache.getServiceProgramWithService("com.example.link"), (folder / "real/tool").string());
}

// A user's LaunchAgents folder holds what the user put there: a planted job file is skipped with
// its line, and the other jobs of every folder are indexed in the same update.
class ServiceInfoCachePlanted : public ServiceInfoCacheTest,
                                public ::testing::WithParamInterface<testing::PlantedFiles::Kind> {};

TEST_P(ServiceInfoCachePlanted, APlantedJobFileIsSkippedAndTheOtherJobsAreIndexed) {
    testing::LogCapture logs;
    // The target lies outside every scanned folder and is itself a valid job, so its label could
    // appear only if the planted entry were followed to it.
    testing::PlantedFiles planted(folder.Write("elsewhere/secret.plist", Job("com.example.secret", "/opt/secret")),
                                  CommonUtils::kLargestPropertyList);
    folder.Write("home/ada/Library/LaunchAgents/a.plist", Job("com.example.a", "/opt/a"));
    // The planted file sits among good ones in the same folder, and d.plist lies in another, so
    // stopping early at either level would lose a label checked below.
    const auto b = planted.plant(GetParam(), folder / "home/ada/Library/LaunchAgents/b.plist");
    folder.Write("home/ada/Library/LaunchAgents/c.plist", Job("com.example.c", "/opt/c"));
    folder.Write("System/LaunchDaemons/d.plist", Job("com.example.d", "/opt/d"));
    auto cache = Make();
    EXPECT_TRUE(planted.runWithin([&] { cache.updateServiceCache(); }));
    EXPECT_EQ(cache.getServiceProgramWithService("com.example.a"), "/opt/a");
    EXPECT_EQ(cache.getServiceProgramWithService("com.example.c"), "/opt/c");
    EXPECT_EQ(cache.getServiceProgramWithService("com.example.d"), "/opt/d");
    EXPECT_EQ(cache.getServiceProgramWithService("com.example.secret"), std::nullopt);
    EXPECT_TRUE(logs.has(Logger::warning, planted.skippedLine(GetParam(), b)));
}

// The lambda names each instance after its kind, so a failure shows which kind broke instead of a
// bare index.
INSTANTIATE_TEST_SUITE_P(Kinds, ServiceInfoCachePlanted, ::testing::ValuesIn(testing::PlantedFiles::kinds()),
                         [](const auto& info) { return testing::PlantedFiles::nameOf(info.param); });

}  // namespace
}  // namespace macosnative

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MacOSNative/macOS/AppEvents/CrashReportParser.h"
#include "MacOSNative/macOS/Common/testing/LogCapture.h"
#include "ReportTestSupport.h"

namespace macosnative {
namespace {

using testsupport::FixtureText;
using testsupport::InstallApp;
using testsupport::Relocated;

class CrashParser : public ::testing::Test {
protected:
    std::string Write(const std::string& name, const std::string& text) {
        return folder.Write("Reports/" + name, text).string();
    }

    testing::LogCapture log;
    CrashReportParser parser;
    zv::testing::TempFolder folder;
};

TEST_F(CrashParser, ReadsATextReport) {
    const auto app = InstallApp(folder, "Foo", "Copyright 2023 Example Ltd.");
    const auto path = Write("Foo.crash", Relocated(FixtureText("Foo.crash"), folder));
    const auto info = parser.parseCrashReport(path);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->application, "com.example.foo");
    EXPECT_EQ(info->appPath, app);
    EXPECT_EQ(info->version, "1.2 (34)");
    EXPECT_EQ(info->user, "root");
    EXPECT_EQ(info->crashTime, 1672910493456u);
    EXPECT_EQ(info->publisher, "Copyright 2023 Example Ltd.");
    // The first frame outside "/usr/lib/" is the application's own, with its "+" dropped.
    EXPECT_EQ(info->module, "com.example.foo");
    EXPECT_EQ(info->modulePath, app);
    EXPECT_EQ(info->moduleVersion, "1.2 - 34");
    // This platform's signatures carry no secure timestamp.
    EXPECT_EQ(info->appTimeStamp, 0u);
    EXPECT_EQ(info->moduleTimeStamp, 0u);
    EXPECT_TRUE(log.has(Logger::debug, "Failed to get timestamp infomation for " + app + "."));
}

TEST_F(CrashParser, ReadsAJsonReport) {
    const auto app = InstallApp(folder, "Bar", "Copyright Bar Makers");
    const auto path = Write("Bar.ips", Relocated(FixtureText("Bar.ips"), folder));
    const auto info = parser.parseCrashReport(path);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->application, "Bar");
    EXPECT_EQ(info->appPath, app);
    EXPECT_EQ(info->version, "2.0.1");
    EXPECT_EQ(info->user, "root");
    EXPECT_EQ(info->crashTime, 1673182930881u);
    EXPECT_EQ(info->publisher, "Copyright Bar Makers");
    EXPECT_EQ(info->module, "Bar");
    EXPECT_EQ(info->modulePath, app);
    EXPECT_EQ(info->moduleVersion, "2.0.1");
    EXPECT_EQ(info->appTimeStamp, 0u);
}

const std::string kHeader =
    "Path: /opt/Foo\nIdentifier: com.example.foo\nVersion: 1.0\nUser ID: 0\nDate/Time: 2023-01-05 10:21:33.456 +0100\n";
const std::string kKernel = "0   libsystem_kernel.dylib 0x1 __pthread_kill + 10\n";
const std::string kPthread = "1   libsystem_pthread.dylib 0x2 pthread_kill + 263\n";
const std::string kApp = "2   com.example.foo 0x3 main + 4\n";
const std::string kImages =
    "Binary Images:\n"
    "0x1000 - 0x1fff libsystem_kernel.dylib (8020) <AAAA> /usr/lib/system/libsystem_kernel.dylib\n"
    "0x2000 - 0x2fff libsystem_pthread.dylib (486) <BBBB> /usr/lib/system/libsystem_pthread.dylib\n"
    "0x3000 - 0x3fff +com.example.foo (1.0 - 1) <CCCC> /opt/Foo\n";

struct TextCase {
    const char* name;
    std::string text;
    std::string module, modulePath, moduleVersion, version;
};

TEST_F(CrashParser, ChoosesTheFaultingModuleOfATextReport) {
    const std::vector<TextCase> cases = {
        {"app frame after two system ones", kHeader + "Thread 0 Crashed:\n" + kKernel + kPthread + kApp + kImages,
         "com.example.foo", "/opt/Foo", "1.0 - 1", "1.0"},
        {"only system frames: the first", kHeader + "Thread 0 Crashed:\n" + kKernel + kPthread + kImages,
         "libsystem_kernel.dylib", "/usr/lib/system/libsystem_kernel.dylib", "8020", "1.0"},
        {"a frame without an image is skipped",
         kHeader + "Thread 0 Crashed:\n0   unknown.dylib 0x9 x\n" + kPthread + kImages, "libsystem_pthread.dylib",
         "/usr/lib/system/libsystem_pthread.dylib", "486", "1.0"},
        {"indented images, the list ends at the first other line",
         kHeader + "Thread 0 Crashed:\n" + kKernel + kApp +
             "Binary Images:\n   0x1000 - 0x1fff libsystem_kernel.dylib (8020) <AAAA> /usr/lib/system/k.dylib\n"
             "External:\n0x3000 - 0x3fff com.example.foo (1.0) <CCCC> /opt/Foo\n",
         "libsystem_kernel.dylib", "/usr/lib/system/k.dylib", "8020", "1.0"},
        {"no User ID: no frames and no images are read",
         "Path: /opt/Foo\nIdentifier: x\nVersion: 1.0\nDate/Time: 2023-01-05 10:21:33.456 +0100\n"
         "Thread 0 Crashed:\n" +
             kApp + kImages,
         "", "", "", "1.0"},
        {"an empty Version line goes on to the sections",
         "Path: /opt/Foo\nIdentifier: x\nVersion:\nUser ID: 0\nDate/Time: 2023-01-05 10:21:33.456 +0100\n"
         "Version: 2.0\nThread 0 Crashed:\n" +
             kApp + kImages,
         "com.example.foo", "/opt/Foo", "1.0 - 1", "2.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto info = parser.parseCrashReport(Write("case.crash", c.text));
        ASSERT_TRUE(info);
        EXPECT_EQ(info->appPath, "/opt/Foo");
        EXPECT_EQ(info->module, c.module);
        EXPECT_EQ(info->modulePath, c.modulePath);
        EXPECT_EQ(info->moduleVersion, c.moduleVersion);
        EXPECT_EQ(info->version, c.version);
        EXPECT_EQ(info->moduleTimeStamp, 0u);
    }
}

TEST_F(CrashParser, AReportWithoutUserIdStillAnswersWithAnEmptyModule) {
    const auto info = parser.parseCrashReport(
        Write("a.crash", "Path: /opt/Foo\nIdentifier: x\nVersion: 1\nThread 0 Crashed:\n" + kApp));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->user, "");
    EXPECT_EQ(info->crashTime, 0u);
    EXPECT_EQ(info->module, "");
    EXPECT_TRUE(log.has(Logger::debug, "Failed to find any file at ."));
}

std::string JsonReport(const std::string& userId, const std::string& faultingThread) {
    return "{\"app_name\":\"Bar\",\"app_version\":\"2\"}\n{\"procPath\":\"/opt/Bar\",\"userID\":" + userId +
           ",\"captureTime\":\"2023-01-08 14:02:10.88 +0100\",\"faultingThread\":" + faultingThread +
           ",\"threads\":[{\"frames\":[{\"imageIndex\":5},{},{\"imageIndex\":0}]}],"
           "\"usedImages\":[{\"name\":\"libc\",\"path\":\"/usr/lib/libc.dylib\"}]}";
}

TEST_F(CrashParser, ReadsTheJsonFormsEdges) {
    // A user id that is no integer reads as user 0; image indexes out of range are skipped.
    auto info = parser.parseCrashReport(Write("a.ips", JsonReport("\"five\"", "0")));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->user, "root");
    EXPECT_EQ(info->application, "Bar");
    EXPECT_EQ(info->version, "2");
    EXPECT_EQ(info->crashTime, 1673182930880u);
    EXPECT_EQ(info->module, "libc");
    EXPECT_EQ(info->modulePath, "/usr/lib/libc.dylib");
    EXPECT_TRUE(log.has(Logger::debug, "Failed to find any file at /usr/lib/libc.dylib."));

    for (const char* thread : {"1", "-1", "\"0\""}) {
        SCOPED_TRACE(thread);
        info = parser.parseCrashReport(Write("b.ips", JsonReport("0", thread)));
        ASSERT_TRUE(info);
        EXPECT_EQ(info->module, "");
        EXPECT_EQ(info->moduleTimeStamp, 0u);
    }
    EXPECT_EQ(log.countOf("Failed to find any file at ."), 0u);
}

TEST_F(CrashParser, RefusesWhatItCannotUse) {
    const auto noBrace = Write("nobrace.ips", "Path: /opt/Foo\n");
    EXPECT_FALSE(parser.parseCrashReport(noBrace));
    EXPECT_TRUE(log.has(Logger::debug, "Cannot parse the report."));
    EXPECT_TRUE(log.has(Logger::debug, "Did not parse the crash report successfully."));

    const auto badBlocks = Write("bad.ips", "{not json} [1] {\"procPath\": 5}");
    EXPECT_FALSE(parser.parseCrashReport(badBlocks));
    EXPECT_TRUE(log.has(Logger::error, "Error: Exception happened when parsing panic attributes."));

    const auto missing = (folder / "Reports/missing%d.crash").string();
    EXPECT_FALSE(parser.parseCrashReport(missing));
    EXPECT_TRUE(log.has(Logger::error, "Error: Crash report " + missing + " does not exist."));

    const auto latin1 = Write("latin1.crash", "Path: /opt/Caf\xe9\n");
    EXPECT_FALSE(parser.parseCrashReport(latin1));
    EXPECT_TRUE(log.has(Logger::error, "Error: Failed to load the report " + latin1 + "."));

    EXPECT_FALSE(parser.parseCrashReport(Write("nopath.crash", "Identifier: x\n")));
}

}  // namespace
}  // namespace macosnative

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MacOSNative/macOS/AppEvents/CrashReportParser.h"
#include "MacOSNative/macOS/Common/testing/LogCapture.h"
#include "ReportTestSupport.h"
#include "testing/TestName.h"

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
    // 2023-01-05 09:21:33.456 UTC in milliseconds since 1970, which is 10:21:33.456 at +0100.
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

// The User ID line decides more than the user: without it neither frames nor images are read, as a
// case below shows.
const std::string kHeader =
    "Path: /opt/Foo\nIdentifier: com.example.foo\nVersion: 1.0\nUser ID: 0\nDate/Time: 2023-01-05 10:21:33.456 +0100\n";
const std::string kKernel = "0   libsystem_kernel.dylib 0x1 __pthread_kill + 10\n";
const std::string kPthread = "1   libsystem_pthread.dylib 0x2 pthread_kill + 263\n";
const std::string kApp = "2   com.example.foo 0x3 main + 4\n";
// An image line ties a frame's name to the version in parentheses and to a path. The application's
// name has a leading "+" here but not in kApp, so the two meet only once the "+" is dropped.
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
    // In the third case unknown.dylib has no image, which leaves the pthread frame and its 486. In
    // the fourth "External:" ends the image list, so com.example.foo has no image either and the
    // choice falls back to the system frame, k.dylib with 8020. In the last the empty Version line
    // settles nothing: "Version: 2.0" further down does, and the frames after it are still read.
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
        // One parser reads the same rewritten file in every round, so nothing of one report may
        // stay behind for the next: the case without a User ID expects an empty module right after
        // one that found libsystem_kernel.dylib.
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
    // The text form looks the module up even when its path is empty, which leaves nothing between
    // "at " and the dot.
    EXPECT_TRUE(log.has(Logger::debug, "Failed to find any file at ."));
}

// Builds a header object on one line and the body object on the next. Both arguments are pasted in
// as raw JSON, so a caller can pass a number or, with its own quotes, a string. The first frame
// points at image 5 where only image 0 exists, the second has no index, and the third leads to
// libc.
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
    // 14:02:10.88 at +0100 is 13:02:10.880 UTC: the two-digit fraction counts as 880 ms, not 88.
    EXPECT_EQ(info->crashTime, 1673182930880u);
    EXPECT_EQ(info->module, "libc");
    EXPECT_EQ(info->modulePath, "/usr/lib/libc.dylib");
    EXPECT_TRUE(log.has(Logger::debug, "Failed to find any file at /usr/lib/libc.dylib."));

    // The report's one thread has index 0, so 1 lies past the end, -1 before the start, and "0" in
    // quotes is a string. The report is still accepted, only without a module.
    for (const char* thread : {"1", "-1", "\"0\""}) {
        SCOPED_TRACE(thread);
        info = parser.parseCrashReport(Write("b.ips", JsonReport("0", thread)));
        ASSERT_TRUE(info);
        EXPECT_EQ(info->module, "");
        EXPECT_EQ(info->moduleTimeStamp, 0u);
    }
    // Unlike the text form, the JSON form does not look up an empty module path.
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

    // A block nested past the JSON bound does not decode, however usable the rest of it.
    const auto deep =
        Write("deep.ips", "{\"app_name\":\"Bar\"}\n{\"procPath\":\"/opt/Bar\",\"nested\":" + std::string(100000, '[') +
                              std::string(100000, ']') + "}");
    EXPECT_FALSE(parser.parseCrashReport(deep));

    // The "%d" must reach the log line unchanged, which it would not if the message with the path
    // in it served as a format string.
    const auto missing = (folder / "Reports/missing%d.crash").string();
    EXPECT_FALSE(parser.parseCrashReport(missing));
    EXPECT_TRUE(log.has(Logger::error, "Error: Crash report " + missing + " does not exist."));

    // 0xE9 is an accented e in Latin-1, but before a line feed it is not valid UTF-8, so the file
    // already fails to load.
    const auto latin1 = Write("latin1.crash", "Path: /opt/Caf\xe9\n");
    EXPECT_FALSE(parser.parseCrashReport(latin1));
    EXPECT_TRUE(log.has(Logger::error, "Error: Failed to load the report " + latin1 + "."));

    EXPECT_FALSE(parser.parseCrashReport(Write("nopath.crash", "Identifier: x\n")));
}

// A text report's code images are matched only for the names its crashed thread's frames give,
// and the lines between the frames and the images, and after the images, are not walked: the
// module comes out as if every line had been read.
struct ImageCase {
    const char* name;
    std::string text;
    std::string module, modulePath, moduleVersion;
};

// gtest finds this by argument-dependent lookup and prints the name of a failing parameter instead
// of the object's bytes.
void PrintTo(const ImageCase& c, std::ostream* out) {
    *out << c.name;
}

// Strings at namespace scope are initialized from top to bottom within a source file, so this has
// to stay below the pieces it joins and above kImageCases.
const std::string kFrames = "Thread 0 Crashed:\n" + kKernel + kPthread + kApp;

const ImageCase kImageCases[] = {
    {"other threads and text between the frames and the images",
     kHeader + kFrames + "\nThread 1:\n0   libsystem_kernel.dylib 0x9 x\nBinary Images: (inline, no header)\n" +
         "  Binary Images:  \n0x3000 - 0x3fff +com.example.foo (1.0 - 1) <CCCC> /opt/Foo\n",
     "com.example.foo", "/opt/Foo", "1.0 - 1"},
    {"the images before the crashed thread", kHeader + kImages + "\nThread 0 Crashed:\n" + kKernel + kApp,
     "com.example.foo", "/opt/Foo", "1.0 - 1"},
    {"a later image of the same name replaces the earlier",
     kHeader + kFrames + kImages + "0x5000 - 0x5fff com.example.foo (2.0) <DDDD> /opt/Foo2\n", "com.example.foo",
     "/opt/Foo2", "2.0"},
    {"an image line after the end of the list is not read",
     kHeader + kFrames + kImages + "End of images\n0x5000 - 0x5fff com.example.foo (2.0) <DDDD> /opt/Foo2\n",
     "com.example.foo", "/opt/Foo", "1.0 - 1"},
    {"line breaks of carriage returns",
     [] {
         std::string text = kHeader + kFrames + kImages;
         // The search resumes two characters on, behind the inserted "\r\n". With "a\nb" the break
         // is found at 1, the text becomes "a\r\nb" and the search goes on from 3; resuming at 2
         // would find the same "\n" again without end.
         for (auto at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2)) {
             text.replace(at, 1, "\r\n");
         }
         return text;
     }(),
     "com.example.foo", "/opt/Foo", "1.0 - 1"},
    {"Unicode white space around the dash",
     kHeader + kFrames + "Binary Images:\n0x3000\u00a0-\u00a00x3fff com.example.foo (1.0) <CCCC> /opt/Foo\n",
     "com.example.foo", "/opt/Foo", "1.0"},
    {"a name that only begins like a frame's",
     kHeader + kFrames + "Binary Images:\n0x3000 - 0x3fff com.example.foobar (9) <CCCC> /opt/Other\n", "", "", ""},
    {"Arabic-Indic digits number a frame", kHeader + "Thread 0 Crashed:\n\u0663   com.example.foo 0x3 main\n" + kImages,
     "com.example.foo", "/opt/Foo", "1.0 - 1"},
    {"a number run into a word ends the frames", kHeader + "Thread 0 Crashed:\n3a com.example.foo 0x3 main\n" + kImages,
     "", "", ""},
};

class CrashParserImages : public ::testing::TestWithParam<ImageCase> {
protected:
    testing::LogCapture log;
    CrashReportParser parser;
    zv::testing::TempFolder folder;
};

TEST_P(CrashParserImages, TheModuleIsTheImageOfTheFramesWhereverItsLineStands) {
    const auto info = parser.parseCrashReport(folder.Write("case.crash", GetParam().text).string());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->module, GetParam().module);
    EXPECT_EQ(info->modulePath, GetParam().modulePath);
    EXPECT_EQ(info->moduleVersion, GetParam().moduleVersion);
}

INSTANTIATE_TEST_SUITE_P(Reports, CrashParserImages, ::testing::ValuesIn(kImageCases),
                         [](const auto& info) { return zv::testing::TestName(info.param.name); });

// Within one look the facts reports share are looked up once; the reports come out as they do
// one by one.
TEST_F(CrashParser, ALookGivesTheReportsThatSingleParsesGive) {
    const auto app = InstallApp(folder, "Foo", "Copyright 2023 Example Ltd.");
    const auto path = Write("Foo.crash", Relocated(FixtureText("Foo.crash"), folder));
    const auto single = parser.parseCrashReport(path);
    ASSERT_TRUE(single);
    // The look lasts as long as this object, here to the end of the test. It needs a name: an
    // unnamed temporary would be gone before the first parse of the loop.
    const CrashReportParser::Look look(parser);
    for (int i = 0; i < 3; ++i) {
        const auto inLook = parser.parseCrashReport(path);
        ASSERT_TRUE(inLook);
        EXPECT_EQ(inLook->publisher, single->publisher);
        EXPECT_EQ(inLook->user, single->user);
        EXPECT_EQ(inLook->module, single->module);
        EXPECT_EQ(inLook->modulePath, single->modulePath);
        EXPECT_EQ(inLook->appTimeStamp, single->appTimeStamp);
        EXPECT_EQ(inLook->crashTime, single->crashTime);
    }
}

}  // namespace
}  // namespace macosnative

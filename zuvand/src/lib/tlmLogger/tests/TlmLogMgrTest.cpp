/*
 * Drives the log manager through its options and checks the result in the log folder and the
 * logger group. A test sets options, starts the manager through the fixture, logs through loggers
 * the manager creates, and stops it before reading files. Some options are changed while the
 * manager runs, to separate those that take effect at once from those read at start. Further tests
 * cover pruning of old files, a folder that cannot be made and several processes starting
 * together.
 */
#include "src/lib/tlmLogger/TlmLogMgr.h"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "src/lib/tlmLogger/TlmLoggerConfig.h"
#include "src/lib/tlmLogger/fileLib/LogFileName.h"
#include "src/lib/tlmLogger/fileLib/testing/LogTexts.h"
#include "src/lib/tlmLogger/tests/LogMgrFixture.h"
#include "testing/Files.h"
#include "testing/TempFolder.h"

namespace telemetry {
namespace {

using sarvik::config::Value;
using sarvik::log::Level;
using testing::CountOf;
using testing::kBom;
using testing::Now;
using zv::testing::FileNames;
using zv::testing::ReadFile;
using zv::testing::TempFolder;

class TlmLogMgrTest : public testing::LogMgrTest {
protected:
    // Runs before each test's own settings, so a test that wants another value can still set it
    // before Start.
    TlmLogMgrTest() { Set("SessionLog/Enabled", Value(false)); }
};

TEST(TlmLoggerConfig, LevelWordsIgnoreLetterCaseAndUnknownWordsMeanInfo) {
    using tlmLoggerConfig::LogLevelFromString;
    EXPECT_EQ(LogLevelFromString("Warning"), Level::Warn);
    EXPECT_EQ(LogLevelFromString("WARN"), Level::Warn);
    EXPECT_EQ(LogLevelFromString("verbose"), Level::Trace);
    EXPECT_EQ(LogLevelFromString("Trace"), Level::Trace);
    EXPECT_EQ(LogLevelFromString("debug"), Level::Debug);
    EXPECT_EQ(LogLevelFromString("Information"), Level::Info);
    EXPECT_EQ(LogLevelFromString("error"), Level::Error);
    // Two words share one level here, as "Warning" and "WARN" do above and "verbose" and "Trace"
    // do as well.
    EXPECT_EQ(LogLevelFromString("fatal"), Level::Panic);
    EXPECT_EQ(LogLevelFromString("panic"), Level::Panic);
    EXPECT_EQ(LogLevelFromString("audit"), Level::Audit);
    EXPECT_EQ(LogLevelFromString("chatty"), Level::Info);
    // The text is not trimmed: with the leading space the word is unknown and falls back to Info.
    EXPECT_EQ(LogLevelFromString(" debug"), Level::Info);
}

TEST_F(TlmLogMgrTest, WithoutLogOptionsAServiceLogsInfoIntoTheDefaultFolder) {
    ASSERT_EQ(Start(), TlmStatus::Success);
    auto logger = manager->CreateLogger("telemetry::Test");
    EXPECT_TRUE(logger->ShouldLog(Level::Info));
    EXPECT_FALSE(logger->ShouldLog(Level::Debug));
    logger->Info(sarvik::SourceLocation::Current(), "shown {}", 1);
    logger->Debug(sarvik::SourceLocation::Current(), "hidden");
    manager->Stop();

    auto info = FileNames(LogFolderPath(), "-info-");
    ASSERT_EQ(info.size(), 1u);
    EXPECT_TRUE(FileNames(LogFolderPath(), "-debug-").empty());
    // A backward search limited to position 0 can match only at the very start, so a result of 0
    // means the name begins with this text.
    EXPECT_EQ(info[0].rfind("kv7etlm-info-", 0), 0u);
    std::string bytes = ReadFile(LogFolderPath() + "/" + info[0]);
    EXPECT_EQ(bytes.rfind(kBom + "header line\n", 0), 0u);
    EXPECT_NE(bytes.find("info  0x"), std::string::npos);
    EXPECT_NE(bytes.find("[telemetry::Test] [TlmLogMgrTest.cpp:"), std::string::npos);
    EXPECT_NE(bytes.find("shown 1\n"), std::string::npos);
    EXPECT_EQ(bytes.find("hidden"), std::string::npos);
    // "closing line\n" is 13 characters long, so this compares the very end of the file.
    EXPECT_EQ(bytes.substr(bytes.size() - 13), "closing line\n");
}

TEST_F(TlmLogMgrTest, DebugLevelOpensTheDebugFileAndSetsTheGroupDefault) {
    Set("Log/LogLevel", Value("Debug"));
    Set("Log/LogName", Value("zuv"));
    ASSERT_EQ(Start(), TlmStatus::Success);
    EXPECT_EQ(manager->GetLoggerGroup()->GetDefaultLogLevel(), Level::Debug);
    auto logger = manager->CreateLogger("telemetry::Test");
    logger->Debug(sarvik::SourceLocation::Current(), "detail");
    manager->Stop();
    auto debug = FileNames(LogFolderPath(), "zuv-debug-");
    ASSERT_EQ(debug.size(), 1u);
    EXPECT_NE(ReadFile(LogFolderPath() + "/" + debug[0]).find("detail\n"), std::string::npos);
    // Lowering the level adds the debug file; the info file is still opened beside it.
    EXPECT_EQ(FileNames(LogFolderPath(), "zuv-info-").size(), 1u);
}

TEST_F(TlmLogMgrTest, LevelChangeWhileRunningReachesSinkFilesAndGroupButFolderWaitsForRestart) {
    ASSERT_EQ(Start(), TlmStatus::Success);
    auto logger = manager->CreateLogger("telemetry::Test");
    // Changed after the logger was made and checked without any wait, so the new level must be in
    // force when Set returns and must reach loggers that already exist.
    Set("Log/LogLevel", Value("trace"));
    Set("Log/FolderName", Value((root / "elsewhere").string().c_str()));
    EXPECT_EQ(manager->GetLoggerGroup()->GetDefaultLogLevel(), Level::Trace);
    EXPECT_TRUE(logger->ShouldLog(Level::Trace));
    logger->Trace(sarvik::SourceLocation::Current(), "fine grained");
    manager->Stop();

    auto debug = FileNames(LogFolderPath(), "-debug-");
    ASSERT_EQ(debug.size(), 1u);
    EXPECT_NE(ReadFile(LogFolderPath() + "/" + debug[0]).find("fine grained"), std::string::npos);
    // The new folder is not even created by the running manager, while the records above still
    // went to the old one.
    EXPECT_FALSE(std::filesystem::exists((root / "elsewhere").string()));
}

TEST_F(TlmLogMgrTest, LoggerLevelsFollowTheLoggersStorage) {
    // Written before Start, and for one logger only; the other name has no entry and stays at the
    // default level, which leaves debug out.
    ASSERT_TRUE(loggers->WriteValue(sarvik::config::Key("telemetry::Chatty", '/'), Value("debug")));
    ASSERT_EQ(Start(), TlmStatus::Success);
    EXPECT_TRUE(manager->CreateLogger("telemetry::Chatty")->ShouldLog(Level::Debug));
    EXPECT_FALSE(manager->CreateLogger("telemetry::Quiet")->ShouldLog(Level::Debug));
}

TEST_F(TlmLogMgrTest, TestAgePrunesOlderFilesAtStart) {
    // The folder has to exist before Start, so that the files to be pruned can be put into it.
    std::filesystem::create_directories(LogFolderPath());
    // Ages are read from the names as standard time, an hour younger while daylight-saving time
    // is in effect: the margins are wider than that.
    const int age = 4 * 3600;
    // With a limit of 4 hours, one file is named 6 hours old and the other 2. Read an hour younger
    // they count as 5 and 1 hours, still on opposite sides of the limit.
    std::string old = BuildLogFileName("kv7etlm", LoggerFileType::Info, std::nullopt, Now() - age - 2 * 3600);
    std::string young = BuildLogFileName("kv7etlm", LoggerFileType::Info, std::nullopt, Now() - age + 2 * 3600);
    std::ofstream(LogFolderPath() + "/" + old) << "old\n";
    std::ofstream(LogFolderPath() + "/" + young) << "young\n";
    Set("Log/MaxFileAgeTest", Value(age));
    // Both age options are set, to different values, so the outcome shows that the test age is the
    // one that decides.
    Set("Log/MaxFileAge", Value(1000));
    ASSERT_EQ(Start(), TlmStatus::Success);
    EXPECT_FALSE(std::filesystem::exists(LogFolderPath() + "/" + old));
    EXPECT_TRUE(std::filesystem::exists(LogFolderPath() + "/" + young));
}

// Counts of 40 and 0 for a service and 40 for a session must all act like 30. The folder begins
// with 35 old files, so a limit of 40 taken literally would delete none of them.
TEST_F(TlmLogMgrTest, FileCountOutOfRangeIsHeldByTheFileLayerOrTheOptionBounds) {
    struct Case {
        bool session;
        int count;
    };
    for (Case c : {Case{false, 40}, Case{false, 0}, Case{true, 40}}) {
        // A new folder for each case, so files left by one round do not count in the next.
        TempFolder folder;
        std::string logName = c.session ? "kv7etlmu" : "kv7etlm";
        std::optional<uint32_t> user;
        // Session file names carry the user id; without it the planted files would not be named
        // like the session's own.
        if (c.session)
            user = geteuid();
        for (int i = 0; i < 35; ++i) {
            // The names start a day ago and lie one minute apart, which gives 35 distinct files
            // with a clear order of age.
            folder.Write(BuildLogFileName(logName, LoggerFileType::Info, user, Now() - 86400 + i * 60), "old\n");
        }
        Set(c.session ? "SessionLog/MaxNumFiles" : "Log/MaxNumFiles", Value(c.count));
        Set(c.session ? "SessionLog/FolderName" : "Log/FolderName", Value(folder.path().string().c_str()));
        ASSERT_EQ(Start(c.session), TlmStatus::Success);
        // 30 kept, one of them new in service mode; a session makes its file on first record.
        EXPECT_EQ(folder.Names().size(), c.session ? 29u : 30u) << c.count;
        manager->Stop();
        manager.reset();
    }
}

TEST_F(TlmLogMgrTest, UncreatableFolderFailsWithFileSystemErrorAndSaysSoOnStandardOutput) {
    // A plain file in the middle of the path makes creating the folder fail for every user, even
    // root, which removed write permission would not ensure.
    root.Write("plain", "a file, not a folder");
    TlmLogMgrEnvironment environment = Environment();
    environment.serviceLogFolder = (root / "plain/logs").string();
    ::testing::internal::CaptureStdout();
    TlmStatus status = Start(false, environment);
    std::string output = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, TlmStatus::FileSystemError);
    EXPECT_NE(output.find("error: Failed to create log directory, path: " + (root / "plain/logs").string() + "\n"),
              std::string::npos)
        << output;
    // The group keeps working without the file sink.
    EXPECT_FALSE(manager->CreateLogger("telemetry::Test")->ShouldLog(Level::Info));
}

// Programs starting at once may all find the folder missing: the ones that make it after the
// first still have a folder to log into.
TEST_F(TlmLogMgrTest, ProgramsStartingAtOnceAllLogIntoTheFolderOneOfThemMade) {
    TlmLogMgrEnvironment environment = Environment();
    environment.serviceLogFolder = (root / "shared/logs").string();
    // The pipe is a starting gate: nothing is ever written to it, and the children wait for its
    // end so that their starts overlap as much as possible.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < 16; ++i) {
        const pid_t child = ::fork();
        // The child first closes its own copy of the write end, because its read cannot see the
        // end of the pipe while any copy is open. It leaves through _exit, so it does not run the
        // fixture's clean-up, which would act on folders the parent still uses.
        if (child == 0) {
            ::close(go[1]);
            char byte;
            // Returns at the end of the pipe, when the parent lets every child go at once.
            (void)!::read(go[0], &byte, 1);
            ::_exit(Start(false, environment) == TlmStatus::Success ? 0 : 1);
        }
        if (child > 0)
            children.push_back(child);
    }
    ::close(go[0]);
    ::close(go[1]);
    // Checked after the pipe is closed, so children that did start are released even if a fork
    // failed.
    ASSERT_EQ(children.size(), 16u);
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Both parts are needed: a child killed by a signal has no exit code, and a code of 1
        // means that its Start failed.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
}

TEST_F(TlmLogMgrTest, ConsoleSinkIsMadeOnceAndKeepsItsFirstLevel) {
    Set("Log/ConsoleLogLevel", Value("error"));
    ASSERT_EQ(Start(), TlmStatus::Success);
    auto group = manager->GetLoggerGroup();
    // The baseline is measured instead of assumed, so the test depends only on the console sink
    // adding exactly one.
    size_t withFileSink = group->GetSinks().size();
    manager->EnableConsole(true);
    ASSERT_EQ(group->GetSinks().size(), withFileSink + 1);
    auto console = group->GetSinks().back();
    EXPECT_EQ(console->GetLevel(), Level::Error);
    // The existing console sink follows a change of the option; enabling the console again below
    // must neither add a second sink nor alter this level.
    Set("Log/ConsoleLogLevel", Value("warn"));
    EXPECT_EQ(console->GetLevel(), Level::Warn);
    manager->EnableConsole(true);
    EXPECT_EQ(group->GetSinks().size(), withFileSink + 1);
    EXPECT_EQ(group->GetSinks().back(), console);
    EXPECT_EQ(console->GetLevel(), Level::Warn);
    // Disabling takes the console sink out of the group and leaves the others in place.
    manager->EnableConsole(false);
    EXPECT_EQ(group->GetSinks().size(), withFileSink);
}

}  // namespace
}  // namespace telemetry

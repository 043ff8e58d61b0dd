/*
 * Runs the file logger on temporary folders and compares the names, bytes and modes of the files
 * it leaves. Old files are faked by writing names that carry a past time, because age is read from
 * the name. Most tests follow the same path: prepare a folder, start with a policy, process lines,
 * stop, then read the files, since the closing line is expected only after Stop. Limits are set to
 * 1 MiB, the smallest size a policy may hold, so that a prefilled file can be brought to rotation
 * with a few lines.
 */
#include "src/lib/tlmLogger/fileLib/FileLoggerLib.h"

#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include "src/lib/tlmLogger/fileLib/LogFileName.h"
#include "src/lib/tlmLogger/fileLib/LogLineBatch.h"
#include "src/lib/tlmLogger/fileLib/TlmFileFunctions.h"
#include "src/lib/tlmLogger/fileLib/testing/LogTexts.h"
#include "testing/Files.h"
#include "testing/TempFolder.h"
#include "testing/TestName.h"

namespace telemetry {
namespace {

using sarvik::log::Level;
using testing::CountOf;
using testing::kBom;
using testing::kClosing;
using testing::kHeader;
using testing::kMiB;
using testing::Now;
using zv::testing::TempFolder;

// maxFileAge stays 0, which stands for the cap of the mode, and useLatestFile stays false; tests
// that need either set it themselves.
LoggerPolicy Policy(const std::string& folder, Level level, int32_t files = 10) {
    LoggerPolicy policy;
    policy.level = level;
    policy.maxNumFiles = files;
    policy.maxInfoFileSize = kMiB;
    policy.maxDebugFileSize = kMiB;
    policy.folderName = folder;
    policy.logName = "kv7etlm";
    return policy;
}

// The line feed is part of a LogLine's bytes, so it is added here and the expected file texts
// contain it.
LogLine Line(const std::string& text, Level level) {
    return LogLine(text + "\n", level);
}

std::string ServiceName(const std::string& logName, LoggerFileType type, int64_t when) {
    return BuildLogFileName(logName, type, std::nullopt, when);
}

class FileLoggerLibTest : public ::testing::Test {
protected:
    // Files named as if made `ageSeconds` ago, one a minute apart, oldest first.
    std::vector<std::string> MakeOldFiles(int count, int64_t ageSeconds, LoggerFileType type = LoggerFileType::Info,
                                          const std::string& logName = "kv7etlm") {
        std::vector<std::string> names;
        for (int i = 0; i < count; ++i) {
            // The minute between files keeps the names distinct and their order clear: three files
            // with an age of 86400 are named for 86400, 86340 and 86280 seconds ago.
            names.push_back(ServiceName(logName, type, Now() - ageSeconds + i * 60));
            folder.Write(names.back(), "old\n");
        }
        return names;
    }

    TempFolder folder;
};

TEST_F(FileLoggerLibTest, FileHoldsMarkHeaderRecordsAndClosingLine) {
    FileLoggerLib files(Policy(folder.path().string(), Level::Info), kHeader, kClosing, false);
    ASSERT_TRUE(files.Start());
    // In service mode the info file is expected right after Start, before any record has come in.
    ASSERT_EQ(folder.Names("-info-").size(), 1u);
    EXPECT_TRUE(folder.Names("-debug-").empty());

    // The debug line lies below the policy's level and must leave no trace, while the error line
    // belongs in the info file like the info line.
    files.Process({Line("first", Level::Info), Line("hidden", Level::Debug), Line("second", Level::Error)});
    files.Stop();

    std::string name = folder.Names("-info-").front();
    EXPECT_TRUE(LogFileNamePattern::Service().Matches(name));
    EXPECT_EQ(folder.Read(name), kBom + kHeader + "first\nsecond\n" + kClosing);
    EXPECT_EQ(zv::testing::FileMode(folder / name), 0640u);
}

TEST_F(FileLoggerLibTest, SecondStartFailsAndEmptyOrUnreachableFolderRefusesToStart) {
    FileLoggerLib files(Policy(folder.path().string(), Level::Info), kHeader, kClosing, false);
    EXPECT_TRUE(files.Start());
    EXPECT_FALSE(files.Start());

    FileLoggerLib noFolder(Policy("", Level::Info), kHeader, kClosing, false);
    EXPECT_FALSE(noFolder.Start());
    // Neither "a" nor "a/b" exists, so the folder's parent is missing as well.
    FileLoggerLib missingParent(Policy((folder / "a/b").string(), Level::Info), kHeader, kClosing, false);
    EXPECT_FALSE(missingParent.Start());
}

TEST_F(FileLoggerLibTest, StartPrunesToTheFileCountKeepingRoomForNewFiles) {
    struct Case {
        Level level;
        size_t newFiles;
    };
    // The debug level opens two files instead of one, so one more old file has to go for the total
    // to stay at ten.
    for (Case c : {Case{Level::Info, 1}, Case{Level::Debug, 2}}) {
        TempFolder local;
        std::vector<std::string> old;
        for (int i = 0; i < 12; ++i) {
            // The files are about a day old, far below the one-year cap, so only the count can
            // remove them.
            old.push_back(ServiceName("kv7etlm", LoggerFileType::Info, Now() - 86400 + i * 60));
            local.Write(old.back(), "old\n");
        }
        FileLoggerLib files(Policy(local.path().string(), c.level, 10), kHeader, kClosing, false);
        ASSERT_TRUE(files.Start());

        std::vector<std::string> names = local.Names();
        EXPECT_EQ(names.size(), 10u);
        // The newest old files must survive: the last nine of twelve at info level, the last eight
        // at debug level.
        std::vector<std::string> expectedOld(old.end() - static_cast<long>(10 - c.newFiles), old.end());
        for (const std::string& name : expectedOld) {
            EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
        }
    }
}

TEST_F(FileLoggerLibTest, StartPrunesFilesOlderThanTheAgeLimit) {
    // Ages are read from the names as standard time, an hour younger while daylight-saving time
    // is in effect: the margins are wider than that.
    const int64_t age = 4 * 3600;
    // Six hours old against a limit of four; read an hour younger, it is still past the limit. The
    // other file is two hours old and stays within it either way.
    std::string expired = ServiceName("kv7etlm", LoggerFileType::Info, Now() - age - 2 * 3600);
    std::string young = ServiceName("kv7etlm", LoggerFileType::Debug, Now() - age + 2 * 3600);
    folder.Write(expired, "old\n");
    folder.Write(young, "old\n");

    LoggerPolicy policy = Policy(folder.path().string(), Level::Info);
    policy.maxFileAge = age;
    FileLoggerLib files(policy, kHeader, kClosing, false);
    ASSERT_TRUE(files.Start());
    EXPECT_FALSE(std::filesystem::exists((folder / expired).string()));
    EXPECT_TRUE(std::filesystem::exists((folder / young).string()));
}

TEST_F(FileLoggerLibTest, MatchingFilesOfAnotherLogNameCountButUnreadableNamesAreLeftAlone) {
    // With a limit of two and one new file to make, room is left for one of these three, so the
    // two oldest must go although their log name is different.
    std::vector<std::string> foreign = MakeOldFiles(3, 86400, LoggerFileType::Info, "other");
    // The dash in the log name gives the parser one field too many. At ninety days this would be
    // the oldest file and the first to be pruned if it were counted.
    std::string dashed = ServiceName("my-log", LoggerFileType::Info, Now() - 90 * 86400);
    folder.Write(dashed, "old\n");
    folder.Write("notes.txt", "keep\n");

    FileLoggerLib files(Policy(folder.path().string(), Level::Info, 2), kHeader, kClosing, false);
    ASSERT_TRUE(files.Start());
    std::vector<std::string> names = folder.Names();
    EXPECT_EQ(std::count(names.begin(), names.end(), foreign[0]), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), foreign[1]), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), foreign[2]), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), dashed), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), std::string("notes.txt")), 1);
}

TEST_F(FileLoggerLibTest, SessionModeMakesPrivateFilesOnFirstRecordAndSparesOtherUsers) {
    uint32_t me = geteuid();
    // The user is known only from the name: both files are written by the test's own user, and the
    // id in the text decides which one is spared.
    auto sessionName = [](uint32_t user, int64_t when) {
        return BuildLogFileName("kv7etlmu", LoggerFileType::Info, user, when);
    };
    std::string otherUsersOld = sessionName(me + 1, Now() - 200 * 86400);
    std::string myOld = sessionName(me, Now() - 200 * 86400);
    folder.Write(otherUsersOld, "old\n");
    folder.Write(myOld, "old\n");

    LoggerPolicy policy = Policy(folder.path().string(), Level::Info);
    policy.logName = "kv7etlmu";
    FileLoggerLib files(policy, kHeader, kClosing, true);
    ASSERT_TRUE(files.Start());
    // The single remaining name shows two things: the user's own old file was pruned, and Start
    // has not made a new one yet.
    EXPECT_EQ(folder.Names(), std::vector<std::string>{otherUsersOld});  // 30-day cap in session mode

    ASSERT_TRUE(files.WriteMsg(Line("hello", Level::Warn)));
    files.Stop();
    // The id with a dash on both sides leaves out the other user's file, which is still in the
    // folder.
    std::vector<std::string> mine = folder.Names(fmt::format("-info-{}-", me));
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_TRUE(LogFileNamePattern::Session(me).Matches(mine[0]));
    EXPECT_EQ(folder.Read(mine[0]), kBom + kHeader + "hello\n" + kClosing);
    EXPECT_EQ(zv::testing::FileMode(folder / mine[0]), 0600u);
}

TEST_F(FileLoggerLibTest, DebugFileExistsOnlyFromDebugLevelOnAndIsClosedAtStop) {
    FileLoggerLib files(Policy(folder.path().string(), Level::Info), kHeader, kClosing, false);
    ASSERT_TRUE(files.Start());
    files.Process({Line("info one", Level::Info), Line("debug one", Level::Debug)});
    EXPECT_TRUE(folder.Names("-debug-").empty());

    // The other numbers stay zero and the names empty, which an update takes as "leave as it is";
    // only the level changes.
    LoggerPolicy raise;
    raise.level = Level::Debug;
    files.UpdateLogPolicy(raise);
    // From debug level on, the debug file takes both lines while the info file takes only the
    // second.
    files.Process({Line("debug two", Level::Debug), Line("info two", Level::Info)});
    ASSERT_EQ(folder.Names("-debug-").size(), 1u);

    LoggerPolicy lower;
    lower.level = Level::Info;
    files.UpdateLogPolicy(lower);
    // Back at info level the debug line is dropped, and the info line must no longer reach the
    // debug file.
    files.Process({Line("debug three", Level::Debug), Line("info three", Level::Info)});
    files.Stop();

    EXPECT_EQ(folder.Read(folder.Names("-info-").front()),
              kBom + kHeader + "info one\ninfo two\ninfo three\n" + kClosing);
    EXPECT_EQ(folder.Read(folder.Names("-debug-").front()), kBom + kHeader + "debug two\ninfo two\n" + kClosing);
}

TEST_F(FileLoggerLibTest, PolicyUpdateKeepsZeroesAndHoldsNumbersWithinBounds) {
    // Each number lies outside its bounds or is zero: 40 files are held to 30, 10 bytes are raised
    // to 1 MiB, 60 MiB are cut to 50 MiB, and the age of 0 becomes 365 days.
    LoggerPolicy start = Policy(folder.path().string(), Level::Info, 40);
    start.maxInfoFileSize = 10;
    start.maxDebugFileSize = 60 * kMiB;
    FileLoggerLib files(start, kHeader, kClosing, false);
    LoggerPolicy held = files.Policy();
    EXPECT_EQ(held.maxNumFiles, 30);
    EXPECT_EQ(held.maxInfoFileSize, kMiB);
    EXPECT_EQ(held.maxDebugFileSize, 50 * kMiB);
    EXPECT_EQ(held.maxFileAge, 31536000u);

    LoggerPolicy update;
    update.level = Level::Trace;
    // 400 days are 34560000 seconds, above the service cap of 31536000, so the held age stays at
    // the cap.
    update.maxFileAge = 400 * 86400;
    files.UpdateLogPolicy(update);
    held = files.Policy();
    EXPECT_EQ(held.level, Level::Trace);
    EXPECT_EQ(held.maxNumFiles, 30);
    EXPECT_EQ(held.maxInfoFileSize, kMiB);
    EXPECT_EQ(held.maxFileAge, 31536000u);
    // The folder survives an update with an empty name, and it is held with a slash at its end.
    EXPECT_EQ(held.folderName, folder.path().string() + "/");
}

TEST_F(FileLoggerLibTest, UseLatestAppendsToTheNewestFittingFileWithoutMarkOrHeader) {
    std::vector<std::string> old = MakeOldFiles(2, 3600);
    LoggerPolicy policy = Policy(folder.path().string(), Level::Info);
    policy.useLatestFile = true;
    FileLoggerLib files(policy, kHeader, kClosing, false);
    ASSERT_TRUE(files.Start());
    // The listing is unchanged because the newest old file is reused and no new one is made.
    EXPECT_EQ(folder.Names(), old);
    files.Process({Line("appended", Level::Info)});
    files.Stop();
    // old[1] is the newer of the two. Its text goes on directly after the old bytes, with neither
    // mark nor header, but still gets a closing line.
    EXPECT_EQ(folder.Read(old[1]), "old\nappended\n" + kClosing);
    EXPECT_EQ(folder.Read(old[0]), "old\n");
}

TEST_F(FileLoggerLibTest, UseLatestMakesANewFileWhenTheNewestIsFullALinkOrNotOurs) {
    enum class Kind { Full, Link, Foreign };
    for (Kind kind : {Kind::Full, Kind::Link, Kind::Foreign}) {
        TempFolder local;
        TempFolder outside;
        std::string newest = ServiceName("kv7etlm", LoggerFileType::Info, Now() - 3600);
        outside.Write("target", "");
        switch (kind) {
            case Kind::Full:
                // Exactly at the limit counts as full, so there is no room for even one more line.
                local.Write(newest, std::string(kMiB, 'x'));
                break;
            case Kind::Link:
                // The target is an empty file and would fit by size; only being a link rules it
                // out. It is read again below to show that nothing was written through it.
                std::filesystem::create_symlink((outside / "target").string(), (local / newest).string());
                break;
            case Kind::Foreign:
                local.Write(newest, "theirs\n");
                // Giving a file to another owner needs the matching privilege, so this case fails
                // for an ordinary user.
                ASSERT_EQ(chown((local / newest).string().c_str(), 65534, 65534), 0);
                break;
        }
        LoggerPolicy policy = Policy(local.path().string(), Level::Info);
        policy.useLatestFile = true;
        FileLoggerLib files(policy, kHeader, kClosing, false);
        ASSERT_TRUE(files.Start()) << static_cast<int>(kind);
        files.Process({Line("fresh", Level::Info)});
        files.Stop();

        EXPECT_EQ(local.Names().size(), 2u) << static_cast<int>(kind);
        EXPECT_EQ(outside.Read("target"), "");
        if (kind == Kind::Foreign) {
            EXPECT_EQ(local.Read(newest), "theirs\n");
        }
        // With exactly two names in the folder, the new file is whichever end of the listing is
        // not the old one.
        std::string made = local.Names().back() == newest ? local.Names().front() : local.Names().back();
        EXPECT_EQ(local.Read(made), kBom + kHeader + "fresh\n" + kClosing) << static_cast<int>(kind);
    }
}

TEST_F(FileLoggerLibTest, NewFilesNeverOpenThroughALinkPlantedAtTheirName) {
    TempFolder outside;
    outside.Write("target", "");
    int64_t now = Now();
    // Start may run a second or two after `now` was taken, so the names of three seconds in a row
    // are blocked.
    for (int64_t when = now; when <= now + 2; ++when) {
        std::filesystem::create_symlink((outside / "target").string(),
                                        (folder / ServiceName("kv7etlm", LoggerFileType::Info, when)).string());
    }
    FileLoggerLib files(Policy(folder.path().string(), Level::Info), kHeader, kClosing, false);
    ASSERT_TRUE(files.Start());
    files.Process({Line("safe", Level::Info)});
    files.Stop();

    EXPECT_EQ(outside.Read("target"), "");
    // The one regular file must hold the complete text, whichever name it ended up with; the links
    // themselves are passed over.
    size_t regular = 0;
    for (const std::string& name : folder.Names()) {
        if (!std::filesystem::is_symlink((folder / name).string())) {
            ++regular;
            EXPECT_EQ(folder.Read(name), kBom + kHeader + "safe\n" + kClosing);
        }
    }
    EXPECT_EQ(regular, 1u);
}

// Writes lines of 100 bytes, flushing after each as the writer thread eventually does, until
// `bytes` have been written; returns the number of lines.
int WriteLines(FileLoggerLib& files, uint64_t bytes, int first) {
    int count = 0;
    // Rounds up to whole lines: 1000 bytes give 10 lines and 250 bytes give 3. `first` is the
    // number printed in the first line, padded to 99 digits before the line feed.
    for (uint64_t written = 0; written < bytes; written += 100, ++count) {
        files.Process({LogLine(fmt::format("{:099d}\n", first + count), Level::Info)});
        files.FlushLogFile();
    }
    return count;
}

// Also in zones that keep daylight-saving time, where the reopened file's time, its name read
// as standard time, lies an hour ahead while it is in effect.
TEST_F(FileLoggerLibTest, FullFileRotatesAndNoFileEverHoldsASecondMarkOrHeader) {
    // An old, nearly full file to start in, so the first rotation happens at once.
    std::string old = ServiceName("kv7etlm", LoggerFileType::Info, Now() - 3600);
    // 250 bytes below the limit: two lines leave it 50 bytes short, the third takes it 50 bytes
    // over.
    folder.Write(old, std::string(kMiB - 250, 'x'));
    LoggerPolicy policy = Policy(folder.path().string(), Level::Info);
    policy.useLatestFile = true;
    FileLoggerLib files(policy, kHeader, kClosing, false);
    ASSERT_TRUE(files.Start());

    // Three lines fill the old file; then more than a whole file's worth follows within (most
    // likely) one second, which must not rotate into the name already in use.
    int lines = WriteLines(files, 300 + kMiB + 200 * 100, 0);
    files.Stop();

    std::vector<std::string> names = folder.Names();
    // No exact count is possible: a third file appears only if the clock moves on to a new second
    // while the second file is full.
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names.front(), old);
    std::string oldBytes = folder.Read(old);
    EXPECT_EQ(oldBytes.size(), kMiB - 250 + 300 + kClosing.size()) << "rotated as soon as it was full";
    EXPECT_EQ(oldBytes.substr(oldBytes.size() - kClosing.size()), kClosing);
    EXPECT_EQ(CountOf(oldBytes, kBom), 0u);

    // The filler of x characters has no line feeds, so each one found is a record or the closing
    // line.
    size_t records = CountOf(oldBytes, "\n") - 1;  // less the closing line
    for (size_t i = 1; i < names.size(); ++i) {
        std::string bytes = folder.Read(names[i]);
        // Searching backwards from position 0 can only match at the very start, which makes this a
        // test for the prefix.
        EXPECT_EQ(bytes.rfind(kBom + kHeader, 0), 0u) << names[i];
        EXPECT_EQ(CountOf(bytes, kBom), 1u) << names[i];
        EXPECT_EQ(CountOf(bytes, kHeader), 1u) << names[i];
        EXPECT_EQ(CountOf(bytes, kClosing), 1u) << names[i];
        records += CountOf(bytes, "\n") - 2;  // less header and closing lines
    }
    // The sum over all files equals the lines written, so rotation neither lost nor repeated a
    // record.
    EXPECT_EQ(records, static_cast<size_t>(lines));
}

// One batch whose lines run past the size limit of files reopened nearly full: each file
// rotates at the first line that finds it full, in the middle of the batch, and the rest of the
// batch goes on in the new file. Lines are 100 bytes; the files hold the lines named.
struct MidBatchCase {
    const char* name;
    Level level;
    std::vector<Level> lines;
    // Indexes into `lines`, in file order. The debug lists stay empty in cases at info level,
    // where no debug file is expected.
    std::vector<int> oldInfo, newInfo, oldDebug, newDebug;
};

class FileLoggerLibMidBatch : public ::testing::TestWithParam<MidBatchCase> {
protected:
    static std::string LineText(int index) { return fmt::format("{:099d}\n", index); }

    static std::string Lines(const std::vector<int>& indexes) {
        std::string text;
        for (int index : indexes)
            text += LineText(index);
        return text;
    }

    // The old file of the type (reopened, then rotated) and the one made for the rest.
    void ExpectFiles(LoggerFileType type, const std::vector<int>& oldLines, const std::vector<int>& newLines) {
        std::vector<std::string> names = folder.Names(type == LoggerFileType::Info ? "-info-" : "-debug-");
        ASSERT_EQ(names.size(), 2u);
        // The file reopened at start has the earlier time in its name and is expected first in the
        // listing.
        EXPECT_EQ(names[0], old[static_cast<size_t>(type)]);
        EXPECT_EQ(folder.Read(names[0]), std::string(kMiB - 250, 'x') + Lines(oldLines) + kClosing);
        EXPECT_EQ(folder.Read(names[1]), kBom + kHeader + Lines(newLines) + kClosing);
    }

    TempFolder folder;
    // Indexed by the value of LoggerFileType, Info being 0 and Debug 1; Unknown is -1 and must not
    // be used here.
    std::string old[2];
};

TEST_P(FileLoggerLibMidBatch, RotatesWhereTheFileIsFullAndLosesNoLine) {
    const MidBatchCase& c = GetParam();
    const bool debug = c.level == Level::Debug;
    for (LoggerFileType type : {LoggerFileType::Info, LoggerFileType::Debug}) {
        if (type == LoggerFileType::Debug && !debug)
            continue;
        // Two hours back: never the name of now, even in the hour a clock is set back.
        old[static_cast<size_t>(type)] = ServiceName("kv7etlm", type, Now() - 2 * 3600);
        folder.Write(old[static_cast<size_t>(type)], std::string(kMiB - 250, 'x'));
    }
    LoggerPolicy policy = Policy(folder.path().string(), c.level);
    policy.useLatestFile = true;
    FileLoggerLib files(policy, kHeader, kClosing, false);
    ASSERT_TRUE(files.Start());

    LogLineBatch batch;
    for (size_t i = 0; i < c.lines.size(); ++i)
        batch.Append(c.lines[i], LineText(static_cast<int>(i)));
    // All lines go in with one call, unlike in WriteLines, so a file can only change between two
    // lines of the same batch.
    files.Process(batch);
    files.Stop();

    ExpectFiles(LoggerFileType::Info, c.oldInfo, c.newInfo);
    if (debug) {
        ExpectFiles(LoggerFileType::Debug, c.oldDebug, c.newDebug);
    } else {
        EXPECT_TRUE(folder.Names("-debug-").empty());
    }
}

constexpr Level kI = Level::Info;
constexpr Level kD = Level::Debug;

INSTANTIATE_TEST_SUITE_P(
    Table, FileLoggerLibMidBatch,
    ::testing::Values(
        MidBatchCase{"info lines at info level",
                     kI,
                     {kI, kI, kI, kI, kI, kI, kI, kI, kI, kI},
                     {0, 1, 2},
                     {3, 4, 5, 6, 7, 8, 9},
                     {},
                     {}},
        MidBatchCase{
            "debug lines left out between", kI, {kI, kD, kI, kD, kI, kD, kI, kD, kI, kD}, {0, 2, 4}, {6, 8}, {}, {}},
        MidBatchCase{"both files at debug level",
                     kD,
                     {kI, kD, kI, kD, kI, kD, kI, kD, kI, kD},
                     {0, 2, 4},
                     {6, 8},
                     {0, 1, 2},
                     {3, 4, 5, 6, 7, 8, 9}}),
    [](const ::testing::TestParamInfo<MidBatchCase>& info) { return zv::testing::TestName(info.param.name); });

TEST_F(FileLoggerLibTest, OneFileAtDebugLevelNeverPrunesMoreThanTheListingHolds) {
    std::vector<std::string> old = MakeOldFiles(1, 3600);
    // One file allowed and two to be made leaves room for minus one old file. Counted plainly, two
    // would have to be removed from a listing of one.
    FileLoggerLib files(Policy(folder.path().string(), Level::Debug, 1), kHeader, kClosing, false);
    ASSERT_TRUE(files.Start());
    EXPECT_EQ(folder.Names("-info-").size(), 1u);
    EXPECT_EQ(folder.Names("-debug-").size(), 1u);
    EXPECT_FALSE(std::filesystem::exists((folder / old[0]).string()));
}

// Needs a file system of its own, small enough to run out of room: only inside the test namespace.
TEST_F(FileLoggerLibTest, WithTooLittleFreeSpaceTheFullFileGrowsInsteadOfRotating) {
    if (std::getenv("ZV_IN_NAMESPACE") == nullptr)
        GTEST_SKIP() << "needs the private mount namespace";
    ASSERT_EQ(mount("tmpfs", folder.path().string().c_str(), "tmpfs", 0, "size=16m"), 0);
    // Unmounts on every way out, a failed assertion included. It is declared before the logger, so
    // the logger is destroyed first and its files are closed by then.
    struct Unmount {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{folder.path().string()};

    std::string old = ServiceName("kv7etlm", LoggerFileType::Info, Now() - 3600);
    folder.Write(old, std::string(kMiB - 250, 'x'));
    // Of the 16 MiB about 9 stay free after the old file and the filler, less than the 11 needed
    // to start a new file.
    folder.Write("filler", std::string(6 * kMiB, 'f'));  // leaves less than 1 MiB + 10 MiB
    LoggerPolicy policy = Policy(folder.path().string(), Level::Info);
    policy.useLatestFile = true;
    FileLoggerLib files(policy, kHeader, kClosing, false);
    ASSERT_TRUE(files.Start());
    // Ten lines: the third fills the file, and the remaining seven must still go into it.
    int lines = WriteLines(files, 1000, 0);
    files.Stop();

    EXPECT_EQ(folder.Names("-info-"), std::vector<std::string>{old});
    std::string bytes = folder.Read(old);
    EXPECT_GT(bytes.size(), kMiB);
    // One line feed for each record and one for the closing line, eleven in all.
    EXPECT_EQ(CountOf(bytes, "\n"), static_cast<size_t>(lines) + 1);
}

// Log files are made, reused, changed and removed only through folders with no link on the way:
// a linked folder above the log, not only a link at its own name, is refused.
TEST(TlmFileFunctions, AFolderReachedThroughALinkIsNotUsed) {
    TempFolder root;
    std::filesystem::create_directories(root / "real");
    std::filesystem::create_symlink(root / "real", root / "linked");
    const std::string real = (root / "real/log.txt").string();
    const std::string linked = (root / "linked/log.txt").string();

    // Tried before the file exists; had it been made through the link, the exclusive creation at
    // the real path next would fail.
    EXPECT_FALSE(TlmCreateFile(linked, 0644));
    auto made = TlmCreateFile(real, 0644);
    ASSERT_TRUE(made);
    TlmCloseFile(*made);
    EXPECT_EQ(zv::testing::FileMode(real), 0644u);

    // By now the file does exist behind the link, so the refusal comes from the link and not from
    // a missing file.
    const auto refused = TlmOpenOwnFile(linked);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), std::errc::operation_not_permitted);
    auto reused = TlmOpenOwnFile(real);
    ASSERT_TRUE(reused);
    TlmCloseFile(*reused);

    EXPECT_EQ(TlmChangePermissions(linked, 0600), TlmStatus::FileSystemError);
    EXPECT_EQ(zv::testing::FileMode(real), 0644u);
    EXPECT_FALSE(TlmRemoveFile(linked));
    EXPECT_TRUE(std::filesystem::exists(real));
    // The same file can be removed by its real path, so the failure above was due to the linked
    // folder alone.
    EXPECT_TRUE(TlmRemoveFile(real));
}

}  // namespace
}  // namespace telemetry

/*
 * Checks that a benchmark's scratch folder and its siblings disappear however the program ends,
 * and that the program's exit reports folders left behind. Endings that would kill the test itself
 * run in a child process, which passes the folder's path back through its output. The parent then
 * polls the file system, because removal may finish after the child has ended. The remaining tests
 * use the folder in the test process to check its naming, permissions and bookkeeping.
 */
#include "testing/bench/ScratchFolder.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/Eventually.h"
#include "testing/Files.h"
#include "testing/RunInChild.h"
#include "testing/TempFolder.h"
#include "testing/UniqueFd.h"

namespace zv::bench {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Looks at the entry itself without following links, so a dangling link still counts as present.
// An error other than a missing path does not count as gone.
bool Gone(const fs::path& path) {
    std::error_code error;
    return fs::symlink_status(path, error).type() == fs::file_type::not_found;
}

// How a benchmark program holding a scratch folder (with a file and a socket-like leftover
// below it) ends.
struct Ending {
    const char* name;
    std::function<void()> end;
};

void PrintTo(const Ending& ending, std::ostream* out) {
    *out << ending.name;
}

class ScratchFolderEnding : public ::testing::TestWithParam<Ending> {};

TEST_P(ScratchFolderEnding, LeavesNothingBehind) {
    zv::testing::TempFolder parent;
    const auto outcome = zv::testing::RunInChild([&] {
        ScratchFolder folder("bench", parent.path());
        zv::testing::WriteFile(folder / "peer" / "socket", "x");
        zv::testing::WriteFile(folder.Sibling("ipclib-GUID") / "socket", "x");
        std::printf("%s\n", folder.path().c_str());
        // _exit, abort and a fatal signal do not flush stdio, so without this the path could be
        // lost in the buffer.
        std::fflush(stdout);
        GetParam().end();
    });
    // Stops here if the child never printed its path; the text cut out below would then name no
    // folder, and Gone would prove nothing.
    ASSERT_THAT(outcome.output, HasSubstr(parent.path().string()));
    const fs::path made = outcome.output.substr(0, outcome.output.find('\n'));
    // Polled because a killed child can run no cleanup of its own: the removal has to come from
    // outside it and may lag behind its end. The empty parent shows that the sibling went too.
    EXPECT_TRUE(zv::testing::Eventually([&] { return Gone(made) && fs::is_empty(parent.path()); })) << made;
}

// The endings skip ever more of the normal shutdown: std::exit leaves out the destructors of local
// objects but runs exit handlers, _exit skips those handlers as well, and SIGKILL cannot be caught
// at all.
INSTANTIATE_TEST_SUITE_P(
    Endings, ScratchFolderEnding,
    ::testing::Values(Ending{"ItsScopeEnds", [] {}}, Ending{"ExitSkipsItsDestructor", [] { std::exit(2); }},
                      Ending{"QuickExit", [] { ::_exit(3); }}, Ending{"Abort", [] { std::abort(); }},
                      Ending{"UncaughtException", [] { std::terminate(); }},
                      Ending{"Terminated", [] { ::raise(SIGTERM); }}, Ending{"Killed", [] { ::raise(SIGKILL); }}),
    [](const ::testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

TEST(ScratchFolder, IsGoneWhenItsScopeEndsAndCounted) {
    zv::testing::TempFolder parent;
    // The count covers the whole process, so earlier tests may have raised it; only the difference
    // of one is checked.
    const std::size_t before = ScratchFoldersMade();
    fs::path made;
    {
        ScratchFolder folder("bench", parent.path());
        made = folder.path();
        EXPECT_EQ(made.parent_path(), parent.path());
        EXPECT_THAT(made.filename().string(), ::testing::StartsWith("bench-"));
        EXPECT_EQ(fs::status(made).permissions(), fs::perms::owner_all);
        EXPECT_THAT(ScratchFoldersLeft(), ::testing::Contains(made));
        // A sibling's path is the folder's own path plus "-" and the given name, so it lies beside
        // the folder in the parent, not below it.
        EXPECT_EQ(folder.Sibling("ipclib-"), made.string() + "-ipclib-");
        zv::testing::WriteFile(folder.Sibling("ipclib-GUID") / "socket", "x");
        // The sibling was created by WriteFile, not by the ScratchFolder, and still has to be
        // listed as left.
        EXPECT_THAT(ScratchFoldersLeft(), ::testing::Contains(fs::path(made.string() + "-ipclib-GUID")));
    }
    EXPECT_TRUE(fs::is_empty(parent.path()));
    EXPECT_TRUE(Gone(made));
    EXPECT_EQ(ScratchFoldersMade(), before + 1);
    EXPECT_THAT(ScratchFoldersLeft(), ::testing::Not(::testing::Contains(made)));
}

// A benchmark's peer reads its input until the benchmark closes it: a sweeper holding a copy of
// that pipe would keep the peer, and the benchmark waiting for it, alive.
TEST(ScratchFolder, ItsSweeperHoldsNoDescriptorOfTheProgram) {
    zv::testing::TempFolder parent;
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    zv::testing::UniqueFd readEnd(ends[0]);
    zv::testing::UniqueFd writeEnd(ends[1]);
    // Made while the write end is still open, so that a sweeper started here has the chance to
    // inherit it. Closing that end first would leave the test nothing to detect.
    ScratchFolder folder("bench", parent.path());
    writeEnd.reset();
    pollfd watched{readEnd.get(), POLLIN, 0};
    // With the last write end closed, poll reports the hang-up and answers 1. A copy held
    // elsewhere would let it time out with 0.
    ASSERT_EQ(::poll(&watched, 1, static_cast<int>(zv::testing::kPatience.count())), 1);
    char byte = 0;
    // A read of 0 bytes is end of file, which a pipe gives only when no writer is left.
    EXPECT_EQ(::read(readEnd.get(), &byte, 1), 0);
}

TEST(ScratchFolder, AProgramThatLeftOneBehindEndsWithAFailure) {
    zv::testing::TempFolder parent;
    const auto outcome = zv::testing::RunInChild([&] {
        ScratchFolder folder("kept", parent.path());
        std::exit(0);  // leaves `folder`'s destructor out
    });
    // The program asked for status 0; the folder left behind turns it into 1.
    EXPECT_EQ(outcome.exitCode, 1);
    // The match starts after the number of folders made and stops at "kept-", since the rest of
    // the folder's name is not known here.
    EXPECT_THAT(outcome.output, HasSubstr(" made, 1 left by the program:\n  " + (parent / "kept-").string()));
    EXPECT_TRUE(zv::testing::Eventually([&] { return fs::is_empty(parent.path()); }));
}

TEST(ScratchFolder, AProgramThatLeftNoneSaysSo) {
    zv::testing::TempFolder parent;
    const auto outcome = zv::testing::RunInChild([&] {
        { ScratchFolder used("used", parent.path()); }
        // The inner scope has already removed its folder, so the same exit call keeps its status
        // of 0.
        std::exit(0);
    });
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_THAT(outcome.output, HasSubstr(" made, none left\n"));
}

}  // namespace
}  // namespace zv::bench

// The fixture program through the module's own command runner: what each run was given, in
// order, and what it answers.
#include "MacOSNative/macOS/Common/testing/FixtureProgram.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "MacOSNative/macOS/Common/CommandRunner.h"
#include "testing/TempFolder.h"

namespace macosnative::testing {
namespace {

using Arguments = FixtureProgram::Arguments;

struct Ran {
    std::string out;
    std::string err;
    int code = -1;
};

// Runs the program once to its end. An output the runner does not have reads as empty, and a
// missing exit code as -1, so it cannot pass for a success with 0.
Ran RunProgram(const FixtureProgram& program, const Arguments& arguments) {
    CommandRunner runner;
    EXPECT_TRUE(runner.runWithCommand(program.path().string(), arguments));
    return {runner.stdOut().value_or(""), runner.stdErr().value_or(""), runner.exitCode().value_or(-1)};
}

class FixtureProgramTest : public ::testing::Test {
protected:
    // Declared before the program, which is built from its path; members go in reverse order, so
    // the folder also outlives the program.
    zv::testing::TempFolder folder;
    FixtureProgram program{folder.path(), "tool"};
};

TEST_F(FixtureProgramTest, RecordsEveryArgumentAsDataInTheOrderOfTheRuns) {
    // No argument and one empty argument are different runs and must be recorded apart. The last
    // entry holds what a shell would expand, split or unquote, and a line break that would upset a
    // record kept line by line.
    const std::vector<Arguments> given = {
        {},
        {""},
        {"-json", "SPHardwareDataType"},
        {"a b", "$(touch x)", "'", "\"", "line\nbreak", "*", "\\0"},
    };
    for (const auto& arguments : given) {
        const Ran ran = RunProgram(program, arguments);
        EXPECT_EQ(ran.out, "");
        EXPECT_EQ(ran.code, 0);
    }
    EXPECT_EQ(program.runs(), given);
    EXPECT_EQ(program.runCount(), given.size());
    // Had a shell expanded "$(touch x)", the file x would now be in the fixture's folder or in the
    // working directory.
    EXPECT_FALSE(std::filesystem::exists(folder / "x"));
    EXPECT_FALSE(std::filesystem::exists("x"));
    // Taking answers the same runs and forgets them, so the list is empty afterwards.
    EXPECT_EQ(program.takeRuns(), given);
    EXPECT_TRUE(program.runs().empty());
}

TEST_F(FixtureProgramTest, PrintsWhatItWasGivenAndExitsWithItsCode) {
    // The length is given because a plain C string would end at the NUL. The 13 bytes reach as far
    // as the t of "kept", so this output does not end in a newline.
    program.setOutput(std::string("bytes \xff\0 kept\n", 13));
    program.setErrorOutput("complaint\n");
    program.setExitCode(3);
    Ran ran = RunProgram(program, {"x"});
    EXPECT_EQ(ran.out, std::string("bytes \xff\0 kept\n", 13));
    EXPECT_EQ(ran.err, "complaint\n");
    EXPECT_EQ(ran.code, 3);

    folder.Write("fixture.out", "from a file\n");
    program.setOutputFrom(folder / "fixture.out");
    program.setExitCode(0);
    ran = RunProgram(program, {});
    EXPECT_EQ(ran.out, "from a file\n");
    EXPECT_EQ(ran.code, 0);
}

TEST_F(FixtureProgramTest, AnAnswerFitsOnlyItsExactArguments) {
    program.setOutput("default\n");
    program.setExitCode(113);
    // No exit code is given here, and the case below expects 0 for it: an answer does not inherit
    // the 113 set for runs that fit none.
    program.answer({"list"}, "listed\n");
    program.answer({"list", "a b"}, "one\n", 7);
    program.answer({"list"}, "listed again\n");  // replaces the first
    program.answer({"caf\xc3\xa9"}, "accented\n", 2);
    program.answer({}, "bare\n", 4);
    struct Case {
        Arguments arguments;
        std::string out;
        int code;
    };
    // The near misses differ from an answer by one thing each: a shorter argument, an extra empty
    // one, a sequence cut after its first byte, or an empty argument where the answer is for none.
    // They all get the default output and 113.
    const Case cases[] = {
        {{"list"}, "listed again\n", 0}, {{"list", "a b"}, "one\n", 7},           {{"list", "a"}, "default\n", 113},
        {{"lis"}, "default\n", 113},     {{"list", "a b", ""}, "default\n", 113}, {{"caf\xc3\xa9"}, "accented\n", 2},
        {{"cafe"}, "default\n", 113},    {{"caf\xc3"}, "default\n", 113},         {{}, "bare\n", 4},
        {{""}, "default\n", 113},
    };
    for (const auto& c : cases) {
        const Ran ran = RunProgram(program, c.arguments);
        EXPECT_EQ(ran.out, c.out) << ::testing::PrintToString(c.arguments);
        EXPECT_EQ(ran.code, c.code) << ::testing::PrintToString(c.arguments);
    }
}

TEST_F(FixtureProgramTest, APreludeRunsAfterTheRecordAndBeforeTheAnswer) {
    // The prelude sees the arguments of the run: for {"early", "x"} $1 is "early" and $# is 2, so
    // it prints "early 2" and leaves with 9 before the answer. Any other first argument falls
    // through to "late".
    program.setPrelude("[ \"$1\" = early ] && { echo \"early $#\"; exit 9; }");
    program.setOutput("late\n");
    Ran ran = RunProgram(program, {"early", "x"});
    EXPECT_EQ(ran.out, "early 2\n");
    EXPECT_EQ(ran.code, 9);
    ran = RunProgram(program, {"other"});
    EXPECT_EQ(ran.out, "late\n");
    // The run that the prelude ended is listed too, which shows that recording comes first.
    EXPECT_EQ(program.runs(), (std::vector<Arguments>{{"early", "x"}, {"other"}}));
}

TEST_F(FixtureProgramTest, RunsAtOnceAreEachRecordedWhole) {
    constexpr int kRuns = 16;
    std::vector<std::thread> threads;
    for (int i = 0; i < kRuns; ++i) {
        threads.emplace_back([&, i] { RunProgram(program, {"run", std::to_string(i)}); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    auto runs = program.runs();
    // Runs made at once are recorded in no fixed order, so both lists are sorted. The numbers
    // compare as text ("10" before "2"), which does no harm as both sides sort alike.
    std::sort(runs.begin(), runs.end());
    std::vector<Arguments> expected;
    for (int i = 0; i < kRuns; ++i) {
        expected.push_back({"run", std::to_string(i)});
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(runs, expected);
}

TEST_F(FixtureProgramTest, TwoProgramsInOneFolderKeepTheirOwnRuns) {
    FixtureProgram other(folder.path(), "other");
    other.setOutput("other\n");
    EXPECT_EQ(RunProgram(other, {"b"}).out, "other\n");
    EXPECT_EQ(RunProgram(program, {"a"}).out, "");
    EXPECT_EQ(program.runs(), std::vector<Arguments>{{"a"}});
    EXPECT_EQ(other.runs(), std::vector<Arguments>{{"b"}});
}

}  // namespace
}  // namespace macosnative::testing

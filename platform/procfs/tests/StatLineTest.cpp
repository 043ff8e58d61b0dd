// The fields of stat lines whose command names hold blanks and parentheses, of cut lines, and of
// this process's own line.
#include "platform/procfs/StatLine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/procfs/KernelFile.h"

namespace platform::procfs {
namespace {

// The fields after the command come out right only if the parentheses and blanks in "web (odd) x"
// were taken as part of the name.
TEST(StatLine, ReadsAPreparedLineByFieldName) {
    std::error_code ec;
    const auto text = readKernelFile(processFilePath(ZV_FIXTURES "/proc", 4242, "stat"), ec);
    ASSERT_TRUE(text) << ec.message();
    const auto stat = StatLine::parse(*text);
    ASSERT_TRUE(stat);
    EXPECT_EQ(stat->command(), "web (odd) x");
    EXPECT_EQ(stat->state(), 'S');
    EXPECT_EQ(stat->number(StatField::kParentId), 17u);
    EXPECT_EQ(stat->number(StatField::kUserTime), 250u);
    EXPECT_EQ(stat->number(StatField::kSystemTime), 150u);
    EXPECT_EQ(stat->number(StatField::kStartTime), 92609u);
    // Fields are numbered from 1, with the process id first, so 0 is as much out of range as 53.
    EXPECT_EQ(stat->field(1), "4242");
    EXPECT_EQ(stat->field(52), "0") << "the last field, before the line end";
    EXPECT_EQ(stat->field(53), std::nullopt);
    EXPECT_EQ(stat->field(0), std::nullopt);
}

// The command runs from the first "(" to the last ")" of the line. In "4711 (a) S (b) R 1" that
// gives the name "a) S (b", the state R and the parent 1, where stopping at the first ")" would
// give the state S.
TEST(StatLine, CommandNamesAndCutLines) {
    struct Case {
        const char* line;
        bool parsed;
        const char* command;
        std::optional<char> state;
        std::optional<std::uint64_t> parent;
    };
    // An id and both parentheses are enough to parse; whatever is cut off behind them is absent
    // field by field. A parent of -1 is there as text but has no number, since numbers are
    // unsigned.
    const Case cases[] = {
        {"42 (worker) R 7 42", true, "worker", 'R', 7},
        {"42 (Web Content) S 7", true, "Web Content", 'S', 7},
        {"4711 (a) S (b) R 1", true, "a) S (b", 'R', 1},  // the name holds ") S ("
        {"42 ()) Z 7\n", true, ")", 'Z', 7},
        {"42 () D 7", true, "", 'D', 7},
        {"42 ((x)) t -1", true, "(x)", 't', std::nullopt},
        {"42 (x) S", true, "x", 'S', std::nullopt},  // cut after the state
        {"42 (x)", true, "x", std::nullopt, std::nullopt},
        {"42 (x)\n", true, "x", std::nullopt, std::nullopt},
        {"42 (no end S 1", false, "", std::nullopt, std::nullopt},
        {"(x) R 1", false, "", std::nullopt, std::nullopt},  // no id
        {"42 x) R 1", false, "", std::nullopt, std::nullopt},
        {"", false, "", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto stat = StatLine::parse(c.line);
        ASSERT_EQ(stat.has_value(), c.parsed) << c.line;
        // A refused line has no fields to compare, and reading through the empty optional would be
        // undefined.
        if (!stat) {
            continue;
        }
        EXPECT_EQ(stat->command(), c.command) << c.line;
        EXPECT_EQ(stat->state(), c.state) << c.line;
        EXPECT_EQ(stat->number(StatField::kParentId), c.parent) << c.line;
        // The start time is field 22, and none of these lines is that long.
        EXPECT_EQ(stat->number(StatField::kStartTime), std::nullopt) << c.line;
    }
}

TEST(StatLine, AVeryLongCommandNameDoesNotShiftTheFields) {
    std::string name;
    while (name.size() < 100000) {
        // The name is made of pieces that look like the end of a name, a state and a new start. A
        // parser that stops at the first ")" would find an empty name and the state S.
        name += ") S (";
    }
    const std::string line = "42 (" + name + ") R 7 42 42 0 -1 0 1 0 0 0 5 6 0 0 20 0 1 0 99\n";
    const auto stat = StatLine::parse(line);
    ASSERT_TRUE(stat);
    EXPECT_EQ(stat->command(), name);
    // Counting from the state as field 3, the user time 5 is field 14 and the start time 99 is
    // field 22.
    EXPECT_EQ(stat->state(), 'R');
    EXPECT_EQ(stat->number(StatField::kUserTime), 5u);
    EXPECT_EQ(stat->number(StatField::kStartTime), 99u);
}

TEST(StatLine, ReadsThisProcess) {
    std::error_code ec;
    const auto text = readKernelFile(processFilePath("/proc", getpid(), "stat"), ec);
    ASSERT_TRUE(text) << ec.message();
    const auto stat = StatLine::parse(*text);
    ASSERT_TRUE(stat);
    EXPECT_EQ(stat->field(1), std::to_string(getpid()));
    EXPECT_EQ(stat->state(), 'R') << "it runs while it reads itself";
    EXPECT_EQ(stat->number(StatField::kParentId), static_cast<std::uint64_t>(getppid()));
    // The test can't know its own start time in advance, so it only asks that there is one.
    EXPECT_TRUE(stat->number(StatField::kStartTime));
}

}  // namespace
}  // namespace platform::procfs

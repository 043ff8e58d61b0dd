/*
 * Checks the parser through its visible effects: the result of Parse, the values left in the
 * targets, and the text written to standard output. Most cases go through ParseWith, which
 * registers one argument of each target type and returns everything a test may compare. The help
 * test builds its own parser, because it depends on exactly which names are registered.
 */
#include "src/lib/misc/CmdlineParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace telemetry {
namespace {

// Stands in the directory target before parsing, so finding it afterwards shows that the target
// was not written.
constexpr const char* kDefault = "/etc/tessarow/zuvandCompat";

struct Parsed {
    bool result;
    std::string directory;
    bool flag;
    int32_t number;
    std::string output;
};

// Uses a fresh parser and fresh targets for each call, so no case sees values from an earlier one.
Parsed ParseWith(std::vector<const char*> argv) {
    // The number starts at -1, which tells an untouched target from the 0 that "abc" gives.
    Parsed parsed{false, kDefault, false, -1, {}};
    CmdlineParser parser("zuvand");
    parser.AddArgument({"-c", "-configDir"}, &parsed.directory, "Directory containing config.ini file");
    parser.AddArgument({"-v", "-verbose"}, &parsed.flag, "Switch");
    parser.AddArgument({"-n"}, &parsed.number, "Number");
    // Parse skips argv[0], so without a program name in front the first token of the case would be
    // lost.
    argv.insert(argv.begin(), "zuvand");
    ::testing::internal::CaptureStdout();
    parsed.result = parser.Parse(static_cast<int>(argv.size()), argv.data());
    parsed.output = ::testing::internal::GetCapturedStdout();
    return parsed;
}

struct Case {
    std::vector<const char*> argv;
    bool result;
    std::string directory;
    std::string output;
};

// Covers both ways of giving a value, missing values and unknown tokens. In the last case "-c"
// gets "/first" and the second "-c" has no value: Parse fails, but the first value stays.
TEST(CmdlineParserTest, DirectoryArgumentCases) {
    const Case cases[] = {
        {{}, true, kDefault, ""},
        {{"-c", "/dir"}, true, "/dir", ""},
        {{"-configDir", "/dir"}, true, "/dir", ""},
        {{"-c=/dir"}, true, "/dir", ""},
        {{"-configDir=/dir"}, true, "/dir", ""},
        {{"-c=/a=b"}, true, "/a=b", ""},
        {{"-c"}, false, kDefault, ""},
        {{"-c="}, false, kDefault, ""},
        {{"-C", "/dir"}, true, kDefault, "Unknown command line argument '-C'\nUnknown command line argument '/dir'\n"},
        {{"-x", "-c", "/dir"}, true, "/dir", "Unknown command line argument '-x'\n"},
        {{"-x=1", "-c", "/dir"}, true, "/dir", "Unknown command line argument '-x'\n"},
        {{"-c", "/first", "-c"}, false, "/first", ""},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const char* token : c.argv)
            line += std::string(token) + " ";
        SCOPED_TRACE(line);
        const Parsed parsed = ParseWith(c.argv);
        EXPECT_EQ(parsed.result, c.result);
        EXPECT_EQ(parsed.directory, c.directory);
        EXPECT_EQ(parsed.output, c.output);
    }
}

// Shows which following tokens a switch takes: "false" is consumed and clears it, while "-c" is
// left to be parsed as an argument, so the directory is still set.
TEST(CmdlineParserTest, SwitchCases) {
    struct SwitchCase {
        std::vector<const char*> argv;
        bool flag;
        std::string directory;
    };
    const SwitchCase cases[] = {
        {{"-v"}, true, kDefault},
        {{"-v", "false"}, false, kDefault},
        {{"-v", "true", "-c", "/dir"}, true, "/dir"},
        {{"-v", "false", "-c", "/dir"}, false, "/dir"},
        {{"-v", "-c", "/dir"}, true, "/dir"},
        {{"-v=false"}, false, kDefault},
        {{"-verbose=yes"}, true, kDefault},
    };
    for (const SwitchCase& c : cases) {
        SCOPED_TRACE(c.argv.size());
        const Parsed parsed = ParseWith(c.argv);
        EXPECT_TRUE(parsed.result);
        EXPECT_EQ(parsed.flag, c.flag);
        EXPECT_EQ(parsed.directory, c.directory);
        EXPECT_EQ(parsed.output, "");
    }
}

TEST(CmdlineParserTest, NumberCases) {
    EXPECT_EQ(ParseWith({"-n", "42"}).number, 42);
    EXPECT_EQ(ParseWith({"-n=-7"}).number, -7);
    EXPECT_EQ(ParseWith({"-n", "12abc"}).number, 12);
    EXPECT_EQ(ParseWith({"-n", "abc"}).number, 0);
    EXPECT_FALSE(ParseWith({"-n"}).result);
}

// The names column is as wide as the widest entry, here 16 characters including the two spaces
// after it.
TEST(CmdlineParserTest, HelpAlignsTheHelpTextsAfterTheWidestNames) {
    CmdlineParser parser("zuvand");
    std::string directory;
    parser.AddArgument({"-c", "-configDir"}, &directory, "Directory containing config.ini file");
    ::testing::internal::CaptureStdout();
    parser.PrintHelp();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Usage:\n"
              "  zuvand [OPTION...]\n"
              "\n"
              "Application Options:\n"
              "  -c, -configDir  Directory containing config.ini file\n");

    // Adding a shorter name keeps the column width: "-a" is filled up with 14 spaces to the same
    // 16.
    bool flag = false;
    parser.AddArgument({"-a"}, &flag, "Short");
    ::testing::internal::CaptureStdout();
    parser.PrintHelp();
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("  -a              Short\n"), std::string::npos);
}

}  // namespace
}  // namespace telemetry

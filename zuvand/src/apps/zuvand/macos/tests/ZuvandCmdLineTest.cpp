/*
 * Runs the command line of zuvand through a table of arguments and compares the result, the
 * directory and the printed text.
 */
#include "src/apps/zuvand/macos/ZuvandCmdLine.h"

#include <gtest/gtest.h>

#include <vector>

namespace zuvand {
namespace {

// `arguments` leaves out the program name, which the loop puts in front.
struct Case {
    std::vector<const char*> arguments;
    bool parsed;
    const char* directory;
    const char* output;
};

// The parser's own cases are in src/lib/misc; these show zuvand's names and its default.
TEST(ZuvandCmdLineTest, ConfigurationDirectoryCases) {
    // A failed parse keeps the default directory. "-config" is not accepted as a short form of
    // "-configDir", so its value is reported as unknown too.
    const Case cases[] = {
        {{}, true, kDefaultConfigDirectory, ""},
        {{"-c", "/cfg"}, true, "/cfg", ""},
        {{"-configDir", "/cfg"}, true, "/cfg", ""},
        {{"-c=/cfg"}, true, "/cfg", ""},
        {{"-configDir=/cfg"}, true, "/cfg", ""},
        {{"-c"}, false, kDefaultConfigDirectory, ""},
        {{"-configDir="}, false, kDefaultConfigDirectory, ""},
        {{"-x", "-c", "/cfg"}, true, "/cfg", "Unknown command line argument '-x'\n"},
        {{"-config", "/cfg"},
         true,
         kDefaultConfigDirectory,
         "Unknown command line argument '-config'\nUnknown command line argument '/cfg'\n"},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv{"zuvand"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        SCOPED_TRACE(argv.size() > 1 ? argv[1] : "(none)");
        // Set afresh for each case, so a directory from the case before cannot pass for the
        // default.
        sarvik::PlatformString directory = kDefaultConfigDirectory;
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(ParseCmdLine(static_cast<int>(argv.size()), argv.data(), directory), c.parsed);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.output);
        EXPECT_EQ(directory, c.directory);
    }
}

TEST(ZuvandCmdLineTest, NoArgumentVectorParsesNothing) {
    sarvik::PlatformString directory = kDefaultConfigDirectory;
    // The count of 3 must not lead to a read through the null pointer.
    EXPECT_FALSE(ParseCmdLine(3, nullptr, directory));
    EXPECT_EQ(directory, kDefaultConfigDirectory);
}

}  // namespace
}  // namespace zuvand

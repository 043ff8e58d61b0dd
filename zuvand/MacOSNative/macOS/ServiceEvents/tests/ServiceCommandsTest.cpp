/*
 * Checks the two lower layers of the job listing: ServiceContentParser, which turns tool output
 * into ids, jobs and programs, and ServiceCommandUtils, which runs the tools and returns their
 * text. The parser tests feed it fixture files and short strings and also compare the log, since a
 * refused line is logged and skipped and does not fail the whole text. The command tests run
 * fixture programs that record their arguments, so the exact calls can be compared.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "FixtureTools.h"
#include "MacOSNative/macOS/ServiceEvents/ServiceCommandUtils.h"
#include "MacOSNative/macOS/ServiceEvents/ServiceContentParser.h"

namespace macosnative {
namespace {

using fixtures::FixtureText;
using fixtures::FixtureTools;

TEST(ServiceContentParser, UidsSkipWhatIsNoAccountLine) {
    testing::LogCapture logs;
    const ServiceContentParser parser;
    // Only the line for id 0 survives; the log names the two refused lines in the order they were
    // read.
    EXPECT_EQ(parser.parseUids(FixtureText("tools/dscl/tricky.out")), (std::vector<std::uint32_t>{0}));
    EXPECT_EQ(logs.texts(), (std::vector<std::string>{"Failed to parse the line my user                 501",
                                                      "Failed to parse the line ab"}));
    EXPECT_EQ(parser.parseUids(FixtureText("tools/dscl/two-users.out")), (std::vector<std::uint32_t>{70, 1001, 1002}));
    // A leading plus sign is accepted. 4294967296 is one more than a 32-bit id can hold, so that
    // line yields nothing instead of wrapping to 0, which would be root.
    EXPECT_EQ(parser.parseUids("a +7\r\nb 4294967296\n\n"), (std::vector<std::uint32_t>{7}));
}

TEST(ServiceContentParser, ServiceListReadsJobLinesAfterTheHeader) {
    const ServiceContentParser parser;
    const auto jobs = parser.parseServiceList(FixtureText("tools/launchctl/list-simple.out"), 501);
    ASSERT_TRUE(jobs);
    EXPECT_EQ(*jobs, (std::vector<ServiceRawData>{{"com.example.agent", std::nullopt, 501},
                                                  {"com.example.daemon", 4242, 501}}));
    // The same text read as the system's listing: the uid comes from the caller and not from the
    // text, so here every job is without one.
    const auto system = parser.parseServiceList(FixtureText("tools/launchctl/list-simple.out"), std::nullopt);
    ASSERT_TRUE(system);
    EXPECT_FALSE(system->at(0).uid);
    EXPECT_FALSE(system->at(1).uid);
}

TEST(ServiceContentParser, ServiceListEdgeLines) {
    testing::LogCapture logs;
    const ServiceContentParser parser;
    // A header alone means a domain without jobs and gives an empty list; text without any line
    // means there was no listing and gives an absent result. Callers can tell the two apart.
    EXPECT_EQ(parser.parseServiceList("PID\tStatus\tLabel\n", 1), std::vector<ServiceRawData>{});
    EXPECT_FALSE(parser.parseServiceList("", 1));
    EXPECT_TRUE(logs.has("The content does not contain any lines."));
    logs.clear();
    const auto jobs = parser.parseServiceList(FixtureText("tools/launchctl/list-tricky.out"), std::nullopt);
    ASSERT_TRUE(jobs);
    ASSERT_EQ(jobs->size(), 5u);
    // A label of two characters is enough, while the line "1\t0\ta" in the log below, five
    // characters in all, is refused.
    EXPECT_EQ(jobs->at(0), (ServiceRawData{"ab", 1, std::nullopt}));
    EXPECT_EQ(logs.texts(), (std::vector<std::string>{"Invalid line: 1\t0\ta",
                                                      "Invalid line: -\t\tcom.example.nostatus", "Invalid line: "}));
    // The second pid is one below the lowest 32-bit integer. The job is kept and only its pid is
    // absent.
    EXPECT_EQ(parser.parseServiceList("h\n+12\t0\tlabel\n-2147483649\t0\tlabel\n", 1)->at(1).pid, std::nullopt);
    EXPECT_EQ(parser.parseServiceList("h\n+12\t0\tlabel\n", 1)->at(0).pid, 12);
}

TEST(ServiceContentParser, ProgramLineIsTheProgramKeyAlone) {
    testing::LogCapture logs;
    zv::testing::TempFolder folder;
    folder.Write("real/agent", "");
    std::filesystem::create_symlink(folder / "real", folder / "link");
    const ServiceContentParser parser;
    std::string listing = FixtureText("tools/launchctl/info-program.out");
    // The fixture holds PROGRAM where the path belongs, as the temporary folder is known only at
    // run time. The loop ends because the path put in does not contain that word itself.
    for (auto at = listing.find("PROGRAM"); at != std::string::npos; at = listing.find("PROGRAM")) {
        listing.replace(at, 7, (folder / "link/agent").string());
    }
    // The listing names the program through the link; the parser returns the path with the link
    // followed.
    EXPECT_EQ(parser.parseServiceProgram(listing), (folder / "real/agent").string());
    const std::string argumentsOnly = FixtureText("tools/launchctl/info-arguments-only.out");
    EXPECT_FALSE(parser.parseServiceProgram(argumentsOnly));
    EXPECT_TRUE(logs.has("Failed to parse the content " + argumentsOnly));
    EXPECT_FALSE(parser.parseServiceProgram(FixtureText("tools/launchctl/info-equals.out")));
    // Nothing on this path exists, yet the `..` is still folded away: dir/../tool becomes tool.
    EXPECT_EQ(parser.parseServiceProgram("\"Program\" = \"/no/such/dir/../tool\";"), "/no/such/tool");
}

TEST(ServiceCommandUtils, EachArgumentIsOneItemAndOutputComesBackEvenOnFailure) {
    FixtureTools tools;
    const ServiceCommandUtils commands(tools.dscl(), tools.launchctl());
    tools.ServeUsers("root 0\n");
    tools.ServeList(std::nullopt, "PID\tStatus\tLabel\n");
    // The label holds a space, a semicolon and a command substitution. Through a shell it would be
    // split, or would create a file named x; it has to arrive as one argument.
    tools.ServeInfo(501, "a b;$(touch x).c", "\"Program\" = \"/bin/x\";\n");
    EXPECT_EQ(commands.fetchUidListOutput(), "root 0\n");
    EXPECT_EQ(commands.fetchSystemServicesListOutput(), "PID\tStatus\tLabel\n");
    // A tool that runs and fails gives its output, here empty, and not an absent result.
    EXPECT_EQ(commands.fetchServicesListOutputFor(501), "");  // exits 113 without output
    EXPECT_EQ(commands.fetchServiceInfoOutputFor("a b;$(touch x).c", 501), "\"Program\" = \"/bin/x\";\n");
    EXPECT_EQ(commands.fetchSystemServiceInfoOutputFor("com.example.agent"), "");
    const std::string l = tools.launchctl();
    // For an account, launchctl runs itself a second time through asuser with the user id; the
    // system's calls go without that prefix.
    auto expected = std::vector<std::vector<std::string>>{
        {tools.dscl(), ".", "-list", "/Users", "UniqueID"},
        {l, "list"},
        {l, "asuser", "501", l, "list"},
        {l, "asuser", "501", l, "list", "a b;$(touch x).c"},
        {l, "list", "com.example.agent"},
    };
    // Runs returns its records sorted, because they are gathered per tool and not in call order,
    // so the expected calls need the same order.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(tools.Runs(), expected);
    // The command inside the label was never carried out, or the file would be in the working
    // folder.
    EXPECT_FALSE(std::filesystem::exists("x"));
}

TEST(ServiceCommandUtils, InvalidUtf8IsReplacedAndAMissingToolIsAbsent) {
    FixtureTools tools;
    tools.ServeUsers("a\xff b 1\n");
    // The lone 0xFF becomes EF BF BD, the UTF-8 form of U+FFFD, and the text around it is
    // unchanged.
    EXPECT_EQ(ServiceCommandUtils(tools.dscl(), tools.launchctl()).fetchUidListOutput(), "a\xEF\xBF\xBD b 1\n");
    // No program exists at this path, so nothing can be started. That gives an absent result,
    // unlike the empty text of a tool that ran and failed.
    const ServiceCommandUtils missing((tools.folder / "none").string(), (tools.folder / "none").string());
    EXPECT_FALSE(missing.fetchUidListOutput());
    EXPECT_FALSE(missing.fetchSystemServicesListOutput());
}

}  // namespace
}  // namespace macosnative

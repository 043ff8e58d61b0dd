/*
 * Runs ServiceUtils against fixture versions of dscl and launchctl and a made-up process folder,
 * and checks the services found, the commands run and the behaviour on failure and timeout. A test
 * first serves the tools' answers, then builds the object with Make and calls getServices.
 * Accounts come from dscl, each user's jobs and the system jobs from launchctl, and programs from
 * the process folder, the job file cache or a further launchctl call. Gate and Open hold the tools
 * back and release them for the tests on concurrency and timeout.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <tuple>

#include "FixtureTools.h"
#include "MacOSNative/macOS/ServiceEvents/ServiceCommandUtils.h"
#include "MacOSNative/macOS/ServiceEvents/ServiceInfoCache.h"
#include "MacOSNative/macOS/ServiceEvents/ServiceUtils.h"
#include "testing/Eventually.h"

namespace macosnative {
namespace {

using fixtures::FixtureText;
using fixtures::FixtureTools;
using Row = std::tuple<std::string, std::string, std::string>;

// Sorting by service, then program, then user makes results comparable without relying on the
// order in which users' jobs were gathered; com.example.shared for ada comes before the same job
// for bob.
std::vector<Row> Rows(const std::vector<ServiceInfo>& services) {
    std::vector<Row> rows;
    for (const auto& service : services) {
        rows.emplace_back(service.service, service.program, service.user);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

class ServiceUtilsTest : public ::testing::Test {
protected:
    ServiceUtilsTest() {
        const auto& root = tools.folder;
        // The ids 1001 and 1002 resolve to ada and bob here. Id 70, used below, has no line on
        // purpose.
        root.Write("passwd",
                   "root:x:0:0:root:/root:/bin/sh\n"
                   "ada:x:1001:1001:Ada:" +
                       (root / "home/ada").string() +
                       ":/bin/sh\n"
                       "bob:x:1002:1002:Bob:" +
                       (root / "home/bob").string() + ":/bin/sh\n");
        root.Write("opt/daemon", "");
        std::filesystem::create_directories(root / "proc/4242");
        // Process 4242 runs opt/daemon through its exe link and belongs to id 1002 by its status
        // file, so a job with that process id can be resolved without asking launchctl.
        std::filesystem::create_symlink(root / "opt/daemon", root / "proc/4242/exe");
        root.Write("proc/4242/status", "Name:\tdaemon\nUid:\t1002\t1002\t1002\t1002\n");
        // This label is known from its job file, so its program can come from the cache.
        root.Write("jobs/shared.plist",
                   "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Label</key><string>com.example.shared"
                   "</string><key>Program</key><string>/opt/shared</string></dict></plist>");
    }

    // Without the cache a null pointer is passed, so programs must come from the other sources.
    std::shared_ptr<ServiceUtils> Make(std::chrono::milliseconds timeout = ServiceUtils::kDefaultTimeout,
                                       bool withCache = true) const {
        auto cache = withCache
                         ? std::make_shared<ServiceInfoCache>(
                               std::vector<std::string>{(tools.folder / "jobs").string()}, tools.folder / "passwd")
                         : nullptr;
        return std::make_shared<ServiceUtils>(cache,
                                              std::make_shared<ServiceCommandUtils>(tools.dscl(), tools.launchctl()),
                                              tools.folder / "passwd", tools.folder / "proc", timeout);
    }

    void ServeUsers(int count) {
        std::string listing;
        for (int i = 0; i < count; ++i) {
            listing += "user" + std::to_string(i) + " " + std::to_string(2000 + i) + "\n";
        }
        tools.ServeUsers(listing);
    }

    // Members are destroyed in reverse order, so logs is still capturing while tools is torn down.
    testing::LogCapture logs;
    FixtureTools tools;
};

TEST_F(ServiceUtilsTest, ListsEveryDomainWithProgramsAndUsers) {
    tools.ServeUsers(FixtureText("tools/dscl/two-users.out"));
    // Id 70 has no account name, so this job is missing from the expected rows even though
    // launchctl is served a program for it.
    tools.ServeList(70, "PID\tStatus\tLabel\n-\t0\tcom.example.nouser\n");
    // The second label carries an instance suffix. It is cut before the program is looked up, so
    // the answer is served under com.example.agent.
    tools.ServeList(
        1001,
        "PID\tStatus\tLabel\n-\t0\tcom.example.shared\n-\t0\tcom.example.agent.12345678-ABCD-ABCD-ABCD-1234567890AB\n");
    tools.ServeList(1002, "PID\tStatus\tLabel\n-\t0\tcom.example.shared\n");
    // A null id stands for the system domain, listed without "asuser". The daemon runs as process
    // 4242, so its user is bob from the status file, while sysjob has no process and is given to
    // root.
    tools.ServeList(
        std::nullopt,
        "PID\tStatus\tLabel\n4242\t0\tcom.example.daemon\n-\t0\tcom.example.sysjob\n-\t0\tcom.example.argsonly\n");
    tools.ServeInfo(1001, "com.example.agent", "{\n\t\"Program\" = \"/opt/agent\";\n};\n");
    tools.ServeInfo(70, "com.example.nouser", "{\n\t\"Program\" = \"/opt/nouser\";\n};\n");
    tools.ServeInfo(std::nullopt, "com.example.sysjob", "{\n\t\"Program\" = \"/opt/sysjob\";\n};\n");
    tools.ServeInfo(std::nullopt, "com.example.argsonly", FixtureText("tools/launchctl/info-arguments-only.out"));

    const auto services = Make()->getServices();
    ASSERT_TRUE(services);
    const std::string daemon = (tools.folder / "opt/daemon").string();
    EXPECT_EQ(Rows(*services), (std::vector<Row>{{"com.example.agent", "/opt/agent", "ada"},
                                                 {"com.example.daemon", daemon, "bob"},
                                                 {"com.example.shared", "/opt/shared", "ada"},
                                                 {"com.example.shared", "/opt/shared", "bob"},
                                                 {"com.example.sysjob", "/opt/sysjob", "root"}}));
    // The system jobs come after every user's.
    EXPECT_EQ(services->back().service, "com.example.sysjob");

    const std::string l = tools.launchctl();
    // What is absent matters as much as what is listed: no detail call for com.example.shared,
    // answered by the job file, nor for com.example.daemon, answered by the process folder.
    auto expected = std::vector<std::vector<std::string>>{
        {tools.dscl(), ".", "-list", "/Users", "UniqueID"},
        {l, "list"},
        {l, "asuser", "70", l, "list"},
        {l, "asuser", "1001", l, "list"},
        {l, "asuser", "1002", l, "list"},
        {l, "asuser", "70", l, "list", "com.example.nouser"},
        {l, "asuser", "1001", l, "list", "com.example.agent"},
        {l, "list", "com.example.sysjob"},
        {l, "list", "com.example.argsonly"},
    };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(tools.Runs(), expected);
    EXPECT_TRUE(logs.has("Failed to get program for service com.example.argsonly with user "));
}

TEST_F(ServiceUtilsTest, LabelsLoseTheirInstanceSuffixes) {
    // The cases fix the edges of the trimming. Upper-case hex groups are cut and lower-case ones
    // kept; "-0x" needs nine digits, so 10a2b3c4d goes and 10a2b3c4 stays. The first eight-digit
    // group may be missing, but a label that is nothing but such groups stays whole.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"com.example.agent.12345678-ABCD-ABCD-ABCD-1234567890AB", "com.example.agent"},
        {"com.example.lower.12345678-abcd-abcd-abcd-1234567890ab",
         "com.example.lower.12345678-abcd-abcd-abcd-1234567890ab"},
        {"com.example.xpc-0x10a2b3c4d", "com.example.xpc"},
        {"com.example.xpc-0x10a2b3c4", "com.example.xpc-0x10a2b3c4"},
        {"a-b.c-0x10a2b3c4d", "a-b.c"},
        {"com.x.y-z.ABCD-ABCD-ABCD-1234567890AB", "com.x.y-z"},
        {"ABCD-ABCD-ABCD-1234567890AB", "ABCD-ABCD-ABCD-1234567890AB"},
        {"plain", "plain"},
    };
    for (const auto& [label, expected] : cases) {
        // The values 7 and 501 must come back unchanged, since only the label is trimmed.
        const auto trimmed = ServiceUtils::trimServiceNameForRawDataArray({{label, 7, 501}});
        ASSERT_EQ(trimmed.size(), 1u);
        EXPECT_EQ(trimmed[0], (ServiceRawData{expected, 7, 501})) << label;
    }
}

TEST_F(ServiceUtilsTest, FailuresAnswerAbsentOrWhatIsKnown) {
    EXPECT_FALSE(ServiceUtils(nullptr, nullptr).getServices());
    EXPECT_TRUE(logs.has("Failed to get uid list."));

    // No account listed: the system jobs alone; no job with a program: the empty list.
    tools.ServeUsers("");
    tools.ServeList(std::nullopt, "PID\tStatus\tLabel\n-\t0\tcom.example.sysjob\n");
    tools.ServeInfo(std::nullopt, "com.example.sysjob", "{\n\t\"Program\" = \"/opt/sysjob\";\n};\n");
    EXPECT_EQ(Rows(*Make(ServiceUtils::kDefaultTimeout, false)->getServices()),
              (std::vector<Row>{{"com.example.sysjob", "/opt/sysjob", "root"}}));
    // Replaces the earlier answer with one that names no program. The result must then be a
    // present but empty list, unlike the absent one for a failed account listing.
    tools.ServeInfo(std::nullopt, "com.example.sysjob", "{};\n");
    const auto none = Make()->getServices();
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST_F(ServiceUtilsTest, AtMostEightListingsRunAtOnce) {
    ServeUsers(20);
    tools.Gate();
    auto utils = Make();
    // getServices blocks while the gate is shut, so it runs on another thread and leaves this one
    // free to open it.
    auto listed = std::async(std::launch::async, [&] { return utils->getServices(); });
    // Waiting for eight started listings makes sure the limit is really reached before any of them
    // may finish.
    ASSERT_TRUE(zv::testing::Eventually([&] { return tools.Counts().size() >= 8; }));
    tools.Open();
    ASSERT_TRUE(listed.get());
    const auto counts = tools.Counts();
    // Twenty accounts give twenty counts, so the limit delays listings but drops none.
    EXPECT_EQ(counts.size(), 20u);
    EXPECT_LE(*std::max_element(counts.begin(), counts.end()), 8);
}

TEST_F(ServiceUtilsTest, ListingsOutlivingTheWaitWriteOnlyIntoTheirBatch) {
    // Twelve is more than the eight that may run together, so at least four listings have not
    // started when the wait ends.
    ServeUsers(12);
    for (int i = 0; i < 12; ++i) {
        tools.ServeList(2000 + i, "PID\tStatus\tLabel\n-\t0\tcom.example.late\n");
    }
    tools.Gate();
    // With the gate shut no listing can finish, so 50 milliseconds are sure to run out.
    auto utils = Make(std::chrono::milliseconds(50));
    EXPECT_FALSE(utils->getServices());
    EXPECT_TRUE(logs.has("Failed to list the services because of timeout."));
    // Gives up the test's own reference before the gate opens, so the listings end without this
    // owner and must not depend on it.
    utils.reset();
    tools.Open();
    // Every listing still runs to its end, after the batch was given up and its owner released.
    EXPECT_TRUE(zv::testing::Eventually([&] { return tools.Counts().size() == 12 && tools.NoneRunning(); }));
}

}  // namespace
}  // namespace macosnative

/*
 * Checks what CommonUtils reports about the machine: disk names, accounts with their homes,
 * running processes and the processor type. Account tests read a prepared password file, so their
 * answers are exact, and one of them also counts how often that file is opened. Processes and
 * processor type come from the real machine, so those tests compare with getpid() and uname()
 * instead of fixed values.
 */
#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>

#include "MacOSNative/macOS/Common/CommonUtils.h"
#include "MacOSNative/macOS/Common/testing/LogCapture.h"
#include "testing/FileOpens.h"
#include "testing/TempFolder.h"

namespace macosnative {
namespace {

TEST(CommonUtilsMachine, DeviceNamesAreTheWholeDisk) {
    // Partition and snapshot suffixes are cut off, so disk10s2s1 gives disk10. The /dev/ prefix is
    // required, an "s" without a number is refused, and letter case is ignored for matching but
    // kept in the answer.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"/dev/disk3s1", "disk3"},   {"/dev/disk10s2s1", "disk10"}, {"/dev/disk0", "disk0"},
        {"disk3s1", std::nullopt},   {"/dev/disk3s", std::nullopt}, {"/DEV/DISK2S1", "DISK2"},
        {"/dev/sda1", std::nullopt},
    };
    for (const auto& [name, expected] : cases) {
        // Both functions must give the same answer for every name.
        EXPECT_EQ(CommonUtils::deviceName(name), expected) << name;
        EXPECT_EQ(CommonUtils::deviceNameFrom(name), expected) << name;
    }
}

TEST(CommonUtilsMachine, UsersAreThePeoplesAccountsByLoginName) {
    zv::testing::TempFolder folder;
    // root has a login shell and is still left out, so a shell alone does not make an account a
    // person's. nobody has a number far above alice's and is left out as well.
    const auto passwd = folder.Write("passwd",
                                     "root:x:0:0:root:/root:/bin/bash\n"
                                     "daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n"
                                     "alice:x:1000:1000:Alice Liddell,,,:/home/alice:/bin/bash\n"
                                     "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n"
                                     "bob:x:1001:1001::/home/bob:/bin/sh\n"
                                     "svc:x:999:999::/:/usr/sbin/nologin\n");
    EXPECT_EQ(CommonUtils::listUsers(passwd), (std::vector<std::string>{"alice", "bob"}));
    EXPECT_TRUE(CommonUtils::listUsers(folder / "missing").empty());
}

// Asked user by user, 3,000 accounts read the password file 3,001 times.
TEST(CommonUtilsMachine, UsersComeWithTheirHomesFromOnePassOverThePasswordFile) {
    zv::testing::TempFolder folder;
    // ann's first entry, with number 900, gives the home, while her second, with number 1000, is
    // what makes her a listed user. nohome has an empty home field and does not appear in the
    // result.
    std::string accounts =
        "root:x:0:0:root:/root:/bin/bash\n"
        "ann:x:900:900::/srv/ann-service:/bin/sh\n"  // a name's first entry gives its home
        "ann:x:1000:1000::/home/ann:/bin/sh\n"
        "nohome:x:1001:1001:::/bin/sh\n"
        "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n";
    std::vector<CommonUtils::UserHome> expected{{"ann", "/srv/ann-service"}};
    for (int user = 0; user < 3000; ++user) {
        const std::string name = "user" + std::to_string(user);
        accounts += name + ":x:" + std::to_string(2000 + user) + ":100::/home/" + name + ":/bin/sh\n";
        expected.push_back({name, "/home/" + name});
    }
    const auto passwd = folder.Write("etc/passwd", accounts);
    // Starts watching after the password file is written, so that write is not counted.
    zv::testing::FileOpens opens({folder / "etc"});
    EXPECT_EQ(CommonUtils::listUserHomes(passwd), expected);
    // One open serves all 3,001 expected users. The count is taken before the homeDirectory calls
    // below, which consult the same file.
    EXPECT_EQ(opens.take()[passwd], 1);
    // The first, second and last entries, so that a single lookup agrees with the full list at
    // both ends.
    for (const std::size_t at : {std::size_t{0}, std::size_t{1}, expected.size() - 1}) {
        EXPECT_EQ(CommonUtils::homeDirectory(expected[at].user, passwd), expected[at].home);
    }
    testing::LogCapture log;
    EXPECT_TRUE(CommonUtils::listUserHomes(folder / "missing").empty());
    EXPECT_TRUE(log.contains("Identity Query failed."));
}

TEST(CommonUtilsMachine, ProcessesAreTheRunningOnesWithoutPlaceholders) {
    const auto pids = CommonUtils::processList();
    // The test's own process is the one entry certain to be running.
    EXPECT_NE(std::find(pids.begin(), pids.end(), getpid()), pids.end());
    EXPECT_EQ(std::find(pids.begin(), pids.end(), -1), pids.end());
}

TEST(CommonUtilsMachine, TheProcessorTypeFollowsTheMachineField) {
    std::vector<testing::LogLine> collected;
    CommonUtils::processorType type;
    {
        // The capture covers both calls, yet only two lines are expected below, both from
        // detectProcessorType: runningOnRosetta must log nothing.
        testing::LogCapture log;
        EXPECT_EQ(CommonUtils::runningOnRosetta(), false);
        type = CommonUtils::detectProcessorType();
        collected = log.lines();
    }
    utsname names{};
    ASSERT_EQ(uname(&names), 0);
    const std::string machine = names.machine;
    ASSERT_EQ(collected.size(), 2u);
    EXPECT_EQ(collected[0].level, 2u);
    EXPECT_EQ(collected[0].text, "Determining ProcessorType using API.");
    if (machine == "x86_64") {
        EXPECT_EQ(type, CommonUtils::processorType::x86_64);
        EXPECT_EQ(collected[1].level, 2u);
        EXPECT_EQ(collected[1].text, "ProcessorType is x86_64 (Intel).");
    } else if (machine == "aarch64" || machine == "arm64") {
        EXPECT_EQ(type, CommonUtils::processorType::arm64);
    } else {
        // On other machines the type must be unknown. The second line's text is compared for
        // x86_64 alone.
        EXPECT_EQ(type, CommonUtils::processorType::unknown);
    }
}

}  // namespace
}  // namespace macosnative

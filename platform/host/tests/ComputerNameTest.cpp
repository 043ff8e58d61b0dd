// The computer name from prepared /etc and /proc trees.
#include "platform/host/ComputerName.h"

#include <gtest/gtest.h>

#include "testing/TempFolder.h"

namespace platform::host {
namespace {

struct NameCase {
    const char* machineInfo;  // null: no file
    const char* hostName;     // null: no file
    const char* expected;
};

TEST(ComputerName, PrettyNameFirstThenTheKernelsHostName) {
    // An assignment with nothing after '=' counts as no pretty name, so that case expects the
    // kernel's name. The kernel's name is trimmed on both sides, and with neither file the answer
    // is the empty text.
    const NameCase cases[] = {
        {"PRETTY_HOSTNAME=\"Ada's \\\"Lab\\\" Mac\"\nICON_NAME=computer\n", "ada-lab\n", "Ada's \"Lab\" Mac"},
        {"CHASSIS=laptop\nPRETTY_HOSTNAME='Büro 2'\n", "buero2\n", "Büro 2"},
        {"PRETTY_HOSTNAME=plain\n", nullptr, "plain"},
        {"PRETTY_HOSTNAME=\n", "fallback\n", "fallback"},
        {"ICON_NAME=computer\n", "  spaced \n", "spaced"},
        {nullptr, "only-host\n", "only-host"},
        {nullptr, nullptr, ""},
    };
    for (const auto& each : cases) {
        // A new folder for each case, so a file written for one cannot answer for a later case
        // that has none.
        zv::testing::TempFolder root;
        if (each.machineInfo) {
            root.Write("etc/machine-info", each.machineInfo);
        }
        if (each.hostName) {
            root.Write("proc/sys/kernel/hostname", each.hostName);
        }
        EXPECT_EQ(computerName(root / "etc", root / "proc"), each.expected) << each.expected;
    }
}

// The roots stay the same while machine-info appears between the two calls; a remembered result
// would still say "first".
TEST(ComputerName, FollowsTheSettingOnEveryCall) {
    zv::testing::TempFolder root;
    root.Write("proc/sys/kernel/hostname", "first\n");
    EXPECT_EQ(computerName(root / "etc", root / "proc"), "first");
    root.Write("etc/machine-info", "PRETTY_HOSTNAME=Second\n");
    EXPECT_EQ(computerName(root / "etc", root / "proc"), "Second");
}

// Uses the default roots, so it relies on the machine running the test having a name.
TEST(ComputerName, TheMachinesOwnIsNotEmpty) {
    EXPECT_FALSE(computerName().empty());
}

}  // namespace
}  // namespace platform::host

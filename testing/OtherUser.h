// Another user of the machine for a test run as root: a shell script run with that user's ids and
// no supplementary group, through setpriv, as that user would run it.
//
//   ASSERT_EQ(zv::testing::RunAsOtherUser("mkdir -p " + home + "/Applications"), 0);
#pragma once

#include <sys/types.h>

#include <string>

#include "testing/ChildProcess.h"

namespace zv::testing {

// The user the tests play: nobody, whom no file of the test's belongs to.
inline constexpr uid_t kOtherUser = 65534;

// The script's exit status, -1 when it could not be started.
inline int RunAsOtherUser(const std::string& script, uid_t uid = kOtherUser) {
    const std::string id = std::to_string(uid);
    auto child = ChildProcess::Start(
        "/usr/bin/setpriv", {"setpriv", "--reuid", id, "--regid", id, "--clear-groups", "/bin/sh", "-c", script});
    return child ? child->WaitForExit().value_or(-1) : -1;
}

}  // namespace zv::testing

#include "platform/bsm/FileSystemMarks.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "testing/Files.h"
#include "testing/TempFolder.h"
#include "testing/TestName.h"
#include "testing/UniqueFd.h"

namespace platform::bsm {
namespace {

// The machine's own mount table, and the same with every file system named a network one: the
// first marks some, the second none, though every mount point is there to look up.
TEST(FileSystemMarks, MarksTheMountedFileSystemsButNoneThatMayWait) {
    const zv::testing::UniqueFd group(
        ::fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_LARGEFILE | O_CLOEXEC));
    if (group.get() < 0) {
        GTEST_SKIP() << "fanotify needs CAP_SYS_ADMIN";
    }
    FileSystemMarks marks(group.get(), FAN_OPEN_EXEC);
    marks.follow();
    EXPECT_GT(marks.marked(), 0u);

    zv::testing::TempFolder folder;
    const std::string table = zv::testing::ReadFile("/proc/self/mountinfo");
    const auto networked = folder.Write("mountinfo", std::regex_replace(table, std::regex(" - [^ ]+ "), " - nfs4 "));
    FileSystemMarks none(group.get(), FAN_OPEN_EXEC, networked);
    none.follow();
    EXPECT_EQ(none.marked(), 0u);
}

}  // namespace
}  // namespace platform::bsm

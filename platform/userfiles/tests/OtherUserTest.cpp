// The road against another user for real, as root in a mount namespace of the test's own: uid
// 65534 makes its folders and links through setpriv, a FUSE mount of the test's own never
// answers, and files of root's are linked into the user's folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/mounts/testing/TestFuseMount.h"
#include "platform/userfiles/Folder.h"
#include "platform/userfiles/HandedDescriptor.h"
#include "platform/userfiles/HandedDescriptorCloser.h"
#include "platform/userfiles/OwnerRights.h"
#include "platform/userfiles/Refusal.h"
#include "testing/ChildProcess.h"
#include "testing/Eventually.h"
#include "testing/OtherUser.h"
#include "testing/TempFolder.h"
#include "testing/UniqueFd.h"

namespace platform::userfiles {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::mounts::testing::returnsWithin;
using platform::mounts::testing::TestFuseMount;

using zv::testing::kOtherUser;

int AsOtherUser(const std::string& script) {
    return zv::testing::RunAsOtherUser(script);
}

// Gives each test a root folder that belongs to root and, in it, a home that belongs to
// kOtherUser, so that the user rules the entries of home but not home's own place.
class OtherUser : public ::testing::Test {
protected:
    void SetUp() override {
        // The other user needs the search right on this folder to reach home; with rights for root
        // alone, its scripts would fail before they made anything.
        ASSERT_EQ(::chmod(m_root.path().c_str(), 0755), 0);
        fs::create_directory(m_home);
        ASSERT_EQ(::chown(m_home.c_str(), kOtherUser, kOtherUser), 0);
    }

    // Opens home afresh at each call, so a test sees what is there at that moment. The check is an
    // EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
    Folder Home() {
        std::error_code error;
        auto home = Folder::open(m_home, error);
        EXPECT_TRUE(home) << error.message();
        return std::move(*home);
    }

    // Must stay declared before m_home, whose initializer uses it: members are initialized in the
    // order of their declaration.
    zv::testing::TempFolder m_root{"/var/tmp"};
    const fs::path m_home = m_root / "home";
};

TEST_F(OtherUser, AHardLinkToRootsFileReadsAsPermissionDeniedWithTheOwnersRights) {
    m_root.Write("secret", "root only");
    m_root.Write("group-secret", "root's group");
    ASSERT_EQ(::chmod((m_root / "secret").c_str(), 0600), 0);
    ASSERT_EQ(::chmod((m_root / "group-secret").c_str(), 0640), 0);
    // A hard link is a second name for the same inode, so report.crash keeps root as its owner and
    // mode 0600 although it lies in the user's folder. Only the rights of the reader can tell it
    // from a file of the user's own.
    fs::create_hard_link(m_root / "secret", m_home / "report.crash");
    fs::create_hard_link(m_root / "group-secret", m_home / "other.crash");
    ASSERT_EQ(AsOtherUser("echo mine > " + (m_home / "own.crash").string()), 0);
    const Folder home = Home();
    Owner owner;
    // The calls answer with an error code, which is false on success; ASSERT_FALSE therefore means
    // that the owner was read.
    ASSERT_FALSE(home.owner(owner));
    ASSERT_EQ(owner.uid, kOtherUser);

    std::string bytes;
    EXPECT_FALSE(home.readFile("report.crash", 100, bytes)) << "root's own rights read through the link";
    {
        // The owner's rights hold for this block only. The object's end gives the thread its own
        // rights back, which the read after the block proves.
        const OwnerRights rights(owner);
        ASSERT_TRUE(rights.inEffect());
        EXPECT_EQ(home.readFile("report.crash", 100, bytes), std::errc::permission_denied);
        // Mode 0640 lets root's group read. Changing the user id alone would leave that group in
        // force and this read would succeed, so the groups must change too.
        EXPECT_EQ(home.readFile("other.crash", 100, bytes), std::errc::permission_denied)
            << "root's groups grant the owner nothing";
        EXPECT_FALSE(home.readFile("own.crash", 100, bytes));
        EXPECT_EQ(bytes, "mine\n");
    }
    EXPECT_FALSE(home.readFile("report.crash", 100, bytes)) << "the thread's own rights are back";
    EXPECT_EQ(bytes, "root only");
}

TEST_F(OtherUser, ALinkTheUserMadeAboveItsFolderIsNotFollowed) {
    m_root.Write("root-only/Logs/DiagnosticReports/secret.crash", "root's");
    ASSERT_EQ(::chmod((m_root / "root-only").c_str(), 0700), 0);
    // A user can make a link to a folder it may not enter. root-only has mode 0700, so following
    // the link with root's rights would reach what the user itself cannot.
    ASSERT_EQ(AsOtherUser("ln -s " + (m_root / "root-only").string() + " " + (m_home / "Library").string()), 0);

    std::error_code error;
    EXPECT_FALSE(Folder::open(m_home / "Library/Logs/DiagnosticReports", error));
    EXPECT_EQ(error, Refusal::symbolicLink);
    // The same link met from an already opened home, where it is the first step of a relative
    // path, must be refused just as on the absolute path above.
    EXPECT_FALSE(Home().folder("Library/Logs/DiagnosticReports", error));
    EXPECT_EQ(error, Refusal::symbolicLink);
}

TEST_F(OtherUser, ADeadMountInTheUsersFolderIsNeitherEnteredNorAsked) {
    ASSERT_EQ(AsOtherUser("mkdir -p " + (m_home / "Applications/dead").string() + " && echo x > " +
                          (m_home / "Applications/Tool.app").string()),
              0);
    std::string reason;
    const auto dead = TestFuseMount::mount(m_home / "Applications/dead", std::nullopt, &reason);
    ASSERT_TRUE(dead) << reason;

    // Everything that could touch the dead mount runs under a time limit, since one request to its
    // server would wait for an answer that never comes. An ASSERT inside the lambda leaves only
    // the lambda.
    EXPECT_TRUE(returnsWithin(10s, *dead, [&] {
        std::error_code error;
        EXPECT_FALSE(Folder::open(m_home / "Applications/dead/Inside.app", error));
        EXPECT_EQ(error, Refusal::waitingFileSystem);
        auto applications = Folder::open(m_home / "Applications", error);
        ASSERT_TRUE(applications) << error.message();
        // The two entries are dead and Tool.app: the mount point is listed by its name, without
        // asking the file system mounted on it.
        EXPECT_EQ(applications->entries(error).size(), 2u);
        // The refusal depends on the way taken: a path opened from the top that runs through the
        // mount is a waitingFileSystem, while a step down from an opened folder stops at any
        // otherMount.
        EXPECT_FALSE(applications->folder("dead", error));
        EXPECT_EQ(error, Refusal::otherMount);
        std::string bytes;
        EXPECT_EQ(applications->readFile("dead/Info.plist", 100, bytes), Refusal::otherMount);
        std::vector<std::string> stayed;
        // Returns an error because something had to stay. The callback names each thing left
        // behind and why, and the walk still removes the rest, such as Tool.app.
        EXPECT_TRUE(Home().removeTree("Applications", [&](const std::string& path, const std::error_code& why) {
            stayed.push_back(fs::path(path).filename().string() + ": " + why.message());
        }));
        EXPECT_EQ(stayed, std::vector<std::string>{"dead: another file system is mounted there"});
    }));
    EXPECT_EQ(dead->requestsTaken(), 0u) << "nothing asked the user's server";
    EXPECT_FALSE(fs::exists(m_home / "Applications/Tool.app"));
}

TEST_F(OtherUser, AMountOfAnyKindBeneathIsNotCrossedButOneOnTheWayIsEntered) {
    fs::create_directories(m_home / "Library/Caches");
    // Mounted before the file is written, so that cache.db lands in the tmpfs; written first, it
    // would be hidden beneath the mount.
    ASSERT_EQ(::mount("tmpfs", (m_home / "Library/Caches").c_str(), "tmpfs", 0, "mode=0755"), 0);
    m_root.Write("home/Library/Caches/x/cache.db", "cached");
    std::error_code error;
    std::string bytes;
    EXPECT_EQ(Home().readFile("Library/Caches/x/cache.db", 100, bytes), Refusal::otherMount);
    // Here the mount is on the way to the folder that is opened, and a tmpfs does not wait on a
    // server, so it is entered. Reading cache.db from there crosses no further mount.
    auto caches = Folder::open(m_home / "Library/Caches/x", error);
    ASSERT_TRUE(caches) << error.message();
    EXPECT_FALSE(caches->readFile("cache.db", 100, bytes));
    EXPECT_EQ(bytes, "cached");
    ::umount2((m_home / "Library/Caches").c_str(), MNT_DETACH);
}

TEST_F(OtherUser, ADeviceInTheUsersFolderIsNotOpened) {
    // Mode 0666 lets anyone open the node as far as permissions go, so the refusal can only come
    // from its not being a regular file.
    ASSERT_EQ(::mknod((m_home / "report.crash").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    std::string bytes;
    EXPECT_EQ(Home().readFile("report.crash", 100, bytes), Refusal::notRegularFile);
}

TEST_F(OtherUser, AUsersLoopOfMakingTheTargetNeverKeepsAFolderFromItsPlace) {
    const fs::path target = m_root / "endpoint";
    // Anyone may make entries here, which the loop needs, but the sticky bit keeps the user from
    // removing or renaming root's. Without it, the loop's rmdir could take away the folder just
    // put in place.
    ASSERT_EQ(::chmod(m_root.path().c_str(), 01777), 0);
    auto loop = zv::testing::ChildProcess::Start(
        "/usr/bin/setpriv",
        {"setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups", "/bin/sh", "-c",
         "while :; do mkdir " + target.string() + " 2>/dev/null; rmdir " + target.string() + " 2>/dev/null; done"});
    ASSERT_TRUE(loop);
    std::error_code error;
    auto folder = Folder::open(m_root.path(), error);
    ASSERT_TRUE(folder) << error.message();
    int displacedRounds = 0;
    for (int round = 0; round < 200; ++round) {
        std::string made;
        ASSERT_TRUE(folder->makeUnguessableFolder(".endpoint-", 0755, made, error)) << error.message();
        bool displaced = false;
        // Must succeed whether or not the user's folder holds the name at that instant; displaced
        // tells which of the two happened.
        ASSERT_FALSE(folder->putInPlace(made, "endpoint", displaced)) << round;
        struct stat facts {};
        // The owner shows whose folder holds the name: uid 0 means root's own, not one the loop
        // made.
        ASSERT_EQ(::lstat(target.c_str(), &facts), 0);
        EXPECT_EQ(facts.st_uid, 0u) << round;
        displacedRounds += displaced ? 1 : 0;
        // After a displacement the made name holds what stood at the target, so it is cleared
        // away; otherwise nothing is left under that name.
        if (displaced) {
            EXPECT_FALSE(folder->removeTree(made, [](const auto&, const auto&) {}));
        }
        // Frees the name, so that the loop can take it again before the next round.
        EXPECT_FALSE(folder->remove("endpoint"));
    }
    loop->Stop();
    // Recorded and not checked, since how many of the 200 rounds meet the user's folder depends on
    // scheduling.
    RecordProperty("displaced", displacedRounds);
}

TEST(HandedDescriptorCloser, AFileWhoseCloseWaitsOnAUsersServerHoldsNothingButItsCloser) {
    zv::testing::TempFolder root("/var/tmp");
    std::string reason;
    const auto mount = TestFuseMount::mountHoldingFile(root / "mount", &reason);
    ASSERT_TRUE(mount) << reason;
    const fs::path held = mount->folder() / TestFuseMount::kHeldFileName;

    // Closed on the caller's thread, the file holds that thread.
    const int first = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(first, 0) << std::strerror(errno);
    EXPECT_FALSE(classifyHandedDescriptor(first).servesAsLifeline());
    std::string secondReason;
    {
        // A control on a mount of its own: a plain close must still be waiting after 300ms, or the
        // quick hand-over measured below would prove nothing.
        const auto again = TestFuseMount::mountHoldingFile(root / "again", &secondReason);
        ASSERT_TRUE(again) << secondReason;
        const int plain = ::open((again->folder() / TestFuseMount::kHeldFileName).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(plain, 0);
        EXPECT_FALSE(returnsWithin(300ms, *again, [&] { ::close(plain); })) << "the fixture's close must wait";
    }

    const auto start = std::chrono::steady_clock::now();
    closeHandedDescriptor(first);
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const zv::testing::UniqueFd writer(ends[1]);
    // Only the writer is kept in a UniqueFd: the read end now belongs to the closer, and a second
    // close here could hit a reused number.
    closeHandedDescriptor(ends[0]);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "handing over never waits";
    EXPECT_TRUE(awaitHandedDescriptorsTaken(10s)) << "taken, though one close never returns";
    // Taken is not the same as closed: the held file stays in its close, counted as one, while
    // nothing is left in the queue.
    EXPECT_TRUE(zv::testing::Eventually([&] { return closersInAClose() == 1 && handedDescriptorsWaiting() == 0; }));
    // The pipe's read end closed beside the file that hangs: its writer sees no reader.
    EXPECT_TRUE(zv::testing::Eventually([&] {
        // poll reports POLLERR on a pipe's write end once no read end is open, whether or not it
        // was asked for.
        pollfd end{writer.get(), POLLOUT, 0};
        return ::poll(&end, 1, 0) == 1 && (end.revents & POLLERR) != 0;
    }));
    // Ending the connection lets the hanging close return, so no closer is left in a close when
    // the test ends.
    mount->endConnection();
    EXPECT_TRUE(zv::testing::Eventually([] { return closersInAClose() == 0; }));
}

}  // namespace
}  // namespace platform::userfiles

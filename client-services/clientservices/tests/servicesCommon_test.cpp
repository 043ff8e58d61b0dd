// The daemon's own file and descriptor helpers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "clientservices/serviceImpl.h"
#include "clientservices/servicesCommon.h"
#include "testing/TempFolder.h"

namespace fs = std::filesystem;

namespace {

TEST(ServicesFiles, RootOwnershipAndCopies)
{
   const zv::testing::TempFolder folder("/var/tmp");
   const fs::path dir = folder.path();
   std::ofstream(dir / "source") << "payload";
   // The source belongs to another user, so the root ownership checked on the copy can't have been
   // carried over from it. Giving a file away like this needs the test to run as root.
   ASSERT_EQ(chown((dir / "source").c_str(), 65534, 65534), 0);

   EXPECT_TRUE(ServicesFileNotRootOwned((dir / "source").c_str()));
   // A missing file counts as not root-owned too, so a true result doesn't mean that the file
   // exists.
   EXPECT_TRUE(ServicesFileNotRootOwned((dir / "absent").c_str()));

   ASSERT_EQ(ServicesCopyFile((dir / "source").c_str(), (dir / "copy").c_str(), 0640), 0);
   struct stat info;
   ASSERT_EQ(stat((dir / "copy").c_str(), &info), 0);
   EXPECT_EQ(info.st_uid, 0u);
   // The mask drops the file type but keeps the set-uid, set-gid and sticky bits, so these must be
   // clear as well.
   EXPECT_EQ(info.st_mode & 07777, 0640u);
   EXPECT_FALSE(ServicesFileNotRootOwned((dir / "copy").c_str()));
   std::ifstream copy(dir / "copy");
   std::string text;
   copy >> text;
   EXPECT_EQ(text, "payload");

   fs::create_symlink(dir / "source", dir / "link");
   // A link is refused on either side, as the source here and as the destination in the next line;
   // 1 is the failure result where 0 was success.
   EXPECT_EQ(ServicesCopyFile((dir / "link").c_str(), (dir / "other").c_str(), 0644), 1);
   EXPECT_EQ(ServicesCopyFile((dir / "source").c_str(), (dir / "link").c_str(), 0644), 1);
   fs::remove_all(dir);
}

// A folder above the script that is a link is refused even when it leads to a trusted folder:
// whoever can change the link's target tree could swap the script after the check.
TEST(ServicesFiles, TheScriptIsTrustedOnlyBelowRealRootFolders)
{
   // The folders above the script are judged too, so the case can't use /var/tmp, which every user
   // may write to. The name is fixed, so remains of an earlier run are removed first.
   const fs::path top = "/Library/TrustTest";
   fs::remove_all(top);
   fs::create_directories(top / "real");
   std::ofstream(top / "real/services.sh") << "#!/bin/sh\n";
   chmod((top / "real/services.sh").c_str(), 0755);
   fs::create_directory_symlink(top / "real", top / "link");

   int fd = ServicesOpenTrustedScript((top / "real/services.sh").c_str());
   EXPECT_GE(fd, 0) << "a root-only folder all the way down";
   close(fd);
   // This is the same script that opened above; only the way to it differs, so the link alone
   // causes the refusal.
   EXPECT_EQ(ServicesOpenTrustedScript((top / "link/services.sh").c_str()), -1);
   EXPECT_EQ(ServicesOpenTrustedScript("relative/services.sh"), -1);
   fs::remove_all(top);
}

TEST(ServiceImplDescriptors, CloseAndBlockingSwitch)
{
   int fd = -1;
   Bool ok = TRUE;
   // A descriptor of -1 counts as closed already: the call succeeds and leaves ok as it was.
   EXPECT_TRUE(ServiceImplClose(&fd, &ok));
   EXPECT_TRUE(ok);

   int pair[2];
   ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
   EXPECT_TRUE(ServiceImplSetBlockingState(pair[0], FALSE));
   EXPECT_NE(fcntl(pair[0], F_GETFL) & O_NONBLOCK, 0);
   EXPECT_TRUE(ServiceImplSetBlockingState(pair[0], TRUE));
   EXPECT_EQ(fcntl(pair[0], F_GETFL) & O_NONBLOCK, 0);

   // The client half against the daemon half over a real socket pair.
   int lifeline[2];
   ASSERT_EQ(pipe(lifeline), 0);
   // Here pair[1] is the client and pair[0] the daemon. Each small message waits in the socket's
   // buffer, so one thread can play both as long as every send comes before its receive.
   ASSERT_TRUE(ServiceImplSendFd(pair[1], lifeline[0]));
   int received = -1;
   ASSERT_TRUE(ServiceImplRecvFd(pair[0], &received));
   EXPECT_GE(received, 0);
   EXPECT_NE(fcntl(received, F_GETFD) & FD_CLOEXEC, 0);
   EXPECT_TRUE(ServiceImplWriteOne(pair[0], '1'));
   char reply = 0;
   // The result is 2 when a byte was read and 1 at the end of the stream, as the last read below
   // shows.
   EXPECT_EQ(ServiceImplReadOne(pair[1], &reply), 2);
   EXPECT_EQ(reply, '1');

   // The copy keeps the number after the first close has set received to -1. Nothing may open a
   // descriptor between the two closes, or the number could be in use again and the second would
   // succeed.
   int stale = received;
   EXPECT_TRUE(ServiceImplClose(&received, &ok));
   EXPECT_EQ(received, -1);
   EXPECT_FALSE(ServiceImplClose(&stale, &ok)) << "closing twice fails";
   EXPECT_FALSE(ok);
   // A failed close resets the variable as well, so the caller isn't left with a dead number.
   EXPECT_EQ(stale, -1);

   close(pair[1]);
   EXPECT_EQ(ServiceImplReadOne(pair[0], &reply), 1);
   close(pair[0]);
   close(lifeline[0]);
   close(lifeline[1]);
}

} // namespace

// The client half of the registration protocol against a raw daemon half written here from the
// wire format: the bytes and the descriptor it sends, each reply it passes on, and the ways a
// daemon can go away before it replies.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "clientservices/serviceImplClient.h"
#include "testing/TempFolder.h"

namespace {

// What the raw daemon saw of the client's registration message.
struct Received {
   // The starting values can't be mistaken for a good message: 'x' is not the zero byte expected,
   // and -1 stands for no descriptor.
   ssize_t bytes = -1;
   char byte = 'x';
   int descriptors = 0;
   int descriptor = -1;
};

// Takes one message with its control data. A failed receive shows as bytes -1. The caller owns the
// descriptor handed back and must close it.
Received
ReceiveRegistration(int fd)
{
   Received received;
   // The union gives the byte buffer the alignment of a cmsghdr. Room for four descriptors lets a
   // surplus show up in the count instead of being cut off.
   union {
      char buffer[CMSG_SPACE(4 * sizeof(int))];
      struct cmsghdr align;
   } control;
   struct iovec data = {&received.byte, 1};
   struct msghdr message = {};
   message.msg_iov = &data;
   message.msg_iovlen = 1;
   message.msg_control = control.buffer;
   message.msg_controllen = sizeof control.buffer;
   received.bytes = recvmsg(fd, &message, 0);
   for (struct cmsghdr *h = CMSG_FIRSTHDR(&message); h != NULL; h = CMSG_NXTHDR(&message, h)) {
      if (h->cmsg_level == SOL_SOCKET && h->cmsg_type == SCM_RIGHTS) {
         // The length covers the header too, so that part comes off first: with a header of 16
         // bytes and 4-byte ints, a length of 20 gives (20 - 16) / 4 = 1 descriptor.
         received.descriptors += (int)((h->cmsg_len - CMSG_LEN(0)) / sizeof(int));
         memcpy(&received.descriptor, CMSG_DATA(h), sizeof(int));
      }
   }
   return received;
}

// A descriptor passed over a socket gets a new number, so device and inode are compared instead.
// On Linux both ends of a pipe share one inode, so this can't tell the read end from the write
// end.
bool
SameFile(int a, int b)
{
   struct stat first;
   struct stat second;
   return fstat(a, &first) == 0 && fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
          first.st_ino == second.st_ino;
}

// The client half under test uses pair[0] and the daemon half played by each case uses pair[1].
// TearDown closes whatever is not -1, so a case that closes an end early has to mark it, as
// CloseDaemonEnd does.
class ServiceImplClient : public ::testing::Test {
 protected:
   void
   SetUp() override
   {
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
      ASSERT_EQ(pipe(lifeline), 0);
   }
   void
   TearDown() override
   {
      for (int fd : {pair[0], pair[1], lifeline[0], lifeline[1]}) {
         if (fd >= 0) {
            close(fd);
         }
      }
   }

   // Registers the lifeline's read end while daemonHalf plays the daemon on the other end.
   char
   RegisterAgainst(const std::function<void(int)> &daemonHalf)
   {
      // The reply comes from the other end of the same pair, so both halves have to run at once.
      // Joining before the return also lets a case read what its lambda stored by reference.
      std::thread daemon(daemonHalf, pair[1]);
      char reply = ServiceImplRegister(pair[0], lifeline[0]);
      daemon.join();
      return reply;
   }

   void
   CloseDaemonEnd()
   {
      close(pair[1]);
      // Without the -1, TearDown would close the number a second time, and by then it could belong
      // to another descriptor.
      pair[1] = -1;
   }

   int pair[2] = {-1, -1};
   int lifeline[2] = {-1, -1};
};

TEST_F(ServiceImplClient, SendsOneZeroByteWithTheLifelineAndReturnsTheReply)
{
   Received received;
   const char reply = RegisterAgainst([&](int fd) {
      ASSERT_EQ(write(fd, "\x07", 1), 1) << "any hello byte will do";
      received = ReceiveRegistration(fd);
      ASSERT_EQ(write(fd, &SERVICE_IMPL_REGISTERED, 1), 1);
   });
   EXPECT_EQ(reply, '1');
   EXPECT_EQ(received.bytes, 1);
   EXPECT_EQ(received.byte, '\0');
   ASSERT_EQ(received.descriptors, 1);
   // Sending duplicates the descriptor and leaves the client's own open, which this comparison
   // relies on.
   EXPECT_TRUE(SameFile(received.descriptor, lifeline[0]));
   close(received.descriptor);
}

TEST_F(ServiceImplClient, PassesARefusalOn)
{
   const char reply = RegisterAgainst([](int fd) {
      ASSERT_EQ(write(fd, &SERVICE_IMPL_MESSAGE_BYTE, 1), 1);
      Received received = ReceiveRegistration(fd);
      close(received.descriptor);
      ASSERT_EQ(write(fd, &SERVICE_IMPL_REFUSED, 1), 1);
   });
   // The character '0' is an answer from the daemon; the value 0 in the next two cases means that
   // none came.
   EXPECT_EQ(reply, '0');
}

TEST_F(ServiceImplClient, ADaemonThatHangsUpBeforeReplyingGivesNoReply)
{
   // Closing with nothing written ends the stream, so the client's wait for the hello finishes
   // without a byte.
   EXPECT_EQ(RegisterAgainst([this](int) { CloseDaemonEnd(); }), 0) << "before the hello";
}

TEST_F(ServiceImplClient, ADaemonThatHangsUpAfterTheLifelineArrivedGivesNoReply)
{
   const char reply = RegisterAgainst([this](int fd) {
      ASSERT_EQ(write(fd, &SERVICE_IMPL_MESSAGE_BYTE, 1), 1);
      // Receiving first leaves nothing unread at the close. On Linux, closing a local socket with
      // unread data gives its peer ECONNRESET instead of a plain end of stream.
      Received received = ReceiveRegistration(fd);
      close(received.descriptor);
      CloseDaemonEnd();
   });
   EXPECT_EQ(reply, 0);
}

TEST_F(ServiceImplClient, SendingToADaemonThatHasGoneFailsWithoutSigpipe)
{
   CloseDaemonEnd();
   // Successful calls don't reset errno, so it is cleared to make sure that EPIPE comes from the
   // send.
   errno = 0;
   EXPECT_FALSE(ServiceImplSendFd(pair[0], lifeline[0]));
   EXPECT_EQ(errno, EPIPE) << "reported, and the process is still here";
}

TEST(ServiceImplConnect, ReachesAListeningSocketAndFailsLikeConnect)
{
   const zv::testing::TempFolder folder("/var/tmp");
   const std::string path = (folder.path() / "daemon.sock").string();
   int listener = socket(AF_UNIX, SOCK_STREAM, 0);
   sockaddr_un address = {};
   address.sun_family = AF_UNIX;
   strcpy(address.sun_path, path.c_str());
   ASSERT_EQ(bind(listener, (sockaddr *)&address, sizeof address), 0);
   ASSERT_EQ(listen(listener, 1), 0);

   // The kernel completes a local connection once it is in the listener's backlog, so connecting
   // before accept doesn't block and the case needs no thread.
   int connection = ServiceImplConnect(path.c_str());
   ASSERT_GE(connection, 0) << strerror(errno);
   EXPECT_NE(fcntl(connection, F_GETFD) & FD_CLOEXEC, 0);
   int accepted = accept(listener, nullptr, nullptr);
   EXPECT_GE(accepted, 0);
   close(accepted);
   close(connection);
   close(listener);

   errno = 0;
   EXPECT_EQ(ServiceImplConnect((folder.path() / "absent.sock").c_str()), -1);
   EXPECT_EQ(errno, ENOENT);
   // A name of exactly sizeof sun_path characters leaves no room for the ending null, so it is the
   // shortest one that doesn't fit. The errno before it is ENOENT, so ENAMETOOLONG must come from
   // this call.
   EXPECT_EQ(ServiceImplConnect(std::string(sizeof address.sun_path, 'x').c_str()), -1);
   EXPECT_EQ(errno, ENAMETOOLONG);
}

} // namespace

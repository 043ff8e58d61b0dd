// What other users hand the daemon as lifelines, and the lines they cause: a file of their own
// FUSE mount whose close never returns, a path-only descriptor, descriptors the daemon would keep
// alive itself; played by uid 65534 through the peer tool.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "clientservices/serviceImpl.h"
#include "clientservices/tests/daemonFixture.h"
#include "platform/mounts/testing/TestFuseMount.h"
#include "testing/Eventually.h"

namespace fs = std::filesystem;
using platform::mounts::testing::TestFuseMount;
using ::testing::HasSubstr;
using ::testing::Not;

namespace cstest {
namespace {

const uid_t kNobody = 65534;

/* Long enough that no count of warnings depends on the machine's speed. */
const char *const kLongWarningInterval = "ZCS_PEER_WARNING_INTERVAL_MS=600000";

class HandedLifelineTest : public DaemonTest {
 protected:
   void
   TearDown() override
   {
      DaemonTest::TearDown();
      std::error_code ec;
      fs::remove_all(kPlace, ec);
   }

   static constexpr const char *kPlace = "/var/tmp/zcs-handed";
};

// A file of the user's own FUSE mount, refused and closed on the loop, held the loop in the
// close's FLUSH for good: no hello for anyone, and the daemon lived on past SIGKILL. Its close
// waits on a closer thread now, and root's client is served through a whole start and stop.
TEST_F(HandedLifelineTest, AFileOfAUsersFuseMountIsRefusedWhileRootIsServed)
{
   fs::create_directories(kPlace);
   chmod(kPlace, 0755);
   Daemon &daemon = Start();
   // Declared before the mount, so that it ends after it: the mount's end frees its own close.
   std::unique_ptr<zv::testing::ChildProcess> peer;
   std::string reason;
   auto mount = TestFuseMount::mountHoldingFile(std::string(kPlace) + "/mount", &reason);
   ASSERT_TRUE(mount) << reason;
   peer = PeerAs(kNobody, {"--lifelines", "file", "1",
                           std::string(kPlace) + "/mount/" + TestFuseMount::kHeldFileName});
   ASSERT_TRUE(peer);
   EXPECT_EQ(peer->NextLine(), "replies 0");

   Registration root = Register();
   EXPECT_TRUE(root.helloSeen) << "the loop serves";
   EXPECT_EQ(root.reply, '1');
   if (!root.lifelines.empty()) {
      close(root.lifelines[0]);
   }
   EXPECT_TRUE(zv::testing::Eventually([&] { return Records().size() == 2; }))
      << "the start and the stop ran while the close waits";
   mount->endConnection();
   EXPECT_EQ(WaitForExit(daemon), 0);
   EXPECT_THAT(Log(), HasSubstr("ServiceImplRef: A lifeline of user " + std::to_string(kNobody) +
                                " is not a pipe or a local socket; refused.\n"));
   peer->CloseInput();
   EXPECT_TRUE(Awaits(*peer, "released"));
}

// A path-only descriptor of a FIFO passed the kind check, then the event queue refused it with
// "kevent errno 9." on every registration, outside the per-user limit. It is refused as a kind
// now, and its lines count against its user.
TEST_F(HandedLifelineTest, APathOnlyDescriptorIsRefusedWithinTheUsersLines)
{
   fs::create_directories(kPlace);
   chmod(kPlace, 0777);
   DaemonOptions options;
   options.environment = {kLongWarningInterval};
   Daemon &daemon = Start(options);
   ASSERT_EQ(mkfifo((std::string(kPlace) + "/fifo").c_str(), 0644), 0);
   auto peer = PeerAs(kNobody, {"--lifelines", "path-only", "30", std::string(kPlace) + "/fifo"});
   ASSERT_TRUE(peer);
   EXPECT_EQ(peer->NextLine(), "replies " + std::string(30, '0'));
   const std::string log = Log();
   EXPECT_THAT(log, Not(HasSubstr("kevent errno")));
   EXPECT_EQ(Occurrences(log, "is not a pipe or a local socket; refused.\n"),
             (size_t)SERVICE_IMPL_PEER_WARNINGS);
   EndKeepAlive(daemon);
   EXPECT_EQ(WaitForExit(daemon), 0);
}

// Both ends of one pipe, both ends of a socket pair, a FIFO open both ways, an unbound datagram
// socket: each kept its own registration alive in the daemon once its user had exited, and the
// launcher's keep-alive could not end the daemon. Only what a process outside holds alive is
// taken, so the user's exit ends the registrations.
TEST_F(HandedLifelineTest, WhatTheDaemonWouldKeepAliveItselfIsRefused)
{
   struct Case {
      const char *kind;
      const char *replies;
      size_t records; // a start and a stop, or nothing ran
   };
   const std::vector<Case> cases = {
      {"pipe-both-ends", "10", 2},
      {"socketpair-both-ends", "10", 2},
      {"fifo-read-write", "0", 0},
      {"datagram", "0", 0},
   };
   for (const Case &c : cases) {
      SetUp();
      fs::create_directories(kPlace);
      chmod(kPlace, 0777);
      Daemon &daemon = Start();
      auto peer = PeerAs(kNobody, {"--lifelines", c.kind, "1", std::string(kPlace) + "/fifo"});
      ASSERT_TRUE(peer);
      EXPECT_EQ(peer->NextLine(), std::string("replies ") + c.replies) << c.kind;
      EndKeepAlive(daemon);
      peer->CloseInput();
      EXPECT_TRUE(Awaits(*peer, "released")) << c.kind;
      EXPECT_EQ(WaitForExit(daemon), 0) << c.kind << ": the user's exit ends what it registered";
      EXPECT_EQ(Records().size(), c.records) << c.kind;
      TearDown();
   }
}

// "User ... has ... connections waiting; refusing more." was logged anew each time one of the
// user's places came free, so a user who kept knocking while its connections came and went
// wrote a line a knock. One line a spell: until the user holds no place.
TEST_F(HandedLifelineTest, AUserWhoKeepsKnockingIsToldOnceASpell)
{
   DaemonOptions options;
   options.environment = {"ZCS_CONNECTION_TIMEOUT_MS=60000", kLongWarningInterval};
   Daemon &daemon = Start(options);
   const int pending = SERVICE_IMPL_PENDING_PER_USER;
   const int queued = SERVICE_IMPL_QUEUED_PER_USER;
   auto first = PeerAs(kNobody, {"--silent", std::to_string(pending)});
   ASSERT_TRUE(first);
   for (int i = 1; i <= pending; i++) {
      ASSERT_TRUE(Awaits(*first, "hello " + std::to_string(i)));
   }
   auto waiting = PeerAs(kNobody, {"--silent", std::to_string(queued)});
   ASSERT_TRUE(waiting);
   ASSERT_EQ(waiting->NextLine(), "connected " + std::to_string(queued));
   auto knock = PeerAs(kNobody, {"--silent", "1"});
   ASSERT_TRUE(knock);
   EXPECT_TRUE(Awaits(*knock, "closed 1")) << "refused";

   first->CloseInput(); // a few places come free; the queued ones take them
   for (int i = 1; i <= pending; i++) {
      EXPECT_TRUE(Awaits(*waiting, "hello " + std::to_string(i)));
   }
   auto again = PeerAs(kNobody, {"--silent", std::to_string(pending + 1)});
   ASSERT_TRUE(again);
   EXPECT_TRUE(Awaits(*again, "closed " + std::to_string(pending + 1))) << "refused again";
   Registration root = Register();
   EXPECT_EQ(root.reply, '1');
   EXPECT_EQ(Occurrences(Log(), "ServiceImplAdmit: User " + std::to_string(kNobody) + " has "), 1u)
      << Log();
   close(root.lifelines[0]);
   EXPECT_EQ(WaitForExit(daemon), 0);
}

// Two connections past their deadlines with their messages there when the loop comes back to
// them (it was held: here, stopped): the first event serves one, and the overdue check must
// serve the other, not close it as silent.
TEST_F(HandedLifelineTest, AnOverdueConnectionWhoseMessageIsThereIsServed)
{
   // Long enough that both hellos and the stop come before the first deadline on a loaded machine.
   const int timeoutMs = 1000;
   DaemonOptions options;
   options.environment = {"ZCS_CONNECTION_TIMEOUT_MS=" + std::to_string(timeoutMs)};
   Daemon &daemon = Start(options);
   const int first = ConnectForHello();
   const int second = ConnectForHello();
   ASSERT_GE(first, 0);
   ASSERT_GE(second, 0);
   const auto greeted = std::chrono::steady_clock::now();
   ASSERT_TRUE(daemon.process->Signal(SIGSTOP));
   int ends[2][2];
   ASSERT_EQ(pipe2(ends[0], O_CLOEXEC), 0);
   ASSERT_EQ(pipe2(ends[1], O_CLOEXEC), 0);
   ASSERT_TRUE(SendDescriptors(first, {ends[0][0]}));
   ASSERT_TRUE(SendDescriptors(second, {ends[1][0]}));
   // Past both deadlines while the daemon cannot run: this wait is the condition itself.
   std::this_thread::sleep_until(greeted + std::chrono::milliseconds(timeoutMs * 3 / 2));
   ASSERT_TRUE(daemon.process->Signal(SIGCONT));

   EXPECT_EQ(ReadReply(first), '1');
   EXPECT_EQ(ReadReply(second), '1');
   EXPECT_THAT(Log(), Not(HasSubstr("sent no registration")));
   for (int i = 0; i < 2; i++) {
      close(ends[i][0]);
      close(ends[i][1]);
   }
   close(first);
   close(second);
   EXPECT_EQ(WaitForExit(daemon), 0);
}

} // namespace
} // namespace cstest

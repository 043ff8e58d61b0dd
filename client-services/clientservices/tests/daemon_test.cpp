// Zenlith Client Services end to end: the daemon as a child process, real clients passing real
// descriptors, a real services script in a temporary bundle.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>
#include <sys/un.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <future>

#include "clientservices/serviceImpl.h"
#include "clientservices/tests/daemonFixture.h"
#include "testing/Eventually.h"

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace cstest {
namespace {

const uid_t kNobody = 65534;

/* How often part stands in text. */
size_t
Occurrences(const std::string &text, const std::string &part)
{
   size_t count = 0;
   for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
      count++;
   }
   return count;
}

/* Whether the peer prints exactly line, in time; the lines before it stay queued. */
bool
Awaits(zv::testing::ChildProcess &peer, const std::string &line)
{
   return peer.WaitForLineWhere([&line](std::string_view printed) { return printed == line; })
      .has_value();
}

/* The processor time the process has used so far, from its stat line. */
std::chrono::milliseconds
ProcessorTime(pid_t pid)
{
   std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
   std::string line;
   std::getline(stat, line);
   std::istringstream fields(line.substr(line.rfind(')') + 2));
   std::string field;
   long long ticks = 0;
   // After the command: state is field 3; user and system time are fields 14 and 15.
   for (int number = 3; number <= 15 && fields >> field; number++) {
      if (number >= 14) {
         ticks += std::stoll(field);
      }
   }
   return std::chrono::milliseconds(ticks * 1000 / sysconf(_SC_CLK_TCK));
}

/* Sets or clears the file's immutable flag; false with errno set. */
bool
SetImmutable(const std::string &path, bool immutable)
{
   int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
   int flags = 0;
   bool done = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
   flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
   done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
   if (fd >= 0) {
      int error = errno;
      close(fd);
      errno = error;
   }
   return done;
}

TEST_F(DaemonTest, TwoClientsStartOnceAndStopWhenTheLastLeaves)
{
   Daemon &daemon = Start();
   Registration first = Register();
   ASSERT_EQ(first.reply, '1');
   EXPECT_TRUE(first.helloSeen);
   Registration second = Register();
   ASSERT_EQ(second.reply, '1');
   ASSERT_TRUE(fs::exists(kServices));

   close(first.lifelines[0]);
   // The daemon is still serving: a third client registers without another start.
   Registration third = Register();
   ASSERT_EQ(third.reply, '1');
   close(second.lifelines[0]);
   close(third.lifelines[0]);

   EXPECT_EQ(WaitForExit(daemon), 0);
   std::vector<std::string> records = Records();
   ASSERT_EQ(records.size(), 2u);
   EXPECT_THAT(records[0], StartsWith("--start "));
   EXPECT_THAT(records[1], StartsWith("--stop "));
   EXPECT_FALSE(fs::exists(kServices));
   EXPECT_FALSE(fs::exists(fs::path(kServices).parent_path() / "Services"));

   std::string log = Log();
   EXPECT_THAT(log, HasSubstr("ServiceImpl_Daemon: PID "));
   EXPECT_THAT(log, HasSubstr("ServiceImpl_Daemon: Running as Native process.\n"));
   EXPECT_THAT(log, HasSubstr("ServiceImplRef: Before start().\n"));
   EXPECT_THAT(log, HasSubstr("ServiceImplUnref: After stop().\n"));
   EXPECT_THAT(log, HasSubstr("ServiceImplDaemon: Exiting with code 0.\n"));
}

TEST_F(DaemonTest, ALifelineThatReceivesAByteEndsItsRegistration)
{
   Daemon &daemon = Start();
   Registration client = Register();
   ASSERT_EQ(client.reply, '1');
   ASSERT_EQ(write(client.lifelines[0], "b", 1), 1);
   EXPECT_EQ(WaitForExit(daemon), 0);
   EXPECT_EQ(Records().size(), 2u);
   close(client.lifelines[0]);
}

TEST_F(DaemonTest, AFailingStartRefusesAndTheNextClientTriesAgain)
{
   SetScriptExit("--start", 3);
   Daemon &daemon = Start();
   Registration refused = Register();
   EXPECT_EQ(refused.reply, '0');
   EXPECT_FALSE(ReadEndStillOpen(refused.lifelines[0])) << "the refused lifeline is closed";
   EXPECT_THAT(Log(), HasSubstr("VelmoClientServicesCommon: " + std::string(kScript) +
                                " exit status 768.\n"));

   SetScriptExit("--start", 0);
   Registration accepted = Register();
   EXPECT_EQ(accepted.reply, '1');
   close(accepted.lifelines[0]);
   EXPECT_EQ(WaitForExit(daemon), 0);
   std::vector<std::string> records = Records();
   ASSERT_EQ(records.size(), 3u);
   EXPECT_THAT(records[1], StartsWith("--start "));
   EXPECT_THAT(records[2], StartsWith("--stop "));
   close(refused.lifelines[0]);
}

TEST_F(DaemonTest, KeepAliveEndWithoutClientsExitsWithoutTheScript)
{
   Daemon &daemon = Start();
   EndKeepAlive(daemon);
   EXPECT_EQ(WaitForExit(daemon), 0);
   EXPECT_TRUE(Records().empty());
}

TEST_F(DaemonTest, KeepAliveEndWithClientsWaitsForTheLastLifeline)
{
   Daemon &daemon = Start();
   Registration client = Register();
   ASSERT_EQ(client.reply, '1');
   EndKeepAlive(daemon);
   Registration another = Register();
   EXPECT_EQ(another.reply, '1') << "still serving after the keep-alive ended";
   close(client.lifelines[0]);
   close(another.lifelines[0]);
   EXPECT_EQ(WaitForExit(daemon), 0);
   EXPECT_EQ(Records().size(), 2u);
}

// A refused message's descriptors are closed (received close-on-exec, then closed).
TEST_F(DaemonTest, MessagesWithTwoDescriptorsOrNoneAreRefusedWithoutLeaks)
{
   Daemon &daemon = Start();
   Registration two = Register(2);
   EXPECT_EQ(two.reply, 0) << "no reply";
   EXPECT_FALSE(ReadEndStillOpen(two.lifelines[0]));
   EXPECT_FALSE(ReadEndStillOpen(two.lifelines[1]));

   Registration none = Register(0);
   EXPECT_EQ(none.reply, 0);
   EXPECT_THAT(Log(), HasSubstr("ServiceImplRecvFd: Unexpected message.\n"));

   Registration good = Register();
   EXPECT_EQ(good.reply, '1');
   close(good.lifelines[0]);
   EXPECT_EQ(WaitForExit(daemon), 0);
   EXPECT_EQ(Records().size(), 2u);
   for (int fd : two.lifelines) {
      close(fd);
   }
}

// Without SIGPIPE ignored, the hello written to a closed connection ends the daemon.
TEST_F(DaemonTest, AClientThatClosesRightAfterConnectingChangesNothing)
{
   Daemon &daemon = Start();
   for (int i = 0; i < 3; i++) {
      ConnectAndClose();
   }
   Registration client = Register();
   EXPECT_EQ(client.reply, '1');
   close(client.lifelines[0]);
   EXPECT_EQ(WaitForExit(daemon), 0);
   EXPECT_EQ(Records().size(), 2u);
}

// Without a deadline on the accepted connection, the silent client holds the loop forever.
TEST_F(DaemonTest, ASilentClientDoesNotHoldTheLoop)
{
   DaemonOptions options;
   options.environment = {"ZCS_CONNECTION_TIMEOUT_MS=1000"};
   Daemon &daemon = Start(options);
   int silent = ConnectSilently();
   Registration client = Register();
   EXPECT_EQ(client.reply, '1');
   char byte;
   EXPECT_EQ(read(silent, &byte, 1), 1) << "the hello";
   EXPECT_EQ(read(silent, &byte, 1), 0) << "then closed without a reply";
   EXPECT_THAT(Log(), HasSubstr("ServiceImplCloseOverdue: Connection "));
   EXPECT_THAT(Log(), HasSubstr(" sent no registration within 1000 ms.\n"));
   close(silent);
   close(client.lifelines[0]);
   EXPECT_EQ(WaitForExit(daemon), 0);
}

// Served one after the other with a limit each, eight silent connections held a real client
// for sixteen seconds. Now each waits in the loop with a deadline of its own, and one user's
// silent connections hold only that user's places: eight with the hello, the next ones queued
// without it, and past those the user is refused at once while others are served.
TEST_F(DaemonTest, SilentConnectionsOfOneUserCostOnlyItsOwnPlaces)
{
   DaemonOptions options;
   options.environment = {"ZCS_CONNECTION_TIMEOUT_MS=60000"};
   Daemon &daemon = Start(options);
   const int places = SERVICE_IMPL_PENDING_PER_USER + SERVICE_IMPL_QUEUED_PER_USER;
   auto silent = PeerAs(kNobody, {"--silent", std::to_string(places + 2)});
   ASSERT_TRUE(silent);
   ASSERT_EQ(silent->NextLine(), "connected " + std::to_string(places + 2));

   // Accepted after all of nobody's connections, which were all placed or refused by then.
   Registration client = Register();
   EXPECT_EQ(client.reply, '1') << "root is served while nobody's connections wait";
   for (int i = 1; i <= SERVICE_IMPL_PENDING_PER_USER; i++) {
      EXPECT_TRUE(Awaits(*silent, "hello " + std::to_string(i)));
   }
   EXPECT_TRUE(Awaits(*silent, "closed " + std::to_string(places + 1))) << "refused at once";
   EXPECT_TRUE(Awaits(*silent, "closed " + std::to_string(places + 2)));
   auto other = PeerAs(kNobody - 1, {"--burst", "40"});
   ASSERT_TRUE(other);
   EXPECT_EQ(other->NextLine(), "registered 40 refused 0 unanswered 0")
      << "another user has places of its own";

   const std::string output = silent->Output();
   EXPECT_EQ(Occurrences(output, "hello "), (size_t)SERVICE_IMPL_PENDING_PER_USER) << output;
   EXPECT_EQ(output.find("closed 1\n"), std::string::npos) << "the queued ones wait: " << output;
   const std::string refusal = "ServiceImplAdmit: User " + std::to_string(kNobody) + " has " +
                               std::to_string(places) + " connections waiting; refusing more.\n";
   std::string log = Log();
   ASSERT_THAT(log, HasSubstr(refusal));
   EXPECT_EQ(log.find(refusal), log.rfind(refusal)) << "one line for a user who keeps knocking";

   other->CloseInput();
   EXPECT_EQ(other->NextLine(), "released");
   close(client.lifelines[0]);
   EXPECT_EQ(WaitForExit(daemon), 0);
   EXPECT_TRUE(silent->WaitForLine("all closed")) << "the daemon's exit ends them";
}

// Of forty clients of one user registering together, those over the user's eight pending
// places were closed at accept, before the loop had read the messages of the eight: 14 to 26
// got no reply. Now they wait without the hello for a place of their user, and all are served.
TEST_F(DaemonTest, ABurstOfOneUsersClientsIsServedInTurn)
{
   Daemon &daemon = Start();
   auto burst = PeerAs(kNobody, {"--burst", "40"});
   ASSERT_TRUE(burst);
   EXPECT_EQ(burst->NextLine(), "registered 40 refused 0 unanswered 0");
   burst->CloseInput();
   EXPECT_EQ(burst->NextLine(), "released");
   EXPECT_EQ(WaitForExit(daemon), 0);
   EXPECT_EQ(Records().size(), 2u) << "one start, one stop";
}

// Places in all are kept for root's clients: with every other place taken by other users,
// root is still served; a user without a pending place waits queued until one comes free; only
// when the queue's places in all are taken too is a connection refused at once.
TEST_F(DaemonTest, ThePlacesInAllKeepRoomForRootAndQueueTheRest)
{
   DaemonOptions options;
   options.environment = {"ZCS_CONNECTION_TIMEOUT_MS=60000"};
   Daemon &daemon = Start(options);
   const int pendingUsers =
      (SERVICE_IMPL_PENDING_IN_ALL - SERVICE_IMPL_PENDING_FOR_ROOT) / SERVICE_IMPL_PENDING_PER_USER;
   const int queuedUsers =
      (SERVICE_IMPL_QUEUED_IN_ALL - SERVICE_IMPL_QUEUED_FOR_ROOT) / SERVICE_IMPL_QUEUED_PER_USER;
   struct Holder {
      uid_t uid;
      int connections;
      std::unique_ptr<zv::testing::ChildProcess> peer;
   };
   std::vector<Holder> holders;
   uid_t uid = kNobody;
   for (int i = 0; i < pendingUsers; i++) {
      holders.push_back({uid--, SERVICE_IMPL_PENDING_PER_USER, nullptr});
   }
   for (int i = 0; i < queuedUsers; i++) {
      holders.push_back({uid--, SERVICE_IMPL_QUEUED_PER_USER, nullptr});
   }
   holders.push_back({uid--, 1, nullptr});
   for (Holder &holder : holders) {
      // One after the other, so that the daemon accepts them in this order.
      holder.peer = PeerAs(holder.uid, {"--silent", std::to_string(holder.connections)});
      ASSERT_TRUE(holder.peer);
      ASSERT_EQ(holder.peer->NextLine(), "connected " + std::to_string(holder.connections));
   }
   Registration root = Register();
   EXPECT_EQ(root.reply, '1') << "root keeps its places";
   for (int i = 0; i < pendingUsers; i++) {
      for (int c = 1; c <= SERVICE_IMPL_PENDING_PER_USER; c++) {
         EXPECT_TRUE(Awaits(*holders[i].peer, "hello " + std::to_string(c)));
      }
   }
   EXPECT_TRUE(Awaits(*holders.back().peer, "closed 1")) << "no place left in all";
   const int held = SERVICE_IMPL_PENDING_IN_ALL - SERVICE_IMPL_PENDING_FOR_ROOT +
                    SERVICE_IMPL_QUEUED_IN_ALL - SERVICE_IMPL_QUEUED_FOR_ROOT;
   EXPECT_THAT(Log(), HasSubstr("ServiceImplAdmit: " + std::to_string(held) +
                                " connections waiting; refusing more.\n"));

   // The first user's connections end: their places go to the oldest queued ones.
   Holder &queued = holders[pendingUsers];
   EXPECT_EQ(queued.peer->Output().find("hello"), std::string::npos) << "queued without the hello";
   holders.front().peer->CloseInput();
   for (int c = 1; c <= SERVICE_IMPL_PENDING_PER_USER; c++) {
      EXPECT_TRUE(Awaits(*queued.peer, "hello " + std::to_string(c)));
   }
   close(root.lifelines[0]);
   EXPECT_EQ(WaitForExit(daemon), 0);
}

// Live registrations had no bound per user: one user could take every descriptor the daemon
// has. Past its bound a user is refused with "0"; other users and root are still registered.
TEST_F(DaemonTest, LiveRegistrationsAreBoundedPerUser)
{
   Daemon &daemon = Start();
   const std::string all = std::to_string(SERVICE_IMPL_LIFELINES_PER_USER);
   auto first = PeerAs(kNobody, {"--burst", all});
   ASSERT_TRUE(first);
   ASSERT_EQ(first->NextLine(), "registered " + all + " refused 0 unanswered 0");
   auto more = PeerAs(kNobody, {"--burst", "1"});
   ASSERT_TRUE(more);
   EXPECT_EQ(more->NextLine(), "registered 0 refused 1 unanswered 0");
   auto other = PeerAs(kNobody - 1, {"--burst", "1"});
   ASSERT_TRUE(other);
   EXPECT_EQ(other->NextLine(), "registered 1 refused 0 unanswered 0");
   Registration root = Register();
   EXPECT_EQ(root.reply, '1');
   EXPECT_THAT(Log(), HasSubstr("ServiceImplRef: User " + std::to_string(kNobody) + " has " + all +
                                " lifelines registered; refusing more.\n"));

   for (auto *peer : {&first, &more, &other}) {
      (*peer)->CloseInput();
      EXPECT_EQ((*peer)->NextLine(), "released");
   }
   close(root.lifelines[0]);
   EXPECT_EQ(WaitForExit(daemon), 0);
   EXPECT_EQ(Records().size(), 2u);
}

// At the descriptor limit the listening socket stayed readable and the loop retried at once,
// logging "accept errno 24." on every pass. It now goes unwatched for a moment and logs one
// line a spell, and the daemon serves again once descriptors come free.
TEST_F(DaemonTest, AtTheDescriptorLimitTheListenerPausesWithOneLineASpell)
{
   DaemonOptions options;
   options.environment = {"ZCS_CONNECTION_TIMEOUT_MS=500"};
   Daemon &daemon = Start(options);
   AwaitServing();
   const pid_t pid = daemon.process->pid();
   std::set<int> open;
   for (const auto &entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
      open.insert(std::stoi(entry.path().filename().string()));
   }
   int free = 0;
   for (int found = 0; found < 2; free++) {
      found += open.count(free) == 0;
   }
   // Room for one more descriptor: the second free number is past the limit.
   struct rlimit earlier;
   ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, nullptr, &earlier), 0) << strerror(errno);
   struct rlimit limit = {(rlim_t)free - 1, earlier.rlim_max};
   ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &limit, nullptr), 0) << strerror(errno);
   const int connections = 3;
   const auto began = std::chrono::steady_clock::now();
   const std::chrono::milliseconds cpuBefore = ProcessorTime(pid);
   auto silent = PeerAs(kNobody, {"--silent", std::to_string(connections)});
   ASSERT_TRUE(silent);
   EXPECT_TRUE(silent->WaitForLine("all closed")) << "served one at a time";
   const auto spell = std::chrono::steady_clock::now() - began;
   const std::chrono::milliseconds cpu = ProcessorTime(pid) - cpuBefore;
   ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &earlier, nullptr), 0) << strerror(errno);
   EXPECT_LT(cpu * 4, spell) << "a loop that spins on the listener takes a processor";

   Registration client = Register();
   EXPECT_EQ(client.reply, '1');
   const std::string log = Log();
   const std::string line = "ServiceImplOnNewClient: accept errno " + std::to_string(EMFILE) + ".\n";
   const size_t lines = Occurrences(log, line);
   EXPECT_GE(lines, 1u);
   EXPECT_LE(lines, (size_t)connections) << "one line a spell";
   close(client.lifelines[0]);
   EXPECT_EQ(WaitForExit(daemon), 0);
}

// A loop of junk connections added megabytes to the root-owned log in seconds. The warnings a
// peer causes are limited per peer user; another user's are logged all the same.
TEST_F(DaemonTest, WarningsOnePeerCausesAreLimitedPerUser)
{
   struct Case {
      const char *what;
      std::vector<std::string> mode;
      const char *done;
      const char *warning;
   };
   const std::vector<Case> cases = {
      {"junk messages", {"--junk", "30"}, "junk 30 answered 0", "ServiceImplRecvFd: Unexpected message.\n"},
      {"silent connections", {"--silent", "30"}, "all closed",
       " sent no registration within 300 ms.\n"},
   };
   DaemonOptions options;
   options.environment = {"ZCS_CONNECTION_TIMEOUT_MS=300"};
   for (const Case &c : cases) {
      SetUp();
      Daemon &daemon = Start(options);
      for (uid_t uid : {kNobody, kNobody - 1}) {
         auto peer = PeerAs(uid, c.mode);
         ASSERT_TRUE(peer);
         EXPECT_TRUE(peer->WaitForLine(c.done)) << c.what;
      }
      const std::string log = Log();
      EXPECT_EQ(Occurrences(log, c.warning), 2u * SERVICE_IMPL_PEER_WARNINGS) << c.what << ": each user's first lines";
      EndKeepAlive(daemon);
      EXPECT_EQ(WaitForExit(daemon), 0) << c.what;
   }
}

// Any descriptor the event queue accepted was a lifeline: a TCP socket lingering for an hour
// with unsent data and a peer that reads nothing held the daemon's close, and with it every
// client and the stop. Only a pipe or a local socket is taken; the refused one is closed at once.
TEST_F(DaemonTest, ALifelineMustBeAPipeOrALocalSocket)
{
   Daemon &daemon = Start();
   auto tcp = PeerAs(kNobody, {"--tcp-lifeline"});
   ASSERT_TRUE(tcp);
   EXPECT_EQ(tcp->NextLine(), "refused");

   struct Kind {
      const char *what;
      std::function<int(int *keep)> make; // the descriptor to pass; *keep is ours to hold
      char reply;
   };
   const std::vector<Kind> kinds = {
      {"a pipe",
       [](int *keep) {
          int ends[2];
          EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
          *keep = ends[1];
          return ends[0];
       },
       '1'},
      {"a local socket",
       [](int *keep) {
          int pair[2];
          EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
          *keep = pair[1];
          return pair[0];
       },
       '1'},
      {"a UDP socket", [](int *) { return socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); }, '0'},
      {"a character device", [](int *) { return open("/dev/null", O_RDONLY | O_CLOEXEC); }, '0'},
      {"a regular file",
       [](int *) { return open("/var/tmp/plain-file", O_RDWR | O_CREAT | O_CLOEXEC, 0600); }, '0'},
   };
   std::vector<int> kept;
   for (const Kind &kind : kinds) {
      int keep = -1;
      const int descriptor = kind.make(&keep);
      ASSERT_GE(descriptor, 0) << kind.what;
      EXPECT_EQ(RegisterDescriptor(descriptor), kind.reply) << kind.what;
      close(descriptor);
      if (keep >= 0) {
         kept.push_back(keep);
      }
   }
   EXPECT_THAT(Log(), HasSubstr("ServiceImplRef: A lifeline of user " + std::to_string(kNobody) +
                                " is not a pipe or a local socket; refused.\n"));
   for (int fd : kept) {
      close(fd);
   }
   EXPECT_EQ(WaitForExit(daemon), 0);
   tcp->CloseInput();
}

// A start that takes its time: it tells that it began, waits for the test's word, then goes on
// for longer than a connection's deadline.
const char *const kSlowStartScript = "#!/bin/sh\n"
                                     "echo \"$1\" >> /var/tmp/zcs-record\n"
                                     "[ \"$1\" = --start ] || exit 0\n"
                                     "touch /var/tmp/zcs-starting\n"
                                     "while [ ! -e /var/tmp/zcs-go-on ]; do sleep 0.01; done\n"
                                     "sleep 1\n";

// The message of a connection that got its hello before a slow start, sent while the start
// ran, was closed as overdue after it ("sent no registration") though it had come in time.
TEST_F(DaemonTest, ARegistrationSentDuringASlowStartIsServed)
{
   WriteScript(kSlowStartScript);
   DaemonOptions options;
   options.environment = {"ZCS_CONNECTION_TIMEOUT_MS=300"};
   Daemon &daemon = Start(options);
   const int first = ConnectForHello();
   const int second = ConnectForHello();
   ASSERT_GE(first, 0);
   ASSERT_GE(second, 0);
   int ends[2][2];
   ASSERT_EQ(pipe2(ends[0], O_CLOEXEC), 0);
   ASSERT_EQ(pipe2(ends[1], O_CLOEXEC), 0);
   ASSERT_TRUE(SendDescriptors(first, {ends[0][0]}));
   ASSERT_TRUE(zv::testing::Eventually([] { return fs::exists("/var/tmp/zcs-starting"); }));
   ASSERT_TRUE(SendDescriptors(second, {ends[1][0]}));
   std::ofstream("/var/tmp/zcs-go-on") << "";

   EXPECT_EQ(ReadReply(first), '1');
   EXPECT_EQ(ReadReply(second), '1') << "its message came while the start ran";
   EXPECT_THAT(Log(), Not(HasSubstr("sent no registration")));
   for (int i = 0; i < 2; i++) {
      close(ends[i][0]);
      close(ends[i][1]);
   }
   close(first);
   close(second);
   EXPECT_EQ(WaitForExit(daemon), 0);
}

// A connection's deadline ran on while the loop was blocked in the start, so one that got its
// hello before a slow start had no time left after it. That time no longer counts.
TEST_F(DaemonTest, TimeTheLoopSpentInAStartDoesNotCountAgainstADeadline)
{
   WriteScript(kSlowStartScript);
   std::ofstream("/var/tmp/zcs-go-on") << "";
   DaemonOptions options;
   options.environment = {"ZCS_CONNECTION_TIMEOUT_MS=800"};
   Daemon &daemon = Start(options);
   const int first = ConnectForHello();
   const int second = ConnectForHello();
   ASSERT_GE(first, 0);
   ASSERT_GE(second, 0);
   int ends[2][2];
   ASSERT_EQ(pipe2(ends[0], O_CLOEXEC), 0);
   ASSERT_EQ(pipe2(ends[1], O_CLOEXEC), 0);
   ASSERT_TRUE(SendDescriptors(first, {ends[0][0]}));
   EXPECT_EQ(ReadReply(first), '1') << "after a start longer than the deadline";
   // Served in a later pass of the loop than the start's, after that pass's overdue check.
   Registration later = Register();
   EXPECT_EQ(later.reply, '1');
   ASSERT_TRUE(SendDescriptors(second, {ends[1][0]}));
   EXPECT_EQ(ReadReply(second), '1') << "the start's time did not count";
   for (int i = 0; i < 2; i++) {
      close(ends[i][0]);
      close(ends[i][1]);
   }
   close(later.lifelines[0]);
   close(first);
   close(second);
   EXPECT_EQ(WaitForExit(daemon), 0);
}

TEST_F(DaemonTest, AFailingStopStillRemovesTheServicesFolder)
{
   SetScriptExit("--stop", 1);
   Daemon &daemon = Start();
   Registration client = Register();
   ASSERT_EQ(client.reply, '1');
   ASSERT_TRUE(fs::exists(kServices));
   close(client.lifelines[0]);
   EXPECT_EQ(WaitForExit(daemon), 1);
   EXPECT_FALSE(fs::exists(kServices));
   EXPECT_THAT(Log(), HasSubstr("exit status 256.\n"));
}

TEST_F(DaemonTest, AnAbsentServicesFolderCountsAsRemoved)
{
   Daemon &daemon = Start();
   Registration client = Register();
   ASSERT_EQ(client.reply, '1');
   fs::remove_all(kServices);
   close(client.lifelines[0]);
   EXPECT_EQ(WaitForExit(daemon), 0);
}

// A name that is not UTF-8 would otherwise leave the folder undeletable at every stop.
TEST_F(DaemonTest, TheStopRemovesNamesThatAreNotUtf8)
{
   Daemon &daemon = Start();
   Registration client = Register();
   ASSERT_EQ(client.reply, '1');
   std::ofstream(std::string(kServices) + "/\xFF\xFE-cache") << "x";
   fs::create_directories(std::string(kServices) + "/sub\xC3\x28/deeper");
   close(client.lifelines[0]);
   EXPECT_EQ(WaitForExit(daemon), 0);
   EXPECT_FALSE(fs::exists(kServices));
}

// As root the stop must not follow a link planted in place of the folder or inside it.
TEST_F(DaemonTest, TheStopNeverFollowsLinks)
{
   fs::create_directories("/Library/victim");
   std::ofstream("/Library/victim/precious") << "x";
   Daemon &daemon = Start();
   Registration client = Register();
   ASSERT_EQ(client.reply, '1');
   fs::create_directory_symlink("/Library/victim", std::string(kServices) + "/inner-link");
   close(client.lifelines[0]);
   EXPECT_EQ(WaitForExit(daemon), 0);
   EXPECT_TRUE(fs::exists("/Library/victim/precious"));

   // The folder itself replaced by a link: the link goes, its target stays.
   fs::remove(kRecordFile);
   Daemon &again = Start();
   Registration second = Register();
   ASSERT_EQ(second.reply, '1');
   fs::remove_all(kServices);
   fs::create_directory_symlink("/Library/victim", kServices);
   close(second.lifelines[0]);
   EXPECT_EQ(WaitForExit(again), 0);
   EXPECT_TRUE(fs::exists("/Library/victim/precious"));
   EXPECT_FALSE(fs::is_symlink(kServices));
}

// With the signals' default actions the daemon died and left the services running and their
// folder behind.
TEST_F(DaemonTest, StopSignalsEndTheDaemonAfterTheStopStep)
{
   for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
      SetUp();
      Daemon &idle = Start();
      AwaitServing();
      ASSERT_TRUE(idle.process->Signal(signal));
      EXPECT_EQ(WaitForExit(idle), 0) << "idle, signal " << signal;
      EXPECT_TRUE(Records().empty()) << signal;
      EXPECT_THAT(Log(), HasSubstr("ServiceImplOnSignal: Signal " + std::to_string(signal) + ".\n"));

      Daemon &running = Start();
      Registration client = Register();
      ASSERT_EQ(client.reply, '1');
      ASSERT_TRUE(running.process->Signal(signal));
      EXPECT_EQ(WaitForExit(running), 0) << "running, signal " << signal;
      std::vector<std::string> records = Records();
      ASSERT_EQ(records.size(), 2u) << signal;
      EXPECT_THAT(records[1], StartsWith("--stop "));
      EXPECT_FALSE(fs::exists(kServices)) << signal;
      EXPECT_THAT(Log(), HasSubstr("ServiceImplOnSignal: After stop().\n"));
      close(client.lifelines[0]);
   }
}

// A script that never returned held the daemon for ever. Its process group now gets SIGTERM
// at the deadline and SIGKILL after the kill delay, also what it left in the background.
TEST_F(DaemonTest, AScriptPastItsDeadlineIsEndedAndCountsAsFailed)
{
   struct Case {
      const char *what;
      const char *hang; // the body run for the argument that hangs
      int rawStatus;    // how the script ended
   };
   const std::vector<Case> cases = {
      {"a script that waits for ever", "exec sleep 1000", SIGTERM},
      {"a script that ignores SIGTERM", "trap '' TERM; while :; do sleep 0.05; done", SIGKILL},
   };
   const std::string straggler = "/var/tmp/zcs-straggler";
   DaemonOptions options;
   options.environment = {"ZCS_SCRIPT_TIMEOUT_MS=2000", "ZCS_SCRIPT_KILL_DELAY_MS=1000"};
   for (const Case &c : cases) {
      for (const std::string hanging : {"--start", "--stop"}) {
         SetUp();
         WriteScript("#!/bin/sh\n"
                     "echo \"$1\" >> /var/tmp/zcs-record\n"
                     "[ \"$1\" = --start ] && mkdir -p \"" + std::string(kServices) + "\"\n"
                     "if [ \"$1\" = " + hanging + " ]; then\n"
                     "  (trap '' TERM; exec sleep 1000) & echo $! > " + straggler + "\n"
                     "  " + c.hang + "\n"
                     "fi\n");
         const std::string what = std::string(c.what) + " on " + hanging;
         Daemon &daemon = Start(options);
         Registration client = Register();
         if (hanging == "--start") {
            EXPECT_EQ(client.reply, '0') << what;
            EndKeepAlive(daemon);
            EXPECT_EQ(WaitForExit(daemon), 0) << what;
         } else {
            ASSERT_EQ(client.reply, '1') << what;
            close(client.lifelines[0]);
            EXPECT_EQ(WaitForExit(daemon), 1) << what;
            EXPECT_FALSE(fs::exists(kServices)) << "the folder goes all the same: " << what;
         }
         std::string log = Log();
         EXPECT_THAT(log, HasSubstr(std::string(kScript) +
                                    " still runs after 2000 ms; ending its process group.\n"))
            << what;
         EXPECT_THAT(log, HasSubstr(std::string(kScript) + " exit status " +
                                    std::to_string(c.rawStatus) + ".\n"))
            << what;
         const pid_t left = std::stoi(ReadFile(straggler));
         EXPECT_TRUE(zv::testing::Eventually([left] {
            const std::string state = ReadFile("/proc/" + std::to_string(left) + "/stat");
            return state.empty() || state.find(") Z ") != std::string::npos;
         })) << "the background process of " << what;
         for (int fd : client.lifelines) {
            close(fd);
         }
         fs::remove(straggler);
      }
   }
}

// A script that joined its parent's process group escaped the kills, which reached only its
// own empty group, and the reap that followed waited for ever: no reply, and SIGTERM no longer
// ended the daemon. The script itself is signalled too now.
TEST_F(DaemonTest, AScriptThatLeavesItsProcessGroupIsEndedAllTheSame)
{
   WriteScript("#!/bin/sh\n"
               "echo \"$1\" >> /var/tmp/zcs-record\n"
               "[ \"$1\" = --start ] || exit 0\n"
               "echo $$ > /var/tmp/zcs-straggler\n"
               "exec perl -e '$SIG{TERM} = \"IGNORE\"; "
               "setpgrp(0, getpgrp(getppid())) or exit 3; sleep 1000'\n");
   DaemonOptions options;
   options.environment = {"ZCS_SCRIPT_TIMEOUT_MS=2000", "ZCS_SCRIPT_KILL_DELAY_MS=1000"};
   Daemon &daemon = Start(options);
   Registration client = Register();
   EXPECT_EQ(client.reply, '0');
   EXPECT_THAT(Log(), HasSubstr(std::string(kScript) + " exit status " +
                                std::to_string(SIGKILL) + ".\n"));
   ASSERT_TRUE(daemon.process->Signal(SIGTERM));
   EXPECT_EQ(WaitForExit(daemon), 0) << "SIGTERM still ends the daemon";
   const std::string left = ReadFile("/var/tmp/zcs-straggler");
   if (!left.empty() && WaitForExit(daemon, 0) < 0) {
      kill(std::stoi(left), SIGKILL); // the daemon is stuck in its reap: end what it waits for
   }
   for (int fd : client.lifelines) {
      close(fd);
   }
}

// SIGKILL does not end a frozen process; the reap after it waited for ever all the same.
TEST_F(DaemonTest, AScriptThatSigkillCannotEndDoesNotHoldTheDaemon)
{
   // /sys is the machine's own, outside the test's namespace: a group of this process alone,
   // so that a copy of the test running beside it does not thaw or remove it.
   const fs::path freezer = "/sys/fs/cgroup/freezer/zcs-test-" + std::to_string(getpid());
   std::error_code ec;
   fs::create_directory(freezer, ec);
   if (!fs::exists(freezer / "freezer.state")) {
      GTEST_SKIP() << "no cgroup freezer to hold a process past its SIGKILL";
   }
   struct Thaw {
      fs::path group;
      ~Thaw()
      {
         std::ofstream(group / "freezer.state") << "THAWED";
         zv::testing::Eventually([this] { return ReadFile(group / "cgroup.procs").empty(); });
         rmdir(group.c_str());
      }
   } thaw{freezer};
   WriteScript("#!/bin/sh\n"
               "echo \"$1\" >> /var/tmp/zcs-record\n"
               "[ \"$1\" = --start ] || exit 0\n"
               "echo $$ > /var/tmp/zcs-straggler\n"
               "exec sleep 1000\n");
   DaemonOptions options;
   options.environment = {"ZCS_SCRIPT_TIMEOUT_MS=2000", "ZCS_SCRIPT_KILL_DELAY_MS=1000"};
   Daemon &daemon = Start(options);
   std::future<Registration> client = std::async(std::launch::async, [this] { return Register(); });
   ASSERT_TRUE(zv::testing::Eventually([] { return !ReadFile("/var/tmp/zcs-straggler").empty(); }));
   std::ofstream(freezer / "cgroup.procs") << ReadFile("/var/tmp/zcs-straggler");
   std::ofstream(freezer / "freezer.state") << "FROZEN";

   Registration refused = client.get();
   EXPECT_EQ(refused.reply, '0');
   EXPECT_THAT(Log(), HasSubstr(std::string(kScript) +
                                " still runs 1000 ms after SIGKILL; not waiting for it.\n"));
   EXPECT_THAT(Log(), HasSubstr(std::string(kScript) + " exit status -1.\n"));
   ASSERT_TRUE(daemon.process->Signal(SIGTERM));
   EXPECT_EQ(WaitForExit(daemon), 0);
   for (int fd : refused.lifelines) {
      close(fd);
   }
}

// Opening a FIFO in the script's place waited for a writer for ever; a script without "#!"
// failed to run at all, where a path-based exec runs it with /bin/sh.
TEST_F(DaemonTest, TheScriptMustBeARegularFileAndMayLackAnInterpreterLine)
{
   fs::remove(kScript);
   ASSERT_EQ(mkfifo(kScript, 0755), 0);
   Daemon &daemon = Start();
   Registration refused = Register();
   EXPECT_EQ(refused.reply, '0');
   EXPECT_THAT(Log(), HasSubstr(std::string(kScript) +
                                " is not a regular file that only root can change.\n"));
   EndKeepAlive(daemon);
   EXPECT_EQ(WaitForExit(daemon), 0);
   for (int fd : refused.lifelines) {
      close(fd);
   }

   SetUp();
   std::string body = ReadFile(kScript);
   WriteScript(body.substr(body.find('\n') + 1));
   Daemon &plain = Start();
   Registration client = Register();
   EXPECT_EQ(client.reply, '1') << "run by /bin/sh";
   close(client.lifelines[0]);
   EXPECT_EQ(WaitForExit(plain), 0);
   std::vector<std::string> records = Records();
   ASSERT_EQ(records.size(), 2u);
   EXPECT_THAT(records[0], StartsWith("--start uid=0 "));
   EXPECT_THAT(records[1], StartsWith("--stop uid=0 "));
}

// The removal followed a link anywhere above the Services folder and deleted another tree as
// root. Each folder of the chain replaced by a link to a tree holding its own Services folder:
// that tree stays, and the stop says why it failed.
TEST_F(DaemonTest, TheStopFollowsNoLinkAboveTheServicesFolder)
{
   const fs::path services = kServices;
   for (fs::path level = services.parent_path(); level != "/Library"; level = level.parent_path()) {
      SetUp();
      const fs::path below = fs::relative(services, level);
      const fs::path victim = fs::path("/Library/victim") / level.filename();
      fs::create_directories(victim / below);
      std::ofstream(victim / below / "precious") << "x";
      Daemon &daemon = Start();
      Registration client = Register();
      ASSERT_EQ(client.reply, '1');
      fs::rename(level, level.string() + ".moved");
      fs::create_directory_symlink(victim, level);
      close(client.lifelines[0]);
      EXPECT_EQ(WaitForExit(daemon), 1) << level;
      EXPECT_TRUE(fs::exists(victim / below / "precious")) << level;
      EXPECT_THAT(Log(), HasSubstr("VelmoClientServicesCommon: " + level.string() +
                                   " is a link; nothing below it is removed.\n"));
   }
}

// A file system mounted inside the Services folder failed the stop without a word.
TEST_F(DaemonTest, AnEntryOnAnotherFileSystemIsNamedWhenTheStopFails)
{
   Daemon &daemon = Start();
   Registration client = Register();
   ASSERT_EQ(client.reply, '1');
   const std::string cache = std::string(kServices) + "/deep/cache";
   const std::string state = std::string(kServices) + "/state";
   const std::string source = "/var/tmp/zcs-bind-source";
   fs::create_directories(cache);
   std::ofstream(state) << "x";
   std::ofstream(source) << "y";
   ASSERT_EQ(mount("tmpfs", cache.c_str(), "tmpfs", 0, "mode=0755"), 0) << strerror(errno);
   struct Unmount {
      std::vector<std::string> points;
      ~Unmount()
      {
         for (const std::string &point : points) {
            umount2(point.c_str(), MNT_DETACH);
         }
      }
   } unmount{{cache}};
   std::ofstream(cache + "/inside") << "z";
   ASSERT_EQ(mount(source.c_str(), state.c_str(), nullptr, MS_BIND, nullptr), 0) << strerror(errno);
   unmount.points.push_back(state);
   std::ofstream(std::string(kServices) + "/ordinary") << "w";

   close(client.lifelines[0]);
   EXPECT_EQ(WaitForExit(daemon), 1);
   EXPECT_TRUE(fs::exists(cache + "/inside")) << "what is mounted there is not entered";
   std::string log = Log();
   EXPECT_THAT(log, HasSubstr("VelmoClientServicesCommon: " + cache +
                              " stays: another file system is mounted there.\n"));
   EXPECT_THAT(log, HasSubstr("VelmoClientServicesCommon: " + state +
                              " stays: another file system is mounted there.\n"));
   EXPECT_FALSE(fs::exists(std::string(kServices) + "/ordinary")) << "the rest goes";
   fs::remove(source);
}

// A bind mount of the same file system keeps the device of the folder around it, so the stop
// took it for a folder of its own and emptied it: files outside Services went. A read-only bind
// mount and an immutable file failed the stop with no line at all.
TEST_F(DaemonTest, TheStopNeverEntersAMountPointAndNamesWhatStays)
{
   Daemon &daemon = Start();
   Registration client = Register();
   ASSERT_EQ(client.reply, '1');
   const std::string services = kServices;
   struct Undo {
      std::vector<std::string> mounts;
      std::string immutable;
      ~Undo()
      {
         if (!immutable.empty()) {
            SetImmutable(immutable, false);
         }
         for (const std::string &point : mounts) {
            umount2(point.c_str(), MNT_DETACH);
         }
      }
   } undo;
   for (const char *name : {"shared", "read-only"}) {
      const std::string outside = std::string("/Library/victim/") + name;
      const std::string point = services + "/" + name;
      fs::create_directories(outside);
      std::ofstream(outside + "/precious") << "x";
      fs::create_directories(point);
      ASSERT_EQ(mount(outside.c_str(), point.c_str(), nullptr, MS_BIND, nullptr), 0)
         << strerror(errno);
      undo.mounts.push_back(point);
   }
   ASSERT_EQ(mount(nullptr, (services + "/read-only").c_str(), nullptr,
                   MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr),
             0)
      << strerror(errno);
   fs::create_directories(services + "/kept/deeper");
   std::ofstream(services + "/kept/deeper/locked") << "x";
   ASSERT_TRUE(SetImmutable(services + "/kept/deeper/locked", true)) << strerror(errno);
   undo.immutable = services + "/kept/deeper/locked";
   std::ofstream(services + "/kept/ordinary") << "x";
   std::ofstream(services + "/ordinary") << "x";

   close(client.lifelines[0]);
   EXPECT_EQ(WaitForExit(daemon), 1);
   for (const char *name : {"shared", "read-only"}) {
      EXPECT_TRUE(fs::exists(std::string("/Library/victim/") + name + "/precious")) << name;
   }
   const std::string log = Log();
   const std::string tag = "VelmoClientServicesCommon: ";
   EXPECT_THAT(log, HasSubstr(tag + services + "/shared stays: another file system is mounted there.\n"));
   EXPECT_THAT(log, HasSubstr(tag + services +
                              "/read-only stays: another file system is mounted there.\n"));
   EXPECT_THAT(log, HasSubstr(tag + "Cannot remove " + services + "/kept/deeper/locked errno " +
                              std::to_string(EPERM) + ".\n"));
   EXPECT_THAT(log, Not(HasSubstr("Cannot remove " + services + "/kept errno")))
      << "a folder that stays for what it holds is not named again";
   EXPECT_FALSE(fs::exists(services + "/ordinary")) << "the rest goes";
   EXPECT_FALSE(fs::exists(services + "/kept/ordinary"));
}

TEST_F(DaemonTest, WrongArgumentCountsExitWithOne)
{
   for (std::vector<std::string> arguments :
        {std::vector<std::string>{"3"}, std::vector<std::string>{"3", "4", "5"}}) {
      Daemon &daemon = StartWithArguments(arguments);
      EXPECT_EQ(WaitForExit(daemon), 1);
      EXPECT_THAT(Log(), HasSubstr("Warning: Invalid number of arguments.\n"));
   }
   EXPECT_TRUE(Records().empty());
}

// "x" used to be read as descriptor 0; now every argument is checked before it is used.
TEST_F(DaemonTest, DescriptorArgumentsMustNameTheRightKinds)
{
   int file = open("/var/tmp/plain-file", O_RDWR | O_CREAT, 0600);
   int unconnected = socket(AF_UNIX, SOCK_STREAM, 0);
   int pipeEnds[2];
   ASSERT_EQ(pipe(pipeEnds), 0);
   const std::string keep = std::to_string(pipeEnds[0]);
   const std::vector<std::vector<std::string>> cases = {
      {"x", keep},
      {"7x", keep},
      {std::to_string(unconnected), keep},
      {std::to_string(file), keep},
   };
   for (const auto &arguments : cases) {
      Daemon &daemon = StartWithArguments(arguments);
      EXPECT_EQ(WaitForExit(daemon), 1) << arguments[0];
      EXPECT_THAT(Log(), HasSubstr("is not a listening socket.\n"));
   }

   // A listening socket with a keep-alive that is a regular file or no number at all.
   for (const std::string &bad : {std::to_string(file), std::string("-1"), std::string("")}) {
      int listener = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      strcpy(address.sun_path, "/var/tmp/zcs-other.sock");
      unlink(address.sun_path);
      ASSERT_EQ(bind(listener, (sockaddr *)&address, sizeof address), 0);
      ASSERT_EQ(listen(listener, 1), 0);
      Daemon &daemon = StartWithArguments({std::to_string(listener), bad});
      EXPECT_EQ(WaitForExit(daemon), 1) << bad;
      EXPECT_THAT(Log(), HasSubstr("is not a descriptor to watch.\n"));
      close(listener);
   }
   close(file);
   close(unconnected);
   close(pipeEnds[0]);
   close(pipeEnds[1]);
}

// The script runs as root in every identity, from "/", with umask 022 and a clean environment,
// also when the daemon runs with a user's real uid (a shell would drop a differing effective uid).
TEST_F(DaemonTest, TheScriptRunsFullyAsRootInACleanEnvironment)
{
   DaemonOptions options;
   options.realUid = 65534;
   // The leak checker of sanitizer builds cannot inspect a process whose identity changed.
   options.environment = {"FOO=from-the-launcher", "PATH=/var/tmp/evil:/usr/bin:/bin",
                          "ASAN_OPTIONS=detect_leaks=0"};
   Daemon &daemon = Start(options);
   Registration client = Register();
   ASSERT_EQ(client.reply, '1');
   close(client.lifelines[0]);
   EXPECT_EQ(WaitForExit(daemon), 0);

   std::vector<std::string> records = Records();
   ASSERT_EQ(records.size(), 2u);
   EXPECT_EQ(records[0], "--start uid=0 ruid=0 gid=0 groups=0 pwd=/ umask=0022 "
                         "path=/usr/bin:/bin:/usr/sbin:/sbin foo=unset");
   EXPECT_FALSE(fs::exists(kServices));
}

// The script is trusted only when nobody but root can have put it there.
TEST_F(DaemonTest, AnUntrustworthyScriptIsNotRun)
{
   struct Case {
      const char *what;
      std::function<void()> spoil;
   };
   const std::string real = std::string(kScript) + ".real";
   const std::vector<Case> cases = {
      {"group-writable script", [] { chmod(kScript, 0775); }},
      {"world-writable script", [] { chmod(kScript, 0757); }},
      {"script owned by a user", [] { chown(kScript, 65534, 0); }},
      {"script that is a link",
       [real] {
          fs::rename(kScript, real);
          fs::create_symlink(real, kScript);
       }},
      {"folder above writable by others", [] { chmod("/Library/Test", 0777); }},
      {"folder above owned by a user", [] { chown("/Library/Test/Client.app", 65534, 0); }},
   };
   for (const Case &c : cases) {
      SetUp();
      c.spoil();
      Daemon &daemon = Start();
      Registration client = Register();
      EXPECT_EQ(client.reply, '0') << c.what;
      EXPECT_TRUE(Records().empty()) << c.what;
      EndKeepAlive(daemon);
      EXPECT_EQ(WaitForExit(daemon), 0) << c.what;
      for (int fd : client.lifelines) {
         close(fd);
      }
   }
}

// The log is opened without following links and without truncating anything it did not check.
TEST_F(DaemonTest, TheLogIsNeverOpenedThroughALinkOrOntoAnotherFile)
{
   std::ofstream("/Library/victim-log") << "keep me";
   fs::create_symlink("/Library/victim-log", kLogFile);
   Daemon &daemon = Start();
   EndKeepAlive(daemon);
   EXPECT_EQ(WaitForExit(daemon), 0);
   EXPECT_EQ(ReadFile("/Library/victim-log"), "keep me");

   fs::remove(kLogFile);
   fs::create_hard_link("/Library/victim-log", kLogFile);
   Daemon &again = Start();
   EndKeepAlive(again);
   EXPECT_EQ(WaitForExit(again), 0);
   EXPECT_EQ(ReadFile("/Library/victim-log"), "keep me");

   fs::remove(kLogFile);
   std::ofstream(kLogFile) << "old run\n";
   Daemon &third = Start();
   EndKeepAlive(third);
   EXPECT_EQ(WaitForExit(third), 0);
   EXPECT_THAT(Log(), Not(HasSubstr("old run")));
   EXPECT_THAT(Log(), HasSubstr("ServiceImpl_Daemon: PID "));
}

TEST_F(DaemonTest, TheLauncherRunsOneWholeCycle)
{
   auto launcher = zv::testing::ChildProcess::Start(
      CS_LAUNCHER_PATH, {CS_LAUNCHER_PATH, "--socket", kSocket, "--daemon", kDaemonCopy});
   ASSERT_TRUE(launcher);
   ASSERT_EQ(launcher->NextLine(), std::string("listening ") + kSocket);

   Registration client = Register();
   ASSERT_EQ(client.reply, '1');
   launcher->CloseInput(); // the launcher lets the keep-alive go; the daemon waits for the lifeline
   close(client.lifelines[0]);
   EXPECT_EQ(launcher->NextLine(), "daemon exited 0");
   EXPECT_EQ(launcher->WaitForExit(), 0);
   EXPECT_EQ(Records().size(), 2u);
}

} // namespace
} // namespace cstest

// Zenlith Client Services end to end: the daemon as a child process, real clients passing real
// descriptors, a real services script in a temporary bundle.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>
#include <sys/un.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "clientservices/tests/daemonFixture.h"

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace cstest {
namespace {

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

// Without time limits on the accepted connection, the silent client holds the loop forever.
TEST_F(DaemonTest, ASilentClientDoesNotHoldTheLoop)
{
   Daemon &daemon = Start();
   int silent = ConnectSilently();
   Registration client = Register();
   EXPECT_EQ(client.reply, '1');
   EXPECT_THAT(Log(), HasSubstr("ServiceImplRecvFd: recvmsg errno 11.\n"));
   char byte;
   EXPECT_EQ(read(silent, &byte, 1), 1) << "the hello";
   EXPECT_EQ(read(silent, &byte, 1), 0) << "then closed without a reply";
   close(silent);
   close(client.lifelines[0]);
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

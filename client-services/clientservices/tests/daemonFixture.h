/*
 * A temporary installation of Zenlith Client Services for the end-to-end
 * tests: an application bundle under /Library holding a copy of the daemon
 * and a services script that records each run, the daemon started as a real
 * child process with a listening socket and a keep-alive pipe, and real
 * clients that register lifelines over the socket. The tests run as root in
 * a private mount namespace (/Library and /var/tmp are fresh tmpfs mounts).
 */
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "testing/ChildProcess.h"
#include "testing/UniqueFd.h"

namespace cstest {

extern const char *const kBundle;
extern const char *const kDaemonCopy;
extern const char *const kScript;
extern const char *const kServices;
extern const char *const kLogFile;
extern const char *const kRecordFile;
extern const char *const kSocket;

/* How often part stands in text. */
size_t Occurrences(const std::string &text, const std::string &part);
/* Whether the peer prints exactly line, in time; the lines before it stay queued. */
bool Awaits(zv::testing::ChildProcess &peer, const std::string &line);

/* The daemon as a child process, owned by the fixture, which ends it at the end of the test. */
struct Daemon {
   std::unique_ptr<zv::testing::ChildProcess> process;
   zv::testing::UniqueFd keepAliveWrite; // closing it ends the keep-alive
};

/* What one registration attempt got back. */
struct Registration {
   char reply = 0;             // '1', '0', or 0 when the connection closed without one
   bool helloSeen = false;     // without the hello, nothing was sent and lifelines is empty
   std::vector<int> lifelines; // write ends the client holds; closing one ends its registration
};

struct DaemonOptions {
   std::vector<std::string> arguments;   // empty: the listening socket and keep-alive numbers
   long realUid = -1;                    // start with this real uid (effective uid stays 0)
   std::vector<std::string> environment; // extra variables, "NAME=value"
};

class DaemonTest : public ::testing::Test {
 protected:
   void SetUp() override;
   void TearDown() override;

   /* The script's exit status for "--start" or "--stop" from now on. */
   void SetScriptExit(const std::string &argument, int status);
   void WriteScript(const std::string &body, mode_t mode = 0755);

   Daemon &Start(const DaemonOptions &options = {});
   Daemon &StartWithArguments(const std::vector<std::string> &arguments);
   /* Its exit status, or -1 when it did not exit before the deadline. */
   int WaitForExit(Daemon &daemon, int timeoutMs = 10000);
   void EndKeepAlive(Daemon &daemon);

   /* Registers with descriptorCount descriptors (pipe read ends) in one message. */
   Registration Register(int descriptorCount = 1);
   /* Registers descriptor (the caller keeps its copy); the reply, 0 for none. */
   char RegisterDescriptor(int descriptor);
   /* Connects and reads the hello; the connection, -1 when no hello came. */
   int ConnectForHello();
   /* Sends the registration message carrying descriptors; false when the send failed. */
   static bool SendDescriptors(int connection, const std::vector<int> &descriptors);
   /* The reply on a connection, 0 when it closed without one. */
   static char ReadReply(int connection);
   /* Connects and closes at once. */
   void ConnectAndClose();
   /* Connects and says nothing; the caller closes the returned socket. */
   int ConnectSilently();
   /*
    * The peer tool (tools/cs_peer) against the daemon's socket as another
    * user, uid and gid both, no other groups (setpriv).
    */
   static std::unique_ptr<zv::testing::ChildProcess> PeerAs(uid_t uid,
                                                            const std::vector<std::string> &mode);
   /* Returns once the daemon's loop serves connections (a hello came). */
   void AwaitServing();

   std::string Log() const;
   std::vector<std::string> Records() const;

   static bool ReadEndStillOpen(int writeEnd);
   static std::string ReadFile(const std::string &path);
   /* Everything the tests may leave below /Library and /var/tmp goes. */
   static void RemoveTraces();

   std::list<Daemon> daemons_;
};

} // namespace cstest

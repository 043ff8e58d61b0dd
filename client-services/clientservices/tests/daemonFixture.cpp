/*
 * The end-to-end fixture of the daemon tests: the temporary bundle and its
 * recording script, the daemon started as a child with a real socket and
 * keep-alive pipe, and clients that register over real connections.
 */
#include "clientservices/tests/daemonFixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "testing/Pipe.h"

namespace fs = std::filesystem;

namespace cstest {

const char *const kBundle = "/Library/Test/Client.app";
const char *const kDaemonCopy = "/Library/Test/Client.app/Contents/Library/Zenlith Client Services";
const char *const kScript = "/Library/Test/Client.app/Contents/Library/services.sh";
const char *const kServices =
   "/Library/Application Support/Quorvant/Quorvant Zenlith Client/Services";
const char *const kLogFile = "/Library/Logs/Zenlith Client Services.log";
const char *const kRecordFile = "/var/tmp/zcs-record";
const char *const kSocket = "/var/tmp/zcs-test.sock";

// The recording script reads a file here named exit plus its argument, so exit--start sets the
// status of the start run.
static const char *const kControl = "/Library/Test/control";
// Connect turns this into whole seconds (10000 becomes 10), so a value below 1000 would give a
// zero timeval, which means no limit at all.
static const int kClientTimeoutMs = 10000;

/* Records who ran it and how, then exits with the status its control file names. */
static const char *const kRecordingScript = R"(#!/bin/sh
echo "$1 uid=$(id -u) ruid=$(id -ru) gid=$(id -g) groups=$(id -G) pwd=$(pwd) umask=$(umask) path=$PATH foo=${FOO-unset}" >> /var/tmp/zcs-record
code=0
[ -f "/Library/Test/control/exit$1" ] && code=$(cat "/Library/Test/control/exit$1")
[ "$1" = --start ] && mkdir -p "/Library/Application Support/Quorvant/Quorvant Zenlith Client/Services"
exit $code
)";

// The search resumes one character after each match, so overlapping matches count too: "aa" stands
// three times in "aaaa".
size_t
Occurrences(const std::string &text, const std::string &part)
{
   size_t count = 0;
   for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
      count++;
   }
   return count;
}

bool
Awaits(zv::testing::ChildProcess &peer, const std::string &line)
{
   return peer.WaitForLineWhere([&line](std::string_view printed) { return printed == line; })
      .has_value();
}

// Some tests call this again in mid-test to get a fresh installation for their next case; daemons
// started earlier stay in daemons_ until TearDown.
void
DaemonTest::SetUp()
{
   ASSERT_EQ(getenv("ZV_IN_NAMESPACE") != nullptr, true)
      << "run through scripts/in-namespace: the daemon uses the fixed /Library paths";
   // ReadEndStillOpen writes to pipes whose read end may be gone; the signal's default action
   // would end the test process instead of failing the write.
   signal(SIGPIPE, SIG_IGN);
   RemoveTraces();
   fs::create_directories(fs::path(kDaemonCopy).parent_path());
   fs::create_directories(kControl);
   fs::create_directories("/Library/Logs");
   // Sets the mode of each folder above the daemon's copy, from Contents/Library up to "/",
   // whatever the umask: the daemon refuses a script below a folder that others can write to.
   for (fs::path p = kDaemonCopy; p != "/"; p = p.parent_path()) {
      chmod(p.parent_path().c_str(), 0755);
   }
   fs::copy_file(CS_DAEMON_PATH, kDaemonCopy, fs::copy_options::overwrite_existing);
   chmod(kDaemonCopy, 0755);
   WriteScript(kRecordingScript);
}

void
DaemonTest::TearDown()
{
   if (HasFailure()) {
      std::cerr << "--- daemon log ---\n"
                << Log() << "--- script records ---\n"
                << ReadFile(kRecordFile);
      for (const Daemon &daemon : daemons_) {
         std::cerr << "--- daemon " << daemon.process->pid() << " output ---\n"
                   << daemon.process->Output() << daemon.process->Errors();
      }
   }
   // The daemons go before the files, so that none is left to write a log or a record after the
   // removal.
   daemons_.clear();
   RemoveTraces();
}

void
DaemonTest::RemoveTraces()
{
   std::error_code ec;
   for (const char *path :
        {"/Library/Test", "/Library/Application Support", "/Library/Application Support.moved",
         "/Library/Logs", "/Library/victim", "/Library/victim-log", kRecordFile, kSocket,
         "/var/tmp/plain-file", "/var/tmp/zcs-other.sock", "/var/tmp/zcs-straggler",
         "/var/tmp/zcs-bind-source", "/var/tmp/zcs-starting", "/var/tmp/zcs-go-on"}) {
      // Errors go to ec and are ignored, since most tests create only some of these paths. A link
      // is removed itself, not its target.
      fs::remove_all(path, ec);
   }
}

void
DaemonTest::WriteScript(const std::string &body, mode_t mode)
{
   // The temporary stream closes at the end of this statement, so the whole body is in the file
   // before a daemon can run it. The chmod is needed because a new file gets no execute permission
   // and an existing one keeps its old mode.
   std::ofstream(kScript, std::ios::trunc) << body;
   chmod(kScript, mode);
}

// The script reads the file at each run, so a test can change the status between two runs. Status
// 3 shows up in the daemon's log as the raw wait status 768, that is 3 * 256.
void
DaemonTest::SetScriptExit(const std::string &argument, int status)
{
   std::ofstream(std::string(kControl) + "/exit" + argument, std::ios::trunc) << status;
}

static int
ListenAt(const char *path)
{
   sockaddr_un address{};
   int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);

   address.sun_family = AF_UNIX;
   strcpy(address.sun_path, path);
   // A socket file left by an earlier Start in the same test would make bind fail with EADDRINUSE.
   unlink(path);
   if (fd < 0 || bind(fd, (sockaddr *)&address, sizeof address) != 0 || listen(fd, 16) != 0) {
      return -1;
   }
   chmod(path, 0666); // open to every local user, as the launcher leaves it
   return fd;
}

// Creates the listening socket before the child exists, so clients can connect at once and wait in
// the backlog until the daemon accepts them. The child gets both descriptors under the same
// numbers that its arguments name.
Daemon &
DaemonTest::Start(const DaemonOptions &options)
{
   zv::testing::UniqueFd listener(ListenAt(kSocket));
   zv::testing::Pipe keepAlive(O_CLOEXEC);

   EXPECT_TRUE(listener);
   std::vector<std::string> argv{kDaemonCopy};
   if (options.arguments.empty()) {
      argv.push_back(std::to_string(listener.get()));
      argv.push_back(std::to_string(keepAlive.read.get()));
   } else {
      argv.insert(argv.end(), options.arguments.begin(), options.arguments.end());
   }
   zv::testing::ChildOptions child;
   if (options.realUid >= 0) {
      child.realUid = (uid_t)options.realUid;
   }
   child.environment = options.environment;
   // Passed in any case, as a launcher would, whatever the arguments name.
   child.keepDescriptors = {listener.get(), keepAlive.read.get()};

   // A list keeps its elements in place, so a reference returned earlier stays valid when a test
   // starts another daemon.
   Daemon &daemon = daemons_.emplace_back();
   daemon.process = zv::testing::ChildProcess::Start(kDaemonCopy, argv, child);
   // The write end must outlive this function; if it closed on return, the daemon would see its
   // keep-alive end at once.
   daemon.keepAliveWrite = std::move(keepAlive.write);
   EXPECT_TRUE(daemon.process) << "cannot start " << kDaemonCopy;
   return daemon;
}

Daemon &
DaemonTest::StartWithArguments(const std::vector<std::string> &arguments)
{
   DaemonOptions options;
   options.arguments = arguments;
   return Start(options);
}

int
DaemonTest::WaitForExit(Daemon &daemon, int timeoutMs)
{
   if (!daemon.process) {
      return -1;
   }
   return daemon.process->WaitForExit(std::chrono::milliseconds(timeoutMs)).value_or(-1);
}

void
DaemonTest::EndKeepAlive(Daemon &daemon)
{
   daemon.keepAliveWrite.reset();
}

static int
Connect()
{
   sockaddr_un address{};
   int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
   timeval limit{kClientTimeoutMs / 1000, 0};

   address.sun_family = AF_UNIX;
   strcpy(address.sun_path, kSocket);
   setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
   // Set before connect because on Linux the send timeout also bounds a connect that waits for
   // room in a full backlog.
   setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
   if (connect(fd, (sockaddr *)&address, sizeof address) != 0) {
      close(fd);
      return -1;
   }
   return fd;
}

// Waits for the hello, passes the read ends of new pipes and returns the write ends, which the
// caller must close. A count of 0 sends the message without any descriptor.
Registration
DaemonTest::Register(int descriptorCount)
{
   Registration registration;
   int connection = ConnectForHello();
   std::vector<int> readEnds;

   registration.helloSeen = connection >= 0;
   if (connection < 0) {
      return registration;
   }
   for (int i = 0; i < descriptorCount; i++) {
      int ends[2];

      EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
      readEnds.push_back(ends[0]);
      registration.lifelines.push_back(ends[1]);
   }
   EXPECT_TRUE(SendDescriptors(connection, readEnds));
   // The message holds its own references, so closing these is fine even before the daemon has
   // read it. It must happen, or ReadEndStillOpen would find our copy and not the daemon's.
   for (int fd : readEnds) {
      close(fd);
   }
   registration.reply = ReadReply(connection);
   close(connection);
   return registration;
}

char
DaemonTest::RegisterDescriptor(int descriptor)
{
   int connection = ConnectForHello();
   char reply = 0;

   EXPECT_GE(connection, 0) << "the hello";
   if (connection >= 0) {
      EXPECT_TRUE(SendDescriptors(connection, {descriptor}));
      reply = ReadReply(connection);
      close(connection);
   }
   return reply;
}

// A connection closed by the daemon and a read that runs into the client timeout both give -1; the
// hello's value is not checked.
int
DaemonTest::ConnectForHello()
{
   int connection = Connect();
   char byte;

   EXPECT_GE(connection, 0) << strerror(errno);
   if (connection >= 0 && read(connection, &byte, 1) != 1) {
      close(connection);
      return -1;
   }
   return connection;
}

bool
DaemonTest::SendDescriptors(int connection, const std::vector<int> &descriptors)
{
   const size_t count = descriptors.size();
   // A stream socket needs at least one byte of ordinary data to carry descriptors.
   char data = 'r';
   iovec part{&data, 1};
   msghdr message{};
   std::vector<char> control(CMSG_SPACE(sizeof(int) * (count > 0 ? count : 1)));

   message.msg_iov = &part;
   message.msg_iovlen = 1;
   if (count > 0) {
      message.msg_control = control.data();
      message.msg_controllen = CMSG_SPACE(sizeof(int) * count);
      cmsghdr *header = CMSG_FIRSTHDR(&message);
      header->cmsg_level = SOL_SOCKET;
      header->cmsg_type = SCM_RIGHTS;
      // The length leaves out the trailing padding that CMSG_SPACE adds. For one descriptor on
      // 64-bit Linux it is 20 and the space is 24; a length of 24 would be taken as two
      // descriptors.
      header->cmsg_len = CMSG_LEN(sizeof(int) * count);
      memcpy(CMSG_DATA(header), descriptors.data(), sizeof(int) * count);
   }
   return sendmsg(connection, &message, MSG_NOSIGNAL) == 1;
}

// Also gives 0 when no reply comes within the client timeout.
char
DaemonTest::ReadReply(int connection)
{
   char byte;

   return read(connection, &byte, 1) == 1 ? byte : 0;
}

void
DaemonTest::ConnectAndClose()
{
   int connection = Connect();

   EXPECT_GE(connection, 0);
   close(connection);
}

int
DaemonTest::ConnectSilently()
{
   int connection = Connect();

   EXPECT_GE(connection, 0);
   return connection;
}

// setpriv changes identity and then executes the peer tool in the same process, so the returned
// child's input and output are the tool's own. A non-null result shows only that setpriv was
// started.
std::unique_ptr<zv::testing::ChildProcess>
DaemonTest::PeerAs(uid_t uid, const std::vector<std::string> &mode)
{
   const std::string id = std::to_string(uid);
   std::vector<std::string> argv = {"setpriv",        "--reuid",    id,         "--regid", id,
                                    "--clear-groups", CS_PEER_PATH, "--socket", kSocket};
   argv.insert(argv.end(), mode.begin(), mode.end());
   auto peer = zv::testing::ChildProcess::Start("/usr/bin/setpriv", argv);
   EXPECT_TRUE(peer) << "cannot start " << CS_PEER_PATH << " as " << uid;
   return peer;
}

void
DaemonTest::AwaitServing()
{
   int connection = Connect();
   char byte;

   ASSERT_GE(connection, 0);
   // The connect alone proves nothing, as the backlog takes it before the daemon runs; only the
   // hello comes from its loop.
   EXPECT_EQ(read(connection, &byte, 1), 1) << "the hello";
   close(connection);
}

// Writing to a pipe without any read end fails with EPIPE. On success the byte stays in the pipe,
// and a byte ends a live registration, so use this on refused lifelines.
bool
DaemonTest::ReadEndStillOpen(int writeEnd)
{
   return write(writeEnd, "x", 1) == 1;
}

// A file that is missing or cannot be opened reads as empty text, so Log and Records work before
// the daemon or script has written anything.
std::string
DaemonTest::ReadFile(const std::string &path)
{
   std::ifstream in(path);
   std::stringstream text;
   text << in.rdbuf();
   return text.str();
}

std::string
DaemonTest::Log() const
{
   return ReadFile(kLogFile);
}

std::vector<std::string>
DaemonTest::Records() const
{
   std::vector<std::string> lines;
   std::istringstream in(ReadFile(kRecordFile));
   for (std::string line; std::getline(in, line);) {
      lines.push_back(line);
   }
   return lines;
}

} // namespace cstest

// Another user's clients of Zenlith Client Services, for the end-to-end tests and the demo: a
// burst of registrations, connections that say nothing, junk messages, and a lifeline whose
// close would wait. Each mode prints what the daemon did and holds what it made until its
// standard input ends (see README.md).
//
//   cs_peer --socket PATH --burst N | --silent N | --junk N | --tcp-lifeline
//           | --lifelines KIND N [FILE]
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "clientservices/serviceImplClient.h"

namespace {

int
Connect(const std::string &path)
{
   const int fd = ServiceImplConnect(path.c_str());
   if (fd < 0) {
      std::perror("cs_peer: connect");
   }
   return fd;
}

// N connections, all made before any is served; empty when one could not be made.
std::vector<int>
ConnectAll(const std::string &path, int count)
{
   std::vector<int> connections;
   for (int i = 0; i < count; i++) {
      const int fd = Connect(path);
      if (fd < 0) {
         for (int made : connections) {
            close(made);
         }
         return {};
      }
      connections.push_back(fd);
   }
   return connections;
}

void
Say(const std::string &line)
{
   std::printf("%s\n", line.c_str());
   std::fflush(stdout);
}

void
HoldUntilInputEnds()
{
   char buffer[256];
   while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
   }
}

// What one connection of a burst or of junk has got so far.
enum class Stage { kAwaitingHello, kAwaitingReply, kDone };

// Serves every connection as the daemon answers it: on its hello, what send() sends; then its
// reply byte (0 when it closed without one) goes to done().
template <typename Send, typename Done>
void
ServeAll(const std::vector<int> &connections, Send send, Done done)
{
   std::vector<Stage> stages(connections.size(), Stage::kAwaitingHello);
   std::size_t left = connections.size();
   while (left > 0) {
      std::vector<pollfd> waiting;
      std::vector<std::size_t> which;
      for (std::size_t i = 0; i < connections.size(); i++) {
         if (stages[i] != Stage::kDone) {
            waiting.push_back({connections[i], POLLIN, 0});
            which.push_back(i);
         }
      }
      if (poll(waiting.data(), waiting.size(), -1) < 0 && errno != EINTR) {
         std::perror("cs_peer: poll");
         return;
      }
      for (std::size_t k = 0; k < waiting.size(); k++) {
         if (waiting[k].revents == 0) {
            continue;
         }
         const std::size_t i = which[k];
         char byte = 0;
         const bool got = ServiceImplReadOne(connections[i], &byte) == SERVICE_IMPL_READ_BYTE;
         if (got && stages[i] == Stage::kAwaitingHello && send(i)) {
            stages[i] = Stage::kAwaitingReply;
            continue;
         }
         done(i, got && stages[i] == Stage::kAwaitingReply ? byte : 0);
         stages[i] = Stage::kDone;
         left--;
      }
   }
}

int
Burst(const std::string &path, int count)
{
   const std::vector<int> connections = ConnectAll(path, count);
   if (connections.empty()) {
      return 1;
   }
   std::vector<int> held; // the write ends that keep the lifelines registered
   int registered = 0;
   int refused = 0;
   int unanswered = 0;
   ServeAll(
      connections,
      [&](std::size_t i) {
         int ends[2];
         if (pipe(ends) != 0) {
            return false;
         }
         const bool sent = ServiceImplSendFd(connections[i], ends[0]);
         close(ends[0]);
         held.push_back(ends[1]);
         return sent;
      },
      [&](std::size_t, char reply) {
         if (reply == SERVICE_IMPL_REGISTERED) {
            registered++;
         } else if (reply == SERVICE_IMPL_REFUSED) {
            refused++;
         } else {
            unanswered++;
         }
      });
   for (int fd : connections) {
      close(fd);
   }
   Say("registered " + std::to_string(registered) + " refused " + std::to_string(refused) +
       " unanswered " + std::to_string(unanswered));
   HoldUntilInputEnds();
   for (int fd : held) {
      close(fd);
   }
   Say("released");
   return 0;
}

int
Junk(const std::string &path, int count)
{
   const std::vector<int> connections = ConnectAll(path, count);
   if (connections.empty()) {
      return 1;
   }
   int answered = 0;
   ServeAll(
      connections,
      [&](std::size_t i) {
         char data = 'j';
         return write(connections[i], &data, 1) == 1;
      },
      [&](std::size_t, char reply) { answered += reply != 0; });
   for (int fd : connections) {
      close(fd);
   }
   Say("junk " + std::to_string(count) + " answered " + std::to_string(answered));
   HoldUntilInputEnds();
   return 0;
}

int
Silent(const std::string &path, int count)
{
   const std::vector<int> connections = ConnectAll(path, count);
   if (connections.empty()) {
      return 1;
   }
   Say("connected " + std::to_string(count));
   std::vector<bool> open(connections.size(), true);
   std::size_t left = connections.size();
   std::vector<pollfd> watched;
   for (int fd : connections) {
      watched.push_back({fd, POLLIN, 0});
   }
   watched.push_back({STDIN_FILENO, POLLIN, 0});
   for (;;) {
      if (poll(watched.data(), watched.size(), -1) < 0 && errno != EINTR) {
         std::perror("cs_peer: poll");
         return 1;
      }
      if (watched.back().revents != 0) {
         char buffer[256];
         if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            break;
         }
      }
      for (std::size_t i = 0; i < connections.size(); i++) {
         if (!open[i] || watched[i].revents == 0) {
            continue;
         }
         char byte;
         if (read(connections[i], &byte, 1) == 1) {
            Say("hello " + std::to_string(i + 1));
            continue;
         }
         Say("closed " + std::to_string(i + 1));
         open[i] = false;
         watched[i].fd = -1; // poll passes over a negative descriptor
         if (--left == 0) {
            Say("all closed");
         }
      }
   }
   for (int fd : connections) {
      close(fd);
   }
   return 0;
}

// A connected TCP socket whose close would wait: its peer (a listener of ours that never
// accepts, so never reads) has a full window, the socket holds unsent bytes, and it lingers for
// an hour. The listener is left open in *listener; -1 on failure.
int
LingeringTcpSocket(int *listener)
{
   const int small = 4096;
   sockaddr_in address{};
   socklen_t length = sizeof address;
   address.sin_family = AF_INET;
   address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   *listener = socket(AF_INET, SOCK_STREAM, 0);
   const int fd = socket(AF_INET, SOCK_STREAM, 0);
   if (*listener < 0 || fd < 0 ||
       setsockopt(*listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small) != 0 ||
       bind(*listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
       listen(*listener, 1) != 0 ||
       getsockname(*listener, reinterpret_cast<sockaddr *>(&address), &length) != 0 ||
       setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small) != 0 ||
       connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
       fcntl(fd, F_SETFL, O_NONBLOCK) != 0) {
      std::perror("cs_peer: tcp");
      return -1;
   }
   char block[1024] = {};
   while (write(fd, block, sizeof block) > 0) {
   }
   const linger hour = {1, 3600};
   if (errno != EAGAIN || setsockopt(fd, SOL_SOCKET, SO_LINGER, &hour, sizeof hour) != 0) {
      std::perror("cs_peer: tcp fill");
      return -1;
   }
   return fd;
}

int
TcpLifeline(const std::string &path)
{
   int listener = -1;
   int lifeline = LingeringTcpSocket(&listener);
   const int connection = lifeline < 0 ? -1 : Connect(path);
   char byte = 0;
   if (connection < 0) {
      return 1;
   }
   // Our copy goes before the daemon looks at its own, so that its close would be the last one.
   const bool sent = ServiceImplReadOne(connection, &byte) == SERVICE_IMPL_READ_BYTE &&
                     ServiceImplSendFd(connection, lifeline);
   close(lifeline);
   const bool replied = sent && ServiceImplReadOne(connection, &byte) == SERVICE_IMPL_READ_BYTE;
   close(connection);
   Say(!replied ? "no reply" : byte == SERVICE_IMPL_REGISTERED ? "registered" : "refused");
   HoldUntilInputEnds();
   close(listener);
   return 0;
}

// The descriptors one registration round passes, each in its own registration: a file opened
// for reading (FILE), a path-only descriptor of FILE, both ends of a pipe or of a socket pair,
// a FIFO made at FILE and opened both ways, an unbound datagram socket. Empty on failure.
std::vector<int>
LifelinesOfKind(const std::string &kind, const std::string &file)
{
   int ends[2];
   if (kind == "file") {
      return {open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
   }
   if (kind == "path-only") {
      return {open(file.c_str(), O_PATH | O_CLOEXEC)};
   }
   if (kind == "pipe-both-ends" && pipe2(ends, O_CLOEXEC) == 0) {
      return {ends[0], ends[1]};
   }
   if (kind == "socketpair-both-ends" && socketpair(AF_UNIX, SOCK_STREAM, 0, ends) == 0) {
      return {ends[0], ends[1]};
   }
   if (kind == "fifo-read-write" && (mkfifo(file.c_str(), 0600) == 0 || errno == EEXIST)) {
      return {open(file.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)};
   }
   if (kind == "datagram") {
      return {socket(AF_UNIX, SOCK_DGRAM, 0)};
   }
   return {};
}

// N rounds of descriptors of one kind registered one after the other; prints each reply ('-'
// for none) and holds them all until the input ends.
int
Lifelines(const std::string &path, const std::string &kind, int count, const std::string &file)
{
   std::vector<int> held;
   std::string replies;
   for (int round = 0; round < count; round++) {
      const std::vector<int> lifelines = LifelinesOfKind(kind, file);
      if (lifelines.empty() || lifelines.front() < 0) {
         std::perror("cs_peer: lifeline");
         return 1;
      }
      for (int lifeline : lifelines) {
         const int connection = Connect(path);
         if (connection < 0) {
            return 1;
         }
         const char reply = ServiceImplRegister(connection, lifeline);
         close(connection);
         replies += reply == 0 ? '-' : reply;
         held.push_back(lifeline);
      }
   }
   Say("replies " + replies);
   HoldUntilInputEnds();
   for (int fd : held) {
      close(fd);
   }
   Say("released");
   return 0;
}

int
Usage()
{
   std::fprintf(stderr,
                "usage: cs_peer --socket PATH --burst N | --silent N | --junk N | --tcp-lifeline\n"
                "               | --lifelines KIND N [FILE]\n");
   return 64;
}

} // namespace

int
main(int argc, char **argv)
{
   signal(SIGPIPE, SIG_IGN); // a daemon that closed a connection shows as a failed write
   if (argc < 4 || std::string(argv[1]) != "--socket") {
      return Usage();
   }
   const std::string path = argv[2];
   const std::string mode = argv[3];
   if (mode == "--tcp-lifeline" && argc == 4) {
      return TcpLifeline(path);
   }
   if (mode == "--lifelines" && (argc == 6 || argc == 7)) {
      const int rounds = std::atoi(argv[5]);
      return rounds < 1 ? Usage() : Lifelines(path, argv[4], rounds, argc == 7 ? argv[6] : "");
   }
   const int count = argc == 5 ? std::atoi(argv[4]) : 0;
   if (count < 1) {
      return Usage();
   }
   if (mode == "--burst") {
      return Burst(path, count);
   }
   if (mode == "--silent") {
      return Silent(path, count);
   }
   if (mode == "--junk") {
      return Junk(path, count);
   }
   return Usage();
}

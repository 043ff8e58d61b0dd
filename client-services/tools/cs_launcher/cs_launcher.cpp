// The launcher of Zenlith Client Services, as the client application plays it: it creates the
// listening Unix-domain socket and the keep-alive pipe, starts the daemon with their numbers
// as its two arguments, and holds the keep-alive's write end until its own standard input
// ends (or it is told to stop with SIGTERM or SIGINT). Then it closes the keep-alive, waits
// for the daemon and exits with the daemon's status.
//
//   cs_launcher --socket /var/run/zcs.sock --daemon "/path/Zenlith Client Services"
//               [--real-uid UID]     start the daemon with that real uid (effective stays 0),
//                                    as a set-uid program would run
//
// Prints "listening <path>" once clients may connect and "daemon exited <status>" at the end.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Options {
   std::string socketPath;
   std::string daemonPath;
   long realUid = -1;
};

bool
ParseOptions(int argc, char **argv, Options &options)
{
   for (int i = 1; i + 1 < argc; i += 2) {
      const std::string name = argv[i];
      if (name == "--socket") {
         options.socketPath = argv[i + 1];
      } else if (name == "--daemon") {
         options.daemonPath = argv[i + 1];
      } else if (name == "--real-uid") {
         options.realUid = std::strtol(argv[i + 1], nullptr, 10);
      } else {
         return false;
      }
   }
   return argc % 2 == 1 && !options.socketPath.empty() && !options.daemonPath.empty();
}

int
Listen(const std::string &path)
{
   sockaddr_un address{};
   if (path.size() >= sizeof address.sun_path) {
      std::fprintf(stderr, "cs_launcher: socket path too long\n");
      return -1;
   }
   const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
   if (fd < 0) {
      std::perror("cs_launcher: socket");
      return -1;
   }
   address.sun_family = AF_UNIX;
   std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
   unlink(path.c_str());
   if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
       listen(fd, 16) != 0) {
      std::perror("cs_launcher: bind/listen");
      close(fd);
      return -1;
   }
   chmod(path.c_str(), 0666);
   return fd;
}

volatile sig_atomic_t stopRequested = 0;

void
OnStop(int)
{
   stopRequested = 1;
}

// Waits until standard input ends, a stop signal arrives or the daemon exits on its own.
void
HoldUntilReleased(pid_t daemon, int &status, bool &reaped)
{
   while (!stopRequested) {
      if (waitpid(daemon, &status, WNOHANG) == daemon) {
         reaped = true;
         return;
      }
      pollfd input{STDIN_FILENO, POLLIN, 0};
      const int ready = poll(&input, 1, 100);
      if (ready > 0) {
         char buffer[256];
         if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            return;
         }
      }
   }
}

} // namespace

int
main(int argc, char **argv)
{
   Options options;
   if (!ParseOptions(argc, argv, options)) {
      std::fprintf(stderr, "usage: cs_launcher --socket PATH --daemon PROGRAM [--real-uid UID]\n");
      return 2;
   }
   const int listenFd = Listen(options.socketPath);
   int keepAlive[2];
   if (listenFd < 0 || pipe(keepAlive) != 0) {
      return 1;
   }

   const pid_t daemon = fork();
   if (daemon < 0) {
      std::perror("cs_launcher: fork");
      return 1;
   }
   if (daemon == 0) {
      close(keepAlive[1]);
      if (options.realUid >= 0 && setresuid(static_cast<uid_t>(options.realUid), 0, 0) != 0) {
         std::perror("cs_launcher: setresuid");
         _exit(126);
      }
      std::string listenText = std::to_string(listenFd);
      std::string keepText = std::to_string(keepAlive[0]);
      char *const daemonArgv[] = {options.daemonPath.data(), listenText.data(), keepText.data(),
                                  nullptr};
      execv(options.daemonPath.c_str(), daemonArgv);
      std::perror("cs_launcher: exec");
      _exit(127);
   }
   close(keepAlive[0]);
   close(listenFd);

   struct sigaction action {};
   action.sa_handler = OnStop;
   sigaction(SIGTERM, &action, nullptr);
   sigaction(SIGINT, &action, nullptr);

   std::printf("listening %s\n", options.socketPath.c_str());
   std::fflush(stdout);

   int status = 0;
   bool reaped = false;
   HoldUntilReleased(daemon, status, reaped);
   close(keepAlive[1]);
   while (!reaped) {
      if (waitpid(daemon, &status, 0) == daemon) {
         reaped = true;
      } else if (errno != EINTR) {
         std::perror("cs_launcher: waitpid");
         return 1;
      }
   }
   unlink(options.socketPath.c_str());
   const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
   std::printf("daemon exited %d\n", code);
   return code;
}

/*
 * The signal pipe (servicesSignalPipe.h). Each caught signal's handler
 * finds its pipe's write end in a table indexed by the signal number; the
 * entry holds the descriptor plus one, so the table's zero start means "no
 * pipe". The handler keeps errno, writes one byte and nothing else.
 */
#include "clientservices/servicesSignalPipe.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lib/public/csVerify.h"
#include "lib/public/log.h"

static volatile sig_atomic_t signalPipeWriteEnd[NSIG];

static void ServicesSignalPipeHandler(int signal);
static bool MakeCloseOnExecNonBlocking(int fd);

ServicesSignalPipe::ServicesSignalPipe(std::initializer_list<int> signals)
{
   int ends[2];

   if (pipe(ends) != 0) {
      Warning("%s: pipe errno %d.\n", "ServicesSignalPipe", errno);
      return;
   }
   readFd_ = ends[0];
   writeFd_ = ends[1];
   if (!MakeCloseOnExecNonBlocking(readFd_) || !MakeCloseOnExecNonBlocking(writeFd_)) {
      Warning("%s: fcntl errno %d.\n", "ServicesSignalPipe", errno);
      return;
   }
   for (int signal : signals) {
      struct sigaction action;
      struct sigaction earlier;

      VERIFY(signal > 0 && signal < NSIG && signalPipeWriteEnd[signal] == 0);
      memset(&action, 0, sizeof action);
      action.sa_handler = ServicesSignalPipeHandler;
      sigemptyset(&action.sa_mask);
      action.sa_flags = SA_RESTART;
      signalPipeWriteEnd[signal] = writeFd_ + 1;
      if (sigaction(signal, &action, &earlier) != 0) {
         signalPipeWriteEnd[signal] = 0;
         Warning("%s: sigaction %d errno %d.\n", "ServicesSignalPipe", signal, errno);
         return;
      }
      previous_.emplace_back(signal, earlier);
   }
   valid_ = true;
}

ServicesSignalPipe::~ServicesSignalPipe()
{
   for (const auto &[signal, earlier] : previous_) {
      sigaction(signal, &earlier, NULL);
      signalPipeWriteEnd[signal] = 0;
   }
   if (readFd_ >= 0) {
      close(readFd_);
   }
   if (writeFd_ >= 0) {
      close(writeFd_);
   }
}

int
ServicesSignalPipe::Take()
{
   unsigned char signal;
   ssize_t n;

   do {
      n = read(readFd_, &signal, 1);
   } while (n < 0 && errno == EINTR);
   return n == 1 ? signal : 0;
}

bool
ServicesSignalPipe::WaitFor(int timeoutMs) const
{
   struct pollfd readable = {readFd_, POLLIN, 0};

   /* Not retried after EINTR: the caller measures what is left of its wait. */
   return poll(&readable, 1, timeoutMs < 0 ? 0 : timeoutMs) > 0;
}

static void
ServicesSignalPipeHandler(int signal)
{
   int saved = errno;
   int fd = signal > 0 && signal < NSIG ? (int)signalPipeWriteEnd[signal] - 1 : -1;
   unsigned char byte = (unsigned char)signal;

   if (fd >= 0 && write(fd, &byte, 1) < 0) {
      /* A full pipe already holds a byte that wakes the reader. */
   }
   errno = saved;
}

static bool
MakeCloseOnExecNonBlocking(int fd)
{
   int flags = fcntl(fd, F_GETFL);

   return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0 &&
          fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

/*
 * The daemon start of the host-information module: a program started as a
 * detached daemon (two forks, a new session, "/" as its folder, standard
 * descriptors on /dev/null, optionally a locked PID file). The caller learns
 * whether the exec succeeded through a close-on-exec pipe: end of file means
 * it did, four bytes carry the errno of whatever failed in the daemon child.
 */
#include "lib/public/hostinfoSystem.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/misc/hostinfoInt.h"
#include "lib/misc/posixInt.h"
#include "lib/public/log.h"
#include "lib/public/unicode.h"
#include "lib/public/util.h"

#define DAEMONIZE_TAG "Hostinfo_Daemonize"

/* In a daemon child: tells the caller what failed, then ends. */
[[noreturn]] static void
DaemonChildFail(int pipeFd, int error)
{
   if (write(pipeFd, &error, sizeof error) != (ssize_t)sizeof error) {
      Warning("%s: Couldn't write to parent pipe: %u, original error: %u.\n", DAEMONIZE_TAG,
              (unsigned)errno, (unsigned)error);
   }
   _exit(1);
}

/* The second child: becomes the daemon and executes the program. */
[[noreturn]] static void
DaemonChild(const char *path, char *const argv[], int flags, const char *pidPath, int pidFd,
            int pipeFd)
{
   if ((flags & HOSTINFO_DAEMONIZE_NOCHDIR) == 0 && chdir("/") != 0) {
      int error = errno;

      Warning("%s: Couldn't chdir to /, error %u.\n", DAEMONIZE_TAG, (unsigned)error);
      DaemonChildFail(pipeFd, error);
   }
   if ((flags & HOSTINFO_DAEMONIZE_NOCLOSE) == 0) {
      int in = open("/dev/null", O_RDONLY);
      int out = open("/dev/null", O_WRONLY);

      if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) {
         DaemonChildFail(pipeFd, errno);
      }
      if (in > 2) {
         close(in);
      }
      if (out > 2) {
         close(out);
      }
   }
   if (pidFd >= 0) {
      char text[32];
      int length = snprintf(text, sizeof text, "%lld\n", (long long)getpid());

      if (ftruncate(pidFd, 0) != 0) {
         int error = errno;

         Warning("%s: Couldn't truncate path [%s], error %d.\n", DAEMONIZE_TAG, pidPath, error);
         DaemonChildFail(pipeFd, error);
      }
      if (write(pidFd, text, (size_t)length) != length) {
         int error = errno;

         Warning("%s: Couldn't write PID to path [%s], error %d.\n", DAEMONIZE_TAG, pidPath, error);
         DaemonChildFail(pipeFd, error);
      }
      if (fsync(pidFd) != 0) {
         int error = errno;

         Warning("%s: Couldn't flush PID to path [%s], error %d.\n", DAEMONIZE_TAG, pidPath, error);
         DaemonChildFail(pipeFd, error);
      }
      /* A held lock lives as long as the daemon keeps its descriptor across the exec. */
      if ((flags & HOSTINFO_DAEMONIZE_LOCKPID) == 0) {
         close(pidFd);
      } else if (fcntl(pidFd, F_SETFD, 0) != 0) {
         DaemonChildFail(pipeFd, errno);
      }
   }
   execv(path, argv);
   int error = errno;
   Warning("%s: Couldn't exec %s, error %d.\n", DAEMONIZE_TAG, path, error);
   DaemonChildFail(pipeFd, error);
}

/* The first child: a new session, then the daemon as its child, then it leaves. */
[[noreturn]] static void
FirstChild(const char *path, char *const argv[], int flags, const char *pidPath, int pidFd,
           int pipeFd, const int *keep, size_t keepCount)
{
   sigset_t none;
   pid_t daemon;

   HostinfoResetChildState(keep, keepCount);
   sigemptyset(&none);
   sigprocmask(SIG_SETMASK, &none, NULL);
   if ((flags & HOSTINFO_DAEMONIZE_NOCLOSE) == 0 && setsid() < 0) {
      Warning("%s: Couldn't create new session, error %d.\n", DAEMONIZE_TAG, errno);
      _exit(1);
   }
   daemon = fork();
   if (daemon < 0) {
      Warning("%s: Couldn't fork second child, error %d.\n", DAEMONIZE_TAG, errno);
      _exit(1);
   }
   if (daemon == 0) {
      DaemonChild(path, argv, flags, pidPath, pidFd, pipeFd);
   }
   _exit(0);
}

/* The caller's side: the first child's end, then the daemon's word through the pipe. */
static int
AwaitDaemonStart(pid_t child, int pipeFd, const char *path)
{
   int status;
   int error = 0;
   ssize_t n;

   while (waitpid(child, &status, 0) < 0) {
      if (errno != EINTR) {
         return errno;
      }
   }
   if (WIFSIGNALED(status)) {
      Warning("%s: Child %d exited with signal %d.\n", DAEMONIZE_TAG, (int)child, WTERMSIG(status));
      return ECHILD;
   }
   if (WEXITSTATUS(status) != 0) {
      Warning("%s: Child %d exited with error %d.\n", DAEMONIZE_TAG, (int)child,
              WEXITSTATUS(status));
      return ECHILD;
   }
   do {
      n = read(pipeFd, &error, sizeof error);
   } while (n < 0 && errno == EINTR);
   if (n == 0) {
      return 0;
   }
   if (n < 0) {
      error = errno;
   }
   Warning("%s: Child could not exec %s, read %d, error %u.\n", DAEMONIZE_TAG, path, (int)n,
           (unsigned)error);
   return error != 0 ? error : EIO;
}

Bool
Hostinfo_Daemonize(const char *path, char *const argv[], int flags, const char *pidPath,
                   const int *keepFds, size_t numKeepFds)
{
   int pidFd = -1;
   int pipeFds[2] = {-1, -1};
   char *pathCurrent = NULL;
   char **argsCurrent = NULL;
   int *keep = NULL;
   size_t keepCount = 0;
   int error = 0;

   if (pidPath != NULL) {
      pidFd = open(pidPath, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (pidFd < 0) {
         error = errno;
         Warning("%s: Couldn't open PID path [%s], error %u.\n", DAEMONIZE_TAG, pidPath,
                 (unsigned)error);
         errno = error;
         return FALSE;
      }
      if ((flags & HOSTINFO_DAEMONIZE_LOCKPID) != 0 && flock(pidFd, LOCK_EX | LOCK_NB) != 0) {
         error = errno;
         Warning("%s: Lock held on PID path [%s], error %u, not daemonizing.\n", DAEMONIZE_TAG,
                 pidPath, (unsigned)error);
         close(pidFd);
         errno = error;
         return FALSE;
      }
   }

   if (pipe(pipeFds) != 0) {
      error = errno;
      Warning("%s: Couldn't create pipe, error %u.\n", DAEMONIZE_TAG, (unsigned)error);
      goto cleanup;
   }
   keep = (int *)Util_SafeCalloc(numKeepFds + 2, sizeof *keep);
   for (size_t i = 0; i < numKeepFds; i++) {
      keep[keepCount++] = keepFds[i];
   }
   keep[keepCount++] = pipeFds[1];
   if (pidFd >= 0) {
      keep[keepCount++] = pidFd;
   }
   if (fcntl(pipeFds[1], F_SETFD, FD_CLOEXEC) != 0) {
      error = errno;
      Warning("%s: Couldn't set close-on-exec for fd %d, error %u.\n", DAEMONIZE_TAG, pipeFds[1],
              (unsigned)error);
      goto cleanup;
   }
   pathCurrent = Unicode_IsStringValidUTF8(path)
                    ? (char *)Unicode_ConvertToEncoding(path, UNICODE_ENCODING_DEFAULT)
                    : NULL;
   if (pathCurrent == NULL) {
      error = EINVAL;
      Warning("%s: Couldn't convert path [%s] to default encoding.\n", DAEMONIZE_TAG, path);
      goto cleanup;
   }
   argsCurrent = Unicode_ConvertListToEncoding((char **)argv, -1, UNICODE_ENCODING_DEFAULT);
   if (argsCurrent == NULL) {
      error = EINVAL;
      Warning("%s: Couldn't convert arguments to default encoding.\n", DAEMONIZE_TAG);
      goto cleanup;
   }

   {
      pid_t child = fork();

      if (child < 0) {
         error = errno;
         Warning("%s: Couldn't fork first child, error %u.\n", DAEMONIZE_TAG, (unsigned)error);
         goto cleanup;
      }
      if (child == 0) {
         FirstChild(pathCurrent, argsCurrent, flags, pidPath, pidFd, pipeFds[1], keep, keepCount);
      }
      close(pipeFds[1]);
      pipeFds[1] = -1;
      error = AwaitDaemonStart(child, pipeFds[0], path);
   }

cleanup:
   for (int fd : pipeFds) {
      if (fd >= 0) {
         close(fd);
      }
   }
   free(keep);
   free(pathCurrent);
   PosixFreeList(argsCurrent);
   if (error != 0) {
      if (pidPath != NULL && unlink(pidPath) != 0) {
         Warning("%s: Unable to unlink %s: %u\n", DAEMONIZE_TAG, pidPath, (unsigned)errno);
      }
      if (pidFd >= 0) {
         close(pidFd);
      }
      errno = error;
      return FALSE;
   }
   if ((flags & HOSTINFO_DAEMONIZE_EXIT) != 0) {
      exit(0);
   }
   if (pidFd >= 0) {
      close(pidFd);
   }
   return TRUE;
}

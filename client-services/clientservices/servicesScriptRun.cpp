/*
 * A services script run with a deadline (servicesScriptRun.h). The parent
 * learns of the child's end through SIGCHLD written into a signal pipe and
 * looks with a non-reaping wait, so the child stays a zombie, and its
 * process id and group stay reserved, until the group has been signalled
 * and the run is over. Only then is it reaped for its raw status. A script
 * that SIGKILL does not end within the kill delay is left unreaped, so the
 * daemon goes on serving.
 */
#include "clientservices/servicesScriptRun.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "clientservices/servicesSignalPipe.h"
#include "lib/public/csVerify.h"
#include "lib/public/log.h"
#include "platform/host/Descriptors.h"

#define SERVICES_TAG "VelmoClientServicesCommon"
#define SERVICES_EXEC_FAILED 127

/* What the child needs, made before the fork. */
struct ServicesScriptChild {
   int scriptFd;
   char *const *argv;
   char *const *envp;
   char *const *shellArgv; /* /bin/sh reading the script through its descriptor */
   HostinfoChildSetup setup;
   void *setupData;
};

[[noreturn]] static void ServicesScriptChildRun(const ServicesScriptChild *child);
static bool ServicesAwaitExit(pid_t child, ServicesSignalPipe *exits, int timeoutMs);
static bool ServicesChildExited(pid_t child);
static void ServicesSignalScript(pid_t child, int signal);
static int ServicesReap(pid_t child);

int
ServicesRunScriptFd(int scriptFd, const char *path, char *const argv[], char *const envp[],
                    HostinfoChildSetup setup, void *setupData, const ServicesTimeLimits *limits)
{
   char scriptByFd[32];
   std::vector<char *> shellArgv = {(char *)"/bin/sh", scriptByFd};
   ServicesSignalPipe exits({SIGCHLD});
   pid_t child;

   snprintf(scriptByFd, sizeof scriptByFd, "/dev/fd/%d", scriptFd);
   VERIFY(argv[0] != NULL);
   for (size_t i = 1; argv[i] != NULL; i++) {
      shellArgv.push_back(argv[i]);
   }
   shellArgv.push_back(NULL);
   if (!exits.IsValid()) {
      return -1;
   }

   ServicesScriptChild plan = {scriptFd, argv, envp, shellArgv.data(), setup, setupData};
   child = fork();
   if (child < 0) {
      return -1;
   }
   if (child == 0) {
      ServicesScriptChildRun(&plan);
   }
   /* Both sides set the group, so it exists before the parent may signal it. */
   setpgid(child, child);

   if (!ServicesAwaitExit(child, &exits, limits->scriptMs)) {
      Warning("%s: %s still runs after %d ms; ending its process group.\n", SERVICES_TAG, path,
              limits->scriptMs);
      ServicesSignalScript(child, SIGTERM);
      ServicesSignalScript(child, SIGCONT); /* a stopped one takes its SIGTERM only once it runs */
      ServicesAwaitExit(child, &exits, limits->scriptKillDelayMs);
      ServicesSignalScript(child, SIGKILL);
      if (!ServicesAwaitExit(child, &exits, limits->scriptKillDelayMs)) {
         Warning("%s: %s still runs %d ms after SIGKILL; not waiting for it.\n", SERVICES_TAG, path,
                 limits->scriptKillDelayMs);
         return -1;
      }
   }
   return ServicesReap(child);
}

/*
 * Signals the script and its process group: the script may have moved to
 * another group, and its own may hold what it left running. The unreaped
 * script keeps its process id and its group's id reserved, so nobody else
 * is hit.
 */
static void
ServicesSignalScript(pid_t child, int signal)
{
   kill(child, signal);
   kill(-child, signal);
}

/*
 * In the child: a group of its own, every signal at its default and none
 * blocked (the daemon ignores SIGPIPE and catches others), only the
 * script's descriptor beyond 0-2, the address-space limit at its maximum,
 * then the set-up step and the exec. The daemon arms no interval timer: one
 * inherited from its launcher would have ended the daemon already.
 */
static void
ServicesScriptChildRun(const ServicesScriptChild *child)
{
   struct sigaction action;
   sigset_t none;
   struct rlimit limit;

   setpgid(0, 0);
   memset(&action, 0, sizeof action);
   action.sa_handler = SIG_DFL;
   sigemptyset(&action.sa_mask);
   for (int signal = 1; signal <= 31; signal++) {
      if (signal != SIGKILL && signal != SIGSTOP) {
         sigaction(signal, &action, NULL);
      }
   }
   sigemptyset(&none);
   sigprocmask(SIG_SETMASK, &none, NULL);
   platform::host::closeDescriptorsExcept(3, &child->scriptFd, 1);
   if (getrlimit(RLIMIT_AS, &limit) == 0) {
      limit.rlim_cur = limit.rlim_max;
      setrlimit(RLIMIT_AS, &limit);
   }
   if (child->setup == NULL || child->setup(child->setupData)) {
      fexecve(child->scriptFd, child->argv, child->envp);
      if (errno == ENOEXEC) {
         execve("/bin/sh", child->shellArgv, child->envp);
      }
   }
   /* Not exit(): the daemon's atexit handlers and stdio buffers are not the child's. */
   _exit(SERVICES_EXEC_FAILED);
}

/* Whether child ended within timeoutMs; it is not reaped. */
static bool
ServicesAwaitExit(pid_t child, ServicesSignalPipe *exits, int timeoutMs)
{
   const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);

   for (;;) {
      if (ServicesChildExited(child)) {
         return true;
      }
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) {
         return false;
      }
      if (exits->WaitFor((int)std::chrono::ceil<std::chrono::milliseconds>(left).count())) {
         exits->Take();
      }
   }
}

/* TRUE once child has ended, or when it cannot be waited for (the reap tells). */
static bool
ServicesChildExited(pid_t child)
{
   siginfo_t info;
   int result;

   memset(&info, 0, sizeof info);
   do {
      result = waitid(P_PID, (id_t)child, &info, WEXITED | WNOHANG | WNOWAIT);
   } while (result != 0 && errno == EINTR);
   return result != 0 || info.si_pid == child;
}

/* The raw wait status; 0 when the child was reaped elsewhere, -1 when the wait failed. */
static int
ServicesReap(pid_t child)
{
   for (;;) {
      int status;
      pid_t result = waitpid(child, &status, 0);

      if (result == child) {
         return status;
      }
      if (result < 0 && errno == EINTR) {
         continue;
      }
      return result < 0 && errno == ECHILD ? 0 : -1;
   }
}

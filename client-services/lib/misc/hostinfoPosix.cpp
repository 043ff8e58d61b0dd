/*
 * Child processes and process facts of the host-information module
 * (public header lib/public/hostinfoSystem.h): running a program and
 * waiting for it, the executable's path, translation and process
 * existence. A child's state is reset before it runs another program so it
 * inherits no timers, handlers or descriptors of the library's process.
 */
#include "lib/public/hostinfoSystem.h"

#include <dlfcn.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include "lib/misc/hostinfoInt.h"
#include "lib/public/csVerify.h"
#include "lib/public/log.h"
#include "lib/public/str.h"
#include "lib/public/unicode.h"
#include "lib/public/util.h"
#include "platform/host/Descriptors.h"
#include "platform/host/ExecutablePath.h"
#include "platform/host/HostFacts.h"
#include "platform/host/RegionFile.h"
#include "platform/process/ProcessFacts.h"

#define HOSTINFO_EXEC_FAILED 127
#define HOSTINFO_MODULE_PATH_SIZE 1024

void
HostinfoResetChildState(const int *keepFds, size_t numKeepFds)
{
   static const int timers[] = {ITIMER_REAL, ITIMER_VIRTUAL, ITIMER_PROF};
   struct itimerval disarmed;
   struct sigaction action;
   struct rlimit limit;

   memset(&disarmed, 0, sizeof disarmed);
   for (int timer : timers) {
      setitimer(timer, &disarmed, NULL);
   }

   memset(&action, 0, sizeof action);
   action.sa_handler = SIG_DFL;
   sigfillset(&action.sa_mask);
   action.sa_flags = SA_RESTART;
   for (int sig = 1; sig <= 31; sig++) {
      if (sig != SIGKILL && sig != SIGSTOP) {
         sigaction(sig, &action, NULL);
      }
   }

   platform::host::closeDescriptorsExcept(3, keepFds, numKeepFds);

   if (getrlimit(RLIMIT_AS, &limit) == 0) {
      limit.rlim_cur = limit.rlim_max;
      setrlimit(RLIMIT_AS, &limit);
   }
}

/* Waits for child: the raw status, 0 when reaped elsewhere, -1 on failure. */
static int
HostinfoWaitChild(pid_t child)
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

int
Hostinfo_ExecuteWait(const char *path, char *const argv[], Bool wait, const int *keepFds,
                     size_t numKeepFds)
{
   pid_t child;

   if (path == NULL) {
      return 1;
   }
   child = fork();
   if (child < 0) {
      return -1;
   }
   if (child == 0) {
      HostinfoResetChildState(keepFds, numKeepFds);
      execvp(path, argv);
      /* Not exit(): the parent's atexit handlers and copied stdio buffers are not ours. */
      _exit(HOSTINFO_EXEC_FAILED);
   }
   return wait ? HostinfoWaitChild(child) : 0;
}

int
Hostinfo_ExecuteWaitFd(int programFd, char *const argv[], char *const envp[], const int *keepFds,
                       size_t numKeepFds, HostinfoChildSetup setup, void *setupData)
{
   int keep[16];
   size_t n = 0;
   pid_t child;

   /* The program's own descriptor must survive the reset: exec reads it. */
   VERIFY(numKeepFds < CS_ARRAYSIZE(keep));
   for (size_t i = 0; i < numKeepFds; i++) {
      keep[n++] = keepFds[i];
   }
   keep[n++] = programFd;

   child = fork();
   if (child < 0) {
      return -1;
   }
   if (child == 0) {
      HostinfoResetChildState(keep, n);
      if (setup == NULL || setup(setupData)) {
         fexecve(programFd, argv, envp);
      }
      _exit(HOSTINFO_EXEC_FAILED);
   }
   return HostinfoWaitChild(child);
}

int
Hostinfo_IsRosetta(void)
{
   return platform::host::HostFacts::system().processIsTranslated() ? 1 : 0;
}

char *
Hostinfo_GetModulePath(uint32_t privilege)
{
   std::error_code ec;
   std::string path;

   if (privilege != 0 && privilege != 1) {
      Warning("%s: invalid privilege parameter\n", __FUNCTION__);
      return NULL;
   }
   path = platform::host::executablePath(ec);
   if (ec || path.empty() || path.size() >= HOSTINFO_MODULE_PATH_SIZE) {
      Warning("HOSTINFO: %s: _NSGetExecutablePath failed.\n", __FUNCTION__);
      return NULL;
   }
   return Util_SafeStrdup(path.c_str());
}

char *
Hostinfo_GetModulePathOfAddress(const void *address)
{
   Dl_info info;
   char raw[HOSTINFO_MODULE_PATH_SIZE];

   raw[0] = '\0';
   if (dladdr(address, &info) != 0 && info.dli_fname != NULL && info.dli_fname[0] == '/') {
      Str_Strcpy(raw, info.dli_fname, sizeof raw);
   } else {
      std::error_code ec;
      std::string region = platform::host::regionFileName(address, ec);

      if (ec || region.empty() || region.size() >= sizeof raw) {
         return NULL;
      }
      Str_Strcpy(raw, region.c_str(), sizeof raw);
   }
   if (!Unicode_IsBufferValid(raw, -1, UNICODE_ENCODING_DEFAULT)) {
      return NULL;
   }
   return Unicode_AllocWithLength(raw, -1, UNICODE_ENCODING_DEFAULT);
}

Bool
Hostinfo_GetProcessStartTime(pid_t pid, uint64_t *startUs)
{
   std::error_code ec;
   uint64_t start;

   if (pid <= 0) {
      errno = EINVAL;
      return FALSE;
   }
   start = platform::process::ProcessFacts::system().startTimeSinceBootUs((uint32_t)pid, ec);
   if (ec) {
      errno = ec.value() != 0 ? ec.value() : ESRCH;
      return FALSE;
   }
   *startUs = start;
   return TRUE;
}

int
Hostinfo_QueryProcessExistence(pid_t pid)
{
   if (kill(pid, 0) == 0) {
      return 1;
   }
   switch (errno) {
      case EPERM:
         return 1;
      case ESRCH:
         return 0;
      default:
         return 2;
   }
}

int
Hostinfo_QueryProcessExistenceAlias1(pid_t pid)
{
   return Hostinfo_QueryProcessExistence(pid);
}

int
Hostinfo_QueryProcessExistenceAlias2(const void *ignored, pid_t pid)
{
   (void)ignored;
   return Hostinfo_QueryProcessExistence(pid);
}

static void *processHandle = NULL;

void *
Hostinfo_GetProcessHandle(void)
{
   return processHandle;
}

Bool
Hostinfo_CheckProcessHandle(void *handle)
{
   if (handle == NULL) {
      return TRUE;
   }
   VERIFY(handle == processHandle);
   return TRUE;
}

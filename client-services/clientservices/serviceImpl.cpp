/*
 * The client services daemon's start-up and loop (see serviceImpl.h): the
 * log, the arguments, the descriptors watched from the start, then one
 * event per wait, its handler run to completion (serviceImplHandlers.cpp).
 * A connection is served in two events, so that no peer can hold the loop:
 * the accept sends the hello and takes the connection into the pending
 * table (serviceImplPending.h) with its own deadline, or queues it without
 * the hello while its user has no place; its registration message, or its
 * end, is the second event, and the loop's waits end at the next deadline
 * to close the overdue ones. The stop signals arrive as bytes of a signal
 * pipe. The daemon runs with the real user's effective identity and raises
 * it only around its root steps (serviceImplPrivileges.cpp).
 */
#include "clientservices/serviceImpl.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "clientservices/serviceImplContext.h"
#include "clientservices/servicesTimeLimits.h"
#include "lib/public/hostinfoSystem.h"
#include "lib/public/log.h"

using platform::eventqueue::EventQueue;
using platform::peers::DescriptorLimitPause;
using platform::peers::PeerWarningLimit;
using Clock = std::chrono::steady_clock;

static void ServiceImplLogProcess(void);
static void ServiceImplInitHook(void);
static int ServiceImplInitHookWithValue(void *data, const char *name, int value);
static Bool ServiceImplParseArguments(char **argv, int *listenFd, int *keepFd);
static Bool ServiceImplParseFd(const char *text, int *fd);
static Bool ServiceImplIsListeningSocket(int fd);
static Bool ServiceImplIsPollable(int fd);
static Bool ServiceImplWatchStartDescriptors(ServiceImplContext *context, int keepFd);
static int ServiceImplLoop(ServiceImplContext *context);
static int ServiceImplWaitMs(const ServiceImplContext *context, Clock::time_point now);

int
ServiceImpl_Daemon(int argc, char **argv, int initValue, const char *logPath,
                   ServiceImplCallback start, ServiceImplCallback stop)
{
   int listenFd;
   int keepFd;

   ServiceImplInitHook();
   ServiceImplInitHookWithValue(NULL, "serviceImpl", initValue);

   /* A client that hangs up early must not kill the daemon while it writes. */
   signal(SIGPIPE, SIG_IGN);

   ServiceImpl_PrivRaise();
   ServiceImplOpenLog(logPath);
   ServiceImpl_PrivLower();

   ServiceImplLogProcess();
   if (argc != 3) {
      Warning("Invalid number of arguments.\n");
      return 1;
   }
   if (!ServiceImplParseArguments(argv, &listenFd, &keepFd)) {
      return 1;
   }

   std::error_code ec;
   std::unique_ptr<EventQueue> queue = EventQueue::create(ec);
   if (!queue) {
      Warning("%s: kqueue errno %d.\n", "ServiceImplDaemon", ec.value());
      return 1;
   }
   ServicesSignalPipe stopSignals({SIGTERM, SIGINT, SIGHUP});
   ServiceImplListener listener = {
      listenFd, DescriptorLimitPause(std::chrono::milliseconds(SERVICE_IMPL_ACCEPT_PAUSE_MS)),
      false, Clock::time_point()};
   ServiceImplPending pending(
      {SERVICE_IMPL_PENDING_PER_USER, SERVICE_IMPL_PENDING_IN_ALL, SERVICE_IMPL_PENDING_FOR_ROOT},
      {SERVICE_IMPL_QUEUED_PER_USER, SERVICE_IMPL_QUEUED_IN_ALL, SERVICE_IMPL_QUEUED_FOR_ROOT},
      std::chrono::milliseconds(ServicesReadTimeLimits().connectionMs));
   ServiceImplLifelines lifelines({SERVICE_IMPL_LIFELINES_PER_USER, SERVICE_IMPL_LIFELINES_IN_ALL,
                                   SERVICE_IMPL_LIFELINES_FOR_ROOT});
   PeerWarningLimit warnings(
      SERVICE_IMPL_PEER_WARNINGS,
      std::chrono::milliseconds(ServicesReadTimeLimits().peerWarningIntervalMs));
   ServiceImplContext context = {start,    stop,       0,         queue.get(), &listener,
                                 &pending, &lifelines, &warnings, &stopSignals};

   if (!stopSignals.IsValid() || !ServiceImplWatchStartDescriptors(&context, keepFd)) {
      return 1;
   }
   return ServiceImplLoop(&context);
}

/* The start-up lines: the process id and whether it runs translated. */
static void
ServiceImplLogProcess(void)
{
   int rosetta;

   Log("%s: PID %u\n", "ServiceImpl_Daemon", (unsigned)getpid());
   rosetta = Hostinfo_IsRosetta();
   if (rosetta < 0) {
      Warning("%s: Cannot get process Rosetta attribute.\n", "ServiceImpl_Daemon");
      return;
   }
   Log("%s: Running as %s process.\n", "ServiceImpl_Daemon", rosetta == 1 ? "Rosetta" : "Native");
}

/* The library's two initialisation hooks: nothing to do in this program. */
static void
ServiceImplInitHook(void)
{
}

static int
ServiceImplInitHookWithValue(void *data, const char *name, int value)
{
   (void)data;
   (void)name;
   (void)value;
   return -1;
}

static Bool
ServiceImplParseArguments(char **argv, int *listenFd, int *keepFd)
{
   if (!ServiceImplParseFd(argv[1], listenFd) || !ServiceImplIsListeningSocket(*listenFd)) {
      Warning("%s: \"%s\" is not a listening socket.\n", "ServiceImpl_Daemon", argv[1]);
      return FALSE;
   }
   if (!ServiceImplParseFd(argv[2], keepFd) || !ServiceImplIsPollable(*keepFd)) {
      Warning("%s: \"%s\" is not a descriptor to watch.\n", "ServiceImpl_Daemon", argv[2]);
      return FALSE;
   }
   return TRUE;
}

/* A whole decimal descriptor number; FALSE for anything else. */
static Bool
ServiceImplParseFd(const char *text, int *fd)
{
   char *end;
   long value;

   errno = 0;
   value = strtol(text, &end, 10);
   if (errno != 0 || end == text || *end != '\0' || value < 0 || value > INT_MAX) {
      return FALSE;
   }
   *fd = (int)value;
   return TRUE;
}

static Bool
ServiceImplIsListeningSocket(int fd)
{
   int listening = 0;
   socklen_t length = sizeof listening;

   return getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && listening != 0;
}

/* Open, and of a kind an event queue can watch (not a regular file or folder). */
static Bool
ServiceImplIsPollable(int fd)
{
   struct stat info;

   return fstat(fd, &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

/*
 * The keep-alive, the listening socket (made non-blocking) and the stop
 * signals in the queue; FALSE warned.
 */
static Bool
ServiceImplWatchStartDescriptors(ServiceImplContext *context, int keepFd)
{
   return ServiceImplAddReadSource(context, keepFd, ServiceImplOnKeepFd) &&
          ServiceImplSetBlockingState(context->listener->fd, FALSE) &&
          ServiceImplAddReadSource(context, context->listener->fd, ServiceImplOnNewClient) &&
          ServiceImplAddReadSource(context, context->stopSignals->ReadFd(), ServiceImplOnSignal);
}

/*
 * One event per wait, its handler run to completion; then the listener
 * watched again when its pause is over, the overdue connections closed and
 * the free places handed to queued connections. A wait lasts until the next
 * deadline or the pause's end at most. The exit status.
 */
static int
ServiceImplLoop(ServiceImplContext *context)
{
   for (;;) {
      EventQueue::Event event;
      std::error_code ec;
      int result = SERVICE_IMPL_KEEP_RUNNING;

      if (context->queue->waitOne(event, ec, ServiceImplWaitMs(context, Clock::now()))) {
         result = ((ServiceImplHandler)event.userData)(context, &event);
      } else if (ec && ec.value() != EINTR) {
         Warning("%s: kevent errno %d.\n", "ServiceImplDaemon", ec.value());
         return 1;
      }
      if (result == SERVICE_IMPL_KEEP_RUNNING) {
         result = ServiceImplResumeListener(context);
      }
      if (result == SERVICE_IMPL_KEEP_RUNNING) {
         result = ServiceImplCloseOverdue(context);
      }
      if (result == SERVICE_IMPL_KEEP_RUNNING) {
         result = ServiceImplPromote(context);
      }
      if (result != SERVICE_IMPL_KEEP_RUNNING) {
         Log("%s: Exiting with code %d.\n", "ServiceImplDaemon", result);
         return result;
      }
   }
}

/* Milliseconds until the loop has something to do without an event; -1 for never. */
static int
ServiceImplWaitMs(const ServiceImplContext *context, Clock::time_point now)
{
   int waitMs = context->pending->MsUntilNextDeadline(now);

   if (context->listener->paused) {
      const Clock::duration left = std::max(context->listener->resumeAt - now, Clock::duration());
      const int resumeMs = (int)std::chrono::ceil<std::chrono::milliseconds>(left).count();

      waitMs = waitMs < 0 ? resumeMs : std::min(waitMs, resumeMs);
   }
   return waitMs;
}

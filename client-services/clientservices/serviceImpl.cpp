/*
 * The client services daemon loop and its registration protocol (see
 * serviceImpl.h). Every watched descriptor carries its handler as the event
 * queue's user data; the loop takes one event per wait and runs its handler
 * to completion. A handler returns -1 to keep running, anything else ends
 * the loop with that exit status. A connection is served in two events, so
 * that no peer can hold the loop: the accept sends the hello and takes the
 * connection into the pending table (serviceImplPending.h) with its own
 * deadline, or queues it without the hello while its user has no place;
 * its registration message, or its end, is the second event, and the
 * loop's waits end at the next deadline to close the overdue ones. Every
 * bound on what a peer may hold, and every limit on the lines a peer may
 * cause, is counted by the user the kernel says connected. A descriptor a
 * peer handed over is told apart without asking its file system, and what
 * the daemon refuses or lets go of is closed on a closer thread
 * (platform/userfiles): a file of a user's own FUSE mount waits in its
 * close for that user's server. The stop signals arrive as bytes of a
 * signal pipe. The daemon runs with the real user's effective identity and
 * raises it only around its root steps.
 */
#include "clientservices/serviceImpl.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>

#include "clientservices/serviceImplLifelines.h"
#include "clientservices/serviceImplPending.h"
#include "clientservices/servicesSignalPipe.h"
#include "clientservices/servicesTimeLimits.h"
#include "lib/public/csVerify.h"
#include "lib/public/hostinfoSystem.h"
#include "lib/public/log.h"
#include "platform/eventqueue/EventQueue.h"
#include "platform/peers/DescriptorLimitPause.h"
#include "platform/peers/PeerWarningLimit.h"
#include "platform/process/SocketPeer.h"
#include "platform/socket/Socket.h"
#include "platform/userfiles/HandedDescriptor.h"
#include "platform/userfiles/HandedDescriptorCloser.h"

using platform::eventqueue::EventQueue;
using platform::peers::DescriptorLimitPause;
using platform::peers::PeerBudget;
using platform::peers::PeerWarningLimit;
using platform::userfiles::CloseHandedDescriptor;
using platform::userfiles::HandedDescriptor;
using platform::userfiles::HandedKind;
using Clock = std::chrono::steady_clock;

/* The user a peer's warnings count against when the kernel cannot say who it is. */
static const uint32_t SERVICE_IMPL_UNKNOWN_PEER = UINT32_MAX;

/* The listening socket, left unwatched for a moment after a lasting accept failure. */
struct ServiceImplListener {
   int fd;
   DescriptorLimitPause pause;
   bool paused;
   Clock::time_point resumeAt;
};

struct ServiceImplContext {
   ServiceImplCallback start;
   ServiceImplCallback stop;
   uint32_t count;
   EventQueue *queue;
   ServiceImplListener *listener;
   ServiceImplPending *pending;     /* accepted connections awaiting their message */
   ServiceImplLifelines *lifelines; /* the registered lifelines' places */
   PeerWarningLimit *warnings;      /* the lines each peer user may cause */
   ServicesSignalPipe *stopSignals; /* SIGTERM, SIGINT and SIGHUP */
};

typedef int (*ServiceImplHandler)(ServiceImplContext *context, const EventQueue::Event *event);

/* How a registration message was received. */
enum ServiceImplReceipt {
   SERVICE_IMPL_RECEIVED,
   SERVICE_IMPL_ENDED,       /* end of file before a message */
   SERVICE_IMPL_RECV_FAILED, /* recvmsg failed; its errno is kept */
   SERVICE_IMPL_UNEXPECTED,  /* anything but one byte with one descriptor */
};

/* The hello byte of every connection and the receive buffer of every registration byte. */
static char serviceImplMessageByte = SERVICE_IMPL_MESSAGE_BYTE;

static uid_t savedEffectiveUid = 0;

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
static int ServiceImplOnNewClient(ServiceImplContext *context, const EventQueue::Event *event);
static void ServiceImplAcceptFailed(ServiceImplContext *context, int error);
static int ServiceImplResumeListener(ServiceImplContext *context);
static int ServiceImplAdmit(ServiceImplContext *context, int connection);
static Bool ServiceImplGreet(ServiceImplContext *context, int connection);
static int ServiceImplPromote(ServiceImplContext *context);
static int ServiceImplOnMessage(ServiceImplContext *context, const EventQueue::Event *event);
static int ServiceImplServe(ServiceImplContext *context, int connection, uint32_t uid);
static Bool ServiceImplReceiveFrom(ServiceImplContext *context, int connection, uint32_t uid,
                                   int *lifeline);
static int ServiceImplCloseOverdue(ServiceImplContext *context);
static Bool ServiceImplIsReadable(int fd);
static char ServiceImplRef(ServiceImplContext *context, int lifeline, uint32_t uid);
static Bool ServiceImplIsLifelineKind(ServiceImplContext *context, int fd, uint64_t *inode);
static void ServiceImplCloseRefusedLifeline(int *fd);
static void ServiceImplLetGo(int *fd);
static Bool ServiceImplRunStep(ServiceImplContext *context, ServiceImplCallback step);
static int ServiceImplUnref(ServiceImplContext *context, const EventQueue::Event *event);
static int ServiceImplRunStop(ServiceImplContext *context, const char *tag);
static int ServiceImplOnKeepFd(ServiceImplContext *context, const EventQueue::Event *event);
static int ServiceImplOnSignal(ServiceImplContext *context, const EventQueue::Event *event);
static void ServiceImplPeerWarning(ServiceImplContext *context, uint32_t uid, const char *format,
                                   ...) CS_PRINTF_FORMAT(3, 4);
static Bool ServiceImplAddReadSource(ServiceImplContext *context, int fd,
                                     ServiceImplHandler handler);
static Bool ServiceImplWatchLifeline(ServiceImplContext *context, int fd, uint32_t uid);
static Bool ServiceImplUnwatchAndClose(ServiceImplContext *context, int *fd);
static ServiceImplReceipt ServiceImplReceive(int fd, int *descriptor, int *error);
static void CloseCarriedDescriptors(struct msghdr *message);

/* ---------------------------------------------------------------------------
 * Start-up and the loop.
 */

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
   std::unique_ptr<EventQueue> queue = EventQueue::Create(ec);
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
      int result = -1;

      if (context->queue->WaitOne(event, ec, ServiceImplWaitMs(context, Clock::now()))) {
         result = ((ServiceImplHandler)event.userData)(context, &event);
      } else if (ec && ec.value() != EINTR) {
         Warning("%s: kevent errno %d.\n", "ServiceImplDaemon", ec.value());
         return 1;
      }
      if (result == -1) {
         result = ServiceImplResumeListener(context);
      }
      if (result == -1) {
         result = ServiceImplCloseOverdue(context);
      }
      if (result == -1) {
         result = ServiceImplPromote(context);
      }
      if (result != -1) {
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

/* ---------------------------------------------------------------------------
 * Handlers.
 */

/*
 * The listening socket is readable: one connection. A failed accept that
 * lasts (the descriptor limit above all) leaves the listener unwatched for
 * a moment, with one warning for the whole spell, since a waiting
 * connection keeps the socket readable and the loop would spin on it.
 */
static int
ServiceImplOnNewClient(ServiceImplContext *context, const EventQueue::Event *event)
{
   struct sockaddr_un peer;
   socklen_t peerLength = sizeof peer;
   int connection =
      platform::socket::AcceptConnection(event->ident, (struct sockaddr *)&peer, &peerLength);

   if (connection < 0) {
      ServiceImplAcceptFailed(context, errno);
      return -1;
   }
   context->listener->pause.accepted();
   return ServiceImplAdmit(context, connection);
}

static void
ServiceImplAcceptFailed(ServiceImplContext *context, int error)
{
   ServiceImplListener *listener = context->listener;
   const DescriptorLimitPause::Verdict verdict = listener->pause.acceptFailed(error);

   if (verdict.startsSpell) {
      Warning("%s: accept errno %d.\n", "ServiceImplOnNewClient", error);
   }
   if (verdict.pause) {
      context->queue->RemoveSource(listener->fd);
      listener->paused = true;
      listener->resumeAt = Clock::now() + listener->pause.length();
   }
}

/* Watches the listening socket again once its pause is over; 1 when that fails. */
static int
ServiceImplResumeListener(ServiceImplContext *context)
{
   ServiceImplListener *listener = context->listener;

   if (!listener->paused || Clock::now() < listener->resumeAt) {
      return -1;
   }
   listener->paused = false;
   return ServiceImplAddReadSource(context, listener->fd, ServiceImplOnNewClient) ? -1 : 1;
}

/*
 * Takes the accepted connection into the pending table by its peer's user
 * (the kernel's record of who connected): it gets the hello and waits,
 * non-blocking and watched, for its message, or waits queued without the
 * hello. One that cannot be placed, or failed here, is closed without a
 * reply, each bound warned once for each run of refusals; a failed close
 * ends the daemon. The hello is the first byte of an empty connection, so
 * its write does not have to wait.
 */
static int
ServiceImplAdmit(ServiceImplContext *context, int connection)
{
   std::error_code ec;
   const platform::process::SocketPeerCredentials peer =
      platform::process::SocketPeer(connection, ec);
   uint32_t uid;

   if (ec) {
      ServiceImplPeerWarning(context, SERVICE_IMPL_UNKNOWN_PEER,
                             "%s: Cannot get the peer's credentials errno %d.\n", __FUNCTION__,
                             ec.value());
   } else if (ServiceImplSetBlockingState(connection, FALSE)) {
      switch (context->pending->Admit(connection, peer.uid, Clock::now())) {
         case ServiceImplPending::Admission::kPending:
            if (ServiceImplGreet(context, connection)) {
               return -1;
            }
            context->pending->Take(connection, &uid);
            break;
         case ServiceImplPending::Admission::kQueued:
            return -1;
         case ServiceImplPending::Admission::kUserFull:
            ServiceImplPeerWarning(
               context, peer.uid, "%s: User %u has %d connections waiting; refusing more.\n",
               __FUNCTION__, (unsigned)peer.uid, (int)context->pending->HeldBy(peer.uid));
            break;
         case ServiceImplPending::Admission::kAllFull:
            ServiceImplPeerWarning(context, peer.uid,
                                   "%s: %d connections waiting; refusing more.\n", __FUNCTION__,
                                   (int)context->pending->Held());
            break;
         case ServiceImplPending::Admission::kUserStillFull:
         case ServiceImplPending::Admission::kAllStillFull:
            break;
      }
   }
   return ServiceImplClose(&connection, NULL) ? -1 : 1;
}

/* Sends the hello to a connection that has its pending place and watches it; FALSE on failure. */
static Bool
ServiceImplGreet(ServiceImplContext *context, int connection)
{
   return ServiceImplWriteOne(connection, serviceImplMessageByte) &&
          ServiceImplAddReadSource(context, connection, ServiceImplOnMessage);
}

/* Hands the free pending places to queued connections; 1 when a close failed. */
static int
ServiceImplPromote(ServiceImplContext *context)
{
   int connection;

   while ((connection = context->pending->Promote(Clock::now())) >= 0) {
      uint32_t uid;

      if (ServiceImplGreet(context, connection)) {
         continue;
      }
      context->pending->Take(connection, &uid);
      if (!ServiceImplClose(&connection, NULL)) {
         return 1;
      }
   }
   return -1;
}

/* A pending connection is readable: its registration message, or its end. */
static int
ServiceImplOnMessage(ServiceImplContext *context, const EventQueue::Event *event)
{
   int connection = event->ident;
   uint32_t uid = SERVICE_IMPL_UNKNOWN_PEER;

   context->pending->Take(connection, &uid);
   context->queue->RemoveSource(connection);
   return ServiceImplServe(context, connection, uid);
}

/*
 * Receives the registration message of a connection taken out of the
 * pending table and unwatched, replies when a lifeline came, and closes it;
 * a failed close ends the daemon.
 */
static int
ServiceImplServe(ServiceImplContext *context, int connection, uint32_t uid)
{
   int lifeline;

   if (ServiceImplReceiveFrom(context, connection, uid, &lifeline)) {
      ServiceImplWriteOne(connection, ServiceImplRef(context, lifeline, uid));
   }
   return ServiceImplClose(&connection, NULL) ? -1 : 1;
}

/* ServiceImplRecvFd for a peer of the user uid: its warnings count against that user. */
static Bool
ServiceImplReceiveFrom(ServiceImplContext *context, int connection, uint32_t uid, int *lifeline)
{
   int error = 0;

   switch (ServiceImplReceive(connection, lifeline, &error)) {
      case SERVICE_IMPL_RECEIVED:
         return TRUE;
      case SERVICE_IMPL_ENDED:
         return FALSE;
      case SERVICE_IMPL_RECV_FAILED:
         ServiceImplPeerWarning(context, uid, "%s: recvmsg errno %d.\n", "ServiceImplRecvFd",
                                error);
         return FALSE;
      case SERVICE_IMPL_UNEXPECTED:
         ServiceImplPeerWarning(context, uid, "%s: Unexpected message.\n", "ServiceImplRecvFd");
         return FALSE;
   }
   return FALSE;
}

/*
 * Closes, without a reply, every pending connection past its deadline;
 * one whose message (or end) is there by then is served instead, since the
 * loop may not have got to it in time. 1 when a close failed.
 */
static int
ServiceImplCloseOverdue(ServiceImplContext *context)
{
   const int timeoutMs = (int)context->pending->timeout().count();
   ServiceImplPending::Connection overdue;

   while (context->pending->TakeOverdue(Clock::now(), &overdue)) {
      context->queue->RemoveSource(overdue.fd);
      if (ServiceImplIsReadable(overdue.fd)) {
         if (ServiceImplServe(context, overdue.fd, overdue.uid) != -1) {
            return 1;
         }
         continue;
      }
      ServiceImplPeerWarning(context, overdue.uid,
                             "%s: Connection %d sent no registration within %d ms.\n", __FUNCTION__,
                             overdue.fd, timeoutMs);
      if (!ServiceImplClose(&overdue.fd, NULL)) {
         return 1;
      }
   }
   return -1;
}

/* Whether fd has something to read (or its end) now. */
static Bool
ServiceImplIsReadable(int fd)
{
   struct pollfd readable = {fd, POLLIN, 0};

   return poll(&readable, 1, 0) > 0 && (readable.revents & (POLLIN | POLLHUP)) != 0;
}

/*
 * Registers one lifeline of a peer of the user uid; the reply byte. Only
 * what the daemon cannot keep alive itself is taken (serviceImpl.h): a
 * registration whose lifeline the daemon holds the other end of would last
 * for ever. Whatever is refused goes to the closers.
 */
static char
ServiceImplRef(ServiceImplContext *context, int lifeline, uint32_t uid)
{
   uint64_t inode = 0;

   if (!ServiceImplIsLifelineKind(context, lifeline, &inode)) {
      ServiceImplPeerWarning(context, uid,
                             "%s: A lifeline of user %u is not a pipe or a local socket; "
                             "refused.\n",
                             __FUNCTION__, (unsigned)uid);
      ServiceImplCloseRefusedLifeline(&lifeline);
      return SERVICE_IMPL_REFUSED;
   }
   switch (context->lifelines->Admit(lifeline, uid, inode)) {
      case PeerBudget::Admission::admitted:
         break;
      case PeerBudget::Admission::userFull:
         ServiceImplPeerWarning(context, uid,
                                "%s: User %u has %d lifelines registered; refusing more.\n",
                                __FUNCTION__, (unsigned)uid, (int)context->lifelines->HeldBy(uid));
         ServiceImplLetGo(&lifeline);
         return SERVICE_IMPL_REFUSED;
      case PeerBudget::Admission::allFull:
         ServiceImplPeerWarning(context, uid, "%s: %d lifelines registered; refusing more.\n",
                                __FUNCTION__, (int)context->lifelines->Held());
         ServiceImplLetGo(&lifeline);
         return SERVICE_IMPL_REFUSED;
   }
   if (!ServiceImplWatchLifeline(context, lifeline, uid)) {
      context->lifelines->Release(lifeline);
      ServiceImplLetGo(&lifeline);
      return SERVICE_IMPL_REFUSED;
   }
   if (context->count == 0) {
      Bool started;

      Log("%s: Before start().\n", __FUNCTION__);
      started = ServiceImplRunStep(context, context->start);
      Log("%s: After start().\n", __FUNCTION__);
      if (!started) {
         context->lifelines->Release(lifeline);
         context->queue->RemoveSource(lifeline);
         ServiceImplLetGo(&lifeline);
         return SERVICE_IMPL_REFUSED;
      }
   }
   context->count++;
   return SERVICE_IMPL_REGISTERED;
}

/*
 * A pipe's read end, or a connected local stream or seqpacket socket whose
 * peer is not a registered lifeline (*inode set to its own inode). Told
 * from what the kernel keeps about the open file, never from its file
 * system; a path-only descriptor, which an event queue cannot watch, is
 * refused here.
 */
static Bool
ServiceImplIsLifelineKind(ServiceImplContext *context, int fd, uint64_t *inode)
{
   const HandedDescriptor handed = platform::userfiles::ClassifyHandedDescriptor(fd);

   if (!handed.servesAsLifeline()) {
      return FALSE;
   }
   if (handed.kind == HandedKind::pipeReadEnd) {
      return TRUE;
   }
   if (context->lifelines->HoldsSocket(platform::userfiles::LocalPeerInode(fd))) {
      return FALSE;
   }
   *inode = handed.inode;
   return TRUE;
}

/*
 * Lets a refused lifeline go: a socket's linger is turned off first, so the
 * closer's close of a TCP socket returns at once and frees its thread.
 */
static void
ServiceImplCloseRefusedLifeline(int *fd)
{
   struct linger none = {0, 0};

   (void)setsockopt(*fd, SOL_SOCKET, SO_LINGER, &none, sizeof none);
   ServiceImplLetGo(fd);
}

/* Hands a descriptor a peer handed over to the closers (it must be unwatched) and sets it to -1. */
static void
ServiceImplLetGo(int *fd)
{
   CloseHandedDescriptor(*fd);
   *fd = -1;
}

/*
 * Runs a start or stop step; its result. The loop serves nobody meanwhile,
 * so that time does not count against the pending connections' deadlines.
 */
static Bool
ServiceImplRunStep(ServiceImplContext *context, ServiceImplCallback step)
{
   const Clock::time_point began = Clock::now();
   const Bool ok = step();

   context->pending->Postpone(Clock::now() - began);
   return ok;
}

/* A lifeline ended (end of file or a byte): its registration ends; the last one runs stop. */
static int
ServiceImplUnref(ServiceImplContext *context, const EventQueue::Event *event)
{
   int lifeline = event->ident;

   context->lifelines->Release(lifeline);
   context->queue->RemoveSource(lifeline);
   ServiceImplLetGo(&lifeline);
   VERIFY(context->count > 0);
   context->count--;
   if (context->count > 0) {
      return -1;
   }
   return ServiceImplRunStop(context, __FUNCTION__);
}

/* The stop step, its lines logged with tag; the exit status it gives. */
static int
ServiceImplRunStop(ServiceImplContext *context, const char *tag)
{
   Bool ok;

   Log("%s: Before stop().\n", tag);
   ok = ServiceImplRunStep(context, context->stop);
   Log("%s: After stop().\n", tag);
   return ok ? 0 : 1;
}

/* The keep-alive ended: exit now when idle, else once the last lifeline ends. */
static int
ServiceImplOnKeepFd(ServiceImplContext *context, const EventQueue::Event *event)
{
   int keepFd = event->ident;

   if (!ServiceImplUnwatchAndClose(context, &keepFd)) {
      return 1;
   }
   return context->count == 0 ? 0 : -1;
}

/*
 * SIGTERM, SIGINT or SIGHUP: the daemon ends now, after the stop step when
 * services run, so they are not left running with their folder behind.
 */
static int
ServiceImplOnSignal(ServiceImplContext *context, const EventQueue::Event *event)
{
   int signal = context->stopSignals->Take();

   (void)event;
   if (signal == 0) {
      return -1;
   }
   Log("%s: Signal %d.\n", __FUNCTION__, signal);
   return context->count == 0 ? 0 : ServiceImplRunStop(context, __FUNCTION__);
}

/*
 * A warning a peer of the user uid caused: a few lines per user and
 * interval, so that nobody fills the root-owned log; the first line after
 * some were left out says how many.
 */
static void
ServiceImplPeerWarning(ServiceImplContext *context, uint32_t uid, const char *format, ...)
{
   static const char kPrefix[] = "Warning: ";
   const PeerWarningLimit::Verdict verdict = context->warnings->allow(uid, Clock::now());
   va_list arguments;

   if (!verdict.log) {
      return;
   }
   if (verdict.leftOut > 0) {
      Warning("%s: %llu warnings caused by user %u were left out.\n", __FUNCTION__,
              (unsigned long long)verdict.leftOut, (unsigned)uid);
   }
   va_start(arguments, format);
   ServiceImplLogV(kPrefix, sizeof kPrefix - 1, format, arguments);
   va_end(arguments);
}

/* Watches fd for readability with handler; FALSE after the warning. */
static Bool
ServiceImplAddReadSource(ServiceImplContext *context, int fd, ServiceImplHandler handler)
{
   std::error_code ec;

   if (!context->queue->AddReadSource(fd, (void *)handler, ec)) {
      Warning("%s: kevent errno %d.\n", __FUNCTION__, ec.value());
      return FALSE;
   }
   return TRUE;
}

/*
 * Watches a lifeline of a peer of the user uid; FALSE after a warning that
 * counts against that user.
 */
static Bool
ServiceImplWatchLifeline(ServiceImplContext *context, int fd, uint32_t uid)
{
   std::error_code ec;

   if (!context->queue->AddReadSource(fd, (void *)ServiceImplUnref, ec)) {
      ServiceImplPeerWarning(context, uid, "%s: kevent errno %d.\n", "ServiceImplAddReadSource",
                             ec.value());
      return FALSE;
   }
   return TRUE;
}

/* Stops watching fd, then closes it: the queue must forget a number before it can be reused. */
static Bool
ServiceImplUnwatchAndClose(ServiceImplContext *context, int *fd)
{
   context->queue->RemoveSource(*fd);
   return ServiceImplClose(fd, NULL);
}

/* ---------------------------------------------------------------------------
 * Privileges.
 */

/*
 * The effective uid of the calling thread alone. The C library's seteuid
 * changes every thread's and waits until each has taken the change, which a
 * closer inside a close that never returns does not.
 */
static int
ServiceImplSetThreadEuid(uid_t uid)
{
   return (int)syscall(SYS_setresuid, (uid_t)-1, uid, (uid_t)-1);
}

void
ServiceImpl_PrivLower(void)
{
   savedEffectiveUid = geteuid();
   if (ServiceImplSetThreadEuid(getuid()) != 0) {
      Warning("%s: seteuid errno %d.\n", __FUNCTION__, errno);
   }
}

void
ServiceImpl_PrivRaise(void)
{
   if (ServiceImplSetThreadEuid(savedEffectiveUid) != 0) {
      Warning("%s: seteuid errno %d.\n", __FUNCTION__, errno);
   }
}

/* ---------------------------------------------------------------------------
 * Descriptors.
 */

Bool
ServiceImplSetBlockingState(int fd, Bool blocking)
{
   int flags = fcntl(fd, F_GETFL);

   if (flags < 0) {
      Warning("%s: fcntl get errno %d.\n", __FUNCTION__, errno);
      return FALSE;
   }
   flags = blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK;
   if (fcntl(fd, F_SETFL, flags) < 0) {
      Warning("%s: fcntl set errno %d.\n", __FUNCTION__, errno);
      return FALSE;
   }
   return TRUE;
}

Bool
ServiceImplWriteOne(int fd, char byte)
{
   ssize_t n;

   do {
      n = write(fd, &byte, 1);
   } while (n < 0 && errno == EINTR);
   if (n == 1) {
      return TRUE;
   }
   if (n < 0 && errno != EPIPE) {
      Warning("%s: write errno %d.\n", __FUNCTION__, errno);
   }
   return FALSE;
}

Bool
ServiceImplRecvFd(int fd, int *descriptor)
{
   int error = 0;

   switch (ServiceImplReceive(fd, descriptor, &error)) {
      case SERVICE_IMPL_RECEIVED:
         return TRUE;
      case SERVICE_IMPL_ENDED:
         return FALSE;
      case SERVICE_IMPL_RECV_FAILED:
         Warning("%s: recvmsg errno %d.\n", __FUNCTION__, error);
         return FALSE;
      case SERVICE_IMPL_UNEXPECTED:
         Warning("%s: Unexpected message.\n", __FUNCTION__);
         return FALSE;
   }
   return FALSE;
}

/*
 * Receives the registration byte with its lifeline, without a word. The
 * control buffer has room for one descriptor; anything but exactly one
 * SCM_RIGHTS message of one descriptor, or a message the kernel had to cut,
 * is unexpected, and every descriptor it carried is closed.
 */
static ServiceImplReceipt
ServiceImplReceive(int fd, int *descriptor, int *error)
{
   union {
      char buffer[CMSG_SPACE(sizeof(int))];
      struct cmsghdr align;
   } control;
   struct iovec data = {&serviceImplMessageByte, 1};
   struct msghdr message;
   struct cmsghdr *header;
   ssize_t n;

   memset(&message, 0, sizeof message);
   message.msg_iov = &data;
   message.msg_iovlen = 1;
   message.msg_control = control.buffer;
   message.msg_controllen = sizeof control.buffer;
   do {
      n = recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
   } while (n < 0 && errno == EINTR);
   if (n == 0) {
      return SERVICE_IMPL_ENDED;
   }
   if (n < 0) {
      *error = errno;
      return SERVICE_IMPL_RECV_FAILED;
   }
   header = CMSG_FIRSTHDR(&message);
   /* The kernel echoes the receive flag; only truncation flags count. */
   message.msg_flags &= ~MSG_CMSG_CLOEXEC;
   if (message.msg_flags != 0 || header == NULL || header->cmsg_level != SOL_SOCKET ||
       header->cmsg_type != SCM_RIGHTS || header->cmsg_len != CMSG_LEN(sizeof(int)) ||
       CMSG_NXTHDR(&message, header) != NULL) {
      CloseCarriedDescriptors(&message);
      return SERVICE_IMPL_UNEXPECTED;
   }
   memcpy(descriptor, CMSG_DATA(header), sizeof *descriptor);
   return SERVICE_IMPL_RECEIVED;
}

/* Hands every descriptor a received message carried to the closers. */
static void
CloseCarriedDescriptors(struct msghdr *message)
{
   for (struct cmsghdr *h = CMSG_FIRSTHDR(message); h != NULL; h = CMSG_NXTHDR(message, h)) {
      if (h->cmsg_level != SOL_SOCKET || h->cmsg_type != SCM_RIGHTS) {
         continue;
      }
      size_t count = (h->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (size_t i = 0; i < count; i++) {
         int carried;

         memcpy(&carried, CMSG_DATA(h) + i * sizeof(int), sizeof carried);
         CloseHandedDescriptor(carried);
      }
   }
}

Bool
ServiceImplClose(int *fd, Bool *ok)
{
   Bool closed;

   if (*fd == -1) {
      return TRUE;
   }
   closed = close(*fd) == 0;
   if (!closed) {
      Warning("%s: close %d errno %d.\n", __FUNCTION__, *fd, errno);
      if (ok != NULL) {
         *ok = FALSE;
      }
   }
   *fd = -1;
   return closed;
}

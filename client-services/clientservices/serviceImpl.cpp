/*
 * The client services daemon loop and its registration protocol (see
 * serviceImpl.h). Every watched descriptor carries its handler as the event
 * queue's user data; the loop takes one event per wait and runs its handler
 * to completion. A handler returns -1 to keep running, anything else ends
 * the loop with that exit status. A connection is served in two events, so
 * that no peer can hold the loop: the accept sends the hello and takes the
 * connection into the pending table (serviceImplPending.h) with its own
 * deadline; its registration message, or its end, is the second event, and
 * the loop's waits end at the next deadline to close the overdue ones. The
 * stop signals arrive as bytes of a signal pipe. The daemon runs with the
 * real user's effective identity and raises it only around its root steps.
 */
#include "clientservices/serviceImpl.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>

#include "clientservices/serviceImplPending.h"
#include "clientservices/servicesSignalPipe.h"
#include "clientservices/servicesTimeLimits.h"
#include "lib/public/csVerify.h"
#include "lib/public/hostinfoSystem.h"
#include "lib/public/log.h"
#include "platform/eventqueue/EventQueue.h"
#include "platform/process/SocketPeer.h"
#include "platform/socket/Socket.h"

using platform::eventqueue::EventQueue;

struct ServiceImplContext {
   ServiceImplCallback start;
   ServiceImplCallback stop;
   uint32_t count;
   EventQueue *queue;
   ServiceImplPending *pending;     /* accepted connections awaiting their message */
   ServicesSignalPipe *stopSignals; /* SIGTERM, SIGINT and SIGHUP */
};

typedef int (*ServiceImplHandler)(ServiceImplContext *context, const EventQueue::Event *event);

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
static Bool ServiceImplWatchStartDescriptors(ServiceImplContext *context, int listenFd, int keepFd);
static int ServiceImplLoop(ServiceImplContext *context);
static int ServiceImplOnNewClient(ServiceImplContext *context, const EventQueue::Event *event);
static Bool ServiceImplAdmit(ServiceImplContext *context, int connection);
static int ServiceImplOnMessage(ServiceImplContext *context, const EventQueue::Event *event);
static int ServiceImplCloseOverdue(ServiceImplContext *context);
static char ServiceImplRef(ServiceImplContext *context, int lifeline);
static int ServiceImplUnref(ServiceImplContext *context, const EventQueue::Event *event);
static int ServiceImplRunStop(ServiceImplContext *context, const char *tag);
static int ServiceImplOnKeepFd(ServiceImplContext *context, const EventQueue::Event *event);
static int ServiceImplOnSignal(ServiceImplContext *context, const EventQueue::Event *event);
static Bool ServiceImplAddReadSource(ServiceImplContext *context, int fd,
                                     ServiceImplHandler handler);
static Bool ServiceImplUnwatchAndClose(ServiceImplContext *context, int *fd);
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
   ServiceImplPending pending(SERVICE_IMPL_PENDING_PER_USER, SERVICE_IMPL_PENDING_IN_ALL,
                              std::chrono::milliseconds(ServicesReadTimeLimits().connectionMs));
   ServiceImplContext context = {start, stop, 0, queue.get(), &pending, &stopSignals};

   if (!stopSignals.IsValid() || !ServiceImplWatchStartDescriptors(&context, listenFd, keepFd)) {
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
ServiceImplWatchStartDescriptors(ServiceImplContext *context, int listenFd, int keepFd)
{
   return ServiceImplAddReadSource(context, keepFd, ServiceImplOnKeepFd) &&
          ServiceImplSetBlockingState(listenFd, FALSE) &&
          ServiceImplAddReadSource(context, listenFd, ServiceImplOnNewClient) &&
          ServiceImplAddReadSource(context, context->stopSignals->ReadFd(), ServiceImplOnSignal);
}

/*
 * One event per wait, its handler run to completion, then the overdue
 * connections closed; a wait lasts until the next deadline at most. The
 * exit status.
 */
static int
ServiceImplLoop(ServiceImplContext *context)
{
   for (;;) {
      EventQueue::Event event;
      std::error_code ec;
      int waitMs = context->pending->MsUntilNextDeadline(ServiceImplPending::Clock::now());
      int result = -1;

      if (context->queue->WaitOne(event, ec, waitMs)) {
         result = ((ServiceImplHandler)event.userData)(context, &event);
      } else if (ec && ec.value() != EINTR) {
         Warning("%s: kevent errno %d.\n", "ServiceImplDaemon", ec.value());
         return 1;
      }
      if (result == -1) {
         result = ServiceImplCloseOverdue(context);
      }
      if (result != -1) {
         Log("%s: Exiting with code %d.\n", "ServiceImplDaemon", result);
         return result;
      }
   }
}

/* ---------------------------------------------------------------------------
 * Handlers.
 */

/*
 * The listening socket is readable: one connection. Unless its user or
 * everyone has no place left among the pending ones, it gets the hello and
 * waits, non-blocking and watched, for its message. A connection refused
 * or failed here is closed without a reply; a failed close ends the daemon.
 * The hello is the first byte of an empty connection, so its write does
 * not have to wait.
 */
static int
ServiceImplOnNewClient(ServiceImplContext *context, const EventQueue::Event *event)
{
   struct sockaddr_un peer;
   socklen_t peerLength = sizeof peer;
   int connection =
      platform::socket::AcceptConnection(event->ident, (struct sockaddr *)&peer, &peerLength);

   if (connection < 0) {
      if (errno != EAGAIN) {
         Warning("%s: accept errno %d.\n", __FUNCTION__, errno);
      }
      return -1;
   }
   if (ServiceImplAdmit(context, connection)) {
      if (ServiceImplSetBlockingState(connection, FALSE) &&
          ServiceImplWriteOne(connection, serviceImplMessageByte) &&
          ServiceImplAddReadSource(context, connection, ServiceImplOnMessage)) {
         return -1;
      }
      context->pending->Forget(connection);
   }
   return ServiceImplClose(&connection, NULL) ? -1 : 1;
}

/*
 * Takes the connection into the pending table by its peer's user (the
 * kernel's record of who connected); FALSE when the peer is unknown or a
 * bound is reached, warned once for each run of refusals.
 */
static Bool
ServiceImplAdmit(ServiceImplContext *context, int connection)
{
   std::error_code ec;
   const platform::process::SocketPeerCredentials peer =
      platform::process::SocketPeer(connection, ec);

   if (ec) {
      Warning("%s: Cannot get the peer's credentials errno %d.\n", __FUNCTION__, ec.value());
      return FALSE;
   }
   switch (context->pending->Admit(connection, peer.uid, ServiceImplPending::Clock::now())) {
   case ServiceImplPending::Admission::kAdmitted:
      return TRUE;
   case ServiceImplPending::Admission::kUserFull:
      Warning("%s: User %u has %d connections waiting; refusing more.\n", __FUNCTION__,
              (unsigned)peer.uid, SERVICE_IMPL_PENDING_PER_USER);
      return FALSE;
   case ServiceImplPending::Admission::kAllFull:
      Warning("%s: %d connections waiting; refusing more.\n", __FUNCTION__,
              SERVICE_IMPL_PENDING_IN_ALL);
      return FALSE;
   case ServiceImplPending::Admission::kUserStillFull:
   case ServiceImplPending::Admission::kAllStillFull:
      return FALSE;
   }
   return FALSE;
}

/*
 * A pending connection is readable: its registration message, or its end.
 * No reply unless a lifeline arrived; a failed close ends the daemon.
 */
static int
ServiceImplOnMessage(ServiceImplContext *context, const EventQueue::Event *event)
{
   int connection = event->ident;
   int lifeline;

   context->pending->Forget(connection);
   context->queue->RemoveSource(connection);
   if (ServiceImplRecvFd(connection, &lifeline)) {
      ServiceImplWriteOne(connection, ServiceImplRef(context, lifeline));
   }
   return ServiceImplClose(&connection, NULL) ? -1 : 1;
}

/* Closes, without a reply, every pending connection past its deadline; 1 when a close failed. */
static int
ServiceImplCloseOverdue(ServiceImplContext *context)
{
   const int timeoutMs = (int)context->pending->timeout().count();
   int connection;

   while ((connection = context->pending->TakeOverdue(ServiceImplPending::Clock::now())) >= 0) {
      Warning("%s: Connection %d sent no registration within %d ms.\n", __FUNCTION__, connection,
              timeoutMs);
      if (!ServiceImplUnwatchAndClose(context, &connection)) {
         return 1;
      }
   }
   return -1;
}

/* Registers one lifeline; the reply byte. */
static char
ServiceImplRef(ServiceImplContext *context, int lifeline)
{
   if (!ServiceImplAddReadSource(context, lifeline, ServiceImplUnref)) {
      ServiceImplClose(&lifeline, NULL);
      return SERVICE_IMPL_REFUSED;
   }
   if (context->count == 0) {
      Bool started;

      Log("%s: Before start().\n", __FUNCTION__);
      started = context->start();
      Log("%s: After start().\n", __FUNCTION__);
      if (!started) {
         ServiceImplUnwatchAndClose(context, &lifeline);
         return SERVICE_IMPL_REFUSED;
      }
   }
   context->count++;
   return SERVICE_IMPL_REGISTERED;
}

/* A lifeline ended (end of file or a byte): its registration ends; the last one runs stop. */
static int
ServiceImplUnref(ServiceImplContext *context, const EventQueue::Event *event)
{
   int lifeline = event->ident;

   if (!ServiceImplUnwatchAndClose(context, &lifeline)) {
      return 1;
   }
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
   ok = context->stop();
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

void
ServiceImpl_PrivLower(void)
{
   savedEffectiveUid = geteuid();
   if (seteuid(getuid()) != 0) {
      Warning("%s: seteuid errno %d.\n", __FUNCTION__, errno);
   }
}

void
ServiceImpl_PrivRaise(void)
{
   if (seteuid(savedEffectiveUid) != 0) {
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

/*
 * Receives the registration byte with its lifeline. The control buffer has
 * room for one descriptor; anything but exactly one SCM_RIGHTS message of
 * one descriptor, or a message the kernel had to cut, is refused, and every
 * descriptor it carried is closed.
 */
Bool
ServiceImplRecvFd(int fd, int *descriptor)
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
      return FALSE;
   }
   if (n < 0) {
      Warning("%s: recvmsg errno %d.\n", __FUNCTION__, errno);
      return FALSE;
   }
   header = CMSG_FIRSTHDR(&message);
   /* The kernel echoes the receive flag; only truncation flags count. */
   message.msg_flags &= ~MSG_CMSG_CLOEXEC;
   if (message.msg_flags != 0 || header == NULL || header->cmsg_level != SOL_SOCKET ||
       header->cmsg_type != SCM_RIGHTS || header->cmsg_len != CMSG_LEN(sizeof(int)) ||
       CMSG_NXTHDR(&message, header) != NULL) {
      Warning("%s: Unexpected message.\n", __FUNCTION__);
      CloseCarriedDescriptors(&message);
      return FALSE;
   }
   memcpy(descriptor, CMSG_DATA(header), sizeof *descriptor);
   return TRUE;
}

/* Closes every descriptor a received message carried. */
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
         close(carried);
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

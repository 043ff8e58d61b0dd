/*
 * The daemon's handlers (serviceImplContext.h): a new connection and its
 * admission by the user the kernel says connected, its registration
 * message and the lifeline it carries, the lifelines' ends, the keep-alive,
 * the stop signals. Every bound on what a peer may hold, and every limit on
 * the lines a peer may cause, is counted by that user. A descriptor a peer
 * handed over is told apart without asking its file system, and what the
 * daemon refuses or lets go of is closed on a closer thread
 * (platform/userfiles): a file of a user's own FUSE mount waits in its
 * close for that user's server.
 */
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <system_error>

#include "clientservices/serviceImplContext.h"
#include "lib/public/csVerify.h"
#include "lib/public/log.h"
#include "platform/process/SocketPeer.h"
#include "platform/socket/Socket.h"
#include "platform/userfiles/HandedDescriptor.h"
#include "platform/userfiles/HandedDescriptorCloser.h"

using platform::eventqueue::EventQueue;
using platform::peers::DescriptorLimitPause;
using platform::peers::PeerBudget;
using platform::peers::PeerWarningLimit;
using platform::userfiles::closeHandedDescriptor;
using platform::userfiles::HandedDescriptor;
using platform::userfiles::HandedKind;
using Clock = std::chrono::steady_clock;

/* The user a peer's warnings count against when the kernel cannot say who it is. */
static const uint32_t SERVICE_IMPL_UNKNOWN_PEER = UINT32_MAX;

/* The hello byte of every connection. */
static const char serviceImplHello = SERVICE_IMPL_MESSAGE_BYTE;

/* A peer of one user, for the warnings of its message. */
struct ServiceImplPeer {
   ServiceImplContext *context;
   uint32_t uid;
};

static void ServiceImplAcceptFailed(ServiceImplContext *context, int error);
static int ServiceImplAdmit(ServiceImplContext *context, int connection);
static Bool ServiceImplGreet(ServiceImplContext *context, int connection);
static int ServiceImplOnMessage(ServiceImplContext *context, const EventQueue::Event *event);
static int ServiceImplServe(ServiceImplContext *context, int connection, uint32_t uid);
static void ServiceImplWarnAgainstPeer(void *peer, const char *line);
static Bool ServiceImplIsReadable(int fd);
static char ServiceImplRef(ServiceImplContext *context, int lifeline, uint32_t uid);
static Bool ServiceImplIsLifelineKind(ServiceImplContext *context, int fd, uint64_t *inode);
static void ServiceImplCloseRefusedLifeline(int *fd);
static void ServiceImplLetGo(int *fd);
static Bool ServiceImplRunStep(ServiceImplContext *context, ServiceImplCallback step);
static int ServiceImplUnref(ServiceImplContext *context, const EventQueue::Event *event);
static int ServiceImplRunStop(ServiceImplContext *context, const char *tag);
static void ServiceImplPeerWarning(ServiceImplContext *context, uint32_t uid, const char *format,
                                   ...) CS_PRINTF_FORMAT(3, 4);
static Bool ServiceImplWatchLifeline(ServiceImplContext *context, int fd, uint32_t uid);
static Bool ServiceImplUnwatchAndClose(ServiceImplContext *context, int *fd);

/*
 * The listening socket is readable: one connection. A failed accept that
 * lasts (the descriptor limit above all) leaves the listener unwatched for
 * a moment, with one warning for the whole spell, since a waiting
 * connection keeps the socket readable and the loop would spin on it.
 */
int
ServiceImplOnNewClient(ServiceImplContext *context, const EventQueue::Event *event)
{
   struct sockaddr_un peer;
   socklen_t peerLength = sizeof peer;
   int connection =
      platform::socket::acceptConnection(event->ident, (struct sockaddr *)&peer, &peerLength);

   if (connection < 0) {
      ServiceImplAcceptFailed(context, errno);
      return SERVICE_IMPL_KEEP_RUNNING;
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
      context->queue->removeSource(listener->fd);
      listener->paused = true;
      listener->resumeAt = Clock::now() + listener->pause.length();
   }
}

/* Watches the listening socket again once its pause is over; 1 when that fails. */
int
ServiceImplResumeListener(ServiceImplContext *context)
{
   ServiceImplListener *listener = context->listener;

   if (!listener->paused || Clock::now() < listener->resumeAt) {
      return SERVICE_IMPL_KEEP_RUNNING;
   }
   listener->paused = false;
   return ServiceImplAddReadSource(context, listener->fd, ServiceImplOnNewClient)
             ? SERVICE_IMPL_KEEP_RUNNING
             : 1;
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
      platform::process::socketPeer(connection, ec);
   uint32_t uid;

   if (ec) {
      ServiceImplPeerWarning(context, SERVICE_IMPL_UNKNOWN_PEER,
                             "%s: Cannot get the peer's credentials errno %d.\n", __FUNCTION__,
                             ec.value());
   } else if (ServiceImplSetBlockingState(connection, FALSE)) {
      switch (context->pending->Admit(connection, peer.uid, Clock::now())) {
         case ServiceImplPending::Admission::pending:
            if (ServiceImplGreet(context, connection)) {
               return SERVICE_IMPL_KEEP_RUNNING;
            }
            context->pending->Take(connection, &uid);
            break;
         case ServiceImplPending::Admission::queued:
            return SERVICE_IMPL_KEEP_RUNNING;
         case ServiceImplPending::Admission::userFull:
            ServiceImplPeerWarning(
               context, peer.uid, "%s: User %u has %d connections waiting; refusing more.\n",
               __FUNCTION__, (unsigned)peer.uid, (int)context->pending->HeldBy(peer.uid));
            break;
         case ServiceImplPending::Admission::allFull:
            ServiceImplPeerWarning(context, peer.uid,
                                   "%s: %d connections waiting; refusing more.\n", __FUNCTION__,
                                   (int)context->pending->Held());
            break;
         case ServiceImplPending::Admission::userStillFull:
         case ServiceImplPending::Admission::allStillFull:
            break;
      }
   }
   return ServiceImplClose(&connection, NULL) ? SERVICE_IMPL_KEEP_RUNNING : 1;
}

/* Sends the hello to a connection that has its pending place and watches it; FALSE on failure. */
static Bool
ServiceImplGreet(ServiceImplContext *context, int connection)
{
   return ServiceImplWriteOne(connection, serviceImplHello) &&
          ServiceImplAddReadSource(context, connection, ServiceImplOnMessage);
}

/* Hands the free pending places to queued connections; 1 when a close failed. */
int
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
   return SERVICE_IMPL_KEEP_RUNNING;
}

/* A pending connection is readable: its registration message, or its end. */
static int
ServiceImplOnMessage(ServiceImplContext *context, const EventQueue::Event *event)
{
   int connection = event->ident;
   uint32_t uid = SERVICE_IMPL_UNKNOWN_PEER;

   context->pending->Take(connection, &uid);
   context->queue->removeSource(connection);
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

   ServiceImplPeer peer = {context, uid};

   if (ServiceImplRecvFdWarned(connection, &lifeline, ServiceImplWarnAgainstPeer, &peer)) {
      ServiceImplWriteOne(connection, ServiceImplRef(context, lifeline, uid));
   }
   return ServiceImplClose(&connection, NULL) ? SERVICE_IMPL_KEEP_RUNNING : 1;
}

/* A warning line of a peer's message, counted against the peer's user. */
static void
ServiceImplWarnAgainstPeer(void *peer, const char *line)
{
   const ServiceImplPeer *of = (const ServiceImplPeer *)peer;

   ServiceImplPeerWarning(of->context, of->uid, "%s", line);
}

/*
 * Closes, without a reply, every pending connection past its deadline;
 * one whose message (or end) is there by then is served instead, since the
 * loop may not have got to it in time. 1 when a close failed.
 */
int
ServiceImplCloseOverdue(ServiceImplContext *context)
{
   const int timeoutMs = (int)context->pending->timeout().count();
   ServiceImplPending::Connection overdue;

   while (context->pending->TakeOverdue(Clock::now(), &overdue)) {
      context->queue->removeSource(overdue.fd);
      if (ServiceImplIsReadable(overdue.fd)) {
         if (ServiceImplServe(context, overdue.fd, overdue.uid) != SERVICE_IMPL_KEEP_RUNNING) {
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
   return SERVICE_IMPL_KEEP_RUNNING;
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
         context->queue->removeSource(lifeline);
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
   const HandedDescriptor handed = platform::userfiles::classifyHandedDescriptor(fd);

   if (!handed.servesAsLifeline()) {
      return FALSE;
   }
   if (handed.kind == HandedKind::pipeReadEnd) {
      return TRUE;
   }
   if (context->lifelines->HoldsSocket(platform::userfiles::localPeerInode(fd))) {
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
   closeHandedDescriptor(*fd);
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
   context->queue->removeSource(lifeline);
   ServiceImplLetGo(&lifeline);
   VERIFY(context->count > 0);
   context->count--;
   if (context->count > 0) {
      return SERVICE_IMPL_KEEP_RUNNING;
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
int
ServiceImplOnKeepFd(ServiceImplContext *context, const EventQueue::Event *event)
{
   int keepFd = event->ident;

   if (!ServiceImplUnwatchAndClose(context, &keepFd)) {
      return 1;
   }
   return context->count == 0 ? 0 : SERVICE_IMPL_KEEP_RUNNING;
}

/*
 * SIGTERM, SIGINT or SIGHUP: the daemon ends now, after the stop step when
 * services run, so they are not left running with their folder behind.
 */
int
ServiceImplOnSignal(ServiceImplContext *context, const EventQueue::Event *event)
{
   int signal = context->stopSignals->Take();

   (void)event;
   if (signal == 0) {
      return SERVICE_IMPL_KEEP_RUNNING;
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
Bool
ServiceImplAddReadSource(ServiceImplContext *context, int fd, ServiceImplHandler handler)
{
   std::error_code ec;

   if (!context->queue->addReadSource(fd, (void *)handler, ec)) {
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

   if (!context->queue->addReadSource(fd, (void *)ServiceImplUnref, ec)) {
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
   context->queue->removeSource(*fd);
   return ServiceImplClose(fd, NULL);
}

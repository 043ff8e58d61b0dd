/*
 * Both halves of the registration protocol's wire (serviceImplWire.h): one
 * byte each way, the lifeline as the one descriptor of the client's message.
 * What a message carried that is not taken goes to the closers of
 * platform/userfiles, since a peer handed it over.
 */
#include "clientservices/serviceImplWire.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lib/public/log.h"
#include "lib/public/str.h"
#include "platform/socket/Socket.h"
#include "platform/userfiles/HandedDescriptorCloser.h"

using platform::userfiles::closeHandedDescriptor;

/* How a registration message was received. */
enum ServiceImplReceipt {
   SERVICE_IMPL_RECEIVED,
   SERVICE_IMPL_ENDED,       /* end of file before a message */
   SERVICE_IMPL_RECV_FAILED, /* recvmsg failed; its errno is kept */
   SERVICE_IMPL_UNEXPECTED,  /* anything but one byte with one descriptor */
};

/* The receive buffer of every registration byte. */
static char serviceImplMessageByte = SERVICE_IMPL_MESSAGE_BYTE;

static ServiceImplReceipt ServiceImplReceive(int fd, int *descriptor, int *error);

/* Whether the one byte of a send or write (its result n) went; a failure warned unless the peer is
 * gone. */
static Bool
ServiceImplOneByteWent(ssize_t n, const char *function, const char *call)
{
   if (n == 1) {
      return TRUE;
   }
   if (n < 0 && errno != EPIPE) {
      Warning("%s: %s errno %d.\n", function, call, errno);
   }
   return FALSE;
}
static void CloseCarriedDescriptors(struct msghdr *message);

ServiceImplReadResult
ServiceImplReadOne(int fd, char *buffer)
{
   ssize_t n;

   do {
      n = read(fd, buffer, 1);
   } while (n < 0 && errno == EINTR);
   if (n == 1) {
      return SERVICE_IMPL_READ_BYTE;
   }
   if (n == 0) {
      return SERVICE_IMPL_READ_END;
   }
   Warning("%s: read errno %d.\n", __FUNCTION__, errno);
   return SERVICE_IMPL_READ_FAILED;
}

Bool
ServiceImplSendFd(int fd, int descriptor)
{
   char byte = SERVICE_IMPL_MESSAGE_BYTE;
   char control[CMSG_SPACE(sizeof(int))];
   struct iovec data = {&byte, 1};
   struct msghdr message;
   struct cmsghdr *header;
   ssize_t n;

   memset(&message, 0, sizeof message);
   memset(control, 0, sizeof control);
   message.msg_iov = &data;
   message.msg_iovlen = 1;
   message.msg_control = control;
   message.msg_controllen = sizeof control;
   header = CMSG_FIRSTHDR(&message);
   header->cmsg_level = SOL_SOCKET;
   header->cmsg_type = SCM_RIGHTS;
   header->cmsg_len = CMSG_LEN(sizeof(int));
   memcpy(CMSG_DATA(header), &descriptor, sizeof descriptor);

   do {
      n = platform::socket::sendMessageNoSignal(fd, &message, 0);
   } while (n < 0 && errno == EINTR);
   return ServiceImplOneByteWent(n, __FUNCTION__, "sendmsg");
}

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
   return ServiceImplOneByteWent(n, __FUNCTION__, "write");
}

/* The library's log as a warner. */
static void
ServiceImplWarnToLog(void *context, const char *line)
{
   (void)context;
   Warning("%s", line);
}

Bool
ServiceImplRecvFd(int fd, int *descriptor)
{
   return ServiceImplRecvFdWarned(fd, descriptor, ServiceImplWarnToLog, NULL);
}

Bool
ServiceImplRecvFdWarned(int fd, int *descriptor, ServiceImplWarn warn, void *context)
{
   char line[128];
   int error = 0;

   switch (ServiceImplReceive(fd, descriptor, &error)) {
      case SERVICE_IMPL_RECEIVED:
         return TRUE;
      case SERVICE_IMPL_ENDED:
         return FALSE;
      case SERVICE_IMPL_RECV_FAILED:
         Str_Sprintf(line, sizeof line, "%s: recvmsg errno %d.\n", "ServiceImplRecvFd", error);
         warn(context, line);
         return FALSE;
      case SERVICE_IMPL_UNEXPECTED:
         Str_Sprintf(line, sizeof line, "%s: Unexpected message.\n", "ServiceImplRecvFd");
         warn(context, line);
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
         closeHandedDescriptor(carried);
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

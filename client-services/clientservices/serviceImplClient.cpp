/*
 * The client half of the registration protocol (serviceImplClient.h): what
 * a client that registers a lifeline with the daemon runs, over the
 * library's log for its warnings and the platform's sends that do not raise
 * SIGPIPE.
 */
#include "clientservices/serviceImplClient.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lib/public/log.h"
#include "platform/socket/Socket.h"

int
ServiceImplConnect(const char *path)
{
   struct sockaddr_un address;
   size_t length = strlen(path);
   int fd;

   memset(&address, 0, sizeof address);
   if (length >= sizeof address.sun_path) {
      errno = ENAMETOOLONG;
      return -1;
   }
   address.sun_family = AF_UNIX;
   memcpy(address.sun_path, path, length + 1);
   fd = platform::socket::OpenStreamSocket(false);
   if (fd < 0) {
      return -1;
   }
   if (connect(fd, (struct sockaddr *)&address, sizeof address) != 0) {
      int error = errno;

      close(fd);
      errno = error;
      return -1;
   }
   return fd;
}

char
ServiceImplRegister(int connection, int lifeline)
{
   char hello = 0;
   char reply = 0;

   if (ServiceImplReadOne(connection, &hello) != 2 || !ServiceImplSendFd(connection, lifeline)) {
      return 0;
   }
   return ServiceImplReadOne(connection, &reply) == 2 ? reply : 0;
}

int
ServiceImplReadOne(int fd, char *buffer)
{
   ssize_t n;

   do {
      n = read(fd, buffer, 1);
   } while (n < 0 && errno == EINTR);
   if (n == 1) {
      return 2;
   }
   if (n == 0) {
      return 1;
   }
   Warning("%s: read errno %d.\n", __FUNCTION__, errno);
   return 0;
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
      n = platform::socket::SendMessageNoSignal(fd, &message, 0);
   } while (n < 0 && errno == EINTR);
   if (n == 1) {
      return TRUE;
   }
   if (n < 0 && errno != EPIPE) {
      Warning("%s: sendmsg errno %d.\n", __FUNCTION__, errno);
   }
   return FALSE;
}

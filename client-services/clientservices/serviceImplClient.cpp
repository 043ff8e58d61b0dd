/*
 * The client's calls of the registration protocol (serviceImplClient.h):
 * a connection to the daemon's socket and one whole registration over the
 * shared wire (serviceImplWire.h).
 */
#include "clientservices/serviceImplClient.h"

#include <sys/socket.h>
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
   // The terminator must fit too, so a path as long as sun_path is already refused.
   if (length >= sizeof address.sun_path) {
      errno = ENAMETOOLONG;
      return -1;
   }
   address.sun_family = AF_UNIX;
   memcpy(address.sun_path, path, length + 1);
   fd = platform::socket::openStreamSocket(false);
   if (fd < 0) {
      return -1;
   }
   if (connect(fd, (struct sockaddr *)&address, sizeof address) != 0) {
      // close may overwrite errno, so connect's error is kept and put back for the caller.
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

   // Reading the hello first blocks while the daemon keeps this connection queued. A failure
   // returns the zero byte, which differs from the character "0" of a refusal, so callers can tell
   // them apart.
   if (ServiceImplReadOne(connection, &hello) != SERVICE_IMPL_READ_BYTE ||
       !ServiceImplSendFd(connection, lifeline)) {
      return 0;
   }
   return ServiceImplReadOne(connection, &reply) == SERVICE_IMPL_READ_BYTE ? reply : 0;
}

/*
 * Small text services: canonical and absolute paths, address texts, and reading one line
 * of any length from a stream into a DynBuf.
 */
#include "lib/public/util.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstring>

#include "lib/public/dynbuf.h"
#include "lib/public/posix.h"

namespace {

// Checks path and address texts and reads lines from a stream. The line reader gathers bytes in a
// DynBuf and hands its memory to the caller only for a complete result; its other exits destroy
// the buffer.
constexpr size_t kIPv6TextMax = 46;

} // namespace

char *
Util_GetCanonicalPath(const char *path)
{
   return Posix_RealPath(path);
}

Bool
Util_IsAbsolutePath(const char *path)
{
   return path != NULL && path[0] == '/';
}

Bool
Util_IsIPv4Text(const char *text)
{
   struct in_addr address;

   return inet_pton(AF_INET, text, &address) == 1;
}

Bool
Util_IsIPv6Text(const char *text)
{
   char withoutScope[kIPv6TextMax + 1];
   struct in6_addr address;

   // Cuts off the scope, which inet_pton does not accept: "fe80::1%en0" becomes "fe80::1". An
   // empty text matches nothing and fails.
   if (sscanf(text, "%46[^%]", withoutScope) != 1) {
      return FALSE;
   }
   return inet_pton(AF_INET6, withoutScope, &address) == 1;
}

Bool
Util_IsIPText(const char *text)
{
   return Util_IsIPv4Text(text) || Util_IsIPv6Text(text);
}

// Returns 0 on failure, 1 at the end of input and 2 with a line the caller owns.
int
Util_ReadLineFromStream(FILE *stream, char **line, size_t maximum, size_t *length)
{
   DynBuf b;
   Bool readAny = FALSE;

   DynBuf_Init(&b);
   for (;;) {
      errno = 0;
      int c = getc(stream);
      if (c == EOF) {
         if (errno != 0 && ferror(stream)) {
            DynBuf_Destroy(&b);
            return 0;
         }
         break;
      }
      readAny = TRUE;
      if (c == '\n') {
         break;
      }
      if (c == '\r') {
         int next = getc(stream);
         // A lone '\r' also ends a line, so the character after it goes back to the stream.
         if (next != '\n' && next != EOF && ungetc(next, stream) == EOF) {
            DynBuf_Destroy(&b);
            return 0;
         }
         break;
      }
      // The maximum includes the terminator: 10 allows 9 characters.
      if (DynBuf_GetSize(&b) + 1 >= maximum) {
         DynBuf_Destroy(&b);
         errno = E2BIG;
         return 0;
      }
      char byte = static_cast<char>(c);
      if (!DynBuf_Append(&b, &byte, 1)) {
         DynBuf_Destroy(&b);
         errno = ENOMEM;
         return 0;
      }
   }
   // An empty line has set readAny and still returns 2.
   if (!readAny) {
      DynBuf_Destroy(&b);
      return 1;
   }
   char terminator = '\0';
   if (!DynBuf_Append(&b, &terminator, 1)) {
      DynBuf_Destroy(&b);
      errno = ENOMEM;
      return 0;
   }
   if (length != NULL) {
      *length = DynBuf_GetSize(&b) - 1;
   }
   *line = static_cast<char *>(DynBuf_Detach(&b));
   return 2;
}

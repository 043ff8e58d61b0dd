/*
 * Gathering I/O vectors into a flat buffer and scattering one back.
 */
#include "lib/public/iovector.h"

#include <algorithm>
#include <cstring>

#include "lib/public/csVerify.h"

// Stops when the vectors or the length run out. With length 10 and vectors of 4 and 8 bytes, 4 and
// then 6 bytes are copied.
void
IOVector_CopyToBuffer(const struct iovec *vectors, int count, void *buffer, size_t length)
{
   char *out = static_cast<char *>(buffer);

   for (int i = 0; i < count && length > 0; i++) {
      size_t n = std::min(length, vectors[i].iov_len);
      memcpy(out, vectors[i].iov_base, n);
      out += n;
      length -= n;
   }
}

void
IOVector_CopyFromBuffer(const void *buffer, size_t length, struct iovec *vectors, int count)
{
   // Required even for length 0, unlike in IOVector_CopyToBuffer, which makes no such check.
   VERIFY_BUG(29009, buffer != NULL);
   const char *in = static_cast<const char *>(buffer);

   for (int i = 0; i < count && length > 0; i++) {
      size_t n = std::min(length, vectors[i].iov_len);
      memcpy(vectors[i].iov_base, in, n);
      in += n;
      length -= n;
   }
}

/*
 * Allocation wrappers that end the process instead of returning NULL, plain
 * buffer copies, and comparisons that never stop at the first difference, so
 * that comparing a secret takes the same time wherever it differs.
 */
#include "lib/public/util.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "lib/public/log.h"

namespace {

// Wraps the C allocator and compares buffers and strings. Each short Util_Safe form calls its
// Where form with bug number -1 and no file, and a failed allocation ends in OutOfMemory, which
// picks the message from those values. Util_CopyToNew stands apart and reports failure by
// returning NULL. Util_DiffByteCount and Util_DiffCharCount do the counting for the two
// comparisons that return only a yes or no.
[[noreturn]] void OutOfMemory(size_t size, int bugNumber, const char *file, int line);

} // namespace

void *
Util_SafeMalloc(size_t size)
{
   return Util_SafeMallocWhere(size, -1, NULL, 0);
}

void *
Util_SafeRealloc(void *pointer, size_t size)
{
   return Util_SafeReallocWhere(pointer, size, -1, NULL, 0);
}

void *
Util_SafeCalloc(size_t count, size_t size)
{
   return Util_SafeCallocWhere(count, size, -1, NULL, 0);
}

char *
Util_SafeStrdup(const char *text)
{
   return Util_SafeStrdupWhere(text, -1, NULL, 0);
}

char *
Util_SafeStrndup(const char *buffer, size_t n)
{
   return Util_SafeStrndupWhere(buffer, n, -1, NULL, 0);
}

void *
Util_SafeMallocWhere(size_t size, int bugNumber, const char *file, int line)
{
   void *memory = malloc(size);

   // malloc may return NULL for size 0, which is not a failure.
   if (memory == NULL && size != 0) {
      OutOfMemory(size, bugNumber, file, line);
   }
   return memory;
}

void *
Util_SafeReallocWhere(void *pointer, size_t size, int bugNumber, const char *file, int line)
{
   void *memory = realloc(pointer, size);

   // With size 0, realloc may free the block and return NULL, so that case must not end the
   // process.
   if (memory == NULL && size != 0) {
      OutOfMemory(size, bugNumber, file, line);
   }
   return memory;
}

void *
Util_SafeCallocWhere(size_t count, size_t size, int bugNumber, const char *file, int line)
{
   void *memory = calloc(count, size);

   if (memory == NULL && count != 0 && size != 0) {
      OutOfMemory(count * size, bugNumber, file, line);
   }
   return memory;
}

char *
Util_SafeStrdupWhere(const char *text, int bugNumber, const char *file, int line)
{
   if (text == NULL) {
      return NULL;
   }
   char *copy = strdup(text);
   if (copy == NULL) {
      OutOfMemory(strlen(text) + 1, bugNumber, file, line);
   }
   return copy;
}

char *
Util_SafeStrndupWhere(const char *buffer, size_t n, int bugNumber, const char *file, int line)
{
   if (buffer == NULL) {
      return NULL;
   }
   // strnlen stops at n, so the buffer needs no terminator: "abcdef" with n = 3 gives "abc".
   size_t length = strnlen(buffer, n);
   char *copy = static_cast<char *>(Util_SafeMallocWhere(length + 1, bugNumber, file, line));
   memcpy(copy, buffer, length);
   copy[length] = '\0';
   return copy;
}

void *
Util_CopyToNew(const void *source, size_t size)
{
   // NULL stands for an empty source as well as for a failed allocation; the caller can tell them
   // apart only by the size.
   if (size == 0) {
      return NULL;
   }
   void *copy = malloc(size);
   if (copy != NULL) {
      memcpy(copy, source, size);
   }
   return copy;
}

void *
Util_Memcpy(void *destination, const void *source, size_t size)
{
   // A low bit set in either address or in the size survives the OR, so one test covers all three.
   // Size 12 with both addresses on 8-byte bounds takes the 4-byte path.
   uintptr_t alignment =
      reinterpret_cast<uintptr_t>(destination) | reinterpret_cast<uintptr_t>(source) | size;
   char *to = static_cast<char *>(destination);
   const char *from = static_cast<const char *>(source);

   if ((alignment & 7) == 0) {
      for (size_t i = 0; i < size; i += 8) {
         uint64_t word;
         // Copying through a local word with memcpy keeps clear of the aliasing rules that a cast
         // pointer would break.
         memcpy(&word, from + i, 8);
         memcpy(to + i, &word, 8);
      }
   } else if ((alignment & 3) == 0) {
      for (size_t i = 0; i < size; i += 4) {
         uint32_t word;
         memcpy(&word, from + i, 4);
         memcpy(to + i, &word, 4);
      }
   } else {
      memcpy(destination, source, size);
   }
   return destination;
}

void
Util_FreeThunk(void *pointer)
{
   free(pointer);
}

Bool
Util_DiffByteCount(const void *a, const void *b, size_t n, size_t *count)
{
   const unsigned char *left = static_cast<const unsigned char *>(a);
   const unsigned char *right = static_cast<const unsigned char *>(b);
   size_t differing = 0;

   for (size_t i = 0; i < n; i++) {
      // Adds 0 or 1 without a branch, and the loop visits all n bytes wherever they differ.
      differing += (left[i] ^ right[i]) != 0;
   }
   if (count != NULL) {
      *count = differing;
   }
   return differing != 0;
}

Bool
Util_BytesDiffer(const void *a, const void *b, size_t n)
{
   return Util_DiffByteCount(a, b, n, NULL);
}

Bool
Util_DiffCharCount(const char *a, const char *b, size_t *count)
{
   size_t differing = 0;
   size_t i = 0;
   size_t j = 0;
   Bool bEnded = FALSE; /* positions past b's terminator differ from anything */

   // The loop runs through a's terminator, so the number of rounds depends on a's length alone.
   // "abc" against "ab" counts 2, for 'c' and for the position past b's end; "ab" against "abc"
   // counts 1.
   for (;;) {
      // The single | evaluates both sides, where || would skip one depending on the data.
      differing += (a[i] != b[j]) | bEnded;
      if (a[i] == '\0') {
         break;
      }
      bEnded = b[j] == '\0';
      i++;
      // j stays on b's terminator once it is reached, so b is never read beyond its end.
      j += !bEnded;
   }
   if (count != NULL) {
      *count = differing;
   }
   return differing != 0;
}

Bool
Util_TextDiffers(const char *a, const char *b)
{
   return Util_DiffCharCount(a, b, NULL);
}

Bool
Util_EqualsCaseless(const char *a, const char *b)
{
   return strcasecmp(a, b) == 0;
}

namespace {

[[noreturn]] void
OutOfMemory(size_t size, int bugNumber, const char *file, int line)
{
   // A NULL file marks a call that came without a source position.
   if (file == NULL) {
      Panic("Unrecoverable memory allocation failure, %zu bytes attempted\n", size);
   }
   if (bugNumber != -1) {
      Panic("Unrecoverable memory allocation failure at %s:%d.  Bug number: %d\n", file, line,
            bugNumber);
   }
   Panic("Unrecoverable memory allocation failure at %s:%d\n", file, line);
}

} // namespace

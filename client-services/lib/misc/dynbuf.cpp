/*
 * The growable byte buffer of the library. All enlarging goes through one
 * growth rule, so small buffers double and large ones grow by fixed steps,
 * bounding both the number of reallocations and the waste.
 */
#include "lib/public/dynbuf.h"

#include <cstdlib>
#include <cstring>

#include "lib/public/csVerify.h"
#include "lib/public/log.h"

namespace {

// With the doubling limit below, a buffer grown a byte at a time gets 128, 256, 512 and so on up
// to 0x40000 bytes, then 0x40000 more each time.
constexpr size_t kFirstAllocation = 128;
constexpr size_t kDoublingLimit = 0x40000;

size_t NextAllocation(size_t allocated, size_t minimum);
[[noreturn]] void EnlargeFailed(const char *file, unsigned line);

} // namespace

void
DynBuf_Init(DynBuf *b)
{
   b->data = NULL;
   b->size = 0;
   b->allocated = 0;
}

// The buffer takes over memory as empty storage of capacity bytes. It is later passed to realloc
// and free, so it must come from malloc or its relatives.
void
DynBuf_Attach(DynBuf *b, size_t capacity, void *memory)
{
   b->data = static_cast<char *>(memory);
   b->size = 0;
   b->allocated = capacity;
}

// The terminator counts as allocated but not as size: "abc" gives size 3 and allocated 4, so
// DynBuf_DetachString can write its NUL without enlarging.
void
DynBuf_AttachString(DynBuf *b, char *string)
{
   if (string == NULL) {
      DynBuf_Init(b);
      return;
   }
   b->data = string;
   b->size = strlen(string);
   b->allocated = b->size + 1;
}

void
DynBuf_Destroy(DynBuf *b)
{
   free(b->data);
   DynBuf_Init(b);
}

// Unlike DynBuf_Attach, the block arrives full: size and allocated both become length. The old
// storage is freed first, so data must not point into it.
void
DynBuf_SetData(DynBuf *b, size_t length, void *data)
{
   free(b->data);
   b->data = static_cast<char *>(data);
   b->size = length;
   b->allocated = length;
}

void *
DynBuf_Detach(DynBuf *b)
{
   void *data = b->data;

   b->data = NULL;
   b->allocated = 0;
   return data;
}

// The caller owns the result and frees it. Running out of memory panics here instead of returning
// NULL, and an empty buffer yields "".
char *
DynBuf_DetachString(DynBuf *b)
{
   if (b->size == b->allocated) {
      // The sum is 0 only when size is the largest size_t, where adding the terminator would wrap.
      if (b->size + 1 == 0 || !DynBuf_Enlarge(b, b->size + 1)) {
         Panic("MEM_ALLOC %s:%d\n", Fatal_ModuleTag(__FILE__), __LINE__);
      }
   }
   b->data[b->size] = '\0';
   return static_cast<char *>(DynBuf_Detach(b));
}

// On failure the buffer is unchanged, since realloc leaves the old block alone and data is
// replaced only after success.
Bool
DynBuf_Enlarge(DynBuf *b, size_t minimum)
{
   size_t allocation = NextAllocation(b->allocated, minimum);

   if (allocation == 0) {
      return FALSE;
   }
   char *grown = static_cast<char *>(realloc(b->data, allocation));
   if (grown == NULL) {
      return FALSE;
   }
   b->data = grown;
   b->allocated = allocation;
   return TRUE;
}

void
DynBuf_SafeEnlarge(DynBuf *b, size_t minimum, const char *file, unsigned line)
{
   if (!DynBuf_Enlarge(b, minimum)) {
      EnlargeFailed(file, line);
   }
}

Bool
DynBuf_Insert(DynBuf *b, size_t offset, const void *data, size_t length)
{
   // An offset equal to size is allowed; that is how DynBuf_Append works.
   VERIFY(offset <= b->size);
   if (length == 0) {
      return TRUE;
   }
   size_t newSize = b->size + length;
   // A wrapped sum is smaller than the old size.
   if (newSize < b->size) {
      return FALSE;
   }
   if (newSize > b->allocated && !DynBuf_Enlarge(b, newSize)) {
      return FALSE;
   }
   // The tail may overlap its new place, hence memmove. Inserting "cd" at 2 in "abef" moves "ef"
   // from 2 to 4. The inserted data must not lie in this buffer, as enlarging or this move may
   // displace it.
   memmove(b->data + offset + length, b->data + offset, b->size - offset);
   memcpy(b->data + offset, data, length);
   b->size = newSize;
   return TRUE;
}

void
DynBuf_SafeInsert(DynBuf *b, size_t offset, const void *data, size_t length, const char *file,
                  unsigned line)
{
   if (!DynBuf_Insert(b, offset, data, length)) {
      EnlargeFailed(file, line);
   }
}

Bool
DynBuf_Append(DynBuf *b, const void *data, size_t length)
{
   return DynBuf_Insert(b, b->size, data, length);
}

void
DynBuf_SafeAppend(DynBuf *b, const void *data, size_t length, const char *file, unsigned line)
{
   DynBuf_SafeInsert(b, b->size, data, length, file, line);
}

Bool
DynBuf_Trim(DynBuf *b)
{
   VERIFY(b->size <= b->allocated);
   if (b->size == b->allocated) {
      return TRUE;
   }
   // A realloc to zero bytes may return NULL, which would read as a failure below, so empty
   // storage is freed instead.
   if (b->size == 0) {
      free(b->data);
      b->data = NULL;
      b->allocated = 0;
      return TRUE;
   }
   char *trimmed = static_cast<char *>(realloc(b->data, b->size));
   if (trimmed == NULL) {
      return FALSE;
   }
   b->data = trimmed;
   b->allocated = b->size;
   return TRUE;
}

// The destination's old fields are overwritten without a free, so it must not own storage. The
// copy keeps the source's capacity, but only size bytes are copied.
Bool
DynBuf_Copy(const DynBuf *source, DynBuf *destination)
{
   destination->data = NULL;
   destination->size = source->size;
   destination->allocated = source->allocated;
   if (source->allocated == 0) {
      return TRUE;
   }
   destination->data = static_cast<char *>(malloc(source->allocated));
   if (destination->data == NULL) {
      DynBuf_Init(destination);
      return FALSE;
   }
   memcpy(destination->data, source->data, source->size);
   return TRUE;
}

namespace {

/* The growth rule; 0 when the next size would wrap. */
size_t
NextAllocation(size_t allocated, size_t minimum)
{
   size_t next;

   if (allocated == 0) {
      next = kFirstAllocation;
   } else if (allocated < kDoublingLimit) {
      next = allocated * 2;
   } else {
      next = allocated + kDoublingLimit;
      if (next < allocated) {
         return 0;
      }
   }
   // A large request overrides the rule: from 0 allocated, a minimum of 300 gives 300, and then a
   // minimum of 301 gives 600.
   return next > minimum ? next : minimum;
}

[[noreturn]] void
EnlargeFailed(const char *file, unsigned line)
{
   Panic("Unrecoverable memory allocation failure at %s:%u\n", file, line);
}

} // namespace

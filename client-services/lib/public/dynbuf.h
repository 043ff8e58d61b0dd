/*
 * DynBuf: a growable byte buffer, used to assemble converted text, escaped
 * strings, paths and file contents. The record is the caller's; its data
 * belongs to the DynBuf until detached.
 *
 *    DynBuf b;
 *    DynBuf_Init(&b);
 *    DynBuf_SafeAppend(&b, "abc", 3, __FILE__, __LINE__);
 *    char *text = DynBuf_DetachString(&b);   // caller frees
 *
 * Growth: 128 bytes first, then doubling below 256 KiB, then 256 KiB steps
 * (never less than asked). Enlarging operations return FALSE and leave the
 * buffer as it was when the size would wrap or memory runs out; the Safe
 * forms end the process instead. No locking.
 */
#pragma once

#include <cstddef>

#include "lib/public/csTypes.h"

struct DynBuf {
   char *data;       // NULL when empty
   size_t size;      // bytes in use
   size_t allocated; // bytes allocated; size <= allocated while the data is owned
};

void DynBuf_Init(DynBuf *b);

/* Caller memory of capacity bytes becomes the storage (size 0). */
void DynBuf_Attach(DynBuf *b, size_t capacity, void *memory);

/* The string becomes the data, not copied; NULL gives an empty buffer. */
void DynBuf_AttachString(DynBuf *b, char *string);

/* Frees the data and empties the buffer. */
void DynBuf_Destroy(DynBuf *b);

/* Frees the old data and adopts data with size = allocated = length. */
void DynBuf_SetData(DynBuf *b, size_t length, void *data);

/*
 * Hands the data to the caller (who frees it); data becomes NULL and
 * allocated 0, the size is left, so re-initialise before reuse.
 */
void *DynBuf_Detach(DynBuf *b);

/* Appends a zero byte (growing when full; failure is fatal) and detaches the string. */
char *DynBuf_DetachString(DynBuf *b);

/* Grows by the growth rule to at least minimum bytes. */
Bool DynBuf_Enlarge(DynBuf *b, size_t minimum);
void DynBuf_SafeEnlarge(DynBuf *b, size_t minimum, const char *file, unsigned line);

/* Inserts length bytes at offset (at most the size), moving the tail up. */
Bool DynBuf_Insert(DynBuf *b, size_t offset, const void *data, size_t length);
void DynBuf_SafeInsert(DynBuf *b, size_t offset, const void *data, size_t length, const char *file,
                       unsigned line);

Bool DynBuf_Append(DynBuf *b, const void *data, size_t length);
void DynBuf_SafeAppend(DynBuf *b, const void *data, size_t length, const char *file, unsigned line);

/* Reallocates to exactly the size; FALSE when that fails for a non-zero size. */
Bool DynBuf_Trim(DynBuf *b);

/* destination gets a new allocation of source's allocated size holding its used bytes. */
Bool DynBuf_Copy(const DynBuf *source, DynBuf *destination);

inline char *
DynBuf_Get(const DynBuf *b)
{
   return b->data;
}
inline size_t
DynBuf_GetSize(const DynBuf *b)
{
   return b->size;
}

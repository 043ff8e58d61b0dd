/*
 * Vectored file I/O. A vector of many small elements costs one system call
 * per batch of 1024 elements and still copies little; gathering them into
 * one buffer first makes it one call. Buffers of uncached handles must be
 * page-aligned, and are kept in a small pool rather than made per call;
 * idle ones go back to the system after a second.
 */
#include "lib/public/fileVector.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "lib/public/config.h"
#include "lib/public/hostinfo.h"
#include "lib/public/hostinfoSystem.h"
#include "lib/public/iovector.h"
#include "lib/public/log.h"
#include "lib/public/userlock.h"
#include "lib/public/util.h"

#define VERIFY_SOURCE_FILE "lib/file/fileIOPosix"
#include "lib/public/csVerify.h"

namespace {

// Linux refuses readv and writev with more than 1024 elements, so longer vectors go out in
// batches.
constexpr int kMaxElementsPerCall = 1024;
// Each pool buffer has this full size, 1 MiB, whatever was asked for, so any free one fits any
// accepted request; with 30 of them the pool holds at most 30 MiB.
constexpr size_t kPoolBufferSize = 0x100000;
constexpr int kPoolBuffers = 30;
constexpr uint64_t kIdleNs = 1000000000ULL;
constexpr size_t kTotalLimit = 0x80000000ULL;
constexpr MX_Rank kPoolLockRank = 0xFF000000;

struct Options {
   Bool enable;
   Bool aligned;
   int32_t count;
   int32_t size;
   int32_t aioThreads;
};

Options gOptions;
std::once_flag gOptionsOnce;
// Stored after the options are filled in, so FileIOKernelVersionOk, which does not run the
// initialisation itself, can tell whether gOptions may be read.
std::atomic<bool> gOptionsLoaded{false};
// NULL before the options are loaded and again after FileIOAligned_PoolExit; both mean that the
// pool is off.
std::atomic<MXUserExclLock *> gPoolLock{nullptr};
std::atomic<bool> gLoggedNoLock{false};
std::atomic<bool> gLoggedShortWrite{false};

/* Under the pool lock: the first `busy` entries are handed out, the rest free. */
struct Pool {
   // busy <= allocated <= kPoolBuffers holds between calls. The free entries run from the latest
   // released, at index busy, to the longest idle at the end, which is why trimming starts from
   // the end.
   void *buffers[kPoolBuffers];
   uint64_t releasedNs[kPoolBuffers];
   int allocated;
   int busy;
};
Pool gPool;

// Runs its body once per process. The lock is therefore not made again after
// FileIOAligned_PoolExit, and aligned buffers then come from valloc.
void
FileIOPosixOptionsInit(void)
{
   std::call_once(gOptionsOnce, [] {
      gOptions.enable = Config_GetBool(TRUE, "filePosix.coalesce.enable");
      gOptions.aligned = Config_GetBool(FALSE, "filePosix.coalesce.aligned");
      gOptions.count = Config_GetLong(5, "filePosix.coalesce.count");
      gOptions.size = Config_GetLong(16384, "filePosix.coalesce.size");
      gOptions.aioThreads = Config_GetLong(0, "aiomgr.numThreads");
      MXUser_CreateSingletonExclLock(&gPoolLock, "alignedPoolLock", kPoolLockRank);
      gOptionsLoaded.store(true);
   });
}

MXUserExclLock *
PoolLock(const char *tag)
{
   MXUserExclLock *lock = gPoolLock.load();

   if (lock == NULL && !gLoggedNoLock.exchange(true)) {
      Log("%s called without FileIOAligned_Pool lock\n", tag);
   }
   return lock;
}

/* A bounce buffer for the whole vector, or NULL when this call is not coalesced. */
void *
FileIOCoalesce(const struct iovec *vector, int count, size_t total, bool copyIn, bool positioned,
               uint32_t flags, bool *aligned)
{
   void *buffer;

   if (count <= 1) {
      return NULL;
   }
   // A positioned vector is gathered regardless of the options. Otherwise, with the defaults, 8
   // elements totalling 65536 bytes average 8192 and are gathered, while 8 totalling 131072
   // average 16384 and are not, nor are 5 of any size.
   if (!positioned && (!gOptions.enable || count <= gOptions.count ||
                       total / (size_t)count >= (size_t)gOptions.size)) {
      return NULL;
   }
   *aligned = (flags & FileIOFlagUncachedAligned) != 0 || gOptions.aligned;
   if (!*aligned) {
      // At least one byte is requested, since a NULL result would be read as "not coalesced".
      buffer = Util_SafeMalloc(total == 0 ? 1 : total);
   } else {
      buffer = FileIOAligned_PoolMalloc(total);
      // The pool gives nothing for more than 1 MiB, when all 30 buffers are out, or when it has no
      // lock; valloc then supplies a page-aligned buffer outside the pool.
      if (buffer == NULL) {
         buffer = valloc(total == 0 ? 1 : total);
         if (buffer == NULL) {
            Fatal_Verify("lib/public/memaligned", 248);
         }
      }
   }
   if (copyIn) {
      IOVector_CopyToBuffer(vector, count, buffer, total);
   }
   return buffer;
}

void
FileIODecoalesce(void *buffer, struct iovec *vector, int count, size_t done, bool copyOut,
                 bool aligned)
{
   // Only the done bytes are handed on for scattering, so a short read does not pass off the
   // unfilled rest of the buffer as data.
   if (copyOut) {
      IOVector_CopyFromBuffer(buffer, done, vector, count);
   }
   // FileIOAligned_PoolFree returns FALSE for a buffer it did not hand out; that one came from
   // valloc, so free takes it back. Plain buffers skip the pool search.
   if (!aligned || !FileIOAligned_PoolFree(buffer)) {
      free(buffer);
   }
}

/* readv or writev over the elements until total bytes moved. */
FileIOStatus
FileIOVectorLoop(int fd, struct iovec *vector, int count, size_t total, size_t *done, bool read)
{
   FileIOStatus status = FileIOStatus::Success;
   size_t moved = 0;
   int index = 0;

   while (moved < total) {
      // Reached when total exceeds the sum of the elements: the caller's numbers disagree, which
      // is reported as Generic instead of end of file.
      if (index >= count) {
         status = FileIOStatus::Generic;
         break;
      }
      int batch = std::min(count - index, kMaxElementsPerCall);
      ssize_t result = read ? readv(fd, vector + index, batch) : writev(fd, vector + index, batch);

      if (result < 0) {
         if (errno == EINTR) {
            continue;
         }
         status = FileIOErrnoToStatus(errno);
         break;
      }
      if (result == 0) {
         status = read ? FileIOStatus::Eof : FileIOStatus::NoSpc;
         break;
      }
      moved += (size_t)result;
      /* Past the elements moved whole; one moved in part ends the call. */
      size_t left = (size_t)result;
      // With elements of 100, 200 and 300 bytes, a result of 300 passes two and the next call
      // starts at the third. A result of 250 passes one and leaves 150, so the call stops inside
      // the second. Empty elements are passed too, as 0 >= 0.
      while (index < count && left >= vector[index].iov_len) {
         left -= vector[index].iov_len;
         index++;
      }
      if (left > 0) {
         status = read ? FileIOStatus::Eof : FileIOStatus::NoSpc;
         break;
      }
   }
   *done = moved;
   return status;
}

/* pread or pwrite of each element whole, the offset advancing. */
FileIOStatus
FileIOPositionedLoop(int fd, const struct iovec *vector, int count, uint64_t offset, size_t *done,
                     bool read)
{
   size_t moved = 0;

   for (int i = 0; i < count; i++) {
      char *base = (char *)vector[i].iov_base;
      size_t length = vector[i].iov_len;
      size_t at = 0;

      // Unlike the vector loop, a short transfer is carried on within the element. From offset
      // 4096, elements of 512 and 1024 bytes go to 4096 and 4608, since moved counts across
      // elements.
      while (at < length) {
         ssize_t result = read ? pread(fd, base + at, length - at, (off_t)(offset + moved))
                               : pwrite(fd, base + at, length - at, (off_t)(offset + moved));

         if (result < 0) {
            if (errno == EINTR) {
               continue;
            }
            *done = moved;
            return FileIOErrnoToStatus(errno);
         }
         if (result == 0) {
            *done = moved;
            return read ? FileIOStatus::Eof : FileIOStatus::NoSpc;
         }
         if (!read && (size_t)result < length - at && !gLoggedShortWrite.exchange(true)) {
            Log("FILE: %s wrote %zu out of %zu bytes.\n", "FileIOPwritevCoalesced", (size_t)result,
                length - at);
         }
         at += (size_t)result;
         moved += (size_t)result;
      }
   }
   *done = moved;
   return FileIOStatus::Success;
}

FileIOStatus
FileIOVectored(FileIOHandle *handle, const struct iovec *vector, int count, bool positioned,
               uint64_t offset, size_t total, size_t *doneOut, bool read)
{
   bool aligned = false;
   size_t done = 0;
   FileIOStatus status;
   void *bounce;

   // Has to come first: FileIOCoalesce reads gOptions, and the pool has no lock until this has
   // run.
   FileIOPosixOptionsInit();
   bounce = FileIOCoalesce(vector, count, total, !read, positioned, handle->flags, &aligned);
   if (bounce != NULL) {
      struct iovec one = {bounce, total};

      status = positioned ? FileIOPositionedLoop(handle->posix, &one, 1, offset, &done, read)
                          : FileIOVectorLoop(handle->posix, &one, 1, total, &done, read);
      // Runs on failure too, so bytes read before an error reach the caller and the bounce buffer
      // is released.
      FileIODecoalesce(bounce, (struct iovec *)vector, count, done, read, aligned);
   } else if (positioned) {
      status = FileIOPositionedLoop(handle->posix, vector, count, offset, &done, read);
   } else {
      /* readv and writev move the elements' bases as they go: a copy of the array keeps the
       * caller's. */
      struct iovec *copy =
         (struct iovec *)Util_SafeMalloc(sizeof *copy * (size_t)(count > 0 ? count : 1));

      memcpy(copy, vector, sizeof *copy * (size_t)count);
      status = FileIOVectorLoop(handle->posix, copy, count, total, &done, read);
      free(copy);
   }
   if (doneOut != NULL) {
      *doneOut = done;
   }
   return status;
}

} // namespace

FileIOStatus
FileIO_ReadVector(FileIOHandle *handle, struct iovec *vector, int count, size_t total, size_t *done)
{
   VERIFY(total < kTotalLimit);
   return FileIOVectored(handle, vector, count, false, 0, total, done, true);
}

FileIOStatus
FileIO_WriteVector(FileIOHandle *handle, const struct iovec *vector, int count, size_t total,
                   size_t *done)
{
   VERIFY(total < kTotalLimit);
   return FileIOVectored(handle, vector, count, false, 0, total, done, false);
}

FileIOStatus
FileIO_ReadVectorAt(FileIOHandle *handle, struct iovec *vector, int count, uint64_t offset,
                    size_t total, size_t *done)
{
   VERIFY(total < kTotalLimit);
   return FileIOVectored(handle, vector, count, true, offset, total, done, true);
}

FileIOStatus
FileIO_WriteVectorAt(FileIOHandle *handle, const struct iovec *vector, int count, uint64_t offset,
                     size_t total, size_t *done)
{
   VERIFY(total < kTotalLimit);
   return FileIOVectored(handle, vector, count, true, offset, total, done, false);
}

// One element is not gathered, so the transfer uses the caller's buffer directly and any alignment
// the handle needs is up to the caller. The status is the sole report: the byte count is dropped.
FileIOStatus
FileIO_ReadAt(FileIOHandle *handle, void *buffer, size_t size, uint64_t offset)
{
   struct iovec one = {buffer, size};

   return FileIO_ReadVectorAt(handle, &one, 1, offset, size, NULL);
}

FileIOStatus
FileIO_WriteAt(FileIOHandle *handle, const void *buffer, size_t size, uint64_t offset)
{
   struct iovec one = {(void *)buffer, size};

   return FileIO_WriteVectorAt(handle, &one, 1, offset, size, NULL);
}

void *
FileIOAligned_PoolMalloc(size_t size)
{
   MXUserExclLock *lock = PoolLock(__FUNCTION__);
   void *buffer = NULL;

   if (lock == NULL || size > kPoolBufferSize) {
      return NULL;
   }
   MXUser_AcquireExclLock(lock);
   if (gPool.busy < kPoolBuffers) {
      if (gPool.busy < gPool.allocated) {
         buffer = gPool.buffers[gPool.busy++];
      } else {
         // Reached when busy equals allocated, so the new buffer lands at the end and is counted
         // busy at once.
         buffer = valloc(kPoolBufferSize);
         if (buffer != NULL) {
            gPool.buffers[gPool.allocated++] = buffer;
            gPool.busy++;
         }
      }
   }
   MXUser_ReleaseExclLock(lock);
   return buffer;
}

Bool
FileIOAligned_PoolFree(void *buffer)
{
   MXUserExclLock *lock = PoolLock(__FUNCTION__);
   int found = -1;

   if (lock == NULL) {
      return FALSE;
   }
   MXUser_AcquireExclLock(lock);
   for (int i = 0; i < gPool.busy; i++) {
      if (gPool.buffers[i] == buffer) {
         found = i;
         break;
      }
   }
   if (found < 0) {
      MXUser_ReleaseExclLock(lock);
      return FALSE;
   }
   uint64_t now = Hostinfo_SystemTimerNS();
   /* The released buffer takes the first free place; the last busy one takes its place. */
   gPool.busy--;
   // With A, B and C busy, releasing A gives C, B, A with busy at 2, so the busy entries stay
   // together at the front.
   gPool.buffers[found] = gPool.buffers[gPool.busy];
   gPool.releasedNs[found] = gPool.releasedNs[gPool.busy];
   gPool.buffers[gPool.busy] = buffer;
   gPool.releasedNs[gPool.busy] = now;
   // Idle time is looked at only here, so buffers age out on a later release, not by a timer. The
   // one just released has waited 0 ns and stays, which also ends the loop.
   while (gPool.allocated > gPool.busy && now - gPool.releasedNs[gPool.allocated - 1] > kIdleNs) {
      gPool.allocated--;
      free(gPool.buffers[gPool.allocated]);
      gPool.buffers[gPool.allocated] = NULL;
   }
   MXUser_ReleaseExclLock(lock);
   return TRUE;
}

void
FileIOAligned_PoolExit(void)
{
   MXUserExclLock *lock = PoolLock(__FUNCTION__);

   if (lock == NULL) {
      return;
   }
   MXUser_AcquireExclLock(lock);
   if (gPool.busy > 0) {
      Log("%s: %d busy buffers!  Proceeding with trepidation.\n", __FUNCTION__, gPool.busy);
   }
   for (int i = 0; i < gPool.allocated; i++) {
      free(gPool.buffers[i]);
   }
   memset(&gPool, 0, sizeof gPool);
   // Cleared before the lock is destroyed, so calls that start later find NULL and treat the pool
   // as off.
   gPoolLock.store(nullptr);
   MXUser_ReleaseExclLock(lock);
   MXUser_DestroyExclLock(lock);
}

// Needs three numeric parts and a major of 10 or more, so 9.8.0 and a NULL release fail. For
// 10.0.0 itself a d build must be 6 or later: 10.0.0d6 passes, while 10.0.0d5 and 10.0.0d without
// a build number do not.
Bool
FileIOKernelReleaseOk(const char *release)
{
   unsigned major = 0, minor = 0, patch = 0, build = 0;
   char letter = 0;
   int fields = release == NULL
                   ? 0
                   : sscanf(release, "%u.%u.%u%c%u", &major, &minor, &patch, &letter, &build);
   Bool ok = fields >= 3 && major >= 10;

   if (ok && major == 10 && minor == 0 && patch == 0) {
      if (fields == 5 && letter == 'd') {
         ok = build >= 6;
      } else if (fields == 4) {
         ok = FALSE;
      }
   }
   return ok;
}

Bool
FileIOKernelVersionOk(void)
{
   static std::once_flag once;
   static Bool ok = FALSE;

   std::call_once(once, [] {
      const char *release = Hostinfo_GetOSReleaseText();

      Log("Current OS Release is %s\n", release == NULL ? "" : release);
      ok = FileIOKernelReleaseOk(release);
   });
   // The release is judged once, but after a refusal the thread setting is looked at on each call,
   // so the answer turns to TRUE once options with aiomgr.numThreads of 1 are loaded.
   return ok || (gOptionsLoaded.load() && gOptions.aioThreads == 1);
}

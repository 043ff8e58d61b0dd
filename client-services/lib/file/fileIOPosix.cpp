/*
 * The system-call half of the file I/O handles: opening with the handle's
 * flags (privileged opens through the super-user switch or a hook), reads
 * and writes that move every byte or say why not, sizes, preallocation and
 * the file-system checks. Opens take UTF-8 names through the POSIX wrappers.
 */
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/public/csVerify.h"
#include "lib/public/err.h"
#include "lib/public/fileIO.h"
#include "lib/public/id.h"
#include "lib/public/log.h"
#include "lib/public/posix.h"
#include "lib/public/util.h"
#include "platform/fileio/FileControls.h"

// The largest count one read or write call of this layer accepts, 2 GiB less one byte; more is a
// fatal error.
#define FILEIO_MAX_TRANSFER 0x7FFFFFFFu

// Atomic, so the hook can be set while other threads are opening files.
static std::atomic<FileIOPrivilegedOpener> fileIOPrivilegedOpener{NULL};

// Passing NULL brings back the built-in way of opening.
void
FileIO_SetPrivilegedOpenHook(FileIOPrivilegedOpener opener)
{
   fileIOPrivilegedOpener.store(opener);
}

/* The older lock bits in their current places. */
static uint32_t
FileIONormalizeLockFlags(uint32_t access)
{
   // Each old bit is cleared as its current one is set, so later code has to test only the current
   // bits.
   if (access & FileIOFlagMandatoryLegacy) {
      access = (access & ~FileIOFlagMandatoryLegacy) | FileIOFlagLockMandatory;
   }
   if (access & FileIOFlagLockLegacy) {
      access = (access & ~FileIOFlagLockLegacy) | FileIOFlagLockAdvisory;
   }
   return access;
}

// Tries the hook first, then a plain open if the process already runs as root, and otherwise takes
// super-user rights for just this one open.
static int
FileIOPrivilegedOpen(const char *path, int flags)
{
   FileIOPrivilegedOpener opener = fileIOPrivilegedOpener.load();
   uid_t uid;
   int fd;
   int error;

   if (path == NULL) {
      errno = EFAULT;
      return -1;
   }
   if (opener != NULL) {
      return opener(path, flags);
   }
   if (geteuid() == 0) {
      return Posix_Open(path, flags);
   }
   uid = Id_AcquireSuperUser();
   fd = Posix_Open(path, flags);
   // Giving the rights back may change errno, and the caller needs the value from the open.
   error = errno;
   Id_ReleaseSuperUser(uid);
   errno = error;
   return fd;
}

// Translates handle flags and the open action to open(2) flags. Asking for neither read nor write
// gives a read-only open.
static int
FileIOOpenFlags(uint32_t access, FileIOOpenAction action)
{
   // Indexed by the action: open as is, empty, create if missing, create only if new, create or
   // empty. The order has to match the action enumeration.
   static const int actionFlags[] = {0, O_TRUNC, O_CREAT, O_CREAT | O_EXCL, O_CREAT | O_TRUNC};
   int flags;

   if ((access & (FileIOFlagRead | FileIOFlagWrite)) == (FileIOFlagRead | FileIOFlagWrite)) {
      flags = O_RDWR;
   } else if (access & FileIOFlagWrite) {
      flags = O_WRONLY;
   } else {
      flags = O_RDONLY;
   }
   // Compared with the whole constant, so every bit in it must be set, not just one.
   if ((access & FileIOFlagExclusive) == FileIOFlagExclusive) {
      flags |= O_EXCL;
   }
   if (access & FileIOFlagNonBlocking) {
      flags |= O_NONBLOCK;
   }
   if (access & FileIOFlagAppend) {
      flags |= O_APPEND;
   }
   if (access & FileIOFlagNoFollow) {
      flags |= O_NOFOLLOW;
   }
   // The unsigned cast makes a negative action fail the check too.
   VERIFY((unsigned)action < CS_ARRAYSIZE(actionFlags));
   // Close-on-exec keeps the descriptor from leaking into programs the process starts.
   return flags | actionFlags[action] | O_CLOEXEC;
}

/* Empties the handle after a failed open; errno stays the failing call's. */
static FileIOStatus
FileIOCreateFailed(FileIOHandle *handle, FileIOStatus status, int error)
{
   // The lock goes first because a failed unlock still logs the file name, which is freed next.
   FileIO_Unlock(handle);
   free(handle->fileName);
   FileIO_Invalidate(handle);
   errno = error;
   return status;
}

/* The status of a failed step, logging only the unclassified failures. */
static FileIOStatus
FileIOStepFailed(const char *what, const char *path, int error)
{
   FileIOStatus status = FileIOErrnoToStatus(error);

   if (status == FileIOStatus::Generic) {
      Log("FILE:%s error on %s: %s\n", what, path, Err_ErrnoToString(error));
   }
   return status;
}

// Takes the lock, opens, applies the options and unlinks last. The descriptor is stored in the
// handle only when every step has succeeded, so each failure after the open must close it here
// before calling FileIOCreateFailed. A NULL path returns before the handle is touched; other
// failures leave the handle empty.
FileIOStatus
FileIO_Create(FileIOHandle *handle, const char *path, uint32_t access, FileIOOpenAction action,
              mode_t mode)
{
   FileIOStatus status;
   int flags;
   int fd;
   int error;

   if (path == NULL) {
      errno = EFAULT;
      return FileIOStatus::Generic;
   }
   access = FileIONormalizeLockFlags(access);
   FileIO_Invalidate(handle);
   handle->fileName = Util_SafeStrdup(path);

   // The lock comes before the open because opening may already empty the file, which must not
   // happen while someone else holds it.
   if (access & FileIOFlagLockAdvisory) {
      status = FileIO_Lock(handle, access);
      if (status != FileIOStatus::Success) {
         return FileIOCreateFailed(handle, status, errno);
      }
   }
   flags = FileIOOpenFlags(access, action);
   handle->flags = access;

   if (access & FileIOFlagPrivileged) {
      // The refusal takes the ordinary failure path below, where EACCES becomes the NoPerm status.
      if (flags & (O_CREAT | O_TRUNC)) {
         /* A privileged open may read what is there, never make or empty a file. */
         errno = EACCES;
         fd = -1;
      } else {
         fd = FileIOPrivilegedOpen(path, flags);
      }
   } else {
      fd = Posix_Open(path, flags, mode);
   }
   if (fd < 0) {
      error = errno;
      return FileIOCreateFailed(handle, FileIOStepFailed("open", path, error), error);
   }

   if (access & FileIOFlagExLock) {
      // With the non-blocking flag the wait argument is false, so a file locked elsewhere makes
      // the open fail instead of hanging.
      if (platform::fileio::lockExclusive(fd, !(access & FileIOFlagNonBlocking)) != 0) {
         error = errno;
         close(fd);
         return FileIOCreateFailed(handle, FileIOStepFailed("open", path, error), error);
      }
   }
   if (access & (FileIOFlagNoCache | FileIOFlagUncachedAligned)) {
      /* Not keeping the data cached is all there is to ask here: there is no direct-I/O
       * switch to leave off. */
      if (platform::fileio::setNoCache(fd, true) != 0) {
         error = errno;
         close(fd);
         return FileIOCreateFailed(handle, FileIOStepFailed("fcntl", path, error), error);
      }
   }
   // Once unlinked, the file lives on only through the descriptor and vanishes when that is
   // closed. Doing this last keeps the name in place if an earlier step fails.
   if (access & FileIOFlagUnlinkAfterOpen) {
      if (Posix_Unlink(path) != 0) {
         error = errno;
         close(fd);
         return FileIOCreateFailed(handle, FileIOStepFailed("unlink", path, error), error);
      }
   }
   handle->posix = fd;
   return FileIOStatus::Success;
}

// Works on an empty handle too. The handle is emptied even when close fails, so the call must not
// be repeated; errno then holds the close error, not one from the cleanup.
FileIOStatus
FileIO_Close(FileIOHandle *handle)
{
   FileIOStatus status = FileIOStatus::Success;
   int error = 0;

   if (handle->posix != -1 && close(handle->posix) != 0) {
      error = errno;
      status = FileIOStatus::Generic;
   }
   FileIO_Unlock(handle);
   free(handle->fileName);
   FileIO_Invalidate(handle);
   if (status != FileIOStatus::Success) {
      errno = error;
   }
   return status;
}

// Reads until count bytes have arrived, the file ends or an error occurs. Eof can come with data:
// asking for 8192 with 5000 left gives Eof and 5000 in done. If exactly 8192 are left, the call
// succeeds and the next one gives Eof with 0. Callers must therefore use the data before acting on
// Eof, as File_CopyFromFdToFd does.
FileIOStatus
FileIO_Read(FileIOHandle *handle, void *buffer, size_t count, size_t *done)
{
   size_t moved = 0;
   FileIOStatus status = FileIOStatus::Success;

   if (count > FILEIO_MAX_TRANSFER) {
      Fatal_Verify("lib/file/fileIOPosix", 956);
   }
   while (moved < count) {
      ssize_t n = read(handle->posix, (char *)buffer + moved, count - moved);

      if (n < 0) {
         // A signal arrived before any byte was moved, so the same read is simply tried again.
         if (errno == EINTR) {
            continue;
         }
         status = FileIOErrnoToStatus(errno);
         break;
      }
      if (n == 0) {
         status = FileIOStatus::Eof;
         break;
      }
      moved += (size_t)n;
   }
   // Set on failure as well, so the caller knows how much of the buffer is filled.
   if (done != NULL) {
      *done = moved;
   }
   return status;
}

// Continues after short writes from the first unwritten byte. After an error, done tells how many
// bytes did reach the file, so a failed write may have changed part of it.
FileIOStatus
FileIO_Write(FileIOHandle *handle, const void *buffer, size_t count, size_t *done)
{
   size_t moved = 0;
   FileIOStatus status = FileIOStatus::Success;

   if (count > FILEIO_MAX_TRANSFER) {
      Fatal_Verify("lib/file/fileIOPosix", 894);
   }
   while (moved < count) {
      ssize_t n = write(handle->posix, (const char *)buffer + moved, count - moved);

      if (n < 0) {
         if (errno == EINTR) {
            continue;
         }
         status = FileIOErrnoToStatus(errno);
         break;
      }
      moved += (size_t)n;
   }
   if (done != NULL) {
      *done = moved;
   }
   return status;
}

// Returns the new position from the start of the file, or -1 with errno set. An offset of 0 from
// the current position just asks where the handle stands.
int64_t
FileIO_Seek(const FileIOHandle *handle, int64_t offset, FileIOSeekOrigin origin)
{
   static const int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};

   VERIFY((unsigned)origin < CS_ARRAYSIZE(whence));
   return (int64_t)lseek(handle->posix, (off_t)offset, whence[origin]);
}

// Can also lengthen a file, with the added part reading as zeros. The current position does not
// move.
Bool
FileIO_SetLength(FileIOHandle *handle, uint64_t length)
{
   return ftruncate(handle->posix, (off_t)length) == 0;
}

FileIOStatus
FileIO_SyncToDisk(FileIOHandle *handle)
{
   return fsync(handle->posix) == 0 ? FileIOStatus::Success : FileIOStatus::Generic;
}

// st_blocks counts units of 512 bytes whatever the file system's block size is, so a 100-byte file
// with 8 blocks has 4096 allocated. Either output may be NULL.
static void
FileIOStoreSizes(const struct stat *info, uint64_t *size, uint64_t *allocated)
{
   if (size != NULL) {
      *size = (uint64_t)info->st_size;
   }
   if (allocated != NULL) {
      *allocated = (uint64_t)info->st_blocks * 512;
   }
}

FileIOStatus
FileIOGetSizes(const FileIOHandle *handle, uint64_t *size, uint64_t *allocated)
{
   struct stat info;

   if (fstat(handle->posix, &info) != 0) {
      return FileIOErrnoToStatus(errno);
   }
   FileIOStoreSizes(&info, size, allocated);
   return FileIOStatus::Success;
}

FileIOStatus
FileIOGetSizesByPath(const char *path, uint64_t *size, uint64_t *allocated)
{
   struct stat info;

   if (Posix_Stat(path, &info) != 0) {
      return FileIOErrnoToStatus(errno);
   }
   FileIOStoreSizes(&info, size, allocated);
   return FileIOStatus::Success;
}

// Returns -1 on failure; size is read only after it has been filled in.
int64_t
FileIO_GetSize(const FileIOHandle *handle)
{
   uint64_t size;

   return FileIOGetSizes(handle, &size, NULL) == FileIOStatus::Success ? (int64_t)size : -1;
}

int64_t
FileIO_GetSizeByPath(const char *path)
{
   uint64_t size;

   return FileIOGetSizesByPath(path, &size, NULL) == FileIOStatus::Success ? (int64_t)size : -1;
}

// Takes the total size wanted and requests just the part not yet allocated: for 10000 with 8
// blocks (4096 bytes) in use, 5904 more. A total below what is allocated fails with EINVAL, and an
// equal one requests 0 bytes.
Bool
FileIO_Preallocate(FileIOHandle *handle, uint64_t size)
{
   struct stat info;
   uint64_t allocated;

   if (fstat(handle->posix, &info) != 0) {
      return FALSE;
   }
   allocated = (uint64_t)info.st_blocks * 512;
   if (size < allocated) {
      errno = EINVAL;
      return FALSE;
   }
   return platform::fileio::preallocateAtEnd(handle->posix, (off_t)(size - allocated)) == 0;
}

// Whole seconds since the epoch, or -1 if the file cannot be examined.
int64_t
FileIO_ModTimeSeconds(const FileIOHandle *handle)
{
   struct stat info;

   return fstat(handle->posix, &info) == 0 ? (int64_t)info.st_mtime : -1;
}

// Every refusal is reported as Generic, so the reason has to be read from errno.
FileIOStatus
FileIO_Access(const char *path, int mode)
{
   int bits = 0;

   if (path == NULL) {
      errno = EFAULT;
      return FileIOStatus::Generic;
   }
   if (mode & FileIOAccessRead) {
      bits |= R_OK;
   }
   if (mode & FileIOAccessWrite) {
      bits |= W_OK;
   }
   if (mode & FileIOAccessExecute) {
      bits |= X_OK;
   }
   // F_OK is 0 and adds no bit; existence is what gets checked when no other bit is set.
   if (mode & FileIOAccessExists) {
      bits |= F_OK;
   }
   return Posix_Access(path, bits) == 0 ? FileIOStatus::Success : FileIOStatus::Generic;
}

Bool
FileIO_SupportsFileSize(const FileIOHandle *handle, uint64_t size)
{
   std::string kind = platform::fileio::fileSystemTypeName(handle->posix);

   // If the type cannot be found out, the answer is yes, leaving a real limit to show up when
   // writing.
   if (kind.empty()) {
      Log("FILE: %s fstatfs failure: %s\n", __FUNCTION__, Err_ErrnoToString(errno));
      return TRUE;
   }
   // On these two types the largest accepted size is 4 GiB less one byte: 0xFFFFFFFF passes and
   // 0x100000000 does not.
   if (strcasecmp(kind.c_str(), "msdos") == 0 || strcasecmp(kind.c_str(), "ufs") == 0) {
      return size <= 0xFFFFFFFFull;
   }
   return TRUE;
}

// The stream gets a duplicate descriptor, so it and the handle are closed separately. Both share
// one file position, so reading or writing through one moves the other.
FILE *
FileIO_DescriptorToStream(FileIOHandle *handle)
{
   uint32_t access = handle->flags & (FileIOFlagRead | FileIOFlagWrite);
   // With fdopen, "w" does not empty the file as it would with fopen.
   const char *mode = access == FileIOFlagWrite                      ? "w"
                      : access == (FileIOFlagRead | FileIOFlagWrite) ? "r+"
                                                                     : "r";
   int copy = dup(handle->posix);
   FILE *stream;

   if (copy < 0) {
      return NULL;
   }
   stream = fdopen(copy, mode);
   // A failed fdopen does not take over the descriptor, so the duplicate must be closed here.
   if (stream == NULL) {
      close(copy);
   }
   return stream;
}

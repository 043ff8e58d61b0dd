/*
 * The platform-independent half of the file I/O handles: status codes and
 * their localizable texts, the handle record's accessors, the lock taken
 * before an open, and the atomic-replace pair (write a "~" sibling, rename
 * it over the file). The system calls are in fileIOPosix.cpp.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lib/public/csVerify.h"
#include "lib/public/err.h"
#include "lib/public/file.h"
#include "lib/public/fileIO.h"
#include "lib/public/fileLock.h"
#include "lib/public/log.h"
#include "lib/public/posix.h"
#include "lib/public/util.h"

// How long, in milliseconds, FileIO_Lock lets the lock layer wait for another holder before it
// gives up.
#define FILEIO_LOCK_WAIT_MS 3500
#define FILEIO_MSG_MARKER "@&!*@*@("

// Indexed by the numeric value of FileIOStatus, so the order must follow that enumeration. Each
// text starts with the marker and a message id closed by ")", which FileIO_ErrorText relies on.
static const char *const fileIOMessages[] = {
   FILEIO_MSG_MARKER "msg.fileio.success)Success",
   FILEIO_MSG_MARKER "msg.fileio.cancel)The operation was cancelled by the user",
   FILEIO_MSG_MARKER "msg.fileio.generic)Error",
   FILEIO_MSG_MARKER "msg.fileio.exists)The file already exists",
   FILEIO_MSG_MARKER "msg.fileio.lock)Failed to lock the file",
   FILEIO_MSG_MARKER "msg.fileio.eof)Tried to read beyond the end of the file",
   FILEIO_MSG_MARKER "msg.fileio.notfound)Could not find the file",
   FILEIO_MSG_MARKER "msg.fileio.noPerm)Insufficient permission to access the file",
   FILEIO_MSG_MARKER "msg.fileio.namelong)The file name is too long",
   FILEIO_MSG_MARKER "msg.fileio.fBig)The file is too large",
   FILEIO_MSG_MARKER "msg.fileio.noSpc)There is no space left on the device",
   FILEIO_MSG_MARKER "msg.fileio.dQuot)There is no space left on the device",
};

// Returns static text that still carries its marker and message id. ErrorLast is only a bound and
// ends in a fatal error, while other values outside the table are logged and get the "unknown"
// text.
const char *
FileIO_MsgError(FileIOStatus status)
{
   int value = (int)status;

   if (status == FileIOStatus::ErrorLast) {
      Fatal_NotImplemented("lib/file/fileIO", 148);
   }
   if (value < 0 || value >= (int)CS_ARRAYSIZE(fileIOMessages)) {
      Warning("%s: bad code %d\n", __FUNCTION__, value);
      return FILEIO_MSG_MARKER "msg.fileio.unknown)Unknown error";
   }
   return fileIOMessages[value];
}

// Gives the plain text for logs: "@&!*@*@(msg.fileio.generic)Error" becomes "Error". The result
// points into the static message, so it must not be freed.
const char *
FileIO_ErrorText(FileIOStatus status)
{
   const char *text = FileIO_MsgError(status);

   if (strncmp(text, FILEIO_MSG_MARKER, strlen(FILEIO_MSG_MARKER)) == 0) {
      const char *close = strchr(text, ')');

      if (close != NULL) {
         return close + 1;
      }
   }
   return text;
}

// Errors not listed here become Generic, so callers that need the exact cause must look at errno.
FileIOStatus
FileIOErrnoToStatus(int error)
{
   switch (error) {
      case ENOENT:
         return FileIOStatus::NotFound;
      case EACCES:
         return FileIOStatus::NoPerm;
      case EEXIST:
         return FileIOStatus::Exists;
      case EFBIG:
         return FileIOStatus::FBig;
      case ENOSPC:
         return FileIOStatus::NoSpc;
      case ENAMETOOLONG:
         return FileIOStatus::NameLong;
      case EDQUOT:
         return FileIOStatus::DQuot;
      default:
         return FileIOStatus::Generic;
   }
}

// Uses -1 for "no descriptor" because 0 is a valid one. Nothing is closed or freed, so whatever
// the handle owned must be released first.
void
FileIO_Invalidate(FileIOHandle *handle)
{
   memset(handle, 0, sizeof *handle);
   handle->posix = -1;
}

Bool
FileIO_IsValid(const FileIOHandle *handle)
{
   return handle->posix != -1;
}

// The string belongs to the handle and is gone after FileIO_Close. It is NULL for a handle made
// from a descriptor.
const char *
FileIO_Filename(const FileIOHandle *handle)
{
   return handle->fileName;
}

uint32_t
FileIO_AccessFlags(const FileIOHandle *handle)
{
   return handle->flags;
}

// Wraps a descriptor that is already open. The handle then owns it, so FileIO_Close closes it. No
// file name is recorded, which means the functions that work through the name cannot use such a
// handle.
void
FileIO_CreateFromDescriptor(FileIOHandle *handle, int descriptor, int openFlags)
{
   FileIO_Invalidate(handle);
   handle->posix = descriptor;
   // The access mode is a small number, not a set of bits: O_RDONLY is 0 and could not be found
   // with a bit test.
   switch (openFlags & O_ACCMODE) {
      case O_RDONLY:
         handle->flags |= FileIOFlagRead;
         break;
      case O_WRONLY:
         handle->flags |= FileIOFlagWrite;
         break;
      default:
         handle->flags |= FileIOFlagRead | FileIOFlagWrite;
         break;
   }
   if (openFlags & O_APPEND) {
      handle->flags |= FileIOFlagAppend;
   }
   if (openFlags & O_SYNC) {
      handle->flags |= FileIOFlagNoCache;
   }
}

// A file created this way is readable and writable by its owner only; use FileIO_Create to choose
// another mode.
FileIOStatus
FileIO_Open(FileIOHandle *handle, const char *path, uint32_t access, FileIOOpenAction action)
{
   return FileIO_Create(handle, path, access, action, 0600);
}

FileIOStatus
FileIO_OpenAlias(FileIOHandle *handle, const char *path, uint32_t access, FileIOOpenAction action)
{
   return FileIO_Create(handle, path, access, action, 0600);
}

FileIOStatus
FileIO_CreateAlias(FileIOHandle *handle, const char *path, uint32_t access, FileIOOpenAction action,
                   mode_t mode)
{
   return FileIO_Create(handle, path, access, action, mode);
}

FileIOStatus
FileIO_CreateAlias2(FileIOHandle *handle, const char *path, uint32_t access,
                    FileIOOpenAction action, mode_t mode)
{
   return FileIO_Create(handle, path, access, action, mode);
}

// When the first attempt reports that the file exists, up to three more attempts use the action
// that accepts an existing file. Reusing the handle is fine because a failed FileIO_Create leaves
// it empty.
FileIOStatus
FileIO_CreateOrReopen(FileIOHandle *handle, const char *path, uint32_t access,
                      FileIOOpenAction action, mode_t mode)
{
   FileIOStatus status = FileIO_Create(handle, path, access, action, mode);

   for (int tries = 0; status == FileIOStatus::Exists && tries < 3; tries++) {
      status = FileIO_Create(handle, path, access, FileIOActionCreateIfMissing, mode);
   }
   return status;
}

// Runs before the file is opened and works on its name, which must already be set. Without a lock
// flag it succeeds and takes nothing; a mandatory lock is always refused with the Lock status.
FileIOStatus
FileIO_Lock(FileIOHandle *handle, uint32_t access)
{
   int error = 0;
   FileLockHandle *lock;

   if (access & FileIOFlagLockMandatory) {
      return FileIOStatus::Lock;
   }
   if (!(access & FileIOFlagLockAdvisory)) {
      return FileIOStatus::Success;
   }
   // The second argument is true when write access was not asked for, so readers and writers
   // request different kinds of lock.
   lock = FileLock_Lock(handle->fileName, !(access & FileIOFlagWrite), FILEIO_LOCK_WAIT_MS, &error,
                        NULL);
   if (lock != NULL) {
      handle->lockToken = lock;
      return FileIOStatus::Success;
   }
   Warning("FILE: %s on '%s' failed: %s\n", __FUNCTION__, handle->fileName,
           error == EAGAIN ? "Lock timed out" : Err_ErrnoToString(error));
   // Unlike FileIOErrnoToStatus, this reports a timeout and a read-only file system as Lock.
   switch (error) {
      case EAGAIN:
      case EROFS:
         return FileIOStatus::Lock;
      case ENOENT:
         return FileIOStatus::NotFound;
      case EACCES:
         return FileIOStatus::NoPerm;
      case ENAMETOOLONG:
         return FileIOStatus::NameLong;
      default:
         return FileIOStatus::Generic;
   }
}

// Succeeds when no lock is held, so the close and failure paths can call it unconditionally.
FileIOStatus
FileIO_Unlock(FileIOHandle *handle)
{
   FileIOStatus status = FileIOStatus::Success;
   int error = 0;

   if (handle->lockToken == NULL) {
      return status;
   }
   if (!FileLock_Unlock(handle->lockToken, &error, NULL)) {
      Warning("FILE: %s on '%s' failed: %s\n", __FUNCTION__, handle->fileName,
              Err_ErrnoToString(error));
      status = FileIOStatus::Generic;
   }
   // The token is dropped even when unlocking failed, so that a later close does not use it a
   // second time.
   handle->lockToken = NULL;
   return status;
}

FileIOStatus
FileIO_CloseAndUnlink(FileIOHandle *handle)
{
   // Closing frees the handle's name, so a copy is needed for the unlink.
   char *path = Util_SafeStrdup(handle->fileName);
   FileIOStatus status = FileIO_Close(handle);

   // The unlink is tried even if closing failed, but the close status wins. A file that is already
   // gone counts as removed.
   if (path != NULL && File_UnlinkIfExists(path) != 0 && status == FileIOStatus::Success) {
      status = FileIOStatus::Generic;
   }
   free(path);
   return status;
}

/* The "~" sibling's path of name; NULL after logging when name has no full path. */
static char *
FileIO_AtomicTempPath(const char *name)
{
   char *full = File_FullPath(name);
   char *temp;

   if (full == NULL) {
      Log("%s: File_FullPath of '%s' failed.\n", __FUNCTION__, name);
      return NULL;
   }
   // Two extra bytes hold the "~" and the terminating NUL: "/a/b" has 4 characters and needs 6
   // bytes.
   temp = (char *)Util_SafeMalloc(strlen(full) + 2);
   strcpy(temp, full);
   strcat(temp, "~");
   free(full);
   return temp;
}

// Creates the sibling that FileIO_AtomicUpdate later renames over the file. It gets the mode,
// owner and group of the current file, so the replacement keeps them. On failure the sibling is
// closed and removed again.
FileIOStatus
FileIO_AtomicTempFile(FileIOHandle *current, FileIOHandle *temp)
{
   struct stat info;
   char *tempPath = FileIO_AtomicTempPath(current->fileName);
   FileIOStatus status;

   if (tempPath == NULL) {
      return FileIOStatus::Generic;
   }
   if (fstat(current->posix, &info) != 0) {
      Log("%s: Failed to fstat '%s', errno: %d.\n", __FUNCTION__, current->fileName, errno);
      free(tempPath);
      return FileIOStatus::Generic;
   }
   // A leftover sibling would make the CreateNew below fail. An unlink error is only logged, since
   // the creation then reports the problem.
   if (Posix_Unlink(tempPath) != 0 && errno != ENOENT) {
      Log("%s: Failed to unlink temporary file, errno: %d\n", __FUNCTION__, errno);
   }
   status = FileIO_CreateAlias(temp, tempPath, FileIOFlagRead | FileIOFlagWrite,
                               FileIOActionCreateNew, info.st_mode & 07777);
   if (status != FileIOStatus::Success) {
      Log("%s: Failed to create temporary file, %s (%d). errno: %d\n", __FUNCTION__,
          FileIO_ErrorText(status), (int)status, errno);
      free(tempPath);
      return status;
   }
   // The mode given at creation is cut by the umask, for example 0666 to 0644 under 022, so it is
   // set again explicitly.
   if (fchmod(temp->posix, info.st_mode & 07777) != 0) {
      Log("%s: Failed to chmod temporary file, errno: %d\n", __FUNCTION__, errno);
      status = FileIOStatus::Generic;
   } else if (fchown(temp->posix, info.st_uid, info.st_gid) != 0) {
      Log("%s: Failed to chown temporary file, errno: %d\n", __FUNCTION__, errno);
      status = FileIOStatus::Generic;
   }
   if (status != FileIOStatus::Success) {
      FileIO_Close(temp);
      if (Posix_Unlink(tempPath) != 0) {
         Log("%s: Failed to clean up temporary file, errno: %d\n", __FUNCTION__, errno);
      }
   }
   free(tempPath);
   return status;
}

// Replaces the file by name and moves the new descriptor into current, which keeps its own name,
// flags and lock. On success newHandle is closed and empty; if the rename fails, both handles stay
// as they were.
Bool
FileIO_AtomicUpdateEx(FileIOHandle *newHandle, FileIOHandle *current)
{
   int descriptor;

   if (Posix_Rename(newHandle->fileName, current->fileName) != 0) {
      int error = errno;

      Log("%s: rename of '%s' to '%s' failed %d.\n", __FUNCTION__, newHandle->fileName,
          current->fileName, error);
      errno = error;
      return FALSE;
   }
   // The descriptors are swapped so that closing newHandle closes the old file: with current on 5
   // and newHandle on 7, current ends up with 7 and 5 is closed.
   descriptor = current->posix;
   current->posix = newHandle->posix;
   newHandle->posix = descriptor;
   FileIO_Close(newHandle);
   errno = 0;
   return TRUE;
}

Bool
FileIO_AtomicUpdate(FileIOHandle *newHandle, FileIOHandle *current)
{
   return FileIO_AtomicUpdateEx(newHandle, current);
}

/*
 * File I/O handles: an open file with the name it was opened under, its
 * access flags and an optional portable lock taken before the open. The
 * operations answer a FileIOStatus, one of a fixed set of localizable
 * failures, with errno holding the system's own error.
 *
 *    FileIOHandle file;
 *    FileIO_Invalidate(&file);
 *    FileIOStatus status = FileIO_Open(&file, path, FileIOFlagRead, FileIOActionExisting);
 *    if (status != FileIOStatus::Success) { Warning("%s\n", FileIO_ErrorText(status)); }
 *    size_t done;
 *    status = FileIO_Read(&file, buffer, sizeof buffer, &done);   // Eof: done bytes came
 *    FileIO_Close(&file);
 *
 * A handle is a plain record owned by its caller and used by one thread at a
 * time. The privileged-open hook is process-wide, set before use.
 */
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "lib/public/csTypes.h"

struct FileLockHandle;

enum class FileIOStatus : int {
   Success = 0,
   Cancel = 1,
   Generic = 2,
   Exists = 3,
   Lock = 4,
   Eof = 5,
   NotFound = 6,
   NoPerm = 7,
   NameLong = 8,
   FBig = 9,
   NoSpc = 10,
   DQuot = 11,
   ErrorLast = 12, /* end marker; asking for its text is fatal */
};

/* Access flags. */
constexpr uint32_t FileIOFlagRead = 0x1;
constexpr uint32_t FileIOFlagWrite = 0x2;
constexpr uint32_t FileIOFlagNoCache = 0x4;
constexpr uint32_t FileIOFlagUnlinkAfterOpen = 0x8;
constexpr uint32_t FileIOFlagUncachedAligned = 0x10;
constexpr uint32_t FileIOFlagLockLegacy = 0x20;
constexpr uint32_t FileIOFlagNonBlocking = 0x80;
constexpr uint32_t FileIOFlagPrivileged = 0x100;
constexpr uint32_t FileIOFlagExclusive = 0x600; /* both bits */
constexpr uint32_t FileIOFlagMandatoryLegacy = 0x2000;
constexpr uint32_t FileIOFlagExLock = 0x10000;
constexpr uint32_t FileIOFlagAppend = 0x20000;
constexpr uint32_t FileIOFlagNoFollow = 0x40000;
constexpr uint32_t FileIOFlagLockAdvisory = 0x100000;
constexpr uint32_t FileIOFlagLockMandatory = 0x200000;

enum FileIOOpenAction {
   FileIOActionExisting = 0,
   FileIOActionTruncate = 1,
   FileIOActionCreateIfMissing = 2,
   FileIOActionCreateNew = 3,
   FileIOActionCreateTruncate = 4,
};

enum FileIOSeekOrigin {
   FileIOSeekBegin = 0,
   FileIOSeekCurrent = 1,
   FileIOSeekEnd = 2,
};

/* FileIO_Access mode bits. */
constexpr int FileIOAccessRead = 1;
constexpr int FileIOAccessWrite = 2;
constexpr int FileIOAccessExecute = 4;
constexpr int FileIOAccessExists = 8;

struct FileIOHandle {
   int posix;                 /* -1 when empty */
   uint32_t flags;            /* access flags after normalisation */
   char *fileName;            /* owned; NULL for a handle made from a descriptor */
   FileLockHandle *lockToken; /* owned; the lock taken at open time, or NULL */
};

/* Opens (creating per action, with mode); a failure leaves the handle empty, errno set. */
FileIOStatus FileIO_Create(FileIOHandle *handle, const char *path, uint32_t access,
                           FileIOOpenAction action, mode_t mode);
FileIOStatus FileIO_CreateAlias(FileIOHandle *handle, const char *path, uint32_t access,
                                FileIOOpenAction action, mode_t mode);
FileIOStatus FileIO_CreateAlias2(FileIOHandle *handle, const char *path, uint32_t access,
                                 FileIOOpenAction action, mode_t mode);
/* FileIO_Create with mode 0600. */
FileIOStatus FileIO_Open(FileIOHandle *handle, const char *path, uint32_t access,
                         FileIOOpenAction action);
FileIOStatus FileIO_OpenAlias(FileIOHandle *handle, const char *path, uint32_t access,
                              FileIOOpenAction action);
/* FileIO_Create, then up to three more tries with "create if missing" while it says Exists. */
FileIOStatus FileIO_CreateOrReopen(FileIOHandle *handle, const char *path, uint32_t access,
                                   FileIOOpenAction action, mode_t mode);
void FileIO_CreateFromDescriptor(FileIOHandle *handle, int descriptor, int openFlags);

void FileIO_Invalidate(FileIOHandle *handle);
Bool FileIO_IsValid(const FileIOHandle *handle);
const char *FileIO_Filename(const FileIOHandle *handle);
uint32_t FileIO_AccessFlags(const FileIOHandle *handle);

/* Success or Generic (errno the close error); the lock is released and the handle emptied. */
FileIOStatus FileIO_Close(FileIOHandle *handle);
FileIOStatus FileIO_CloseAndUnlink(FileIOHandle *handle);

/* All count bytes or a failure; *done (optional) is what moved. count above 2^31-1 is fatal. */
FileIOStatus FileIO_Read(FileIOHandle *handle, void *buffer, size_t count, size_t *done);
FileIOStatus FileIO_Write(FileIOHandle *handle, const void *buffer, size_t count, size_t *done);

int64_t FileIO_Seek(const FileIOHandle *handle, int64_t offset, FileIOSeekOrigin origin);
Bool FileIO_SetLength(FileIOHandle *handle, uint64_t length);
FileIOStatus FileIO_SyncToDisk(FileIOHandle *handle);

FileIOStatus FileIOGetSizes(const FileIOHandle *handle, uint64_t *size, uint64_t *allocated);
FileIOStatus FileIOGetSizesByPath(const char *path, uint64_t *size, uint64_t *allocated);
/* -1 on failure. */
int64_t FileIO_GetSize(const FileIOHandle *handle);
int64_t FileIO_GetSizeByPath(const char *path);
/* Reserves storage so that size bytes are allocated, leaving the file's length alone. */
Bool FileIO_Preallocate(FileIOHandle *handle, uint64_t size);
int64_t FileIO_ModTimeSeconds(const FileIOHandle *handle);

/* Success or Generic: access() of the FileIOAccess* bits. */
FileIOStatus FileIO_Access(const char *path, int mode);
/* FALSE only where the file system cannot hold a file of size bytes. */
Bool FileIO_SupportsFileSize(const FileIOHandle *handle, uint64_t size);
/* A stdio stream on a duplicate of the descriptor; NULL on failure. */
FILE *FileIO_DescriptorToStream(FileIOHandle *handle);

/* The full localizable text of status; FileIO_ErrorText the English text alone. */
const char *FileIO_MsgError(FileIOStatus status);
const char *FileIO_ErrorText(FileIOStatus status);
FileIOStatus FileIOErrnoToStatus(int error);

/* Opens a "~" sibling of current with current's mode and owner, for FileIO_AtomicUpdateEx. */
FileIOStatus FileIO_AtomicTempFile(FileIOHandle *current, FileIOHandle *temp);
/* Renames newHandle's file over current's; current then reads the new contents. */
Bool FileIO_AtomicUpdateEx(FileIOHandle *newHandle, FileIOHandle *current);
Bool FileIO_AtomicUpdate(FileIOHandle *newHandle, FileIOHandle *current);

/* Takes (and FileIO_Unlock releases) the portable lock the handle's flags ask for. */
FileIOStatus FileIO_Lock(FileIOHandle *handle, uint32_t access);
FileIOStatus FileIO_Unlock(FileIOHandle *handle);

typedef int (*FileIOPrivilegedOpener)(const char *path, int flags, ...);
/* Every privileged open goes through opener from now on. */
void FileIO_SetPrivilegedOpenHook(FileIOPrivilegedOpener opener);

/*
 * What a path is and the directory calls of the file layer: attributes and
 * type tests over stat, the writability of a folder for the effective user,
 * creating folders (one or a whole hierarchy), removing and renaming, and
 * the process-wide random source the lock and temporary-file names draw
 * from.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lib/public/err.h"
#include "lib/public/file.h"
#include "lib/public/fileIO.h"
#include "lib/public/log.h"
#include "lib/public/posix.h"
#include "lib/public/random.h"
#include "lib/public/unicode.h"
#include "lib/public/util.h"

// Maps the type bits of a stat mode to a FileType. Sockets and FIFOs have no value of their own
// here and come out as uncertain. The symlink case needs a mode from lstat, since stat reports on
// a link's target.
static FileType
FileTypeOfMode(mode_t mode)
{
   if (S_ISREG(mode)) {
      return FILE_TYPE_REGULAR;
   }
   if (S_ISDIR(mode)) {
      return FILE_TYPE_DIRECTORY;
   }
   if (S_ISBLK(mode)) {
      return FILE_TYPE_BLOCKDEVICE;
   }
   if (S_ISCHR(mode)) {
      return FILE_TYPE_CHARDEVICE;
   }
   if (S_ISLNK(mode)) {
      return FILE_TYPE_SYMLINK;
   }
   return FILE_TYPE_UNCERTAIN;
}

// Returns 0 or the errno of the failed stat, in which case record is not written. A NULL record
// turns the call into a plain check that stat works.
int
FileGetAttributes(const char *path, FileStatRecord *record)
{
   struct stat info;

   if (Posix_Stat(path, &info) != 0) {
      return errno;
   }
   if (record != NULL) {
      record->accessTime = info.st_atime;
      record->statusChangeTime = info.st_ctime;
      record->modificationTime = info.st_mtime;
      record->fileSize = (uint64_t)info.st_size;
      record->fileType = FileTypeOfMode(info.st_mode);
      record->fileMode = (int32_t)info.st_mode;
      record->fileOwner = (int32_t)info.st_uid;
   }
   return 0;
}

Bool
File_Exists(const char *path)
{
   return FileIO_Access(path, FileIOAccessExists) == FileIOStatus::Success;
}

Bool
File_IsDirectory(const char *path)
{
   FileStatRecord record;

   // The order matters: record is uninitialized unless the call returned 0, so its type may only
   // be read after that test.
   return FileGetAttributes(path, &record) == 0 && record.fileType == FILE_TYPE_DIRECTORY;
}

Bool
File_IsRegularFile(const char *path)
{
   FileStatRecord record;

   return FileGetAttributes(path, &record) == 0 && record.fileType == FILE_TYPE_REGULAR;
}

// Uses lstat because stat would follow the link and describe its target. A link whose target is
// missing therefore still counts as a link.
Bool
File_IsSymLink(const char *path)
{
   struct stat info;

   return Posix_Lstat(path, &info) == 0 && S_ISLNK(info.st_mode);
}

Bool
File_IsCharacterDevice(const char *path)
{
   struct stat info;

   return Posix_Stat(path, &info) == 0 && S_ISCHR(info.st_mode);
}

Bool
File_GetPermissionBits(const char *path, mode_t *mode)
{
   struct stat info;

   if (Posix_Stat(path, &info) != 0) {
      return FALSE;
   }
   *mode = info.st_mode & 07777;
   return TRUE;
}

int64_t
File_ModTimeSeconds(const char *path)
{
   struct stat info;

   return Posix_Stat(path, &info) == 0 ? (int64_t)info.st_mtime : -1;
}

int64_t
File_GetSizeOpen(const char *path)
{
   FileIOHandle handle;
   int64_t size;

   if (path == NULL) {
      return -1;
   }
   FileIO_Invalidate(&handle);
   if (FileIO_Open(&handle, path, FileIOFlagRead, FileIOActionExisting) != FileIOStatus::Success) {
      return -1;
   }
   size = FileIO_GetSize(&handle);
   FileIO_Close(&handle);
   return size;
}

int64_t
File_GetSizeStat(const char *path)
{
   return path == NULL ? -1 : FileIO_GetSizeByPath(path);
}

Bool
File_SetFilePermissions(const char *path, mode_t mode)
{
   if (Posix_Chmod(path, mode) != 0) {
      Log("FILE: %s: failed to change permissions on file \"%s\": %s\n", __FUNCTION__, path,
          Err_ErrnoToString(errno));
      return FALSE;
   }
   return TRUE;
}

/* Whether gid is among the effective user's supplementary groups; FALSE when unknown. */
static Bool
FileIsGroupsMember(gid_t gid)
{
   gid_t *groups = NULL;
   int count = 0;
   Bool member = FALSE;

   for (;;) {
      int wanted = getgroups(0, NULL);
      gid_t *grown;

      if (wanted < 0) {
         Warning("FILE: %s: Couldn't getgroups\n", __FUNCTION__);
         free(groups);
         return FALSE;
      }
      grown = (gid_t *)realloc(groups, (size_t)(wanted > 0 ? wanted : 1) * sizeof *groups);
      if (grown == NULL) {
         Warning("FILE: %s: Couldn't realloc\n", __FUNCTION__);
         free(groups);
         return FALSE;
      }
      groups = grown;
      count = getgroups(wanted, groups);
      if (count >= 0) {
         break;
      }
      if (errno != EINVAL) {
         Warning("FILE: %s: Couldn't getgroups\n", __FUNCTION__);
         free(groups);
         return FALSE;
      }
      /* The list grew between the two calls: ask again. */
   }
   for (int i = 0; i < count && !member; i++) {
      member = groups[i] == gid;
   }
   free(groups);
   return member;
}

Bool
File_IsWritableDir(const char *path)
{
   struct stat info;
   uid_t euid;
   mode_t wanted;

   if (Posix_Stat(path, &info) != 0 || !S_ISDIR(info.st_mode)) {
      return FALSE;
   }
   euid = geteuid();
   if (euid == 0) {
      return TRUE;
   }
   if (info.st_uid == euid) {
      wanted = S_IWUSR | S_IXUSR;
   } else if (FileIsGroupsMember(info.st_gid)) {
      wanted = S_IWGRP | S_IXGRP;
   } else {
      wanted = S_IWOTH | S_IXOTH;
   }
   return (info.st_mode & wanted) == wanted;
}

Bool
File_DirHasNoEntries(const char *path)
{
   return File_IsDirectory(path) && File_ListDirectory(path, NULL) == 0;
}

Bool
File_AllEntriesHaveSfSuffix(const char *path)
{
   char **names = NULL;
   int count = File_ListDirectory(path, &names);
   Bool result = count >= 0;

   for (int i = 0; i < count; i++) {
      size_t length = strlen(names[i]);

      if (length < 3 || strcmp(names[i] + length - 3, ".sf") != 0) {
         result = FALSE;
      }
      free(names[i]);
   }
   free(names);
   return result;
}

int
FileCreateDirectory(const char *path, mode_t mode)
{
   if (path == NULL) {
      errno = EFAULT;
      return EFAULT;
   }
   return Posix_Mkdir(path, mode) == 0 ? 0 : errno;
}

Bool
File_MkdirMode(const char *path, mode_t mode)
{
   return FileCreateDirectory(path, mode) == 0;
}

Bool
File_Mkdir0777(const char *path)
{
   return File_MkdirMode(path, 0777);
}

Bool
File_MkdirOrExistingMode(const char *path, mode_t mode)
{
   int error = FileCreateDirectory(path, mode);

   if (error == 0) {
      return TRUE;
   }
   if (error == EEXIST) {
      if (File_IsDirectory(path)) {
         return TRUE;
      }
      errno = ENOTDIR;
   }
   return FALSE;
}

Bool
File_MkdirOrExisting0777(const char *path)
{
   return File_MkdirOrExistingMode(path, 0777);
}

Bool
File_CreateDirectoryHierarchyEx(const char *path, mode_t mode, char **topmost)
{
   ptrdiff_t index = 0;
   ptrdiff_t length;

   if (topmost != NULL) {
      *topmost = NULL;
   }
   if (path == NULL || path[0] == '\0') {
      return TRUE;
   }
   length = Unicode_LengthInCodePoints(path);
   while (index >= 0 && index < length) {
      int error = 0;
      char *part;

      index = Unicode_FindSubstrInRange(path, index + 1, -1, "/", 0, 1);
      part = Unicode_Substr(path, 0, index < 0 ? -1 : index);
      if (Posix_Mkdir(part, mode) == 0) {
         if (topmost != NULL && *topmost == NULL) {
            *topmost = part;
            part = NULL;
         }
      } else if (errno == EEXIST) {
         if (!File_IsDirectory(part)) {
            error = ENOTDIR;
            errno = ENOTDIR;
         }
      } else {
         error = errno;
      }
      if (error != 0) {
         Log("FILE: %s: Failure on '%s'. Error = %d\n", __FUNCTION__, part, error);
         free(part);
         errno = error;
         return FALSE;
      }
      free(part);
   }
   return TRUE;
}

Bool
File_CreateDirectoryPath(const char *path, char **topmost)
{
   return File_CreateDirectoryHierarchyEx(path, 0777, topmost);
}

int
FileRemoveDirectory(const char *path)
{
   return Posix_Rmdir(path) == 0 ? 0 : errno;
}

Bool
File_RemoveDir(const char *path)
{
   return FileRemoveDirectory(path) == 0;
}

int
FileRename(const char *oldPath, const char *newPath)
{
   return Posix_Rename(oldPath, newPath) == 0 ? 0 : errno;
}

int
FileRenameAlias(const char *oldPath, const char *newPath)
{
   return FileRename(oldPath, newPath);
}

Bool
File_ReplaceWith(const char *oldFile, const char *newFile)
{
   struct stat info;

   if (oldFile == NULL || newFile == NULL) {
      errno = EFAULT;
      return FALSE;
   }
   if (!Unicode_CanConvertToEncoding(oldFile, UNICODE_ENCODING_DEFAULT) ||
       !Unicode_CanConvertToEncoding(newFile, UNICODE_ENCODING_DEFAULT)) {
      errno = ERANGE;
      return FALSE;
   }
   if (Posix_Stat(oldFile, &info) == 0 && Posix_Chmod(newFile, info.st_mode & 07777) != 0) {
      return FALSE;
   }
   if (Posix_Rename(newFile, oldFile) != 0) {
      return FALSE;
   }
   errno = 0;
   return TRUE;
}

static std::atomic<RandomTwistedState *> fileRandomState{NULL};
static std::atomic<int> fileRandomBusy{0};

uint32_t
File_RandomNumber(void)
{
   RandomTwistedState *state = fileRandomState.load();
   uint32_t value;

   if (state == NULL) {
      RandomTwistedState *fresh = Random_TwistedSeed((uint32_t)getpid());

      if (fileRandomState.compare_exchange_strong(state, fresh)) {
         state = fresh;
      } else {
         free(fresh);
      }
   }
   while (fileRandomBusy.exchange(1) != 0) {
   }
   value = Random_TwistedNext(state);
   fileRandomBusy.store(0);
   return value;
}

uint32_t
File_SleepRandom(uint32_t minimumMs, uint32_t maximumMs)
{
   uint32_t ms = maximumMs;

   if (minimumMs != maximumMs) {
      float r = (float)File_RandomNumber() * (1.0f / 4294967296.0f);

      ms = minimumMs + (uint32_t)((float)(maximumMs - minimumMs) * r);
      if (ms >= maximumMs) {
         /* Single precision can round the top draw up to the bound itself. */
         ms = maximumMs - 1;
      }
   }
   Util_Usleep((uint64_t)ms * 1000);
   return ms;
}

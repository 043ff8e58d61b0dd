/*
 * What a path is and the directory calls of the file layer: attributes and
 * type tests over stat, the writability of a folder for the effective user,
 * creating folders (one or a whole hierarchy), removing and renaming, and
 * the process-wide random source the lock and temporary-file names draw
 * from.
 */
#include <fcntl.h>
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
#include "lib/public/msg.h"
#include "lib/public/posix.h"
#include "lib/public/random.h"
#include "lib/public/timeutil.h"
#include "lib/public/unicode.h"
#include "lib/public/util.h"

/* Library text is UTF-8; a name that is not has no form in any encoding. */
static Bool
FileCanConvertToCurrent(const char *name)
{
   return Unicode_IsStringValidUTF8(name) &&
          Unicode_CanConvertToEncoding(name, UNICODE_ENCODING_DEFAULT);
}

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

   return FileGetAttributes(path, &record) == 0 && record.fileType == FILE_TYPE_DIRECTORY;
}

Bool
File_IsRegularFile(const char *path)
{
   FileStatRecord record;

   return FileGetAttributes(path, &record) == 0 && record.fileType == FILE_TYPE_REGULAR;
}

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

char *
File_ModTimeText(const char *path)
{
   int64_t seconds = File_ModTimeSeconds(path);

   return seconds == -1 ? NULL : TimeUtil_FormatCtime((time_t)seconds);
}

Bool
File_GetTimes(const char *path, int64_t *creationTime, int64_t *accessTime, int64_t *writeTime,
              int64_t *changeTime)
{
   struct stat info;

   *creationTime = -1;
   *accessTime = -1;
   *writeTime = -1;
   *changeTime = -1;
   if (Posix_Lstat(path, &info) != 0) {
      Log("FILE: %s: error stating file \"%s\": %s\n", __FUNCTION__, path,
          Err_ErrnoToString(errno));
      return FALSE;
   }
   *accessTime = (int64_t)TimeUtil_UnixTimeToNtTime(info.st_atim.tv_sec, info.st_atim.tv_nsec);
   *writeTime = (int64_t)TimeUtil_UnixTimeToNtTime(info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
   *changeTime = (int64_t)TimeUtil_UnixTimeToNtTime(info.st_ctim.tv_sec, info.st_ctim.tv_nsec);
   return TRUE;
}

/* One time for utimensat: below 1 leaves that time as it is; before 1970 gives 1970. */
static struct timespec
FileTimeSpec(int64_t ntTime)
{
   struct timespec spec = {0, UTIME_OMIT};

   if (ntTime >= 1) {
      TimeUtil_NtTimeToUnixTime(&spec, (uint64_t)ntTime);
   }
   return spec;
}

Bool
File_SetTimes(const char *path, int64_t, int64_t accessTime, int64_t writeTime)
{
   struct timespec times[2];
   char *full;
   char *native;
   int result;

   if (accessTime == 0 && writeTime == 0) {
      return TRUE;
   }
   if (path == NULL) {
      errno = EINVAL;
      return FALSE;
   }
   full = File_FullPath(path);
   native = full == NULL || !FileCanConvertToCurrent(full)
               ? NULL
               : (char *)Unicode_GetAllocBytes(full, UNICODE_ENCODING_DEFAULT, -1, NULL);
   if (native == NULL) {
      Log("FILE: %s: failed to convert \"%s\" to current encoding\n", __FUNCTION__, path);
      free(full);
      return FALSE;
   }
   times[0] = FileTimeSpec(accessTime);
   times[1] = FileTimeSpec(writeTime);
   result = utimensat(AT_FDCWD, native, times, 0);
   free(native);
   free(full);
   return result == 0;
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
   int error;

   if (oldFile == NULL || newFile == NULL) {
      errno = EFAULT;
      return FALSE;
   }
   for (const char *name : {oldFile, newFile}) {
      if (!FileCanConvertToCurrent(name)) {
         Msg_Append("@&!*@*@(msg.filePosix .replaceConversionFailed)Failed to convert file path "
                    "\"%s\" to current encoding\n",
                    name);
         errno = ERANGE;
         return FALSE;
      }
   }
   if (Posix_Stat(oldFile, &info) == 0 && Posix_Chmod(newFile, info.st_mode & 07777) != 0) {
      error = errno;
      Msg_Append("@&!*@*@(msg.filePosix.replaceChmodFailed)Failed to duplicate file permissions "
                 "from \"%s\" to \"%s\": %s\n",
                 oldFile, newFile, Err_ErrnoToString(error));
      errno = error;
      return FALSE;
   }
   if (Posix_Rename(newFile, oldFile) != 0) {
      error = errno;
      Msg_Append("@&!*@*@(msg.filePosix.replaceRenameFailed)Failed to rename \"%s\" to \"%s\": "
                 "%s\n",
                 newFile, oldFile, Err_ErrnoToString(error));
      errno = error;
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

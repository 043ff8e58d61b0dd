/*
 * Volume questions of the file layer over statfs. A path that does not
 * exist yet is answered for its nearest existing ancestor, the volume it
 * would be created on. The largest file size is found by asking the volume
 * bit by bit through a probe file in the folder itself.
 */
#include "lib/public/fileVolume.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/public/err.h"
#include "lib/public/file.h"
#include "lib/public/fileIO.h"
#include "lib/public/fileTemp.h"
#include "lib/public/log.h"
#include "lib/public/posix.h"
#include "lib/public/str.h"
#include "lib/public/unicode.h"
#include "lib/public/util.h"
#include "platform/host/FileSystemStatistics.h"
#include "platform/volumes/VolumeFacts.h"

namespace {

// 2^46 bytes, 64 TiB. File_GetMaxFileSize never reports more, and File_CanHoldSize refuses
// anything above it, so the two agree.
constexpr uint64_t kMaxReportedFileSize = 0x400000000000ULL;
// 2^31 bytes, 2 GiB. Sizes below this are accepted without looking at the path at all.
constexpr uint64_t kAlwaysHeld = 0x80000000ULL;

} // namespace

// Does not climb to an ancestor: a path that statfs cannot answer for, a missing one included,
// counts as remote.
Bool
File_IsRemote(const char *path)
{
   struct statfs record;

   if (Posix_Statfs(path, &record) != 0) {
      Log("FILE: %s: statfs(%s) failed: %s\n", __FUNCTION__, path, Err_ErrnoToString(errno));
      return TRUE;
   }
   return !platform::volumes::isLocalFileSystemMagic((unsigned long)record.f_type);
}

// Goes from cheap to strict: equal path strings are the same object even if nothing exists there,
// then inode and device must match, then the kind of volume decides whether that is enough. Any
// failed query gives FALSE.
Bool
File_SameObject(const char *a, const char *b)
{
   struct stat infoA;
   struct stat infoB;
   struct statfs volumeA;
   struct statfs volumeB;

   if (strcmp(a, b) == 0) {
      return TRUE;
   }
   // An inode number is unique only within its device, so both are compared.
   if (Posix_Stat(a, &infoA) != 0 || Posix_Stat(b, &infoB) != 0 || infoA.st_ino != infoB.st_ino ||
       infoA.st_dev != infoB.st_dev) {
      return FALSE;
   }
   if (Posix_Statfs(a, &volumeA) != 0 || Posix_Statfs(b, &volumeB) != 0) {
      return FALSE;
   }
   if (platform::volumes::isLocalFileSystemMagic((unsigned long)volumeA.f_type) &&
       platform::volumes::isLocalFileSystemMagic((unsigned long)volumeB.f_type)) {
      return TRUE;
   }
   /* Inode numbers of a network volume may be reused: the rest of the record must agree too. */
   return infoA.st_mode == infoB.st_mode && infoA.st_nlink == infoB.st_nlink &&
          infoA.st_uid == infoB.st_uid && infoA.st_gid == infoB.st_gid &&
          infoA.st_rdev == infoB.st_rdev && infoA.st_size == infoB.st_size &&
          infoA.st_blksize == infoB.st_blksize && infoA.st_blocks == infoB.st_blocks;
}

// The caller frees the result. NULL means that the volume could not be queried or that no source
// was found for its device number.
char *
File_GetMountDevice(const char *path)
{
   char *existing = File_ExistingAncestor(path);
   struct statfs record;
   struct stat info;
   std::error_code ec;
   std::string source;

   if (Posix_Statfs(existing, &record) != 0 || Posix_Stat(existing, &info) != 0) {
      free(existing);
      return NULL;
   }
   free(existing);
   source = platform::volumes::mountSource(info.st_dev, ec);
   return source.empty() ? NULL : Util_SafeStrdup(source.c_str());
}

char *
File_GetMountDeviceAlias(const char *path)
{
   return File_GetMountDevice(path);
}

// Works from an open descriptor, so no path is resolved. A bad descriptor gives FALSE.
Bool
File_OnFileBackedVolume(int descriptor)
{
   struct stat info;
   std::error_code ec;

   if (fstat(descriptor, &info) != 0) {
      return FALSE;
   }
   return platform::volumes::isFileBackedDevice(platform::volumes::mountSource(info.st_dev, ec));
}

// Expects *found to be NULL or a heap string, and leaves in it the last path tried, on failure
// too, so the caller frees it either way. If only /a exists, /a/b/c is tried first, then /a/b,
// then /a, whose record is returned.
Bool
FileStatFsAscending(const char *path, Bool noClimb, struct statfs *record, char **found)
{
   while (Posix_Statfs(*found != NULL ? *found : path, record) != 0) {
      if (*found == NULL) {
         *found = Util_SafeStrdup(path);
      }
      // Only a missing path is worth climbing from. Other errors, such as denied access, end the
      // search at once.
      if (noClimb || errno != ENOENT) {
         return FALSE;
      }
      // The root has no parent, so without this stop the loop would try it forever.
      if (strcmp(*found, "/") == 0) {
         return FALSE;
      }
      File_StepToParentVoid(found);
   }
   if (*found == NULL) {
      *found = Util_SafeStrdup(path);
   }
   return TRUE;
}

int64_t
File_GetCapacity(const char *path)
{
   // The climb ends at "/", so it starts from the full path.
   char *full = File_FullPath(path);
   char *found = NULL;
   struct statfs record;
   int64_t capacity = -1;

   if (full == NULL) {
      return -1;
   }
   if (!FileStatFsAscending(full, FALSE, &record, &found)) {
      Warning("FILE: %s: Couldn't statfs\n", __FUNCTION__);
   } else {
      // Both factors are widened first, so the product is formed in 64 bits: 16384 blocks of 4096
      // bytes give 67108864, or 64 MiB.
      capacity = (int64_t)record.f_bsize * (int64_t)record.f_blocks;
   }
   free(found);
   free(full);
   return capacity;
}

// With noClimb set, a path that does not exist gives -1 instead of its ancestor's free space.
int64_t
File_GetFreeSpace(const char *path, Bool noClimb)
{
   char *full = File_FullPath(path);
   char *found = NULL;
   struct statfs record;
   int64_t space = -1;

   if (full == NULL) {
      return -1;
   }
   if (!FileStatFsAscending(full, noClimb, &record, &found)) {
      Warning("%s: Couldn't statfs %s\n", __FUNCTION__, full);
   } else {
      /* The space a user's files may take: blocks kept for the superuser do not count. */
      space = (int64_t)record.f_bavail * (int64_t)record.f_bsize;
   }
   free(found);
   free(full);
   return space;
}

// size is the result when getMaximum is set and the question otherwise. FALSE can also mean that
// the volume could not be asked, because no file could be opened or made there.
Bool
FileGetMaxOrSupportsFileSize(const char *path, uint64_t *size, Bool getMaximum)
{
   char *full = File_FullPath(path);
   FileIOHandle handle;
   char *probe = NULL;
   Bool answer;

   if (full == NULL) {
      Log("FILE: %s: Error acquiring full path for path: %s.\n", __FUNCTION__, path);
      return FALSE;
   }
   FileIO_Invalidate(&handle);
   // An existing regular file is asked directly. Anything else, including a file that cannot be
   // opened, is answered through a temporary file in the folder, or in the parent folder if path
   // is not a folder.
   if (!File_IsRegularFile(full) ||
       FileIO_Open(&handle, full, FileIOFlagRead, FileIOActionExisting) != FileIOStatus::Success) {
      char *directory = NULL;
      char *tag;
      int fd;

      if (File_IsDirectory(full)) {
         directory = Util_SafeStrdup(full);
      } else {
         File_GetPathName(full, &directory, NULL);
      }
      tag = Str_SafeAsprintf(NULL, "%s/.jwBigFileTest", directory);
      fd = File_MakeSafeTemp(tag, &probe);
      free(tag);
      if (fd < 0) {
         Log("FILE: %s: Failed to create temporary file in dir: %s\n",
             "FilePosixCreateTestGetMaxOrSupportsFileSize", directory);
         free(directory);
         free(full);
         return FALSE;
      }
      free(directory);
      // The handle takes over the descriptor, so the one FileIO_Close below serves both ways of
      // getting here.
      FileIO_CreateFromDescriptor(&handle, fd, O_RDWR);
   }
   if (getMaximum) {
      uint64_t max = 0;

      // Tries bits from high to low and keeps each one the volume accepts together with those
      // already kept. With a limit of 10, 8 is kept, 12 refused, 10 kept and 11 refused. Starting
      // at bit 62 keeps every tried size within a signed 64-bit offset.
      for (int bit = 62; bit >= 0; bit--) {
         if (FileIO_SupportsFileSize(&handle, max | (1ULL << bit))) {
            max |= 1ULL << bit;
         }
      }
      *size = max;
      answer = TRUE;
   } else {
      answer = FileIO_SupportsFileSize(&handle, *size);
   }
   FileIO_Close(&handle);
   // probe stays NULL when the caller's own file was opened, so that file is never removed.
   if (probe != NULL) {
      File_RemoveWithTarget(probe);
      free(probe);
   }
   free(full);
   return answer;
}

Bool
File_GetMaxFileSize(const char *path, uint64_t *maxFileSize)
{
   uint64_t max;

   if (maxFileSize == NULL) {
      Log("FILE: %s: maxFileSize passed as NULL.\n", __FUNCTION__);
      return FALSE;
   }
   // On failure *maxFileSize keeps its old value.
   if (!FileGetMaxOrSupportsFileSize(path, &max, TRUE)) {
      return FALSE;
   }
   *maxFileSize = max < kMaxReportedFileSize ? max : kMaxReportedFileSize;
   return TRUE;
}

// Only sizes from 2 GiB to 64 TiB, both included, reach the volume. The others are settled by the
// constants, so TRUE for a small size does not show that the path exists.
Bool
File_CanHoldSize(const char *path, uint64_t size)
{
   if (size < kAlwaysHeld) {
      return TRUE;
   }
   if (size > kMaxReportedFileSize) {
      return FALSE;
   }
   return FileGetMaxOrSupportsFileSize(path, &size, FALSE);
}

// Asks for 2^32 bytes exactly, which is above the 2 GiB shortcut, so the volume itself is queried.
Bool
File_HoldsOver4GiB(const char *path)
{
   return File_CanHoldSize(path, 0x100000000ULL);
}

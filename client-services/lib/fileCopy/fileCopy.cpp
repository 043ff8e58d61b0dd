/*
 * Copy, move and rotation of files. Copies go through the file I/O
 * handles in 8 KiB blocks; a move renames when it can and copies then
 * removes when it cannot (another volume). Each failure appends one
 * message for the user and stops the operation.
 */
#include "lib/public/fileCopy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/file/fileCopyMessage.h"
#include "lib/public/err.h"
#include "lib/public/file.h"
#include "lib/public/fileVolume.h"
#include "lib/public/log.h"
#include "lib/public/msg.h"
#include "lib/public/msgLocalize.h"
#include "lib/public/posix.h"
#include "lib/public/str.h"
#include "lib/public/util.h"

// Only an existing source is opened, and that happens before the destination is touched.
// File_CopyFromFdToName then does the copying and appends the messages for its own failures.
Bool
File_Copy(const char *source, const char *destination, Bool overwrite)
{
   FileIOHandle input;
   FileIOStatus status;
   Bool ok;

   FileIO_Invalidate(&input);
   status = FileIO_Open(&input, source, FileIOFlagRead, FileIOActionExisting);
   if (status != FileIOStatus::Success) {
      FILE_COPY_MESSAGE("@&!*@*@(msg.File.Copy.open.failure)Unable to open the '%s' file for read "
                        "access: %s.\n\n",
                        source, FileIO_MsgError(status));
      return FALSE;
   }
   ok = File_CopyFromFdToName(destination, overwrite, &input);
   // The handle is closed after a failed copy too. A failed close turns a finished copy into
   // FALSE, though the destination has been written by then.
   if (FileIO_Close(&input) != FileIOStatus::Success) {
      FILE_COPY_MESSAGE("@&!*@*@(msg.File.Copy.close.failure)Unable to close the '%s' file: "
                        "%s.\n\n",
                        source, Err_LastErrorString());
      ok = FALSE;
   }
   return ok;
}

// Copies the entries of source into destination and calls itself for each subdirectory. A failure
// at any depth comes back as FALSE through all levels; what was copied before it stays in place.
static Bool
FileCopyTreeWalk(const char *source, const char *destination, Bool overwrite, Bool followLinks)
{
   char **names = NULL;
   int count = File_ListDirectory(source, &names);
   Bool ok = TRUE;

   if (count < 0) {
      FILE_COPY_MESSAGE("@&!*@*@(msg.File.CopyTree.walk.failure)Unable to access '%s' when "
                        "copying files.\n\n",
                        source);
      return FALSE;
   }
   // A directory that is already there is accepted: File_CopyTree demands one at the top, and
   // merging trees meets more of them further down.
   if (Posix_Mkdir(destination, 0777) != 0 && errno == EEXIST && !File_IsDirectory(destination)) {
      errno = ENOTDIR;
   }
   // After a failure ok skips the work, but the loop runs on because each name in the list still
   // has to be freed.
   for (int i = 0; i < count; i++) {
      char *from = File_PathJoin(source, names[i]);
      char *to = File_PathJoin(destination, names[i]);
      struct stat info;

      if (ok) {
         // Posix_Stat looks through a link, so with followLinks the link branch is not taken and
         // the target's content is copied. Posix_Lstat describes the link itself, which is then
         // recreated with the same text.
         if ((followLinks ? Posix_Stat(from, &info) : Posix_Lstat(from, &info)) != 0) {
            FILE_COPY_MESSAGE(
               "@&!*@*@(msg.File.CopyTree.stat .failure)Unable to get information on "
               "'%s' when copying files.\n\n",
               from);
            ok = FALSE;
         } else if (S_ISLNK(info.st_mode)) {
            char *target = Posix_ReadLink(from);

            if (target == NULL || Posix_Symlink(target, to) != 0) {
               FILE_COPY_MESSAGE("@&!*@*@(msg.File.CopyTree.symlink.failure)Unable to symlink '%s' "
                                 "to '%s': %s\n\n",
                                 target == NULL ? "" : target, to, Err_ErrnoToString(errno));
               ok = FALSE;
            }
            free(target);
         } else if (S_ISDIR(info.st_mode)) {
            ok = FileCopyTreeWalk(from, to, overwrite, followLinks);
         } else if (!File_Copy(from, to, overwrite)) {
            // File_Copy has already appended its own message; this one adds both paths, so one
            // failed file gives two messages.
            FILE_COPY_MESSAGE("@&!*@*@(msg.File.CopyTree.copy.failure)Unable to copy '%s' to '%s': "
                              "%s\n\n",
                              from, to, Err_ErrnoToString(errno));
            ok = FALSE;
         }
      }
      free(from);
      free(to);
      free(names[i]);
   }
   free(names);
   return ok;
}

// Both directories must exist. The entries of source go straight into destination, so src/sub/b
// copied to dst becomes dst/sub/b.
Bool
File_CopyTree(const char *source, const char *destination, Bool overwrite, Bool followLinks)
{
   if (!File_IsDirectory(source)) {
      FILE_COPY_MESSAGE("@&!*@*@(msg.File.CopyTree.source.notDirectory)Source path '%s' is not a "
                        "directory.",
                        source);
      return FALSE;
   }
   if (!File_IsDirectory(destination)) {
      FILE_COPY_MESSAGE("@&!*@*@(msg.File.CopyTree.dest.notDirectory)Destination path '%s' is not "
                        "a directory.",
                        destination);
      return FALSE;
   }
   return FileCopyTreeWalk(source, destination, overwrite, followLinks);
}

// Any failed rename leads to the copy, which overwrites because a rename would replace the
// destination as well. After TRUE, renameSufficed tells which way was taken; it may be NULL.
Bool
File_MoveOrCopy(const char *source, const char *destination, Bool *renameSufficed)
{
   Bool renamed = Posix_Rename(source, destination) == 0;

   if (!renamed) {
      if (!File_Copy(source, destination, TRUE)) {
         if (renameSufficed != NULL) {
            *renameSufficed = FALSE;
         }
         return FALSE;
      }
      FileDelete(source, TRUE);
   }
   if (renameSufficed != NULL) {
      *renameSufficed = renamed;
   }
   // A failed rename leaves errno set, to EXDEV for another volume, even when the copy then
   // worked.
   errno = 0;
   return TRUE;
}

// A rename onto a directory that has entries fails even on the same volume. The trees are then
// merged by copying, and overwrite decides about files present in both.
Bool
File_MoveTree(const char *source, const char *destination, Bool overwrite, Bool *renameSufficed)
{
   struct stat info;
   Bool created = FALSE;

   if (renameSufficed != NULL) {
      *renameSufficed = FALSE;
   }
   if (!File_IsDirectory(source)) {
      FILE_COPY_MESSAGE("@&!*@*@(msg.File.MoveTree.source.notDirectory)Source path '%s' is not a "
                        "directory.",
                        source);
      return FALSE;
   }
   if (Posix_Rename(source, destination) == 0) {
      if (renameSufficed != NULL) {
         *renameSufficed = TRUE;
      }
      return TRUE;
   }
   if (Posix_Stat(destination, &info) != 0) {
      if (errno != ENOENT) {
         FILE_COPY_MESSAGE("@&!*@*@(msg.File.MoveTree.statFailed)%d:Failed to stat destination "
                           "'%s'.\n\n",
                           errno, destination);
         return FALSE;
      }
      if (!File_CreateDirectoryHierarchyEx(destination, 0777, NULL)) {
         FILE_COPY_MESSAGE("@&!*@*@(msg.File.MoveTree.dst.couldntCreate)Could not create "
                           "'%s'.\n\n",
                           destination);
         return FALSE;
      }
      // Marks the destination as made by this call, so a later failure may delete it whole. One
      // that existed before may hold other files and is not deleted.
      created = TRUE;
      int64_t needed = File_TreeSize(source);
      int64_t space = File_GetFreeSpace(destination, TRUE);
      // Checked before any file is copied. A tree with one 256 KiB file needs 262144 bytes, more
      // than a 64 KiB volume can offer, so the move is refused and the new directory removed.
      if (space < needed) {
         char *size = Msg_FormatSizeInBytes((uint64_t)needed);

         FILE_COPY_MESSAGE("@&!*@*@(msg.File.MoveTree.dst .insufficientSpace)There is not enough "
                           "space in the file system to move the directory tree. Free %s and try "
                           "again.",
                           size);
         free(size);
         File_DeleteDirectoryTree(destination);
         return FALSE;
      }
   } else if (!S_ISDIR(info.st_mode)) {
      FILE_COPY_MESSAGE("@&!*@*@(msg.File.MoveTree.dest .notDirectory)The destination path '%s' is "
                        "not a directory.\n\n",
                        destination);
      return FALSE;
   }
   // Links are copied as links, as a rename would have kept them.
   if (!File_CopyTree(source, destination, overwrite, FALSE)) {
      FILE_COPY_MESSAGE("@&!*@*@(msg.File.MoveTree.copyFailed)Could not rename and failed to copy "
                        "source directory '%s'.\n\n",
                        source);
      if (created) {
         File_DeleteDirectoryTree(destination);
      }
      return FALSE;
   }
   // The copy is complete here, so a source that cannot be removed adds a message but the result
   // is still TRUE.
   if (!File_DeleteDirectoryTree(source)) {
      FILE_COPY_MESSAGE("@&!*@*@(msg.File.MoveTree.cleanupFailed)Forced to copy '%s' into '%s' but "
                        "unable to remove source directory.\n\n",
                        source, destination);
   }
   return TRUE;
}

// Adds up file sizes by recursion; directories themselves count nothing. An unreadable path gives
// -1 when asked for directly but counts as 0 inside a tree, so one such entry does not spoil the
// total.
int64_t
File_TreeSize(const char *path)
{
   int64_t total = 0;

   if (path == NULL) {
      return -1;
   }
   if (File_IsDirectory(path)) {
      char **names = NULL;
      int count = File_ListDirectory(path, &names);

      if (count < 0) {
         return -1;
      }
      for (int i = 0; i < count; i++) {
         char *entry = File_PathJoin(path, names[i]);
         int64_t size = File_TreeSize(entry);

         total += size < 0 ? 0 : size;
         free(entry);
         free(names[i]);
      }
      free(names);
      return total;
   }
   FileIOHandle handle;
   FileIO_Invalidate(&handle);
   if (FileIO_Open(&handle, path, FileIOFlagRead, FileIOActionExisting) != FileIOStatus::Success) {
      return -1;
   }
   total = FileIO_GetSize(&handle);
   FileIO_Close(&handle);
   return total;
}

static void
FileRotateByRename(const char *path, const char *base, const char *extension, int copies,
                   char **newName)
{
   for (int i = copies - 1; i >= -1; i--) {
      char *from =
         i < 0 ? Util_SafeStrdup(path) : Str_SafeAsprintf(NULL, "%s-%d%s", base, i, extension);

      // The highest number has nowhere to move. With copies 0 the loop runs once with i = -1, so
      // path itself is removed.
      if (i == copies - 1) {
         if (Posix_Unlink(from) != 0 && errno != ENOENT) {
            Log("FILE: %s: failed to remove %s: %s\n", __FUNCTION__, from,
                Err_ErrnoToString(errno));
         }
      } else {
         char *to = Str_SafeAsprintf(NULL, "%s-%d%s", base, i + 1, extension);

         if (Posix_Rename(from, to) != 0) {
            if (errno != ENOENT) {
               Log("FILE: %s: rename of %s -> %s failed: %s\n", __FUNCTION__, from, to,
                   Err_ErrnoToString(errno));
            }
         } else if (i < 0 && newName != NULL) {
            *newName = Util_SafeStrdup(to);
         }
         free(to);
      }
      free(from);
   }
}

// Gives path the number after the highest one in its folder and deletes the lowest ones, so a
// higher number is a newer copy. copies must be at least 1, which File_RotateCopies sees to.
static void
FileRotateByRenumber(const char *path, const char *base, const char *extension, int copies,
                     char **newName)
{
   char *full = File_FullPath(base);
   char *directory = NULL;
   char *name = NULL;
   char **names = NULL;
   int count;
   std::vector<uint32_t> numbers;

   if (full == NULL) {
      Log("FILE: %s: failed to get full path for '%s'.\n", __FUNCTION__, base);
      return;
   }
   File_GetPathName(full, &directory, &name);
   free(full);
   if (name == NULL || name[0] == '\0') {
      Log("FILE: %s: failed to get base name for path '%s'.\n", __FUNCTION__, base);
      free(directory);
      free(name);
      return;
   }
   if (directory[0] == '\0') {
      free(directory);
      directory = Util_SafeStrdup("/");
   }
   count = File_ListDirectory(directory, &names);
   if (count < 0) {
      Log("FILE: %s: failed to read the directory '%s'.\n", __FUNCTION__, directory);
      free(directory);
      free(name);
      return;
   }
   size_t nameLength = strlen(name);
   size_t extensionLength = strlen(extension);
   for (int i = 0; i < count; i++) {
      const char *entry = names[i];

      // The number must start with 1 to 9. app-01.log would be read as 1, and the name rebuilt
      // from that, app-1.log, is another file.
      if (strncmp(entry, name, nameLength) == 0 && entry[nameLength] == '-' &&
          entry[nameLength + 1] >= '1' && entry[nameLength + 1] <= '9') {
         char *end;
         // strtoul reports an overflow through errno and does not clear it on success. The 32-bit
         // limit below matters where unsigned long is wider.
         errno = 0;
         unsigned long number = strtoul(entry + nameLength + 1, &end, 10);
         if (errno == 0 && number <= 0xFFFFFFFFul && strcmp(end, extension) == 0 &&
             strlen(end) == extensionLength) {
            numbers.push_back((uint32_t)number);
         }
      }
      free(names[i]);
   }
   free(names);
   std::sort(numbers.begin(), numbers.end());
   uint32_t highest = numbers.empty() ? 0 : numbers.back();
   // Here highest + 1 would wrap to 0, so the copies are first renumbered from 1. The numbers are
   // distinct, sorted and at least 1, so no new number exceeds its old one and ascending renames
   // do not collide: 5, 9 and 4294967295 become 1, 2 and 3, and path gets 4.
   if (highest == 0xFFFFFFFFu) {
      for (size_t i = 0; i < numbers.size(); i++) {
         char *from = Str_SafeAsprintf(NULL, "%s/%s-%u%s", directory, name, numbers[i], extension);
         char *to =
            Str_SafeAsprintf(NULL, "%s/%s-%u%s", directory, name, (unsigned)(i + 1), extension);
         if (Posix_Rename(from, to) != 0) {
            Log("FILE: %s: rename of %s -> %s failed: %s\n", __FUNCTION__, from, to,
                Err_ErrnoToString(errno));
         }
         numbers[i] = (uint32_t)(i + 1);
         free(from);
         free(to);
      }
      highest = (uint32_t)numbers.size();
   }
   char *target = Str_SafeAsprintf(NULL, "%s/%s-%u%s", directory, name, highest + 1, extension);
   if (Posix_Rename(path, target) != 0) {
      if (errno != ENOENT) {
         Log("FILE: %s: rename of %s -> %s failed: %s\n", __FUNCTION__, path, target,
             Err_ErrnoToString(errno));
      }
   } else if (newName != NULL) {
      *newName = Util_SafeStrdup(target);
   }
   free(target);
   // numbers does not hold the new copy, hence the + 1. With copies 2 and the numbers 1 and 2, 2 -
   // 2 + 1 = 1 file goes, app-1.log, while 2 and the new 3 stay.
   if (numbers.size() >= (size_t)copies) {
      size_t remove = numbers.size() - (size_t)copies + 1;

      for (size_t i = 0; i < remove; i++) {
         char *old = Str_SafeAsprintf(NULL, "%s/%s-%u%s", directory, name, numbers[i], extension);
         if (Posix_Unlink(old) != 0) {
            Log("FILE: %s: failed to remove %s: %s\n", __FUNCTION__, old, Err_ErrnoToString(errno));
         }
         free(old);
      }
   }
   free(directory);
   free(name);
}

// newName receives a string the caller must free, or NULL when path was not renamed. With copies
// 0, renumber does nothing, while the other way deletes path; negative values do nothing in both.
void
File_RotateCopies(const char *path, int copies, Bool renumber, char **newName)
{
   // The last dot of the whole path counts, even one in a folder's name: app.log splits into app
   // and .log, dir.d/app into dir and .d/app.
   const char *dot = strrchr(path, '.');
   const char *extension = dot == NULL ? "" : dot;
   char *base = dot == NULL ? Util_SafeStrdup(path) : Util_SafeStrndup(path, (size_t)(dot - path));

   if (newName != NULL) {
      *newName = NULL;
   }
   if (renumber) {
      if (copies >= 1) {
         FileRotateByRenumber(path, base, extension, copies, newName);
      }
   } else if (copies >= 0) {
      FileRotateByRename(path, base, extension, copies, newName);
   }
   free(base);
}

/*
 * Unlinking and tree deletion of the file layer. The daemon deletes a
 * folder below a world-readable location as root, so the tree walk works on
 * descriptors: each directory is opened without following links and its
 * entries are examined and removed relative to that descriptor, so nothing
 * swapped in by another user can redirect the walk. Names are used as the
 * raw bytes the directory holds, since a name that is not UTF-8 must go as
 * well, and the walk never enters another device.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/public/codeset.h"
#include "lib/public/file.h"
#include "lib/public/log.h"
#include "lib/public/posix.h"
#include "lib/public/str.h"
#include "lib/public/unicode.h"
#include "lib/public/util.h"

/* The link's target as an absolute or link-relative path: relative targets start at the link's
 * folder. */
static char *
ResolveLinkTarget(const char *link, char *target)
{
   const char *slash;
   char *resolved;

   if (target[0] == '/' || (slash = strrchr(link, '/')) == NULL) {
      return target;
   }
   resolved = Str_SafeAsprintf(NULL, "%.*s/%s", (int)(slash - link), link, target);
   free(target);
   return resolved;
}

int
FileDelete(const char *path, Bool handleLink)
{
   if (path == NULL) {
      errno = EFAULT;
      return EFAULT;
   }
   if (handleLink) {
      char *target = Posix_ReadLink(path);

      if (target == NULL) {
         if (errno != EINVAL) {
            return errno;
         }
      } else {
         int result;
         int error;

         target = ResolveLinkTarget(path, target);
         result = Posix_Unlink(target);
         error = errno;
         free(target);
         if (result == 0) {
            return 0;
         }
         if (error != ENOENT) {
            errno = error;
            return error;
         }
      }
   }
   return Posix_Unlink(path) == 0 ? 0 : errno;
}

int
File_RemoveWithTarget(const char *path)
{
   errno = FileDelete(path, TRUE);
   return errno;
}

int
File_RemoveName(const char *path)
{
   errno = FileDelete(path, FALSE);
   return errno;
}

int
File_RemoveWithTargetQuiet(const char *path)
{
   int saved = errno;
   int result = FileDelete(path, TRUE);

   errno = saved;
   return result;
}

int
File_RemoveWithTargetRc(const char *path)
{
   return FileDelete(path, TRUE) == 0 ? 0 : -1;
}

int
File_UnlinkIfExists(const char *path)
{
   errno = FileDelete(path, TRUE);
   if (errno == ENOENT) {
      errno = 0;
   }
   return errno;
}

/* ---------------------------------------------------------------------------
 * Tree deletion.
 */

/* path/name for log lines, with a name that is not UTF-8 escaped. */
static std::string
DisplayPath(const std::string &directory, const std::string &name)
{
   if (CodeSet_IsValidUTF8String(name.c_str())) {
      return directory + "/" + name;
   }
   char *escaped = Unicode_EscapeBuffer(name.c_str(), -1, UNICODE_ENCODING_DEFAULT);
   std::string text = directory + "/" + (escaped != NULL ? escaped : "?");

   free(escaped);
   return text;
}

/* Every name of the open directory, as raw bytes. */
static int
ReadNames(int directoryFd, std::vector<std::string> *names)
{
   int copy = dup(directoryFd);
   DIR *stream = copy < 0 ? NULL : fdopendir(copy);
   int error = 0;

   if (stream == NULL) {
      error = errno;
      if (copy >= 0) {
         close(copy);
      }
      return error;
   }
   for (;;) {
      struct dirent *entry;

      errno = 0;
      entry = readdir(stream);
      if (entry == NULL) {
         error = errno;
         break;
      }
      if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
         names->push_back(entry->d_name);
      }
   }
   closedir(stream);
   return error;
}

/*
 * Removes everything inside the open directory; 0 or the errno of the last
 * failure. Every entry is visited whatever fails before it.
 */
static int
DeleteContents(int directoryFd, dev_t device, const std::string &display)
{
   std::vector<std::string> names;
   int error = ReadNames(directoryFd, &names);

   for (const std::string &name : names) {
      struct stat info;

      if (fstatat(directoryFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
         if (errno != ENOENT) {
            error = errno;
            Log("FILE: %s: Lstat of '%s' failed, errno = %d\n", "FileDeleteDirectoryTree",
                DisplayPath(display, name).c_str(), error);
         }
         continue;
      }
      if (!S_ISDIR(info.st_mode)) {
         if (unlinkat(directoryFd, name.c_str(), 0) != 0 && errno != ENOENT) {
            error = errno;
         }
         continue;
      }
      if (info.st_dev != device) {
         /* A mount point below the tree: its contents belong to another file system. */
         error = EXDEV;
         continue;
      }

      int child =
         openat(directoryFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) {
         if (errno != ENOENT) {
            error = errno;
         }
         continue;
      }
      int childError = DeleteContents(child, device, DisplayPath(display, name));
      close(child);
      if (childError != 0) {
         error = childError;
      } else if (unlinkat(directoryFd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
         error = errno;
      }
   }
   return error;
}

static Bool
FileDeleteDirectoryTree(const char *pathName, Bool contentOnly)
{
   struct stat top;
   struct stat opened;
   int fd;
   int error;

   if (Posix_Lstat(pathName, &top) != 0) {
      return errno == ENOENT || errno == ENOTDIR;
   }
   if (S_ISLNK(top.st_mode)) {
      /* Never follow a link at the top: deleting the tree means removing the link itself. */
      if (contentOnly) {
         errno = ENOTDIR;
         return FALSE;
      }
      return Posix_Unlink(pathName) == 0 || errno == ENOENT;
   }
   fd = Posix_Open(pathName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
   if (fd < 0) {
      return FALSE;
   }
   if (fstat(fd, &opened) != 0 || opened.st_dev != top.st_dev || opened.st_ino != top.st_ino) {
      /* Swapped between the look and the open. */
      close(fd);
      errno = EAGAIN;
      return FALSE;
   }
   error = DeleteContents(fd, opened.st_dev, pathName);
   close(fd);
   if (!contentOnly && error == 0 && Posix_Rmdir(pathName) != 0) {
      error = errno;
   }
   errno = error;
   return error == 0;
}

Bool
File_DeleteDirectoryTree(const char *path)
{
   return FileDeleteDirectoryTree(path, FALSE);
}

Bool
File_EmptyDirectoryTree(const char *path)
{
   return FileDeleteDirectoryTree(path, TRUE);
}

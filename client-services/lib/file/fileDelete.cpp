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

#include "lib/public/codeset.h"
#include "lib/public/dynbuf.h"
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
 *
 * The walk keeps an explicit stack of the directories it is inside, one
 * record per level: the directory's identity, the names it held (read once,
 * as raw bytes) and how far the walk has got through them. Only the current
 * directory is open; going back up reopens the parent through ".." and
 * checks that it is the directory the walk came from. So neither the call
 * stack nor the descriptors limit the depth, and memory grows with the
 * number of names still to visit, not with the depth squared. A path for a
 * log line is put together only when one is written.
 */

struct FileTreeLevel {
   dev_t device;
   ino_t inode;
   char *names;         /* NUL-separated names, as the directory holds them */
   size_t namesSize;    /* bytes used in names */
   size_t next;         /* offset of the next name to visit */
   const char *entered; /* this level's own name, inside its parent's names */
   Bool failed;         /* something below this level stays */
};

struct FileTreeWalk {
   const char *top;
   FileTreeLevel *levels;
   size_t depth; /* index of the current level */
   size_t capacity;
   int error; /* the last failure */
};

/* Appends text (escaped when it is not UTF-8) and a "/" to the display buffer. */
static void
FileTreeAppendDisplay(DynBuf *buffer, const char *text, Bool slash)
{
   if (CodeSet_IsValidUTF8String(text)) {
      DynBuf_SafeAppend(buffer, text, strlen(text), __FILE__, __LINE__);
   } else {
      char *escaped = Unicode_EscapeBuffer(text, -1, UNICODE_ENCODING_DEFAULT);
      const char *shown = escaped != NULL ? escaped : "?";

      DynBuf_SafeAppend(buffer, shown, strlen(shown), __FILE__, __LINE__);
      free(escaped);
   }
   if (slash) {
      DynBuf_SafeAppend(buffer, "/", 1, __FILE__, __LINE__);
   }
}

/* Logs a failed lstat of name in the current directory, with the path that leads to it. */
static void
FileTreeLogLstat(const FileTreeWalk *walk, const char *name, int error)
{
   DynBuf buffer;

   DynBuf_Init(&buffer);
   FileTreeAppendDisplay(&buffer, walk->top, TRUE);
   for (size_t i = 1; i <= walk->depth; i++) {
      FileTreeAppendDisplay(&buffer, walk->levels[i].entered, TRUE);
   }
   FileTreeAppendDisplay(&buffer, name, FALSE);
   DynBuf_SafeAppend(&buffer, "", 1, __FILE__, __LINE__);
   Log("FILE: %s: Lstat of '%s' failed, errno = %d\n", "FileDeleteDirectoryTree",
       (const char *)DynBuf_Get(&buffer), error);
   DynBuf_Destroy(&buffer);
}

/* Reads every name of the open directory into the level; 0 or the reading's errno. */
static int
FileTreeReadNames(int directoryFd, FileTreeLevel *level)
{
   int copy = dup(directoryFd);
   DIR *stream = copy < 0 ? NULL : fdopendir(copy);
   size_t allocated = 0;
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
      size_t length;

      errno = 0;
      entry = readdir(stream);
      if (entry == NULL) {
         error = errno;
         break;
      }
      if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) {
         continue;
      }
      length = strlen(entry->d_name) + 1;
      if (level->namesSize + length > allocated) {
         allocated = (level->namesSize + length) * 2;
         level->names = (char *)Util_SafeRealloc(level->names, allocated);
      }
      memcpy(level->names + level->namesSize, entry->d_name, length);
      level->namesSize += length;
   }
   closedir(stream);
   return error;
}

/* A new level for the open directory fd entered by name; its reading failure is recorded. */
static void
FileTreePush(FileTreeWalk *walk, int fd, const struct stat *info, const char *entered)
{
   FileTreeLevel *level;
   int error;

   if (walk->depth + 1 >= walk->capacity) {
      walk->capacity = walk->capacity == 0 ? 64 : walk->capacity * 2;
      walk->levels =
         (FileTreeLevel *)Util_SafeRealloc(walk->levels, walk->capacity * sizeof *walk->levels);
   }
   level = &walk->levels[entered == NULL ? 0 : ++walk->depth];
   memset(level, 0, sizeof *level);
   level->device = info->st_dev;
   level->inode = info->st_ino;
   level->entered = entered;
   error = FileTreeReadNames(fd, level);
   if (error != 0) {
      walk->error = error;
      level->failed = TRUE;
   }
}

/* Records a failure of the current level. */
static void
FileTreeFailed(FileTreeWalk *walk, int error)
{
   walk->error = error;
   walk->levels[walk->depth].failed = TRUE;
}

/*
 * Visits one name of the current directory: removes what is not a
 * directory, descends into a directory (the new current one). Returns the
 * descriptor of the current directory afterwards.
 */
static int
FileTreeVisit(FileTreeWalk *walk, int fd, const char *name)
{
   struct stat info;
   struct stat opened;
   int child;

   if (fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) {
         int error = errno;

         FileTreeFailed(walk, error);
         FileTreeLogLstat(walk, name, error);
      }
      return fd;
   }
   if (!S_ISDIR(info.st_mode)) {
      if (unlinkat(fd, name, 0) != 0 && errno != ENOENT) {
         FileTreeFailed(walk, errno);
      }
      return fd;
   }
   if (info.st_dev != walk->levels[0].device) {
      /* A mount point below the tree: its contents belong to another file system. */
      FileTreeFailed(walk, EXDEV);
      return fd;
   }
   child = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
   if (child < 0) {
      if (errno != ENOENT) {
         FileTreeFailed(walk, errno);
      }
      return fd;
   }
   if (fstat(child, &opened) != 0 || opened.st_dev != info.st_dev || opened.st_ino != info.st_ino) {
      /* Swapped between the look and the open. */
      close(child);
      FileTreeFailed(walk, EAGAIN);
      return fd;
   }
   close(fd);
   FileTreePush(walk, child, &opened, name);
   return child;
}

/*
 * Leaves the finished current level for its parent and removes it there
 * unless something below stayed. The parent's descriptor, or -1 (errno set)
 * when the way back up no longer leads to the directory the walk came from.
 */
static int
FileTreePop(FileTreeWalk *walk, int fd)
{
   FileTreeLevel *level = &walk->levels[walk->depth];
   FileTreeLevel *parent = &walk->levels[walk->depth - 1];
   int up = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
   struct stat info;

   if (up < 0 || fstat(up, &info) != 0 || info.st_dev != parent->device ||
       info.st_ino != parent->inode) {
      int error = up < 0 ? errno : EAGAIN;

      if (up >= 0) {
         close(up);
      }
      close(fd);
      errno = error;
      return -1;
   }
   close(fd);
   free(level->names);
   walk->depth--;
   if (level->failed) {
      parent->failed = TRUE;
   } else if (unlinkat(up, level->entered, AT_REMOVEDIR) != 0 && errno != ENOENT) {
      FileTreeFailed(walk, errno);
   }
   return up;
}

/*
 * Removes everything inside the open directory topFd (closed on return); 0
 * or the errno of the last failure. Every entry is visited whatever fails
 * before it.
 */
static int
FileTreeDeleteContents(int topFd, const struct stat *top, const char *display)
{
   FileTreeWalk walk;
   int fd = topFd;

   memset(&walk, 0, sizeof walk);
   walk.top = display;
   FileTreePush(&walk, fd, top, NULL);
   for (;;) {
      FileTreeLevel *level = &walk.levels[walk.depth];

      if (level->next < level->namesSize) {
         const char *name = level->names + level->next;

         level->next += strlen(name) + 1;
         fd = FileTreeVisit(&walk, fd, name);
         continue;
      }
      if (walk.depth == 0) {
         break;
      }
      fd = FileTreePop(&walk, fd);
      if (fd < 0) {
         /* The tree moved under the walk: stop rather than delete elsewhere. */
         walk.error = errno;
         break;
      }
   }
   if (fd >= 0) {
      close(fd);
   }
   for (size_t i = 0; i <= walk.depth; i++) {
      free(walk.levels[i].names);
   }
   free(walk.levels);
   return walk.error;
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
   error = FileTreeDeleteContents(fd, &opened, pathName);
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

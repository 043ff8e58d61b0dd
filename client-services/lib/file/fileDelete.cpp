/*
 * Unlinking and tree deletion of the file layer. The daemon deletes a
 * folder below a world-readable location as root, so the tree goes by the
 * road to what other users own (platform/userfiles): a walk on descriptors
 * that nothing swapped in by another user can redirect, with names as the
 * raw bytes the folder holds (a name that is not UTF-8 goes as well), that
 * never enters another mount.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "lib/public/file.h"
#include "lib/public/log.h"
#include "lib/public/posix.h"
#include "lib/public/str.h"
#include "lib/public/util.h"
#include "platform/userfiles/Folder.h"
#include "platform/userfiles/Refusal.h"

using platform::userfiles::Folder;
using platform::userfiles::Refusal;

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
 * Tree deletion: the one walk of platform/userfiles (Folder::removeTree),
 * which holds one folder open at a time, so no depth runs out of stack or
 * descriptors, follows no link at any component, and never enters another
 * mount. The way to the tree is opened from "/" the same way.
 */

/* The errno that stands for why an entry stays. */
static int
FileTreeErrno(const std::error_code &why)
{
   if (why.category() == std::generic_category() || why.category() == std::system_category()) {
      return why.value();
   }
   if (why == Refusal::otherMount || why == Refusal::waitingFileSystem) {
      return EXDEV;
   }
   if (why == Refusal::symbolicLink) {
      return ELOOP;
   }
   if (why == Refusal::notFolder) {
      return ENOTDIR;
   }
   if (why == Refusal::moved) {
      return EAGAIN;
   }
   return EACCES;
}

static Bool
FileDeleteDirectoryTree(const char *pathName, Bool contentOnly)
{
   const std::filesystem::path path = std::filesystem::path(pathName).lexically_normal();
   struct stat top;
   std::error_code ec;
   int error = 0;

   if (Posix_Lstat(pathName, &top) != 0) {
      return errno == ENOENT || errno == ENOTDIR;
   }
   /* What stays inside is named by its own error; a folder that holds it stays for that. */
   const Folder::StaysCallback stays = [&error](const std::string &, const std::error_code &why) {
      if (why != std::errc::directory_not_empty) {
         error = FileTreeErrno(why);
      }
   };
   if (contentOnly && S_ISLNK(top.st_mode)) {
      /* Never through a link at the top: the link is no folder to empty. */
      errno = ENOTDIR;
      return FALSE;
   }
   if (contentOnly) {
      std::optional<Folder> folder = Folder::open(path, ec);
      std::vector<platform::userfiles::FolderEntry> entries;

      if (folder) {
         entries = folder->entries(ec);
      }
      if (ec) {
         errno = FileTreeErrno(ec);
         return FALSE;
      }
      for (const auto &entry : entries) {
         const std::error_code stayed = folder->removeTree(entry.name, stays);

         if (stayed && stayed != std::errc::no_such_file_or_directory) {
            stays(entry.name, stayed);
         }
      }
   } else {
      const std::filesystem::path name =
         path.filename().empty() ? path.parent_path().filename() : path.filename();
      const std::filesystem::path above =
         path.filename().empty() ? path.parent_path().parent_path() : path.parent_path();
      std::optional<Folder> parent = Folder::open(above.empty() ? "." : above, ec);

      if (!parent) {
         errno = FileTreeErrno(ec);
         return FALSE;
      }
      const std::error_code stayed = parent->removeTree(name.string(), stays);
      if (stayed && stayed != std::errc::no_such_file_or_directory && error == 0) {
         error = FileTreeErrno(stayed);
      }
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

/*
 * The Services folder removal (servicesFolder.h). The chain above the
 * folder is opened component by component with O_NOFOLLOW, so a link
 * planted at any level is met as a link and never crossed. The folder is
 * then removed by a walk on descriptors: each folder is opened relative to
 * its parent without following a link and checked to be the one looked at,
 * and a mount point is never entered. A mount point is told by its mount
 * id, since a bind mount of the same file system keeps the device of the
 * folder around it (by the device alone where the kernel tells no mount
 * ids). Each entry that stays is named once, with why; the folders above it
 * stay without a line of their own.
 */
#include "clientservices/servicesFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "lib/public/codeset.h"
#include "lib/public/csVerify.h"
#include "lib/public/log.h"
#include "lib/public/unicode.h"
#include "lib/public/util.h"
#include "platform/files/MountId.h"

#define SERVICES_TAG "VelmoClientServicesCommon"

/*
 * Deeper than the services' own folders go; it bounds the walk's stack
 * (each level holds one descriptor too).
 */
#define SERVICES_REMOVE_DEPTH 512

enum ServicesChainResult { SERVICES_CHAIN_OPEN, SERVICES_CHAIN_ABSENT, SERVICES_CHAIN_REFUSED };

static ServicesChainResult ServicesOpenChain(const char *folder, int *fd);
static ServicesChainResult ServicesChainStopsAt(int parent, const char *component,
                                                const std::string &shown);

/* The mount a folder lies on. */
struct ServicesMount {
   dev_t device;
   std::uint64_t id; /* 0 when the kernel tells none */
};

/* The removal walk: where it is, for the warnings, and what stayed. */
struct ServicesWalk {
   std::vector<std::string> trail; /* the folders from the top down to the current one */
   int failures;                   /* entries named as staying */
   int error;                      /* the errno of the last of them */
};

static Bool ServicesRemoveInFolder(int parent, const char *name, const char *path);
static void ServicesRemoveEntry(ServicesWalk *walk, int folder, const ServicesMount &mount,
                                const char *name, int depthLeft);
static void ServicesRemoveFolderEntry(ServicesWalk *walk, int folder, const char *name,
                                      const struct stat &info, const ServicesMount &mount,
                                      int depthLeft);
static Bool ServicesEmptyFolder(ServicesWalk *walk, int fd, const ServicesMount &mount,
                                int depthLeft);
static int ServicesReadNames(int fd, std::vector<std::string> *names);
static ServicesMount ServicesMountOf(int folder, const char *name, dev_t device);
static Bool ServicesOnOtherMount(const ServicesMount &entry, const ServicesMount &folder);
static void ServicesStays(ServicesWalk *walk, const char *name, int error);
static void ServicesStaysAsMountPoint(ServicesWalk *walk, const char *name);
static std::string ServicesShown(const ServicesWalk *walk, const char *name);

Bool
ServicesRemoveFolder(const char *path)
{
   char *folder = Util_SafeStrdup(path);
   char *slash = strrchr(folder, '/');
   int parent = -1;
   Bool removed = FALSE;
   int error = 0;

   VERIFY(path[0] == '/' && slash[1] != '\0');
   *slash = '\0';
   switch (ServicesOpenChain(folder, &parent)) {
      case SERVICES_CHAIN_ABSENT:
         removed = TRUE;
         break;
      case SERVICES_CHAIN_REFUSED:
         error = errno;
         break;
      case SERVICES_CHAIN_OPEN:
         removed = ServicesRemoveInFolder(parent, slash + 1, path);
         error = errno;
         close(parent);
         break;
   }
   free(folder);
   errno = removed ? 0 : error;
   return removed;
}

/*
 * Opens the absolute folder ("" for "/") into *fd, one component at a time
 * from "/" without following a link.
 */
static ServicesChainResult
ServicesOpenChain(const char *folder, int *fd)
{
   char *copy = Util_SafeStrdup(folder);
   char *rest = NULL;
   ServicesChainResult result = SERVICES_CHAIN_OPEN;
   int current = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);

   if (current < 0) {
      Warning("%s: Cannot open / errno %d.\n", SERVICES_TAG, errno);
      free(copy);
      return SERVICES_CHAIN_REFUSED;
   }
   for (char *component = strtok_r(copy, "/", &rest); component != NULL;
        component = strtok_r(NULL, "/", &rest)) {
      int next = openat(current, component, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);

      if (next < 0) {
         std::string shown(folder, (size_t)(component - copy) + strlen(component));

         result = ServicesChainStopsAt(current, component, shown);
         break;
      }
      close(current);
      current = next;
   }
   free(copy);
   if (result != SERVICES_CHAIN_OPEN) {
      int error = errno;

      close(current);
      errno = error;
      return result;
   }
   *fd = current;
   return result;
}

/* Why the component of the chain (shown as the path up to it) did not open. */
static ServicesChainResult
ServicesChainStopsAt(int parent, const char *component, const std::string &shown)
{
   int error = errno;
   struct stat info;

   if (fstatat(parent, component, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) {
         return SERVICES_CHAIN_ABSENT;
      }
      error = errno;
   } else if (S_ISLNK(info.st_mode)) {
      Warning("%s: %s is a link; nothing below it is removed.\n", SERVICES_TAG, shown.c_str());
      errno = ELOOP;
      return SERVICES_CHAIN_REFUSED;
   } else if (!S_ISDIR(info.st_mode)) {
      return SERVICES_CHAIN_ABSENT;
   }
   Warning("%s: Cannot open %s errno %d.\n", SERVICES_TAG, shown.c_str(), error);
   errno = error;
   return SERVICES_CHAIN_REFUSED;
}

/*
 * Removes the folder name in the open folder parent (a link in its place
 * goes itself); path names it in the warnings. errno is that of the last
 * entry that stayed.
 */
static Bool
ServicesRemoveInFolder(int parent, const char *name, const char *path)
{
   ServicesWalk walk = {{std::string(path, (size_t)(strrchr(path, '/') - path))}, 0, 0};
   struct stat above;
   struct stat info;

   if (fstat(parent, &above) != 0 || fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) {
         return TRUE;
      }
      ServicesStays(&walk, name, errno);
   } else if (S_ISDIR(info.st_mode)) {
      ServicesRemoveFolderEntry(&walk, parent, name, info,
                                ServicesMountOf(parent, "", above.st_dev), SERVICES_REMOVE_DEPTH);
   } else if (!S_ISLNK(info.st_mode)) {
      ServicesStays(&walk, name, ENOTDIR);
   } else if (unlinkat(parent, name, 0) != 0 && errno != ENOENT) {
      ServicesStays(&walk, name, errno);
   }
   errno = walk.error;
   return walk.failures == 0;
}

/*
 * Removes one entry of the open folder on mount, a folder with everything
 * in it; a link goes itself. What stays is named.
 */
static void
ServicesRemoveEntry(ServicesWalk *walk, int folder, const ServicesMount &mount, const char *name,
                    int depthLeft)
{
   struct stat info;

   if (fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) {
         ServicesStays(walk, name, errno);
      }
      return;
   }
   if (S_ISDIR(info.st_mode)) {
      ServicesRemoveFolderEntry(walk, folder, name, info, mount, depthLeft);
      return;
   }
   if (ServicesOnOtherMount(ServicesMountOf(folder, name, info.st_dev), mount)) {
      ServicesStaysAsMountPoint(walk, name);
      return;
   }
   if (unlinkat(folder, name, 0) != 0 && errno != ENOENT) {
      ServicesStays(walk, name, errno);
   }
}

/* Empties and removes the folder entry that info describes, unless it is a mount point. */
static void
ServicesRemoveFolderEntry(ServicesWalk *walk, int folder, const char *name,
                          const struct stat &info, const ServicesMount &mount, int depthLeft)
{
   struct stat opened;
   int fd = openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);

   if (fd < 0) {
      if (errno != ENOENT) {
         ServicesStays(walk, name, errno);
      }
      return;
   }
   if (fstat(fd, &opened) != 0 || opened.st_dev != info.st_dev || opened.st_ino != info.st_ino) {
      /* Swapped between the look and the open. */
      close(fd);
      ServicesStays(walk, name, EAGAIN);
      return;
   }
   const ServicesMount inside = ServicesMountOf(fd, "", opened.st_dev);
   if (ServicesOnOtherMount(inside, mount)) {
      close(fd);
      ServicesStaysAsMountPoint(walk, name);
      return;
   }
   if (depthLeft == 0) {
      close(fd);
      ServicesStays(walk, name, ELOOP);
      return;
   }
   walk->trail.push_back(name);
   Bool emptied = ServicesEmptyFolder(walk, fd, inside, depthLeft - 1);
   walk->trail.pop_back();
   if (emptied && unlinkat(folder, name, AT_REMOVEDIR) != 0 && errno != ENOENT) {
      ServicesStays(walk, name, errno);
   }
}

/* Removes every entry of the open folder fd (closed here); TRUE when none stayed. */
static Bool
ServicesEmptyFolder(ServicesWalk *walk, int fd, const ServicesMount &mount, int depthLeft)
{
   const int failuresBefore = walk->failures;
   std::vector<std::string> names;
   int error = ServicesReadNames(fd, &names);

   if (error != 0) {
      ServicesStays(walk, NULL, error);
   }
   for (const std::string &name : names) {
      ServicesRemoveEntry(walk, fd, mount, name.c_str(), depthLeft);
   }
   close(fd);
   return walk->failures == failuresBefore;
}

/* The names of the open folder fd, as the raw bytes it holds; 0 or the reading's errno. */
static int
ServicesReadNames(int fd, std::vector<std::string> *names)
{
   int copy = dup(fd);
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

/* The mount of name in the open folder ("" for the folder), whose device is known. */
static ServicesMount
ServicesMountOf(int folder, const char *name, dev_t device)
{
   std::error_code ec;
   std::uint64_t id = platform::files::MountId(folder, name, ec);

   return {device, ec ? 0 : id};
}

static Bool
ServicesOnOtherMount(const ServicesMount &entry, const ServicesMount &folder)
{
   return entry.device != folder.device ||
          (entry.id != 0 && folder.id != 0 && entry.id != folder.id);
}

/* The warning for an entry of the current folder (NULL: the folder) that stays, with its errno. */
static void
ServicesStays(ServicesWalk *walk, const char *name, int error)
{
   Warning("%s: Cannot remove %s errno %d.\n", SERVICES_TAG, ServicesShown(walk, name).c_str(),
           error);
   walk->failures++;
   walk->error = error;
}

static void
ServicesStaysAsMountPoint(ServicesWalk *walk, const char *name)
{
   Warning("%s: %s stays: another file system is mounted there.\n", SERVICES_TAG,
           ServicesShown(walk, name).c_str());
   walk->failures++;
   walk->error = EBUSY;
}

/* The path of an entry of the current folder (NULL: the folder) for a warning, escaped when not UTF-8. */
static std::string
ServicesShown(const ServicesWalk *walk, const char *name)
{
   std::string entry = walk->trail.front();

   for (size_t i = 1; i < walk->trail.size(); i++) {
      entry += "/" + walk->trail[i];
   }
   if (name != NULL) {
      entry += "/" + std::string(name);
   }
   if (CodeSet_IsValidUTF8String(entry.c_str())) {
      return entry;
   }
   char *escaped = Unicode_EscapeBuffer(entry.c_str(), -1, UNICODE_ENCODING_DEFAULT);
   std::string shown = escaped != NULL ? escaped : "?";

   free(escaped);
   return shown;
}

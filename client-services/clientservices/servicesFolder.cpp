/*
 * The Services folder removal (servicesFolder.h). The chain above the
 * folder is opened component by component with O_NOFOLLOW, so a link
 * planted at any level is met as a link and never crossed. The removal
 * then runs in the parent folder, which becomes the working folder for it:
 * the file layer's tree deletion looks at the folder's own name there
 * without following a link and works on descriptors below it. What stays
 * after a failed removal is looked through, also by descriptor, for entries
 * that belong to another file system.
 */
#include "clientservices/servicesFolder.h"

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
#include "lib/public/csVerify.h"
#include "lib/public/file.h"
#include "lib/public/log.h"
#include "lib/public/unicode.h"
#include "lib/public/util.h"

#define SERVICES_TAG "VelmoClientServicesCommon"

/* How deep the look for other file systems goes into what stayed. */
#define SERVICES_REPORT_DEPTH 64

enum ServicesChainResult { SERVICES_CHAIN_OPEN, SERVICES_CHAIN_ABSENT, SERVICES_CHAIN_REFUSED };

static ServicesChainResult ServicesOpenChain(const char *folder, int *fd);
static ServicesChainResult ServicesChainStopsAt(int parent, const char *component,
                                                const std::string &shown);
static Bool ServicesRemoveInFolder(int parent, const char *name, const char *path);
static void ServicesReportOtherFileSystems(int parent, const char *name, const char *path);
static void ServicesReportBelow(int fd, dev_t device, const std::string &shown, int depthLeft);
static void ServicesWarnOtherFileSystem(const std::string &shown, const char *name);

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
 * Removes name in the open folder parent, which is the working folder for
 * the removal; the earlier working folder comes back ("/" when it could not
 * be held). errno as the removal left it.
 */
static Bool
ServicesRemoveInFolder(int parent, const char *name, const char *path)
{
   int earlier = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
   Bool removed;
   int error;

   if (fchdir(parent) != 0) {
      error = errno;
      Warning("%s: Cannot enter the folder of %s errno %d.\n", SERVICES_TAG, path, error);
      if (earlier >= 0) {
         close(earlier);
      }
      errno = error;
      return FALSE;
   }
   removed = File_DeleteDirectoryTree(name);
   error = errno;
   if (!removed) {
      ServicesReportOtherFileSystems(parent, name, path);
   }
   if ((earlier >= 0 ? fchdir(earlier) : chdir("/")) != 0) {
      Warning("%s: Cannot return to the working folder errno %d.\n", SERVICES_TAG, errno);
   }
   if (earlier >= 0) {
      close(earlier);
   }
   errno = error;
   return removed;
}

/* Warns of each entry at or below name (in parent) that is on another file system. */
static void
ServicesReportOtherFileSystems(int parent, const char *name, const char *path)
{
   struct stat above;
   struct stat info;
   int fd;

   if (fstat(parent, &above) != 0 || fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      return;
   }
   if (info.st_dev != above.st_dev) {
      ServicesWarnOtherFileSystem(path, NULL);
      return;
   }
   if (!S_ISDIR(info.st_mode)) {
      return;
   }
   fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
   if (fd >= 0) {
      ServicesReportBelow(fd, info.st_dev, path, SERVICES_REPORT_DEPTH);
   }
}

/* Looks through the open folder fd (closed here) of the given device, shown as shown. */
static void
ServicesReportBelow(int fd, dev_t device, const std::string &shown, int depthLeft)
{
   DIR *stream = fdopendir(fd);
   std::vector<std::string> folders;
   struct dirent *entry;

   if (stream == NULL) {
      close(fd);
      return;
   }
   while ((entry = readdir(stream)) != NULL) {
      struct stat info;

      if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0 ||
          fstatat(dirfd(stream), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
         continue;
      }
      if (info.st_dev != device) {
         ServicesWarnOtherFileSystem(shown, entry->d_name);
      } else if (S_ISDIR(info.st_mode)) {
         folders.push_back(entry->d_name);
      }
   }
   for (const std::string &folder : folders) {
      int child = depthLeft > 1 ? openat(dirfd(stream), folder.c_str(),
                                         O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                                : -1;

      if (child >= 0) {
         ServicesReportBelow(child, device, shown + "/" + folder, depthLeft - 1);
      }
   }
   closedir(stream);
}

/* The warning for shown + "/" + name (shown alone without a name); a name not UTF-8 escaped. */
static void
ServicesWarnOtherFileSystem(const std::string &shown, const char *name)
{
   std::string entry = name == NULL ? shown : shown + "/" + name;
   char *escaped = CodeSet_IsValidUTF8String(entry.c_str())
                      ? NULL
                      : Unicode_EscapeBuffer(entry.c_str(), -1, UNICODE_ENCODING_DEFAULT);

   Warning("%s: %s stays: another file system is mounted there.\n", SERVICES_TAG,
           escaped != NULL ? escaped : entry.c_str());
   free(escaped);
}

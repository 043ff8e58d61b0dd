/*
 * The start and stop steps of the client services daemon (see
 * servicesCommon.h). The services script runs as root, so it is trusted
 * only after a check of the file and every folder above it, and the file
 * that was checked is the one executed (through its descriptor), with a
 * deadline (servicesScriptRun.h). The child becomes root fully and starts
 * from a clean environment: a shell drops an effective identity that
 * differs from the real one, and nothing of the daemon's environment should
 * steer a root script. The Services folder goes without a link ever being
 * followed (servicesFolder.h).
 */
#include "clientservices/servicesCommon.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "clientservices/serviceImpl.h"
#include "clientservices/servicesFolder.h"
#include "clientservices/servicesScriptRun.h"
#include "clientservices/servicesTimeLimits.h"
#include "lib/public/location.h"
#include "lib/public/log.h"
#include "lib/public/posix.h"
#include "lib/public/str.h"
#include "lib/public/util.h"
#include "platform/userfiles/Folder.h"
#include "platform/userfiles/HandedDescriptorCloser.h"
#include "platform/userfiles/Refusal.h"

using platform::userfiles::Descriptor;
using platform::userfiles::FileAccess;
using platform::userfiles::Folder;

#define SERVICES_TAG "VelmoClientServicesCommon"

/*
 * How long a script run waits for the closers to take what peers handed
 * over: the child would inherit a copy of each, and a file whose close waits
 * on a user's FUSE server would hold its exec.
 */
static const std::chrono::milliseconds SERVICES_AWAIT_CLOSERS(1000);

static Bool BecomeRootFully(void *data);
static std::optional<platform::userfiles::Folder>
ServicesOpenRootOnlyFolders(const std::filesystem::path &folder);
static Bool OnlyRootCanWrite(const struct stat *st);
static Bool CopyData(int from, int to);

Bool
RunServicesScript(const char *argument)
{
   static char pathVariable[] = "PATH=/usr/bin:/bin:/usr/sbin:/sbin";
   static char langVariable[] = "LANG=C";
   char *const environment[] = {pathVariable, langVariable, NULL};
   char *path = Location_Get("serviceScriptFile");
   int status = -1;
   int fd;

   if (path == NULL) {
      Warning("%s: No script path.\n", SERVICES_TAG);
      return FALSE;
   }
   char *const argv[] = {path, (char *)argument, NULL};
   const ServicesTimeLimits limits = ServicesReadTimeLimits();

   (void)platform::userfiles::awaitHandedDescriptorsTaken(SERVICES_AWAIT_CLOSERS);
   ServiceImpl_PrivRaise();
   fd = ServicesOpenTrustedScript(path);
   if (fd >= 0) {
      status = ServicesRunScriptFd(fd, path, argv, environment, BecomeRootFully, NULL, &limits);
      close(fd);
   }
   ServiceImpl_PrivLower();

   if (status != 0) {
      Warning("%s: %s exit status %d.\n", SERVICES_TAG, path, status);
   }
   free(path);
   return status == 0;
}

/* In the script's child: root in every identity, a known folder and file mode. */
static Bool
BecomeRootFully(void *data)
{
   static const gid_t rootGroup = 0;

   (void)data;
   if (setgid(0) != 0 || setgroups(1, &rootGroup) != 0 || setuid(0) != 0 || chdir("/") != 0) {
      return FALSE;
   }
   umask(022);
   return TRUE;
}

Bool
ServicesStart(void)
{
   return RunServicesScript("--start");
}

Bool
ServicesStop(void)
{
   Bool stopped = RunServicesScript("--stop");
   char *folder = Str_Asprintf(NULL, "%s%s", Location_GetSupportDir(), "/Services");
   Bool deleted;

   ServiceImpl_PrivRaise();
   deleted = ServicesRemoveFolder(folder);
   ServiceImpl_PrivLower();
   free(folder);
   return stopped && deleted;
}

int
ServicesOpenTrustedScript(const char *path)
{
   const std::filesystem::path script(path);
   std::optional<Folder> folder =
      path[0] == '/' ? ServicesOpenRootOnlyFolders(script.parent_path()) : std::nullopt;
   struct stat st;
   std::error_code ec;

   if (!folder) {
      return -1;
   }
   /* Non-blocking while opened and checked: a FIFO in its place must not hold the open. */
   Descriptor fd = folder->openFile(script.filename().string(), FileAccess::read, ec);
   if (!fd && ec == platform::userfiles::Refusal::notRegularFile) {
      Warning("%s: %s is not a regular file that only root can change.\n", SERVICES_TAG, path);
      return -1;
   }
   if (!fd) {
      Warning("%s: Cannot open %s errno %d.\n", SERVICES_TAG, path,
              ec.category() == std::generic_category() ? ec.value() : ELOOP);
      return -1;
   }
   /* Not close-on-exec: the script's interpreter reads it through this descriptor. */
   if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || !OnlyRootCanWrite(&st) ||
       !ServiceImplSetBlockingState(fd.get(), TRUE) || fcntl(fd.get(), F_SETFD, 0) != 0) {
      Warning("%s: %s is not a regular file that only root can change.\n", SERVICES_TAG, path);
      return -1;
   }
   return fd.release();
}

/*
 * The folder, reached by the road (from "/", no link at any component,
 * only local mounts passed), after each folder from "/" down to it was
 * found, on a descriptor of its own, to be one that only root can write:
 * nobody else can then change what the next look finds. Nothing after a
 * warning.
 */
static std::optional<Folder>
ServicesOpenRootOnlyFolders(const std::filesystem::path &folder)
{
   const std::filesystem::path below = folder.relative_path();
   std::filesystem::path prefix = "/";
   std::filesystem::path::iterator next = below.begin();

   for (;;) {
      std::error_code ec;
      std::optional<Folder> current = Folder::open(prefix, ec);
      struct stat st;

      if (!current || fstat(current->descriptor(), &st) != 0 || !OnlyRootCanWrite(&st)) {
         Warning("%s: %s is not a folder that only root can change.\n", SERVICES_TAG,
                 prefix.c_str());
         return std::nullopt;
      }
      if (next == below.end()) {
         return current;
      }
      prefix /= *next++;
   }
}

/* True when only root can change what st describes. */
static Bool
OnlyRootCanWrite(const struct stat *st)
{
   return st->st_uid == 0 && (st->st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

Bool
ServicesFileNotRootOwned(const char *path)
{
   struct stat st;

   return Posix_Stat(path, &st) != 0 || st.st_uid != 0 || st.st_gid != 0;
}

int
ServicesCopyFile(const char *source, const char *destination, int mode)
{
   int from = Posix_Open(source, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
   int to = from < 0 ? -1
                     : Posix_Open(destination, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                                  (mode_t)(mode & 07777));
   Bool ok = from >= 0 && to >= 0 && ftruncate(to, 0) == 0 && CopyData(from, to) &&
             fchown(to, 0, 0) == 0 && fchmod(to, (mode_t)(mode & 0xFFFF)) == 0;

   if (from >= 0 && close(from) != 0) {
      ok = FALSE;
   }
   if (to >= 0 && close(to) != 0) {
      ok = FALSE;
   }
   return ok ? 0 : 1;
}

/* Copies every byte of one descriptor to another. */
static Bool
CopyData(int from, int to)
{
   char buffer[65536];

   for (;;) {
      ssize_t n = read(from, buffer, sizeof buffer);

      if (n == 0) {
         return TRUE;
      }
      if (n < 0) {
         if (errno == EINTR) {
            continue;
         }
         return FALSE;
      }
      for (ssize_t done = 0; done < n;) {
         ssize_t written = write(to, buffer + done, (size_t)(n - done));

         if (written < 0) {
            if (errno == EINTR) {
               continue;
            }
            return FALSE;
         }
         done += written;
      }
   }
}

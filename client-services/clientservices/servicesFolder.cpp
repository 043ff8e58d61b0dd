/*
 * The Services folder removal (servicesFolder.h) on the one road to what
 * others may own (platform/userfiles): the folder above it is opened from
 * "/" with no link at any component, and the tree goes by Folder::removeTree,
 * a walk on descriptors of any depth that never follows a link and never
 * enters another mount, bind mounts of the same file system included. Each
 * entry that stays is named once, with why; the folders above it stay
 * without a line of their own.
 */
#include "clientservices/servicesFolder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "lib/public/codeset.h"
#include "lib/public/csVerify.h"
#include "lib/public/log.h"
#include "lib/public/posix.h"
#include "lib/public/unicode.h"
#include "platform/userfiles/Folder.h"
#include "platform/userfiles/Refusal.h"

#define SERVICES_TAG "VelmoClientServicesCommon"

using platform::userfiles::Folder;
using platform::userfiles::Refusal;

/* A path for a warning, escaped when it is not UTF-8. */
static std::string
ServicesShown(const std::string &path)
{
   if (CodeSet_IsValidUTF8String(path.c_str())) {
      return path;
   }
   char *escaped = Unicode_EscapeBuffer(path.c_str(), -1, UNICODE_ENCODING_DEFAULT);
   std::string shown = escaped != NULL ? escaped : "?";

   free(escaped);
   return shown;
}

/* The first folder of the chain, from the top, that is a link; the whole chain when none is. */
static std::string
ServicesLinkInChain(const std::string &folder)
{
   std::string prefix;

   for (size_t at = 1; at <= folder.size(); at++) {
      if (at == folder.size() || folder[at] == '/') {
         struct stat info;

         prefix = folder.substr(0, at);
         if (Posix_Lstat(prefix.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
            return prefix;
         }
      }
   }
   return folder;
}

/*
 * The folder above the Services folder, or nothing: *absent when a folder
 * of the chain is missing or no folder at all (nothing there to remove),
 * else errno set after the warning.
 */
static std::optional<Folder>
ServicesOpenChain(const std::string &folder, Bool *absent)
{
   std::error_code ec;
   std::optional<Folder> opened = Folder::open(folder.empty() ? "/" : folder, ec);

   *absent = FALSE;
   if (opened) {
      return opened;
   }
   if (ec == std::errc::no_such_file_or_directory || ec == Refusal::notFolder) {
      *absent = TRUE;
   } else if (ec == Refusal::symbolicLink) {
      Warning("%s: %s is a link; nothing below it is removed.\n", SERVICES_TAG,
              ServicesShown(ServicesLinkInChain(folder)).c_str());
      errno = ELOOP;
   } else {
      Warning("%s: Cannot open %s errno %d.\n", SERVICES_TAG, ServicesShown(folder).c_str(),
              ec.category() == std::generic_category() ? ec.value() : EACCES);
      errno = ec.category() == std::generic_category() ? ec.value() : EACCES;
   }
   return std::nullopt;
}

Bool
ServicesRemoveFolder(const char *path)
{
   const char *slash = strrchr(path, '/');
   int failures = 0;
   int error = 0;
   Bool absent;

   VERIFY(path[0] == '/' && slash[1] != '\0');
   std::optional<Folder> parent =
      ServicesOpenChain(std::string(path, (size_t)(slash - path)), &absent);
   if (!parent) {
      return absent;
   }
   const std::error_code top =
      parent->removeTree(slash + 1, [&](const std::string &stays, const std::error_code &why) {
         if (why == std::errc::directory_not_empty) {
            return; /* it holds what stays, which has its own line */
         }
         failures++;
         if (why == Refusal::otherMount || why == std::errc::device_or_resource_busy) {
            Warning("%s: %s stays: another file system is mounted there.\n", SERVICES_TAG,
                    ServicesShown(stays).c_str());
            error = EBUSY;
            return;
         }
         error = why.category() == std::generic_category() ? why.value() : EIO;
         Warning("%s: Cannot remove %s errno %d.\n", SERVICES_TAG, ServicesShown(stays).c_str(),
                 error);
      });
   if (top && top != std::errc::no_such_file_or_directory &&
       top != std::errc::directory_not_empty) {
      failures++;
      error = top.category() == std::generic_category() ? top.value() : EIO;
      Warning("%s: Cannot remove %s errno %d.\n", SERVICES_TAG, ServicesShown(path).c_str(), error);
   } else if (top == std::errc::directory_not_empty && failures == 0) {
      failures++;
      error = ENOTEMPTY;
      Warning("%s: Cannot remove %s errno %d.\n", SERVICES_TAG, ServicesShown(path).c_str(), error);
   }
   errno = failures == 0 ? 0 : error;
   return failures == 0;
}

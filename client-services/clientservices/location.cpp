/*
 * Product location (public header lib/public/location.h). The application
 * root is found from the running executable's resolved path by cutting as
 * many trailing components as the process tag says; keys name sub-paths
 * below it. A bundle that ships its libraries in "Contents/MonoBundle"
 * instead of "Contents/Frameworks" is detected once, by loading its SSL
 * library from there.
 */
#include "lib/public/location.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "lib/public/hostinfoSystem.h"
#include "lib/public/log.h"
#include "lib/public/posix.h"
#include "lib/public/str.h"
#include "lib/public/util.h"

// upCount is the number of trailing components, the file name included, to cut from the
// executable's path.
struct LocationTagEntry {
   const char *tag;
   uint32_t upCount;
};

struct LocationKeyEntry {
   const char *key;
   const char *subPath;
};

static const LocationTagEntry locationTags[] = {
   {"ui", 3},
   {"usbarb", 3},
   {"zenlith-usb-daemon", 3},
   {"zenlith-usb-opener", 3},
   {"zenlith-protocol", 6},
   {NULL, 0},
};

// A sub-path is appended to the root as it stands, so it has to bring its own leading slash. The
// NULL key ends the scan in FindSubPath and must stay last.
static const LocationKeyEntry locationKeys[] = {
   {"macToWinKeyMapDir", "/Contents/Resources/languageSpecificMacToWinKeymap"},
   {"msgDir", "/Contents/Library/messages"},
   {"idFile", "/Contents/Library/zenlith-id"},
   {"prefDir", "/Contents/Library"},
   {"sslDir", "/Contents/Frameworks"},
   {"zdp_clientDir", "/Contents/Frameworks"},
   {"coreAVCDir", "/Contents/Frameworks"},
   {"ffmpegDir", "/Contents/Frameworks"},
   {"qmvPluginDir", "/Contents/Library/zdp/vchan_plugins"},
   {"rootDir", ""},
   {"serviceDaemonFile", "/Contents/Library/Zenlith Client Services"},
   {"serviceScriptFile", "/Contents/Library/services.sh"},
   {"usbarbFile", "/Contents/Library/zenlith-wdnusbarbitrator"},
   {"frameworkDir", "/Contents/Frameworks"},
   {NULL, NULL},
};

#define LOCATION_MONOBUNDLE "/Contents/MonoBundle"

// Holds a row for each key whose path in locationKeys lies in Frameworks. A new key of that kind
// needs a row here as well, or it keeps its Frameworks path when the others move.
static const LocationKeyEntry locationReplacements[] = {
   {"sslDir", LOCATION_MONOBUNDLE},       {"zdp_clientDir", LOCATION_MONOBUNDLE},
   {"coreAVCDir", LOCATION_MONOBUNDLE},   {"ffmpegDir", LOCATION_MONOBUNDLE},
   {"frameworkDir", LOCATION_MONOBUNDLE}, {NULL, NULL},
};

#define LOCATION_SUPPORT_DIR "/Library/Application Support/Quorvant/Quorvant Zenlith Client"
#define LOCATION_LAST_USED_BYTES 1024

// 0 means that no known tag was given; LocationGetRoot then tries the optional root settings
// first.
static uint32_t sUpCount = 0;
// FALSE both before the probe and after a successful one; only a failed probe sets it, and nothing
// resets it.
static Bool monoBundleUnusable = FALSE;
static std::once_flag monoBundleOnce;

/* Both optional root settings are unset in this program. */
static const char *const locationEnvironmentVariable = NULL;
static const char *const locationLastUsedFile = NULL;

// The match is exact and case-sensitive. The result points to a constant string of the table, so
// it is not to be freed; an unknown key gives NULL.
static const char *
FindSubPath(const LocationKeyEntry *table, const char *key)
{
   for (const LocationKeyEntry *entry = table; entry->key != NULL; entry++) {
      if (strcmp(entry->key, key) == 0) {
         return entry->subPath;
      }
   }
   return NULL;
}

// The lookup function is registered before the tag is examined, so an unknown tag still leaves
// Location_Get in place, with the count reset to 0.
void
Location_Init(const char *processTag)
{
   Location_SetLookupFunction(Location_Get);
   for (const LocationTagEntry *entry = locationTags; entry->tag != NULL; entry++) {
      if (strcmp(entry->tag, processTag) == 0) {
         // A repeated initialisation is only warned about, and the newer tag wins: "ui" followed
         // by "zenlith-protocol" changes the count from 3 to 6.
         if (sUpCount != 0 || entry->upCount == 0) {
            Warning("%s: Invalid initialization: sUpCount %u, processTag %s.\n", __FUNCTION__,
                    sUpCount, processTag);
         }
         sUpCount = entry->upCount;
         return;
      }
   }
   Warning("%s: Invalid initialization: sUpCount %u, processTag %s.\n", __FUNCTION__, sUpCount,
           processTag);
   sUpCount = 0;
}

const char *
LocationGetLastUsedFile(void)
{
   return locationLastUsedFile;
}

/* The root from the last-used-location file; NULL after the warnings. */
static char *
LocationReadLastUsed(void)
{
   char buffer[LOCATION_LAST_USED_BYTES];
   int fd = Posix_Open(locationLastUsedFile, O_RDONLY);
   ssize_t n = fd < 0 ? -1 : read(fd, buffer, sizeof buffer);

   // Closing before the result is examined leaves no descriptor open on the different ways out
   // below.
   if (fd >= 0) {
      close(fd);
   }
   // A completely filled buffer is refused because the file may go on: 1023 bytes are accepted,
   // 1024 are not.
   if (n >= 0 && n < (ssize_t)sizeof buffer) {
      char *copy = Util_SafeStrndup(buffer, (size_t)n);

      if (copy != NULL) {
         return copy;
      }
      Log("%s: Failed to copy last used path: %s\n", "LocationLastUsed", buffer);
   } else {
      Log("%s: Failed opening lastLocationUsed.\n", "LocationLastUsed");
   }
   Warning("%s: Unable to determine the product location. It is likely that the product has "
           "never been run on this machine.\n",
           "LocationGetRoot");
   return NULL;
}

// Returns a string the caller frees, or NULL after a warning. Nothing is cached, so each call
// works the root out again from the current sUpCount.
static char *
LocationGetRoot(void)
{
   char *executable;
   char *resolved;

   if (sUpCount == 0) {
      // Differing ids mean the process acts as another user than the one who started it, while the
      // environment read below comes from that user. Such a process gets a root only through a
      // known tag.
      if (geteuid() != getuid()) {
         Warning("%s: Cannot get location root of a setuid process.\n", __FUNCTION__);
         return NULL;
      }
      if (locationEnvironmentVariable != NULL) {
         const char *value = Posix_Getenv(locationEnvironmentVariable);

         if (value != NULL) {
            char *copy = strdup(value);

            if (copy == NULL) {
               Warning("%s: Unable to copy the environment variable.\n", __FUNCTION__);
            }
            return copy;
         }
      }
      if (locationLastUsedFile != NULL) {
         return LocationReadLastUsed();
      }
   }

   executable = Hostinfo_GetModulePath(1);
   if (executable == NULL) {
      Warning("%s: Unable to retrieve path to executable.", __FUNCTION__);
      return NULL;
   }
   // Links have to be resolved before cutting, since the counts describe the folders around the
   // real file and not those around a link to it.
   resolved = Posix_RealPath(executable);
   if (resolved == NULL) {
      Warning("%s: Unable to get the realpath for %s", __FUNCTION__, executable);
      free(executable);
      return NULL;
   }
   free(executable);

   // For "ui", /Applications/Z.app/Contents/Library/ui loses "/ui", "/Library" and "/Contents",
   // leaving /Applications/Z.app. A path with exactly as many components as the count ends up
   // empty without failing; one with fewer runs out of slashes and gives NULL.
   for (uint32_t i = 0; i < sUpCount; i++) {
      char *slash = strrchr(resolved, '/');

      if (slash == NULL) {
         Warning("%s: sUpCount (%u) is too large for %s\n", __FUNCTION__, sUpCount, resolved);
         free(resolved);
         return NULL;
      }
      *slash = '\0';
   }
   return resolved;
}

static void
LocationProbeMonoBundle(void)
{
   char *root = LocationGetRoot();
   char *library;
   void *handle;

   // A missing root is remembered like a missing library, so Location_Init has to come before the
   // first lookup of a Frameworks key.
   if (root == NULL) {
      monoBundleUnusable = TRUE;
      return;
   }
   library = Str_SafeAsprintf(NULL, "%s/Contents/%s/libssl.3.dylib", root, "MonoBundle");
   // Loading tells more than a check that the file exists: a library that is there but cannot be
   // loaded also counts as unusable.
   handle = dlopen(library, RTLD_LAZY | RTLD_GLOBAL);
   if (handle == NULL) {
      monoBundleUnusable = TRUE;
   } else {
      dlclose(handle);
   }
   free(library);
   free(root);
}

// Returns either the caller's own subPath or a constant string of the replacement table, so the
// result is not to be freed.
const char *
Location_ValidateSubPath(const char *key, const char *subPath)
{
   const char *replacement;

   // These tests come first so that keys outside Frameworks, such as "msgDir", never cause the
   // library to be loaded.
   if (subPath == NULL || monoBundleUnusable || strstr(subPath, "Frameworks") == NULL) {
      return subPath;
   }
   // Concurrent callers wait here until the probe has finished, so the flag read next is final.
   // The probe calls LocationGetRoot directly; looking up a Frameworks key from inside it would
   // enter this same call_once again.
   std::call_once(monoBundleOnce, LocationProbeMonoBundle);
   if (monoBundleUnusable) {
      return subPath;
   }
   Log("%s: Replaced %s to %s for subPath: %s.\n", __FUNCTION__, "Frameworks", "MonoBundle",
       subPath);
   replacement = FindSubPath(locationReplacements, key);
   return replacement != NULL ? replacement : subPath;
}

const char *
LocationFindSubPath(const char *key)
{
   return Location_ValidateSubPath(key, FindSubPath(locationKeys, key));
}

// With the root /Applications/Z.app, "sslDir" gives /Applications/Z.app/Contents/Frameworks, or
// the MonoBundle folder when the probe succeeded. The caller frees the result; an unknown key
// gives NULL before any root is sought.
char *
Location_Get(const char *key)
{
   const char *subPath = LocationFindSubPath(key);
   char *root;
   char *path;

   if (subPath == NULL) {
      return NULL;
   }
   root = LocationGetRoot();
   if (root == NULL) {
      return NULL;
   }
   path = Str_Asprintf(NULL, "%s%s", root, subPath);
   free(root);
   return path;
}

const char *
Location_GetSupportDir(void)
{
   return LOCATION_SUPPORT_DIR;
}

/*
 * OS version and names of the host-information module (public header
 * lib/public/hostinfoSystem.h): the kernel release and its parts, the
 * bitness, and the full and short names and details, which add the
 * product's name, version and build from the system's version property
 * lists. Each is gathered once.
 */
/* Its checks keep the module tag of the file they were split from. */
#define VERIFY_SOURCE_FILE "lib/misc/hostinfo.cpp"

#include "lib/public/hostinfoSystem.h"

#include <sys/utsname.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/misc/hostinfoInt.h"
#include "lib/public/csVerify.h"
#include "lib/public/log.h"
#include "lib/public/str.h"
#include "lib/public/util.h"
#include "lib/public/utilCF.h"
#include "platform/host/HostFacts.h"

using platform::host::HostFacts;

#define OS_RELEASE_BYTES 256
#define OS_FULL_NAME_BYTES 512
#define OS_SHORT_NAME_BYTES 128
#define OS_DETAILS_BYTES 10240
#define OS_FIELD_BYTES 1024

struct HostinfoOSVersion {
   int major;
   int minor;
   int patch;
   int extra;
   char release[OS_RELEASE_BYTES];
};

static std::atomic<HostinfoOSVersion *> osVersion{NULL};

static HostinfoOSVersion *
HostinfoOSVersionInit(void)
{
   HostinfoOSVersion *version = osVersion.load();
   struct utsname names;
   char rest[OS_RELEASE_BYTES] = "";

   if (version != NULL) {
      return version;
   }
   if (uname(&names) != 0) {
      Warning("%s: unable to get host OS version (uname): %s\n", __FUNCTION__, strerror(errno));
      NOT_IMPLEMENTED();
   }
   version = (HostinfoOSVersion *)Util_SafeCalloc(1, sizeof *version);
   Str_Strcpy(version->release, names.release, sizeof version->release);
   if (sscanf(names.release, "%d.%d.%d%255s", &version->major, &version->minor, &version->patch,
              rest) < 1) {
      Warning("%s: unable to parse host OS version string: %s\n", __FUNCTION__, names.release);
      NOT_IMPLEMENTED();
   }
   for (const char *p = rest; *p != '\0'; p++) {
      if (isdigit((unsigned char)*p)) {
         version->extra = atoi(p);
         break;
      }
   }
   return PublishOnce(osVersion, version);
}

const char *
Hostinfo_GetOSReleaseText(void)
{
   return HostinfoOSVersionInit()->release;
}

int
Hostinfo_GetOSVersionPart(unsigned index)
{
   HostinfoOSVersion *version = HostinfoOSVersionInit();

   switch (index) {
      case 0:
         return version->major;
      case 1:
         return version->minor;
      case 2:
         return version->patch;
      case 3:
         return version->extra;
      default:
         return 0;
   }
}

int
Hostinfo_GetSystemBitness(void)
{
   auto machine = HostFacts::system().hardwareMachine();

   if (!machine) {
      return -1;
   }
   if (*machine == "amd64" || *machine == "x86_64" || *machine == "aarch64" ||
       *machine == "arm64") {
      return 64;
   }
   return *machine == "i386" ? 32 : -1;
}

enum HostinfoDetailField {
   OS_ARCHITECTURE,
   OS_BITNESS,
   OS_BUILD_NUMBER,
   OS_CPE_STRING,
   OS_DISTRO_ADDL_VERSION,
   OS_DISTRO_NAME,
   OS_DISTRO_VERSION,
   OS_FAMILY_NAME,
   OS_KERNEL_VERSION,
   OS_PRETTY_NAME,
   OS_VERSION,
   OS_DETAIL_COUNT,
};

static const char *const detailNames[OS_DETAIL_COUNT] = {
   "architecture",  "bitness",    "buildNumber",   "cpeString",  "distroAddlVersion", "distroName",
   "distroVersion", "familyName", "kernelVersion", "prettyName", "version",
};

static char detailValues[OS_DETAIL_COUNT][OS_FIELD_BYTES] = {"X86"};
static char osFullName[OS_FULL_NAME_BYTES];
static char osShortName[OS_SHORT_NAME_BYTES];
static char osDetails[OS_DETAILS_BYTES];
static Bool osNamesCached = FALSE;
static std::atomic<int> osNamesLock{0};

/* A detail value with trailing white space cut and quotes and backslashes escaped. */
static std::string
QuotedDetail(const char *value)
{
   std::string text = value;
   std::string quoted;

   while (!text.empty() && isspace((unsigned char)text.back())) {
      text.pop_back();
   }
   for (char c : text) {
      if (c == '\'' || c == '\\') {
         quoted += '\\';
      }
      quoted += c;
   }
   return quoted;
}

static void
HostinfoOSDetailedData(void)
{
   osDetails[0] = '\0';
   for (int i = 0; i < OS_DETAIL_COUNT; i++) {
      char field[OS_FIELD_BYTES];

      if (detailValues[i][0] == '\0') {
         continue;
      }
      if (Str_Snprintf(field, sizeof field, "%s='%s'", detailNames[i],
                       QuotedDetail(detailValues[i]).c_str()) < 0) {
         Warning("%s: Error: detailed data field too large\n", __FUNCTION__);
         osDetails[0] = '\0';
         return;
      }
      if (osDetails[0] != '\0') {
         Str_Strcat(osDetails, " ", sizeof osDetails);
      }
      Str_Strcat(osDetails, field, sizeof osDetails);
   }
}

static Bool HostinfoProductDetails(char **product, char **version, char **build);
static Bool ReadVersionPlist(const char *path, Bool keepPartial, char **name, char **version,
                             char **build);

static Bool
HostinfoOSData(void)
{
   struct utsname names;
   char *product;
   char *version;
   char *build;
   char fullName[OS_FULL_NAME_BYTES];
   char shortName[OS_SHORT_NAME_BYTES];
   Bool fits = TRUE;
   Bool is64 = Hostinfo_GetSystemBitness() == 64;

   if (uname(&names) != 0) {
      Warning("%s: uname failed %d\n", __FUNCTION__, errno);
      return FALSE;
   }
   Str_Strcpy(detailValues[OS_FAMILY_NAME], names.sysname, OS_FIELD_BYTES);
   Str_Strcpy(detailValues[OS_DISTRO_NAME], names.sysname, OS_FIELD_BYTES);
   Str_Strcpy(detailValues[OS_KERNEL_VERSION], names.release, OS_FIELD_BYTES);
   Str_Strcpy(detailValues[OS_VERSION], names.version, OS_FIELD_BYTES);
   Str_Strcpy(detailValues[OS_BITNESS], is64 ? "64" : "32", OS_FIELD_BYTES);

   Bool found = HostinfoProductDetails(&product, &version, &build);
   if (found) {
      fits = Str_Snprintf(fullName, sizeof fullName, "%s %s (%s) %s %s", product, version, build,
                          names.sysname, names.release) >= 0;
   } else {
      Log("%s: Failed to read system version plist.\n", "HostinfoMacOS");
      fits = Str_Snprintf(fullName, sizeof fullName, "%s %s", names.sysname, names.release) >= 0;
   }
   fits = fits && (is64 ? Str_Snprintf(shortName, sizeof shortName, "%s%d%s", "darwin",
                                       Hostinfo_GetOSVersionPart(0), "-64")
                        : Str_Snprintf(shortName, sizeof shortName, "%s%d", "darwin",
                                       Hostinfo_GetOSVersionPart(0))) >= 0;
   size_t length = strlen(fullName);
   if (length > 0 && fullName[length - 1] == '\n') {
      fullName[length - 1] = '\0';
   }

   while (osNamesLock.exchange(1) != 0) {
   }
   if (!osNamesCached && fits) {
      Str_Strcpy(osFullName, fullName, sizeof osFullName);
      Str_Strcpy(osShortName, shortName, sizeof osShortName);
      osNamesCached = TRUE;
   }
   osNamesLock.store(0);

   HostinfoOSDetailedData();
   free(product);
   free(version);
   free(build);
   if (!fits) {
      Warning("%s: Error: buffer too small\n", "HostinfoMacOS");
   }
   return fits;
}

/*
 * The product name, version and build from the system's version files,
 * stored as details: the server file counts only when it gives all three,
 * the system file gives what it has. TRUE when all three were found; the
 * caller frees the outs.
 */
static Bool
HostinfoProductDetails(char **product, char **version, char **build)
{
   Bool found = ReadVersionPlist("/System/Library/CoreServices/ServerVersion.plist", FALSE, product,
                                 version, build) ||
                ReadVersionPlist("/System/Library/CoreServices/SystemVersion.plist", TRUE, product,
                                 version, build);

   if (*product != NULL) {
      Str_Strcpy(detailValues[OS_DISTRO_NAME], *product, OS_FIELD_BYTES);
   }
   if (*version != NULL) {
      Str_Strcpy(detailValues[OS_DISTRO_VERSION], *version, OS_FIELD_BYTES);
   }
   if (*build != NULL) {
      Str_Strcpy(detailValues[OS_BUILD_NUMBER], *build, OS_FIELD_BYTES);
   }
   return found;
}

/*
 * The product name, version and build of a version property list: TRUE when
 * it gives all three. Otherwise the outs stay NULL, unless keepPartial asks
 * for each string it does give.
 */
static Bool
ReadVersionPlist(const char *path, Bool keepPartial, char **name, char **version, char **build)
{
   CFDictionaryRef dictionary = Util_ReadPlistDictionary(path);
   Bool complete;

   *name = *version = *build = NULL;
   if (dictionary == NULL) {
      return FALSE;
   }
   complete = HostinfoMacVersionStrings(dictionary, name, version, build);
   if (!complete && keepPartial) {
      HostinfoMacVersionStrings(dictionary, name, NULL, NULL);
      HostinfoMacVersionStrings(dictionary, NULL, version, NULL);
      HostinfoMacVersionStrings(dictionary, NULL, NULL, build);
   }
   CFRelease(dictionary);
   return complete;
}

/* A copy of one cached OS text, gathering the data first when needed. */
static char *
CopyOSText(const char *text)
{
   if (!osNamesCached && !HostinfoOSData()) {
      return NULL;
   }
   return Util_SafeStrdup(text);
}

char *
Hostinfo_GetOSFullName(void)
{
   return CopyOSText(osFullName);
}

char *
Hostinfo_GetOSShortName(void)
{
   return CopyOSText(osShortName);
}

char *
Hostinfo_GetOSDetails(void)
{
   return CopyOSText(osDetails);
}

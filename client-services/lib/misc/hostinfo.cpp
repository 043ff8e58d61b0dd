/*
 * Host facts of the host-information module (public header
 * lib/public/hostinfoSystem.h): host name and machine identity, OS version
 * and names, processors, memory, load and user. Values that cannot change
 * while the process runs are computed once and published atomically; a
 * losing creator frees its copy. The facts a macOS kernel answers by name
 * come from the platform layer's HostFacts.
 */
#include "lib/public/hostinfoSystem.h"

#include <pwd.h>
#include <stdlib.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "lib/public/codeset.h"
#include "lib/public/csVerify.h"
#include "lib/public/err.h"
#include "lib/public/log.h"
#include "lib/public/posix.h"
#include "lib/public/str.h"
#include "lib/public/util.h"
#include "lib/public/utilCF.h"
#include "platform/host/HostFacts.h"
#include "platform/host/ProcessMemory.h"

using platform::host::HostFacts;
using platform::host::ProcessMemoryUsage;

/* ---------------------------------------------------------------------------
 * Host name and machine identity.
 */

static std::atomic<char *> cachedHostName{NULL};
static std::atomic<uint32_t *> cachedHostHash{NULL};
static std::atomic<uint64_t *> cachedHardwareId{NULL};

// A new copy for the caller to free, or NULL when uname fails or the name is empty or not valid
// UTF-8.
char *
Hostinfo_HostName(void)
{
   struct utsname names;

   if (uname(&names) != 0 || names.nodename[0] == '\0' ||
       !CodeSet_IsValidUTF8String(names.nodename)) {
      return NULL;
   }
   return Util_SafeStrdup(names.nodename);
}

/* Publishes fresh into slot unless another thread did first; the published value. */
template <typename T>
static T *
PublishOnce(std::atomic<T *> &slot, T *fresh)
{
   T *expected = NULL;

   // A NULL fresh is returned without touching the slot, so a failed computation is tried again on
   // the next call. On a lost race the exchange leaves the winner's pointer in expected. Since the
   // loser is released with free, fresh must come from the malloc family.
   if (fresh == NULL || slot.compare_exchange_strong(expected, fresh)) {
      return fresh;
   }
   free(fresh);
   return expected;
}

// The string belongs to the cache and must not be freed, unlike the result of Hostinfo_HostName.
const char *
Hostinfo_GetCachedHostName(void)
{
   char *name = cachedHostName.load();

   return name != NULL ? name : PublishOnce(cachedHostName, Hostinfo_HostName());
}

// Multiplies by 33 and adds each byte, starting from 5381 and wrapping at 32 bits: the name "a"
// gives 5381 * 33 + 97 = 177670. Without a host name the result is 0.
static uint32_t
HostNameHash(void)
{
   char *name = Hostinfo_HostName();
   uint32_t hash = 5381;

   if (name == NULL) {
      Warning("%s Hostinfo_HostName failure; providing default.\n", "Hostinfo_MachineID");
      return 0;
   }
   // Reading the bytes as unsigned keeps those above 127, as in UTF-8 names, from being added as
   // negative numbers.
   for (const unsigned char *p = (const unsigned char *)name; *p != '\0'; p++) {
      hash = hash * 33 + *p;
   }
   free(name);
   return hash;
}

/*
 * The first of en0 to en7 with a link-level address, as bytes 0-5; 0 when
 * none, and 0 after the warnings when the interface list cannot be read.
 */
static uint64_t
ObtainHardwareID(void)
{
   for (unsigned i = 0; i < 8; i++) {
      char name[8];
      std::error_code ec;

      Str_Sprintf(name, sizeof name, "en%u", i);
      auto address = HostFacts::LinkLevelAddress(name, ec);
      // An error ends the search at once, whereas an interface that merely has no address lets the
      // loop go on to the next name.
      if (ec) {
         Warning("%s getifaddrs failure: %s.\n", __FUNCTION__, Err_ErrnoToString(ec.value()));
         Warning("%s ObtainHardwareID failure (%s); providing default.\n", "Hostinfo_MachineID",
                 Err_ErrnoToString(ec.value()));
         return 0;
      }
      if (address) {
         // The copy may fill fewer than eight bytes, so id starts at 0 to keep the rest defined.
         // The first address byte goes to the lowest memory address, which makes it the least
         // significant byte on a little-endian processor.
         uint64_t id = 0;

         memcpy(&id, address->data(), address->size());
         return id;
      }
   }
   return 0;
}

// Each half is computed on first use and kept separately. The default 0 of a failed lookup is
// cached too, because what gets published is the pointer to it; later calls then repeat that 0
// without a new attempt or warning.
void
Hostinfo_MachineID(uint32_t *hostNameHash, uint64_t *hardwareId)
{
   uint32_t *hash = cachedHostHash.load();
   uint64_t *hardware = cachedHardwareId.load();

   if (hash == NULL) {
      uint32_t *fresh = (uint32_t *)Util_SafeMalloc(sizeof *fresh);

      *fresh = HostNameHash();
      hash = PublishOnce(cachedHostHash, fresh);
   }
   if (hardware == NULL) {
      uint64_t *fresh = (uint64_t *)Util_SafeMalloc(sizeof *fresh);

      *fresh = ObtainHardwareID();
      hardware = PublishOnce(cachedHardwareId, fresh);
   }
   *hostNameHash = *hash;
   *hardwareId = *hardware;
}

/* ---------------------------------------------------------------------------
 * OS version and names.
 */

#define OS_RELEASE_BYTES 256
#define OS_FULL_NAME_BYTES 512
#define OS_SHORT_NAME_BYTES 128
#define OS_DETAILS_BYTES 10240
#define OS_FIELD_BYTES 1024

// The kernel release, both as text and split into numbers. Parts that the text lacks stay 0.
struct HostinfoOSVersion {
   int major;
   int minor;
   int patch;
   int extra;
   char release[OS_RELEASE_BYTES];
};

static std::atomic<HostinfoOSVersion *> osVersion{NULL};

// Parses the release once and returns the shared copy, which callers must not free. A release of
// "7.8.9-10-x" gives major 7, minor 8 and patch 9, leaves "-10-x" in rest, and so gives extra 10.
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
   // Zeroed memory supplies the 0 for each number that sscanf doesn't reach.
   version = (HostinfoOSVersion *)Util_SafeCalloc(1, sizeof *version);
   Str_Strcpy(version->release, names.release, sizeof version->release);
   // Only the major number is required, so "7" alone is accepted. The width 255 leaves room for
   // the terminator in rest.
   if (sscanf(names.release, "%d.%d.%d%255s", &version->major, &version->minor, &version->patch,
              rest) < 1) {
      Warning("%s: unable to parse host OS version string: %s\n", __FUNCTION__, names.release);
      NOT_IMPLEMENTED();
   }
   // extra is the first run of digits in the remainder; atoi stops at the character after it.
   for (const char *p = rest; *p != '\0'; p++) {
      if (isdigit((unsigned char)*p)) {
         version->extra = atoi(p);
         break;
      }
   }
   return PublishOnce(osVersion, version);
}

// Points into the cached version, so it stays valid for the life of the process and is not the
// caller's to free.
const char *
Hostinfo_GetOSReleaseText(void)
{
   return HostinfoOSVersionInit()->release;
}

// Indexes 0 to 3 select major, minor, patch and extra. Any other index gives 0, which can't be
// told from a part that is really 0.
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

// Returns 64 or 32 for the machine names listed, and -1 when the name is unavailable or not among
// them.
int
Hostinfo_GetSystemBitness(void)
{
   auto machine = HostFacts::System().HardwareMachine();

   if (!machine) {
      return -1;
   }
   if (*machine == "amd64" || *machine == "x86_64" || *machine == "aarch64" ||
       *machine == "arm64") {
      return 64;
   }
   return *machine == "i386" ? 32 : -1;
}

// These values index both detailNames and detailValues, so a new field needs its name at the same
// position in detailNames. OS_DETAIL_COUNT must stay last because it sizes both arrays. The order
// here is also the order of the fields in the details text.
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
   "architecture", "bitness",    "buildNumber",   "cpeString",     "distroAddlVersion",
   "distroName",   "distroVersion", "familyName", "kernelVersion", "prettyName", "version",
};

// The single initializer fills slot 0, the architecture. The other slots start empty, and
// HostinfoOSDetailedData leaves out a field for as long as it is empty.
static char detailValues[OS_DETAIL_COUNT][OS_FIELD_BYTES] = {"X86"};
static char osFullName[OS_FULL_NAME_BYTES];
static char osShortName[OS_SHORT_NAME_BYTES];
static char osDetails[OS_DETAILS_BYTES];
static Bool osNamesCached = FALSE;
// A spin lock, 1 while held, around the storing of the full and short names and their cached flag.
static std::atomic<int> osNamesLock{0};

/* A detail value with trailing white space cut and quotes and backslashes escaped. */
static std::string
QuotedDetail(const char *value)
{
   std::string text = value;
   std::string quoted;

   // Trimming comes before escaping, so it sees only the original characters. For example, the
   // value it's followed by a space becomes it\'s.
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

// Rebuilds the text from the start as name='value' pairs with a space between them, for example
// architecture='X86' bitness='64'. The values must therefore be filled in before this runs.
static void
HostinfoOSDetailedData(void)
{
   osDetails[0] = '\0';
   for (int i = 0; i < OS_DETAIL_COUNT; i++) {
      char field[OS_FIELD_BYTES];

      if (detailValues[i][0] == '\0') {
         continue;
      }
      // A negative result means the quoted field did not fit, which escaping can cause even for a
      // value that fits its slot. The whole text is then emptied rather than left with only some
      // fields.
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

// Gathers the details and both names in local buffers, then stores the names for CopyOSText. FALSE
// means that uname failed or a name did not fit; the names then stay uncached, and the next
// request gathers everything again.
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
   // An unknown bitness of -1 counts as 32 here, in the detail value as well as in the short name.
   Bool is64 = Hostinfo_GetSystemBitness() == 64;

   if (uname(&names) != 0) {
      Warning("%s: uname failed %d\n", __FUNCTION__, errno);
      return FALSE;
   }
   Str_Strcpy(detailValues[OS_FAMILY_NAME], names.sysname, OS_FIELD_BYTES);
   // A provisional value: HostinfoProductDetails overwrites it when a version file names the
   // product.
   Str_Strcpy(detailValues[OS_DISTRO_NAME], names.sysname, OS_FIELD_BYTES);
   Str_Strcpy(detailValues[OS_KERNEL_VERSION], names.release, OS_FIELD_BYTES);
   Str_Strcpy(detailValues[OS_VERSION], names.version, OS_FIELD_BYTES);
   Str_Strcpy(detailValues[OS_BITNESS], is64 ? "64" : "32", OS_FIELD_BYTES);

   Bool found = HostinfoProductDetails(&product, &version, &build);
   // Only when found is TRUE are all three strings present, and the longer format needs them all.
   // Otherwise the full name falls back to the kernel's name and release.
   if (found) {
      fits = Str_Snprintf(fullName, sizeof fullName, "%s %s (%s) %s %s", product, version,
                          build, names.sysname, names.release) >= 0;
   } else {
      Log("%s: Failed to read system version plist.\n", "HostinfoMacOS");
      fits = Str_Snprintf(fullName, sizeof fullName, "%s %s", names.sysname,
                          names.release) >= 0;
   }
   // With major version 7 the short name is "darwin7-64" on a 64-bit host and "darwin7" otherwise.
   // If the full name did not fit, the && skips this step and neither name is stored.
   fits = fits && (is64 ? Str_Snprintf(shortName, sizeof shortName, "%s%d%s", "darwin",
                                       Hostinfo_GetOSVersionPart(0), "-64")
                        : Str_Snprintf(shortName, sizeof shortName, "%s%d", "darwin",
                                       Hostinfo_GetOSVersionPart(0))) >= 0;
   size_t length = strlen(fullName);
   if (length > 0 && fullName[length - 1] == '\n') {
      fullName[length - 1] = '\0';
   }

   // exchange returns the previous value, so the loop ends for the thread that changed 0 to 1. The
   // others spin until the store of 0 below.
   while (osNamesLock.exchange(1) != 0) {
   }
   // The flag is tested again under the lock, since another thread may have stored the names while
   // this one was gathering; the first stored names are kept.
   if (!osNamesCached && fits) {
      Str_Strcpy(osFullName, fullName, sizeof osFullName);
      Str_Strcpy(osShortName, shortName, sizeof osShortName);
      osNamesCached = TRUE;
   }
   osNamesLock.store(0);

   HostinfoOSDetailedData();
   // Strings that were not found are NULL, which free accepts.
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
   // The system file is read only when the server file is incomplete. ReadVersionPlist resets the
   // outs at its start, so the second call begins with all three NULL.
   Bool found = ReadVersionPlist("/System/Library/CoreServices/ServerVersion.plist", FALSE,
                                 product, version, build) ||
                ReadVersionPlist("/System/Library/CoreServices/SystemVersion.plist", TRUE,
                                 product, version, build);

   // Each string is stored on its own, so a system file that lacks the build still supplies the
   // product name and version even though the result is FALSE.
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
   // Asking for one string at a time, with NULL for the other two, picks up whatever is there
   // after the request for all three has failed.
   if (!complete && keepPartial) {
      HostinfoMacVersionStrings(dictionary, name, NULL, NULL);
      HostinfoMacVersionStrings(dictionary, NULL, version, NULL);
      HostinfoMacVersionStrings(dictionary, NULL, NULL, build);
   }
   // The strings handed out are separate from the dictionary and are freed by the caller, so the
   // dictionary is released on both outcomes.
   CFRelease(dictionary);
   return complete;
}

/* A copy of one cached OS text, gathering the data first when needed. */
static char *
CopyOSText(const char *text)
{
   // text is the address of one of the static buffers, so it can be passed in before the buffer is
   // filled; its contents are read only by the copy below. The caller frees that copy, and NULL
   // means the gathering failed.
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

/* ---------------------------------------------------------------------------
 * Processors, memory, load, user, time.
 */

int
Hostinfo_GetActiveCPUCount(void)
{
   // An unknown count is reported as -1, so callers must check before using it as a size.
   return HostFacts::System().ActiveCpuCount().value_or(-1);
}

// Whole megahertz, with the remainder dropped: 2,400,900,000 Hz gives 2400. When the frequency is
// unknown, mhz is left untouched.
Bool
Hostinfo_GetCPUMaxFrequencyMHz(uint32_t *mhz)
{
   auto hertz = HostFacts::System().CpuMaxFrequencyHz();

   if (!hertz) {
      return FALSE;
   }
   *mhz = (uint32_t)(*hertz / 1000000);
   return TRUE;
}

// The caller frees the copy; NULL means the platform layer has no brand string.
char *
Hostinfo_GetCPUBrandString(void)
{
   auto brand = HostFacts::System().CpuBrandString();

   return brand ? Util_SafeStrdup(brand->c_str()) : NULL;
}

char *
Hostinfo_GetHardwareModel(void)
{
   auto model = HostFacts::System().HardwareModel();

   return model ? Util_SafeStrdup(model->c_str()) : NULL;
}

#define HOSTINFO_PAGE_BYTES 4096
#define HOSTINFO_MIN_PAGES 128

// minimum is set even when the call fails, while maximum and current are set only when both memory
// figures were obtained. Callers must check the result before using those two.
Bool
Hostinfo_GetMemoryInfoInPages(unsigned *minimum, unsigned *maximum, unsigned *current)
{
   auto available = HostFacts::System().AvailableMemoryBytes();
   auto total = HostFacts::System().MemorySizeBytes();

   *minimum = HOSTINFO_MIN_PAGES;
   if (!available) {
      Warning("%s: Unable to retrieve host vm stats.\n", __FUNCTION__);
      return FALSE;
   }
   if (!total) {
      Warning("%s: Unable to retrieve host vm hw.memsize.\n", __FUNCTION__);
      return FALSE;
   }
   *current = (unsigned)(*available / (uint64_t)sysconf(_SC_PAGESIZE));
   *maximum = (unsigned)(*total / HOSTINFO_PAGE_BYTES);
   return TRUE;
}

// The password database comes first, and USER is consulted only when it has no entry for the real
// user ID. The result is a copy for the caller to free, so it doesn't depend on the storage of the
// entry or the environment; NULL means neither source gave a name.
char *
Hostinfo_GetUserName(void)
{
   struct passwd *entry = Posix_Getpwuid(getuid());
   const char *name = entry != NULL ? entry->pw_name : Posix_Getenv("USER");

   return name != NULL ? Util_SafeStrdup(name) : NULL;
}

// Gives the first of the three averages, the one over the last minute, in hundredths with the rest
// cut off: 1.25 becomes 125. Fewer than three samples count as failure and leave load untouched.
Bool
Hostinfo_GetLoadAverage(uint32_t *load)
{
   double averages[3];

   if (getloadavg(averages, 3) < 3) {
      return FALSE;
   }
   *load = (uint32_t)(averages[0] * 100);
   return TRUE;
}

void
Hostinfo_LogLoadAverage(void)
{
   // The zeros are what gets logged if getloadavg fails, since its result is not checked here.
   double averages[3] = {0, 0, 0};

   getloadavg(averages, 3);
   Log("LOADAVG: %.2f %.2f %.2f\n", averages[0], averages[1], averages[2]);
}

void
Hostinfo_LogMemUsage(void)
{
   auto usage = ProcessMemoryUsage();

   if (!usage) {
      return;
   }
   // The casts match the %d conversions, which each expect an int argument.
   Log("RUSAGE size=%d resident=%d share=%d trs=%d lrs=%d drs=%d dt=%d\n",
       (int)usage->sizePages, (int)usage->residentPages, (int)usage->sharedPages,
       (int)usage->textPages, (int)usage->libraryPages, (int)usage->dataPages,
       (int)usage->dirtyPages);
}

// Microseconds since the epoch: 5 seconds and 250000 microseconds give 5250000. The seconds are
// widened before the multiplication so that the product is computed in 64 bits whatever the width
// of tv_sec.
void
Hostinfo_GetTimeOfDayUS(int64_t *microseconds)
{
   struct timeval now;

   gettimeofday(&now, NULL);
   *microseconds = (int64_t)now.tv_sec * 1000000 + now.tv_usec;
}

/*
 * Processors, memory, load, user and time of the host-information module
 * (public header lib/public/hostinfoSystem.h). The facts a macOS kernel
 * answers by name come from the platform layer's HostFacts and
 * processMemoryUsage.
 */
#include "lib/public/hostinfoSystem.h"

#include <pwd.h>
#include <stdlib.h>
#include <sys/time.h>
#include <unistd.h>

#include "lib/public/log.h"
#include "lib/public/posix.h"
#include "lib/public/util.h"
#include "platform/host/HostFacts.h"
#include "platform/host/ProcessMemory.h"

using platform::host::HostFacts;
using platform::host::processMemoryUsage;

int
Hostinfo_GetActiveCPUCount(void)
{
   return HostFacts::system().activeCpuCount().value_or(-1);
}

Bool
Hostinfo_GetCPUMaxFrequencyMHz(uint32_t *mhz)
{
   auto hertz = HostFacts::system().cpuMaxFrequencyHz();

   if (!hertz) {
      return FALSE;
   }
   *mhz = (uint32_t)(*hertz / 1000000);
   return TRUE;
}

char *
Hostinfo_GetCPUBrandString(void)
{
   auto brand = HostFacts::system().cpuBrandString();

   return brand ? Util_SafeStrdup(brand->c_str()) : NULL;
}

char *
Hostinfo_GetHardwareModel(void)
{
   auto model = HostFacts::system().hardwareModel();

   return model ? Util_SafeStrdup(model->c_str()) : NULL;
}

#define HOSTINFO_PAGE_BYTES 4096
#define HOSTINFO_MIN_PAGES 128

Bool
Hostinfo_GetMemoryInfoInPages(unsigned *minimum, unsigned *maximum, unsigned *current)
{
   auto available = HostFacts::system().availableMemoryBytes();
   auto total = HostFacts::system().memorySizeBytes();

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

char *
Hostinfo_GetUserName(void)
{
   struct passwd *entry = Posix_Getpwuid(getuid());
   const char *name = entry != NULL ? entry->pw_name : Posix_Getenv("USER");

   return name != NULL ? Util_SafeStrdup(name) : NULL;
}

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
   double averages[3] = {0, 0, 0};

   getloadavg(averages, 3);
   Log("LOADAVG: %.2f %.2f %.2f\n", averages[0], averages[1], averages[2]);
}

void
Hostinfo_LogMemUsage(void)
{
   auto usage = processMemoryUsage();

   if (!usage) {
      return;
   }
   Log("RUSAGE size=%d resident=%d share=%d trs=%d lrs=%d drs=%d dt=%d\n", (int)usage->sizePages,
       (int)usage->residentPages, (int)usage->sharedPages, (int)usage->textPages,
       (int)usage->libraryPages, (int)usage->dataPages, (int)usage->dirtyPages);
}

void
Hostinfo_GetTimeOfDayUS(int64_t *microseconds)
{
   struct timeval now;

   gettimeofday(&now, NULL);
   *microseconds = (int64_t)now.tv_sec * 1000000 + now.tv_usec;
}

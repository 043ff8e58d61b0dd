/*
 * The monotonic system timer. The host's timebase counts nanoseconds here,
 * so ticks need no rate conversion.
 */
#include "lib/public/hostinfo.h"

#include <ctime>

uint64_t
Hostinfo_SystemTimerNS(void)
{
   struct timespec now;

   clock_gettime(CLOCK_MONOTONIC, &now);
   return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

uint64_t
Hostinfo_SystemTimerUS(void)
{
   return Hostinfo_SystemTimerNS() / 1000;
}

/*
 * Sleeps that hold against early wake-ups: each sleeps towards a deadline on
 * the monotonic timer and goes back to sleep until it has passed.
 */
#include "lib/public/util.h"

#include <unistd.h>

#include "lib/public/hostinfo.h"

void
Util_Usleep(uint64_t microseconds)
{
   uint64_t deadline = Hostinfo_SystemTimerUS() + microseconds;

   usleep(static_cast<useconds_t>(microseconds));
   for (uint64_t now = Hostinfo_SystemTimerUS(); now < deadline; now = Hostinfo_SystemTimerUS()) {
      usleep(static_cast<useconds_t>(deadline - now));
   }
}

void
Util_SleepSeconds(unsigned seconds)
{
   Util_Usleep(uint64_t{seconds} * 1000000u);
}

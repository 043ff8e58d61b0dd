/*
 * The daemon's time limits (servicesTimeLimits.h), read afresh at each
 * call: the daemon asks once a connection or a script run, and nothing
 * changes its environment meanwhile.
 */
#include "clientservices/servicesTimeLimits.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "lib/public/posix.h"

/* The variable's whole positive number of milliseconds, else fallback. */
static int
ServicesMsFromEnvironment(const char *variable, int fallback)
{
   const char *text = Posix_Getenv(variable);
   char *end;
   long value;

   if (text == NULL || getuid() != 0) {
      return fallback;
   }
   errno = 0;
   value = strtol(text, &end, 10);
   if (errno != 0 || end == text || *end != '\0' || value < 1 || value > INT_MAX) {
      return fallback;
   }
   return (int)value;
}

ServicesTimeLimits
ServicesReadTimeLimits(void)
{
   ServicesTimeLimits limits;

   limits.connectionMs = ServicesMsFromEnvironment(SERVICES_CONNECTION_TIMEOUT_VARIABLE,
                                                   SERVICES_CONNECTION_TIMEOUT_MS);
   limits.scriptMs =
      ServicesMsFromEnvironment(SERVICES_SCRIPT_TIMEOUT_VARIABLE, SERVICES_SCRIPT_TIMEOUT_MS);
   limits.scriptKillDelayMs =
      ServicesMsFromEnvironment(SERVICES_SCRIPT_KILL_DELAY_VARIABLE, SERVICES_SCRIPT_KILL_DELAY_MS);
   limits.peerWarningIntervalMs = ServicesMsFromEnvironment(SERVICES_PEER_WARNING_INTERVAL_VARIABLE,
                                                            SERVICES_PEER_WARNING_INTERVAL_MS);
   return limits;
}

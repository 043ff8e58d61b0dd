/*
 * Host facts of the client services library: the monotonic system timer.
 */
#pragma once

#include <cstdint>

/* Monotonic nanoseconds since an arbitrary start. */
uint64_t Hostinfo_SystemTimerNS(void);

/* Hostinfo_SystemTimerNS divided by 1000. */
uint64_t Hostinfo_SystemTimerUS(void);

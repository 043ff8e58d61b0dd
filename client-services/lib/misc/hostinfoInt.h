/*
 * Internal to the host-information module: the child-state reset shared by
 * the run-and-wait start and the daemon start, and the one-time publication
 * of the facts its files compute once.
 */
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>

/*
 * Run in a freshly forked child before it executes a program: interval
 * timers disarmed, every signal action back to its default, descriptors
 * from 3 up closed except keepFds, the address-space limit raised to its
 * maximum. Async-signal-safe.
 */
void HostinfoResetChildState(const int *keepFds, size_t numKeepFds);

/*
 * Publishes fresh (malloc'd) into slot unless another thread did first, and
 * frees it then; the published value. NULL publishes nothing.
 */
template <typename T>
T *
PublishOnce(std::atomic<T *> &slot, T *fresh)
{
   T *expected = NULL;

   if (fresh == NULL || slot.compare_exchange_strong(expected, fresh)) {
      return fresh;
   }
   free(fresh);
   return expected;
}

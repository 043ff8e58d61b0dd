/*
 * Internal to the host-information module: the child-state reset shared by
 * the run-and-wait start and the daemon start.
 */
#pragma once

#include <cstddef>

/*
 * Run in a freshly forked child before it executes a program: interval
 * timers disarmed, every signal action back to its default, descriptors
 * from 3 up closed except keepFds, the address-space limit raised to its
 * maximum. Async-signal-safe.
 */
void HostinfoResetChildState(const int *keepFds, size_t numKeepFds);

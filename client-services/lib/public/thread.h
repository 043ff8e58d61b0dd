/*
 * Thread identity of the client services library: the calling thread's
 * name (at most 31 bytes, "host-<id>" until one is set) and a counter of
 * how deeply it is inside signal handlers. All state is per thread.
 */
#pragma once

#include <pthread.h>

#include <cstdint>

#include "lib/public/csTypes.h"

pthread_t Thread_Self(void);

/* The system's 64-bit id of the calling thread. */
uint64_t Thread_NumericId(void);

/* The thread's name buffer (valid for the thread's life); filled with "host-<id>" when empty. */
const char *Thread_CurrentName(void);

/* Copies at most 31 bytes of name. */
void Thread_NameSet(const char *name);

/* The name "<prefix>-<id>", cut to 31 bytes. */
void Thread_NameSetWithId(const char *prefix);

/* Empties the name buffer and returns it. */
const char *Thread_NameClear(void);

/* Counts one level into (entering) or out of a signal handler. */
void Thread_SignalNesting(Bool entering);

/* TRUE inside a signal handler. */
Bool Thread_InSignal(void);

/*
 * Internal to the portable file locks: the values of one member record,
 * and the host facts the bakery algorithm compares (fileLockPosix.cpp)
 * below the algorithm itself (fileLockPrimitive.cpp).
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/public/csTypes.h"

#define FILELOCK_SUFFIX ".lck"
#define FILELOCK_DATA_SIZE 512
#define FILELOCK_MAX_FIELDS 16

/* An entry marker (a "D" directory) a cleaning scan is waiting out. */
struct FileLockActiveMarker {
   char *dirName;
   uint32_t ageMs;
   Bool seen;
   Bool stuck; /* stale but not removable: waited for as a holder, while it is there */
   FileLockActiveMarker *next;
};

/* One member's record, or the caller's own values (with its wait and its marker list). */
struct FileLockValues {
   char *machineID;
   char *executionID;
   const char *lockType;   /* "X" or "S" */
   char *locationChecksum; /* NULL when the record has none */
   char *memberName;
   uint32_t lamportNumber;
   uint64_t waitStartMs;
   uint32_t waitLimitMs;
   FileLockActiveMarker *markers;
};

/* This host's machine id, computed once; not a copy. */
const char *FileLockGetMachineID(void);

/* This host's machine id in the older (Base64) form; not a copy. */
const char *FileLockGetOldMachineID(void);

/* A new "pid-start" text for this process. */
char *FileLockGetExecutionID(void);

/* This process's start time as it goes into records. */
uint64_t FileLockProcessStartTime(void);

/* Whether two machine ids name the same host (the two forms compared as the records allow). */
Bool FileLockMachineIDMatch(const char *mine, const char *its);

/* FALSE when the execution id names a local process that is gone (or a later one with its pid). */
Bool FileLockValidExecutionID(const char *executionID);

/* A new decimal text of the djb2 sum of the lock directory's path. */
char *FileLockLocationChecksum(const char *lockDir);

/* The normalised target path (full path of its folder + "/" + name); NULL on failure. */
char *FileLockCanonicalTarget(const char *path);

/* Monotonic milliseconds. */
uint64_t FileLockNowMs(void);

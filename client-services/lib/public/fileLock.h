/*
 * Portable file locks: a lock on a file kept entirely in the file system,
 * so processes on one machine or on machines sharing a volume exclude each
 * other without a lock service. Beside the file, "<file>.lck" holds one
 * 512-byte member record per holder or waiter; entry is ordered by
 * Lamport's bakery algorithm. Shared locks admit each other; anything with
 * an exclusive side waits. Records of local processes that died are
 * removed by whoever meets them.
 *
 *    int error;
 *    FileLockHandle *lock = FileLock_Lock(path, FALSE, 3500, &error, NULL);
 *    if (lock == NULL) { ... error: EAGAIN timed out, EBUSY no progress ... }
 *    ...
 *    FileLock_Unlock(lock, &error, NULL);   // frees the handle in every case
 *
 * Coordination is between processes; in-process state is the cached
 * machine id and the file layer's random source. Any thread.
 */
#pragma once

#include <cstdint>

#include "lib/public/csTypes.h"

struct FileLockHandle;
struct MsgList;

/* Wait limits in milliseconds. */
constexpr uint32_t FILELOCK_TRY_ONCE = 0;
constexpr uint32_t FILELOCK_INFINITE_WAIT = 0xFFFFFFFFu;

/*
 * A shared (readOnly) or exclusive lock on path, waiting up to waitMs. NULL
 * on failure with *error set (EAGAIN for a time-out); messages is reserved
 * for the user's localizable text of the failure and may be NULL.
 */
FileLockHandle *FileLock_Lock(const char *path, Bool readOnly, uint32_t waitMs, int *error,
                              MsgList **messages);

/* Releases and frees the lock; FALSE with *error when the member file would not go. */
Bool FileLock_Unlock(FileLockHandle *handle, int *error, MsgList **messages);

/* TRUE when path's lock directory holds a member record; FALSE with *error 0 when none. */
Bool FileLock_HasHolders(const char *path, int *error, MsgList **messages);

/* A copy of the normalised path the lock is on. */
char *FileLockHandleGetPath(const FileLockHandle *handle);

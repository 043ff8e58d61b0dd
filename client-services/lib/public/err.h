/*
 * Error texts: errno values as text that stays valid for the rest of the
 * process, so callers pass the result straight into a format argument and
 * never free it. errno is left as it was; any thread may call.
 *
 *    Warning("%s: open failed: %s\n", tag, Err_ErrnoToString(errno));
 */
#pragma once

#include <cstddef>

/* The system's text for an errno value, owned by a process-wide cache. */
const char *Err_ErrnoToString(int errorNumber);

/* Err_ErrnoToString(errno). */
const char *Err_LastErrorString(void);

/* The errno value of a text returned by Err_ErrnoToString (by address, not contents); -1 otherwise.
 */
int Err_StringToErrno(const char *text);

/* The system's text into buffer; "Unknown error %d" when the system has none. Returns buffer. */
char *Err_StrerrorR(int errorNumber, char *buffer, size_t size);

/* Frees the caches and their texts; an end-of-process call, after which this module is unusable. */
void Err_DropCaches(void);

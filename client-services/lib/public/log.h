/*
 * The three log entry points of the client services library and the writer
 * behind them. Every line goes to one process-wide descriptor with a local
 * time stamp: standard output until ServiceImplOpenLog names a file, nothing
 * at all when that open failed. Messages carry their own line ends.
 *
 *    Log("%s: PID %u\n", __func__, (unsigned)getpid());
 *    Warning("%s: close %d errno %d.\n", tag, fd, errno);
 *    Panic("VERIFY %s:%d\n", file, line);      // exits with status 1
 *
 * There is no lock: the three writes of one line are separate, so lines of
 * concurrent writers may interleave.
 */
#pragma once

#include <cstdarg>
#include <cstddef>

#include "lib/public/csTypes.h"

/* A progress line. */
void Log(const char *format, ...) CS_PRINTF_FORMAT(1, 2);

/* A failure the caller survives: the line carries "Warning: ". */
void Warning(const char *format, ...) CS_PRINTF_FORMAT(1, 2);

/* A fatal condition: the line carries "Panic: ", then the process exits with 1. */
[[noreturn]] void Panic(const char *format, ...) CS_PRINTF_FORMAT(1, 2);

/* The common writer: time stamp, the prefix (prefixLength bytes), then the text. */
void ServiceImplLogV(const char *prefix, size_t prefixLength, const char *format,
                     va_list arguments);

/*
 * Opens path write-only (created 0644 when absent, truncated) and makes it the
 * log descriptor; a failed open silences every later line.
 */
void ServiceImplOpenLog(const char *path);

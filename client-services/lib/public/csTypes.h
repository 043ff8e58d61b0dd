/*
 * Basic types of the client services library. Results of the library's
 * plain functions are Bool (TRUE on success) or errno-style integers; these
 * are the names every module shares.
 */
#pragma once

#include <cstddef>
#include <cstdint>

typedef bool Bool;

#ifndef TRUE
#define TRUE true
#endif
#ifndef FALSE
#define FALSE false
#endif

#define CS_ARRAYSIZE(a) (sizeof(a) / sizeof((a)[0]))

/* printf-style checking for the library's variadic entry points. */
#define CS_PRINTF_FORMAT(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))

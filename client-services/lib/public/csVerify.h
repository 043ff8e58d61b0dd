/*
 * Fatal checks of the client services library. A failed invariant, a path
 * not implemented on this platform and a path that cannot be reached all end
 * the process through Panic with a fixed text naming the source module (its
 * path below the library root, without extension, e.g. "lib/misc/dynbuf")
 * and the line of the check:
 *
 *    VERIFY(size <= allocated);          // "VERIFY lib/misc/dynbuf:88"
 *    VERIFY_BUG(29009, buffer != NULL);  // "VERIFY lib/misc/iovector:40 bugNr=29009"
 *    NOT_IMPLEMENTED();                  // "NOT_IMPLEMENTED lib/string/bsd_vsnprintf:312"
 *    NOT_REACHED();                      // "NOT_REACHED lib/misc/hashTable:97"
 *
 * The checks are active in every build.
 */
#pragma once

#include "lib/public/csTypes.h"

[[noreturn]] void Fatal_Verify(const char *sourceFile, int line);
[[noreturn]] void Fatal_VerifyBug(const char *sourceFile, int line, int bugNumber);
[[noreturn]] void Fatal_NotImplemented(const char *sourceFile, int line);
[[noreturn]] void Fatal_NotReached(const char *sourceFile, int line);

/*
 * The module tag of a source path: the part from its last "lib/" component
 * on, without the extension. Points into a static buffer of the caller's
 * thread; used by the fatal texts only.
 */
const char *Fatal_ModuleTag(const char *sourceFile);

/*
 * The source path the checks of a file report. A file split off another
 * keeps the module tag its checks had by defining this, before any include,
 * to the path of the file they came from:
 *
 *    #define VERIFY_SOURCE_FILE "lib/string/bsd_vsnprintf.cpp"
 */
#ifndef VERIFY_SOURCE_FILE
#define VERIFY_SOURCE_FILE __FILE__
#endif

#define VERIFY(condition) ((condition) ? (void)0 : Fatal_Verify(VERIFY_SOURCE_FILE, __LINE__))
#define VERIFY_BUG(bugNumber, condition)                                                           \
   ((condition) ? (void)0 : Fatal_VerifyBug(VERIFY_SOURCE_FILE, __LINE__, (bugNumber)))
#define NOT_IMPLEMENTED() Fatal_NotImplemented(VERIFY_SOURCE_FILE, __LINE__)
#define NOT_REACHED() Fatal_NotReached(VERIFY_SOURCE_FILE, __LINE__)
